#include "core/hash.h"

#include <atomic>
#include <cstdio>
#include <ctime>

namespace vz {
namespace {

// No static guard and no C++ runtime calls: C programs link the library.
std::atomic<uint64_t> g_seed{0};

uint64_t choose_seed() {
    uint64_t seed = 0;
    if (FILE *f = std::fopen("/dev/urandom", "rb")) {
        if (std::fread(&seed, sizeof seed, 1, f) != 1) seed = 0;
        std::fclose(f);
    }
    // Without a random source the time and an address still differ per run.
    seed ^= hash_mix(static_cast<uint64_t>(std::time(nullptr)) ^ (static_cast<uint64_t>(std::clock()) << 32));
    seed ^= hash_mix(reinterpret_cast<uintptr_t>(&g_seed));
    return seed ? seed : 0x2545F4914F6CDD1Dull;
}

}  // namespace

uint64_t hash_seed() {
    uint64_t seed = g_seed.load(std::memory_order_relaxed);
    if (seed) return seed;
    uint64_t expected = 0;
    seed = choose_seed();
    // The first seed stored is everyone's.
    return g_seed.compare_exchange_strong(expected, seed) ? seed : expected;
}

}  // namespace vz
