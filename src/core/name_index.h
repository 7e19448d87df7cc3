// A hash index over the names of a list held elsewhere (surfaces, tags), so
// that finding a name among n costs O(1) instead of O(n). It stores only
// positions and hashes; the texts stay in the list and are reached through
// the caller's key_of(position). An index that could not get memory simply
// reports misses (ok() false): callers then search the list themselves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vz {

// Hash of a name as the 256-byte text fields store it (at most 255 bytes).
uint32_t name_hash(const char *text);

class NameIndex {
public:
    NameIndex() = default;
    ~NameIndex();
    NameIndex(const NameIndex &) = delete;
    NameIndex &operator=(const NameIndex &) = delete;

    // False once an allocation failed; the index then stays empty.
    bool ok() const { return !failed_; }

    // Empties the index (and lets it try to grow again).
    void clear();

    // Records position under name; the first position of a name is the one
    // found. Returns false (and the index turns off) when it cannot grow.
    bool insert(const char *name, int32_t position);

    // The position recorded for name, -1 when none. key_of(position) gives
    // the list's text at a position.
    template <class KeyOf>
    int32_t find(const char *name, KeyOf key_of) const {
        if (!slots_ || !name) return -1;
        uint32_t hash = name_hash(name);
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot &slot = slots_[i];
            if (slot.position < 0) return -1;
            if (slot.hash == hash && std::strncmp(key_of(slot.position), name, 255) == 0) return slot.position;
        }
    }

    // find, inserting position under name when it is not there yet.
    template <class KeyOf>
    int32_t find_or_insert(const char *name, int32_t position, KeyOf key_of) {
        int32_t found = find(name, key_of);
        if (found >= 0) return found;
        insert(name, position);
        return -1;
    }

private:
    struct Slot {
        uint32_t hash;
        int32_t position;  // -1: empty
    };
    bool grow();
    Slot *slots_ = nullptr;
    size_t mask_ = 0;
    size_t used_ = 0;
    bool failed_ = false;
};

}  // namespace vz
