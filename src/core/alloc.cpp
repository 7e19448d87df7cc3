#include "core/alloc.h"

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vz {
namespace {

struct alignas(16) BlockHeader {
    size_t reserved;
    uint32_t mark;
};
static_assert(sizeof(BlockHeader) == 16, "header keeps 16-byte alignment");

// Per thread, so that handles used on other threads are never affected.
thread_local long g_fail_at = -1;
thread_local long g_count = 0;

bool should_fail() {
    long ordinal = g_count++;
    return g_fail_at >= 0 && ordinal == g_fail_at;
}

BlockHeader *header_of(const void *block) {
    return reinterpret_cast<BlockHeader *>(const_cast<void *>(block)) - 1;
}

// Large arrays (the points and polygons of a big object) are asked to be
// backed by huge pages where the system offers them: the first touch of each
// 4 KB page is a fault that costs more than filling the page.
void advise_huge(void *block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kHuge = size_t{2} << 20;
    if (bytes < 4 * kHuge) return;
    auto begin = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(uintptr_t{kHuge} - 1);
    auto end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(uintptr_t{kHuge} - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

void *raw_resize(BlockHeader *old, size_t bytes) {
    if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    if (should_fail()) return nullptr;
    void *p = std::realloc(old, bytes + sizeof(BlockHeader));
    if (!p) return nullptr;
    advise_huge(p, bytes + sizeof(BlockHeader));
    auto *h = static_cast<BlockHeader *>(p);
    h->reserved = bytes;
    if (!old) h->mark = 0;
    return h + 1;
}

}  // namespace

void *mem_alloc(size_t bytes) { return raw_resize(nullptr, bytes); }

void *mem_calloc(size_t bytes) {
    void *p = mem_alloc(bytes);
    if (p) std::memset(p, 0, bytes);
    return p;
}

void *mem_realloc(void *block, size_t bytes) {
    if (!block) return mem_alloc(bytes);
    BlockHeader *h = header_of(block);
    if (bytes <= h->reserved) return block;
    return raw_resize(h, bytes);
}

void *mem_grow(void *block, size_t bytes) {
    if (!block) return mem_alloc(bytes);
    BlockHeader *h = header_of(block);
    if (bytes <= h->reserved) return block;
    size_t want = h->reserved + h->reserved / 2;
    if (want < bytes || want < h->reserved) want = bytes;
    return raw_resize(h, want);
}

void mem_free(void *block) {
    if (block) std::free(header_of(block));
}

void mem_set_mark(void *block, uint32_t mark) {
    if (block) header_of(block)->mark = mark;
}

uint32_t mem_mark(const void *block) { return block ? header_of(block)->mark : 0; }

void mem_test_fail_at(long ordinal) {
    g_fail_at = ordinal;
    g_count = 0;
}

long mem_test_count() { return g_count; }

}  // namespace vz
