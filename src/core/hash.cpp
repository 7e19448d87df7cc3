#include "core/hash.h"

#include <chrono>
#include <cstdio>

namespace vz {
namespace {

uint64_t choose_seed() {
    uint64_t seed = 0;
    if (FILE *f = std::fopen("/dev/urandom", "rb")) {
        if (std::fread(&seed, sizeof seed, 1, f) != 1) seed = 0;
        std::fclose(f);
    }
    // Without a random source the clock and an address still differ per run.
    static int anchor;
    seed ^= hash_mix(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    seed ^= hash_mix(reinterpret_cast<uintptr_t>(&anchor));
    return seed ? seed : 0x2545F4914F6CDD1Dull;
}

}  // namespace

uint64_t hash_seed() {
    static const uint64_t seed = choose_seed();
    return seed;
}

}  // namespace vz
