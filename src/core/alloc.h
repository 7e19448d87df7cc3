// The library's one allocator. Every block of the library comes from here, so
// tests can make the Nth allocation fail and check that each path reports it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vz {

// All return nullptr on failure (never throw). Blocks carry their reserved size,
// so mem_grow can reserve geometrically while callers' capacity fields keep
// their fixed steps.
void *mem_alloc(size_t bytes);
void *mem_calloc(size_t bytes);
// Exact resize; contents kept up to the smaller size. nullptr block allocates.
void *mem_realloc(void *block, size_t bytes);
// Resize for an array that keeps growing: reserves at least 1.5x the old room.
void *mem_grow(void *block, size_t bytes);
void mem_free(void *block);

// Faults in the pages of bytes at start (inside one block) in one call, where
// the system can: a large array about to be filled whole then costs one
// call, not a fault per page, and on two threads each fills its own part.
// Only a hint: elsewhere, below a few hundred KB or on failure the pages are
// faulted as they are first written, as always.
void mem_prefault(void *start, size_t bytes);

// Advises the whole, aligned 2 MB stretches of bytes at start (memory of the
// caller's own, not yet touched) to be backed by huge pages, under the same
// rule as the library's large blocks: only where the advice cannot make a
// fault wait for compaction. Only a hint; nothing happens under the
// sanitizers, off Linux or with VEDIZAVO_HUGE_PAGES=off.
void mem_advise_huge(void *start, size_t bytes);

// The largest block that fits one 2 MB huge page with its header: a scratch
// block of this size costs one page fault where the system has huge pages.
inline constexpr uint32_t kMemHugePageBlock = (2u << 20) - 16;

// A small mark stored with a block (0 at allocation), used to tell apart what
// a shared field holds (a plain user-data block or point links).
void mem_set_mark(void *block, uint32_t mark);
uint32_t mem_mark(const void *block);

// The record in slot, newly allocated zero-filled or (for a repeated
// sub-chunk) reused and zeroed. nullptr when it cannot be allocated.
template <class T>
T *mem_fresh(T *&slot) {
    if (slot)
        std::memset(slot, 0, sizeof(T));
    else
        slot = static_cast<T *>(mem_calloc(sizeof(T)));
    return slot;
}

// The record in slot, created zero-filled when there is none (one there is
// kept as it is). nullptr when it cannot be allocated.
template <class T>
T *mem_ensure(T *&slot) {
    if (!slot) slot = static_cast<T *>(mem_calloc(sizeof(T)));
    return slot;
}

// Size arithmetic that refuses to overflow: false when a * b does not fit.
inline bool mul_size(size_t a, size_t b, size_t *out) {
    if (b != 0 && a > SIZE_MAX / b) return false;
    *out = a * b;
    return true;
}

// The free blocks of 2 MB or more that a /proc/buddyinfo text lists, in
// units of 2 MB; large blocks are advised to use huge pages only when enough
// are free (see alloc.cpp).
size_t mem_count_huge_blocks(const char *buddyinfo);

// Test-only switch of the calling thread: the allocation with the given
// ordinal (0 = the next one) fails; -1 turns failing off. Counts only real
// heap requests.
void mem_test_fail_at(long ordinal);
// Real heap requests since the last mem_test_fail_at call.
long mem_test_count();

}  // namespace vz
