// Growable arrays of the records: a raw pointer with int32 count and capacity
// fields, grown by a fixed step. The capacity fields show the fixed steps; the
// allocator reserves geometrically underneath so appends stay amortised O(1).
#pragma once
#include <cstdint>

#include "core/alloc.h"

namespace vz {

// Sets the array's capacity to new_capacity elements (never shrinks the
// allocation). Returns false, leaving array and capacity unchanged, on failure.
template <class T>
bool set_capacity(T *&array, int32_t &capacity, int64_t new_capacity) {
    if (new_capacity < 0 || new_capacity > INT32_MAX) return false;
    size_t bytes;
    if (!mul_size(static_cast<size_t>(new_capacity), sizeof(T), &bytes)) return false;
    if (bytes == 0) bytes = 1;
    void *p = mem_grow(array, bytes);
    if (!p) return false;
    array = static_cast<T *>(p);
    capacity = static_cast<int32_t>(new_capacity);
    return true;
}

// Makes room for one more element when count has reached capacity, growing by
// step. Returns false (nothing changed) when the array cannot grow.
template <class T>
bool room_for_one(T *&array, int32_t count, int32_t &capacity, int32_t step) {
    if (count < capacity && array) return true;
    return set_capacity(array, capacity, static_cast<int64_t>(capacity) + step);
}

// Makes room for needed elements in an array whose memory is budgeted: it
// grows by half its capacity at least (appends stay linear), rounded up to
// step, but never past most elements, and takes no room beyond that. false
// (nothing changed) when needed passes most or memory runs out.
template <class T>
bool reserve_at_most(T *&array, int32_t &capacity, int64_t needed, int64_t most, int32_t step) {
    if (needed <= capacity) return true;
    if (needed > most || needed > INT32_MAX) return false;
    int64_t wanted = needed > capacity + capacity / 2 ? needed : capacity + capacity / 2;
    wanted = (wanted + step - 1) / step * step;
    if (wanted > most) wanted = most;
    if (wanted > INT32_MAX) wanted = INT32_MAX;
    size_t bytes;
    if (!mul_size(static_cast<size_t>(wanted > 0 ? wanted : 1), sizeof(T), &bytes)) return false;
    void *p = mem_realloc(array, bytes);
    if (!p) return false;
    array = static_cast<T *>(p);
    capacity = static_cast<int32_t>(wanted);
    return true;
}

// Releases an array and zeroes its count and capacity.
template <class T>
void release_array(T *&array, int32_t &count, int32_t &capacity) {
    mem_free(array);
    array = nullptr;
    count = 0;
    capacity = 0;
}

// A typed heap block owned for the length of a scope.
template <class T>
class ScopedBlock {
public:
    ScopedBlock() = default;
    ScopedBlock(const ScopedBlock &) = delete;
    ScopedBlock &operator=(const ScopedBlock &) = delete;
    ~ScopedBlock() { mem_free(ptr_); }
    bool allocate_zeroed(size_t count) {
        size_t bytes;
        if (!mul_size(count ? count : 1, sizeof(T), &bytes)) return false;
        mem_free(ptr_);
        ptr_ = static_cast<T *>(mem_calloc(bytes));
        return ptr_ != nullptr;
    }
    T *get() const { return ptr_; }
    T &operator[](size_t i) const { return ptr_[i]; }
    // Takes over block (a mem_ block or null), releasing what was held.
    void reset(T *block) {
        mem_free(ptr_);
        ptr_ = block;
    }
    T *release() {
        T *p = ptr_;
        ptr_ = nullptr;
        return p;
    }

private:
    T *ptr_ = nullptr;
};

}  // namespace vz
