#include "core/name_index.h"

#include "core/alloc.h"
#include "core/hash.h"

namespace vz {

uint32_t name_hash(const char *text) {
    // FNV-1a over 64 bits from the process's seed, then a full mix: the low
    // bits the table probes from depend on every byte and on the seed.
    uint64_t h = 14695981039346656037ull ^ hash_seed();
    for (size_t n = 0; n < 255 && text[n]; ++n) {
        h ^= static_cast<uint8_t>(text[n]);
        h *= 1099511628211ull;
    }
    return static_cast<uint32_t>(hash_mix(h));
}

NameIndex::~NameIndex() { mem_free(slots_); }

void NameIndex::clear() {
    mem_free(slots_);
    slots_ = nullptr;
    mask_ = 0;
    used_ = 0;
    failed_ = false;
}

bool NameIndex::grow() {
    // Counts stay powers of two (64, 128, 256), so hash & mask picks a slot without a division.
    size_t count = slots_ ? (mask_ + 1) * 2 : 64;
    size_t bytes;
    if (!mul_size(count, sizeof(Slot), &bytes)) return false;
    auto *slots = static_cast<Slot *>(mem_alloc(bytes));
    if (!slots) return false;
    for (size_t i = 0; i < count; ++i) slots[i] = Slot{0, -1};
    size_t mask = count - 1;
    if (slots_) {
        for (size_t i = 0; i <= mask_; ++i) {
            if (slots_[i].position < 0) continue;
            // The stored hash is enough to place an entry again, so no text is fetched here.
            size_t j = slots_[i].hash & mask;
            while (slots[j].position >= 0) j = (j + 1) & mask;
            slots[j] = slots_[i];
        }
        mem_free(slots_);
    }
    slots_ = slots;
    mask_ = mask;
    return true;
}

bool NameIndex::insert(const char *name, int32_t position) {
    if (failed_ || !name || position < 0) return false;
    // At most half full, so probes stay short.
    if (!slots_ || (used_ + 1) * 2 > mask_ + 1) {
        if (!grow()) {
            mem_free(slots_);
            slots_ = nullptr;
            mask_ = 0;
            used_ = 0;
            failed_ = true;
            return false;
        }
    }
    uint32_t hash = name_hash(name);
    size_t i = hash & mask_;
    while (slots_[i].position >= 0) i = (i + 1) & mask_;
    slots_[i] = Slot{hash, position};
    ++used_;
    return true;
}

}  // namespace vz
