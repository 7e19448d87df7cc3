/*
 * Hands out and takes back raw blocks: sizes from kScratchMapped up are mappings trimmed to a 2 MB
 * boundary, smaller ones come from operator new. The block carries no mark of its origin, so
 * freeing repeats the size test and must be given the byte count of the allocation. Without
 * VZ_SCRATCH_MAPPED the heap serves every size.
 */
#include "meshbuild/scratch.h"

#include "core/alloc.h"

#include <cstdint>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VZ_SCRATCH_MAPPED 1
#include <sys/mman.h>
#endif

namespace vz::meshbuild {

#ifdef VZ_SCRATCH_MAPPED
namespace {

constexpr size_t kHuge = size_t{2} << 20;

size_t mapped_size(size_t bytes) { return (bytes + kHuge - 1) & ~(kHuge - 1); }

}  // namespace
#endif

void *scratch_allocate(size_t bytes) {
#ifdef VZ_SCRATCH_MAPPED
    if (bytes >= kScratchMapped) {
        // Past this limit, rounding up and adding kHuge could wrap around.
        if (bytes > (size_t(-1) >> 1)) throw std::bad_alloc();
        // Whole huge pages from a 2 MB boundary: only aligned 2 MB stretches
        // are backed by huge pages.
        const size_t total = mapped_size(bytes), span = total + kHuge;
        void *p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        const uintptr_t start = reinterpret_cast<uintptr_t>(p);
        // A 3 MB request has total 4 MB and span 6 MB; if the mapping starts 1.5 MB past a
        // boundary, 0.5 MB is cut in front and 1.5 MB behind.
        const uintptr_t at = (start + kHuge - 1) & ~uintptr_t{kHuge - 1};
        if (at > start) munmap(p, at - start);
        if (span - (at - start) > total) munmap(reinterpret_cast<void *>(at + total), span - (at - start) - total);
        mem_advise_huge(reinterpret_cast<void *>(at), total);
        return reinterpret_cast<void *>(at);
    }
#endif
    return ::operator new(bytes);
}

void advise_huge(void *block, size_t bytes) noexcept { mem_advise_huge(block, bytes); }

void scratch_free(void *block, size_t bytes) noexcept {
    if (!block) return;
#ifdef VZ_SCRATCH_MAPPED
    if (bytes >= kScratchMapped) {
        munmap(block, mapped_size(bytes));
        return;
    }
#else
    (void)bytes;
#endif
    ::operator delete(block);
}

}  // namespace vz::meshbuild
