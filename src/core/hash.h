// Hashing for the tables a file fills (names, (point, polygon) pairs, corner
// values): a per-process random seed and a finaliser in which every input
// bit changes every output bit, so that keys chosen to share a table's low
// bits cannot be made without knowing the seed. Tables only ever order by
// their keys' own data, never by hash, so the seed changes no result.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/alloc.h"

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

// An open-addressing table of Slot records, each starting with its key's
// hash (a `uint64_t hash` member; 0 marks an empty slot, so stored hashes
// have their top bit set). Several slots may share a hash: find visits them
// all. The table keeps at most half its slots full; a table that could not
// grow keeps what it has and says so (ok() false), and add then fails.
template <class Slot>
class HashSlots {
public:
    HashSlots() = default;
    ~HashSlots() { mem_free(slots_); }
    HashSlots(const HashSlots &) = delete;
    HashSlots &operator=(const HashSlots &) = delete;

    bool ok() const { return !failed_; }
    size_t size() const { return used_; }
    void clear() {
        mem_free(slots_);
        slots_ = nullptr;
        mask_ = 0;
        used_ = 0;
        failed_ = false;
    }

    // The first slot of hash h that accept(slot) takes, or null.
    template <class Accept>
    Slot *find(uint64_t h, Accept accept) {
        if (!slots_) return nullptr;
        h |= kUsed;
        for (size_t i = static_cast<size_t>(h) & mask_; slots_[i].hash; i = (i + 1) & mask_)
            if (slots_[i].hash == h && accept(slots_[i])) return &slots_[i];
        return nullptr;
    }

    // A new slot of hash h for the caller to fill, or null when the table
    // cannot grow.
    Slot *add(uint64_t h) {
        if (failed_) return nullptr;
        if (!slots_ || (used_ + 1) * 2 > mask_ + 1) {
            if (!grow()) {
                failed_ = true;
                return nullptr;
            }
        }
        h |= kUsed;
        size_t i = static_cast<size_t>(h) & mask_;
        while (slots_[i].hash) i = (i + 1) & mask_;
        slots_[i] = Slot{};
        slots_[i].hash = h;
        ++used_;
        return &slots_[i];
    }

private:
    static constexpr uint64_t kUsed = 1ull << 63;
    bool grow() {
        const size_t count = slots_ ? (mask_ + 1) * 2 : 64;
        size_t bytes;
        if (!mul_size(count, sizeof(Slot), &bytes)) return false;
        auto *slots = static_cast<Slot *>(mem_calloc(bytes));
        if (!slots) return false;
        const size_t mask = count - 1;
        if (slots_) {
            for (size_t i = 0; i <= mask_; ++i) {
                if (!slots_[i].hash) continue;
                size_t j = static_cast<size_t>(slots_[i].hash) & mask;
                while (slots[j].hash) j = (j + 1) & mask;
                slots[j] = slots_[i];
            }
            mem_free(slots_);
        }
        slots_ = slots;
        mask_ = mask;
        return true;
    }

    Slot *slots_ = nullptr;
    size_t mask_ = 0;
    size_t used_ = 0;
    bool failed_ = false;
};

}  // namespace vz
