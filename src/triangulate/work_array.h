// Growable scratch arrays for the working records of triangulation, edge and
// mesh building. They take their memory from the library's allocator, never
// throw, and report a failed growth by returning false.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/alloc.h"

namespace vz {

template <class T>
class WorkArray {
    static_assert(std::is_trivially_copyable_v<T>, "scratch arrays hold plain records");

public:
    WorkArray() = default;
    WorkArray(const WorkArray &) = delete;
    WorkArray &operator=(const WorkArray &) = delete;
    ~WorkArray() { mem_free(data_); }

    // Room for at least n elements; the contents are kept.
    bool reserve(size_t n) {
        if (n <= capacity_) return true;
        size_t bytes;
        if (!mul_size(n, sizeof(T), &bytes)) return false;
        void *grown = mem_grow(data_, bytes);
        if (!grown) return false;
        data_ = static_cast<T *>(grown);
        capacity_ = n;
        return true;
    }
    // n elements; new ones are zeroed.
    bool resize(size_t n) {
        if (!reserve(n)) return false;
        if (n > size_) std::memset(static_cast<void *>(data_ + size_), 0, (n - size_) * sizeof(T));
        size_ = n;
        return true;
    }
    // n elements, every one set to value.
    bool assign(size_t n, const T &value) {
        if (!reserve(n)) return false;
        for (size_t i = 0; i < n; ++i) data_[i] = value;
        size_ = n;
        return true;
    }
    bool push(const T &value) {
        if (size_ == capacity_ && !reserve(capacity_ < 8 ? 8 : capacity_ + capacity_ / 2)) return false;
        data_[size_++] = value;
        return true;
    }
    void pop() { --size_; }
    void clear() { size_ = 0; }
    void shrink(size_t n) {
        if (n < size_) size_ = n;
    }

    T *data() { return data_; }
    const T *data() const { return data_; }
    size_t size() const { return size_; }
    int32_t count() const { return static_cast<int32_t>(size_); }
    bool empty() const { return size_ == 0; }
    T &operator[](size_t i) { return data_[i]; }
    const T &operator[](size_t i) const { return data_[i]; }
    T &back() { return data_[size_ - 1]; }
    T *begin() { return data_; }
    T *end() { return data_ + size_; }

private:
    T *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Stable merge sort that stays in bounds whatever the comparison answers, so a
// comparison with a tolerance (not transitive) cannot upset it. scratch must
// be resizable to the element count.
template <class T, class Less>
bool merge_sort(T *items, size_t n, WorkArray<T> &scratch, Less less) {
    if (n < 2) return true;
    if (!scratch.resize(n)) return false;
    T *from = items, *to = scratch.data();
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            size_t mid = lo + width < n ? lo + width : n;
            size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        T *swap = from;
        from = to;
        to = swap;
    }
    if (from != items) std::memcpy(static_cast<void *>(items), from, n * sizeof(T));
    return true;
}

}  // namespace vz
