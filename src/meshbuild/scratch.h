// Working arrays of the mesh builder and the renderer: a vector whose large
// blocks are mapped on their own and backed by huge pages where the system
// has them free, and whose resize leaves new elements uninitialised. On the
// machines this runs on, the first touch of each 4 KB page of a fresh block
// costs more than filling the page; a million-polygon mesh touches some
// hundred megabytes of such arrays, most of it once.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace vz::meshbuild {

// A block of at least `bytes`, aligned for any element; throws
// std::bad_alloc. Blocks of kScratchMapped bytes or more are mappings of
// their own, advised to use huge pages by the library's rule
// (mem_advise_huge); smaller ones come from the heap.
void *scratch_allocate(size_t bytes);
void scratch_free(void *block, size_t bytes) noexcept;
inline constexpr size_t kScratchMapped = size_t{1} << 20;
// Advises the whole 2 MB stretches of a block from the heap (a large
// std::vector's, before its elements are first written) to use huge pages,
// as the scratch blocks are.
void advise_huge(void *block, size_t bytes) noexcept;

// v resized to n fresh elements, its storage advised first.
template <class T>
void resize_fresh(std::vector<T> &v, size_t n) {
    v.reserve(n);
    advise_huge(v.data(), n * sizeof(T));
    v.resize(n);
}

template <class T>
struct ScratchAllocator;
template <class T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;
// A working array is advised already, and not zeroed.
template <class T>
void resize_fresh(ScratchVector<T> &v, size_t n) {
    v.resize(n);
}

template <class T>
struct ScratchAllocator {
    using value_type = T;
    ScratchAllocator() = default;
    template <class U>
    ScratchAllocator(const ScratchAllocator<U> &) noexcept {}
    T *allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T *>(scratch_allocate(n * sizeof(T)));
    }
    void deallocate(T *p, size_t n) noexcept { scratch_free(p, n * sizeof(T)); }
    // resize() without a value leaves the elements as they are (default
    // initialisation): every caller writes what it grew.
    template <class U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const ScratchAllocator &, const ScratchAllocator &) { return true; }
};

}  // namespace vz::meshbuild
