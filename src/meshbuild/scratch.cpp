#include "meshbuild/scratch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VZ_SCRATCH_MAPPED 1
#include <sys/mman.h>
#endif

namespace vz::meshbuild {

#ifdef VZ_SCRATCH_MAPPED
namespace {

constexpr size_t kHuge = size_t{2} << 20;

// A fault in an area advised for huge pages waits for compaction when the
// kernel's defrag setting is "madvise" (or "defer+madvise") and no free 2 MB
// block is left; after another process used much memory that made a mesh
// take several times as long. So an area is advised only when the setting
// never stalls, or when the free lists hold twice its blocks now.
enum class Advice { Never, Always, IfFree };

Advice read_advice() {
    const char *env = std::getenv("VEDIZAVO_HUGE_PAGES");
    if (env && std::strcmp(env, "off") == 0) return Advice::Never;
    char text[128] = {};
    FILE *f = std::fopen("/sys/kernel/mm/transparent_hugepage/defrag", "r");
    if (!f) return Advice::Never;
    const size_t got = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[got] = '\0';
    const char *chosen = std::strchr(text, '[');
    if (!chosen) return Advice::Never;
    if (std::strncmp(chosen, "[defer]", 7) == 0 || std::strncmp(chosen, "[never]", 7) == 0) return Advice::Always;
    if (std::strncmp(chosen, "[always]", 8) == 0) return Advice::Never;  // stalls whether advised or not
    return Advice::IfFree;
}

// Free blocks of 2 MB or more in /proc/buddyinfo ("Node 0, zone Normal" and
// a count per order; order 9 is 2 MB with 4 KB pages), in 2 MB units.
size_t free_huge_blocks() {
    FILE *f = std::fopen("/proc/buddyinfo", "r");
    if (!f) return 0;
    size_t blocks = 0;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        const char *zone = std::strstr(line, "zone");
        if (!zone) continue;
        const char *at = zone + 4;
        while (*at == ' ') ++at;
        while (*at && *at != ' ') ++at;  // the zone's name
        for (int order = 0;; ++order) {
            char *end = nullptr;
            const unsigned long long count = std::strtoull(at, &end, 10);
            if (end == at) break;
            at = end;
            if (order >= 9 && order < 40) blocks += static_cast<size_t>(count) << (order - 9);
        }
    }
    std::fclose(f);
    return blocks;
}

void advise(void *area, size_t bytes) {
    static const Advice advice = read_advice();
    if (advice == Advice::Never) return;
    if (advice == Advice::IfFree && free_huge_blocks() < 2 * (bytes / kHuge) + 2) return;
    (void)madvise(area, bytes, MADV_HUGEPAGE);
}

size_t mapped_size(size_t bytes) { return (bytes + kHuge - 1) & ~(kHuge - 1); }

}  // namespace
#endif

void *scratch_allocate(size_t bytes) {
#ifdef VZ_SCRATCH_MAPPED
    if (bytes >= kScratchMapped) {
        if (bytes > (size_t(-1) >> 1)) throw std::bad_alloc();
        // Whole huge pages from a 2 MB boundary: only aligned 2 MB stretches
        // are backed by huge pages.
        const size_t total = mapped_size(bytes), span = total + kHuge;
        void *p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        const uintptr_t start = reinterpret_cast<uintptr_t>(p);
        const uintptr_t at = (start + kHuge - 1) & ~uintptr_t{kHuge - 1};
        if (at > start) munmap(p, at - start);
        if (span - (at - start) > total) munmap(reinterpret_cast<void *>(at + total), span - (at - start) - total);
        advise(reinterpret_cast<void *>(at), total);
        return reinterpret_cast<void *>(at);
    }
#endif
    return ::operator new(bytes);
}

void advise_huge(void *block, size_t bytes) noexcept {
#ifdef VZ_SCRATCH_MAPPED
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t from = (start + kHuge - 1) & ~uintptr_t{kHuge - 1}, to = (start + bytes) & ~uintptr_t{kHuge - 1};
    if (block && to > from) advise(reinterpret_cast<void *>(from), to - from);
#else
    (void)block;
    (void)bytes;
#endif
}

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
