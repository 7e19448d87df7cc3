// Hashing for the tables a file fills (names, (point, polygon) pairs, corner
// values): a per-process random seed and a finaliser in which every input
// bit changes every output bit, so that keys chosen to share a table's low
// bits cannot be made without knowing the seed. Tables only ever order by
// their keys' own data, never by hash, so the seed changes no result.
#pragma once
#include <cstdint>

namespace vz {

// A random value chosen once per process (never 0).
uint64_t hash_seed();

// A bijective 64-bit finaliser: each input bit flips each output bit with
// probability about one half.
inline uint64_t hash_mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

// A seeded hash of a 64-bit key.
inline uint64_t hash_key(uint64_t key) { return hash_mix(key ^ hash_seed()); }

// A seeded hash of two 32-bit values.
inline uint64_t hash_pair(uint32_t a, uint32_t b) {
    return hash_key((static_cast<uint64_t>(a) << 32) | b);
}

// Combines a running hash with one more 64-bit value.
inline uint64_t hash_combine(uint64_t h, uint64_t value) { return hash_mix(h ^ hash_mix(value + 0x9E3779B97F4A7C15ull)); }

}  // namespace vz
