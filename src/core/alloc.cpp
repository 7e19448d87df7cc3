#include "core/alloc.h"

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

// Large blocks are mapped from the system on Linux, so that growing them
// moves pages (mremap) instead of copying bytes: the heap's realloc copies
// arrays of up to 32 MB, which made appending a million polygons copy their
// records several times over. Under the sanitizers every block stays on the
// heap, where they see it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VZ_SANITIZED 1
#endif
#endif
#if defined(__linux__) && defined(MREMAP_MAYMOVE) && !defined(VZ_SANITIZED)
#define VZ_MAP_LARGE 1
#endif

namespace vz {
namespace {

struct alignas(16) BlockHeader {
    size_t reserved;
    uint32_t mark;
    uint32_t mapped;  // 1: the block and its header are one mapping of reserved + header bytes
};
static_assert(sizeof(BlockHeader) == 16, "header keeps 16-byte alignment");
static_assert(kMemHugePageBlock + sizeof(BlockHeader) == size_t{2} << 20, "one huge page");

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

#ifdef VZ_MAP_LARGE
constexpr size_t kHugePage = size_t{2} << 20;

// Reads a small system file whole, with the system's calls only (no stdio
// buffer from the heap); false when it cannot be read.
bool read_small_file(const char *path, char *text, size_t room) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t used = 0;
    while (used + 1 < room) {
        const ssize_t got = ::read(fd, text + used, room - 1 - used);
        if (got <= 0) break;
        used += static_cast<size_t>(got);
    }
    ::close(fd);
    text[used] = '\0';
    return used > 0;
}

// Whether huge-page advice is free. With the kernel's defrag setting at
// "madvise" or "defer+madvise", a huge-page fault in an advised area waits
// for compaction when no free 2 MB block is left, which made a load take
// four times as long right after another process had used a lot of memory.
// So an area is advised only when the setting never stalls ("defer",
// "never") or when the free lists hold enough 2 MB blocks to back it now;
// otherwise it keeps plain pages, which is never slower than plain pages.
// VEDIZAVO_HUGE_PAGES=off turns the advice off altogether.
enum class Defrag { Unknown, NoStall, StallIfAdvised, AlwaysStall };

Defrag read_defrag() {
    const char *env = std::getenv("VEDIZAVO_HUGE_PAGES");
    if (env && std::strcmp(env, "off") == 0) return Defrag::AlwaysStall;
    char text[128] = {0};
    if (!read_small_file("/sys/kernel/mm/transparent_hugepage/defrag", text, sizeof text)) return Defrag::Unknown;
    // The setting in force is the bracketed word.
    const char *open = std::strchr(text, '[');
    if (!open) return Defrag::Unknown;
    if (std::strncmp(open, "[defer]", 7) == 0 || std::strncmp(open, "[never]", 7) == 0) return Defrag::NoStall;
    if (std::strncmp(open, "[always]", 8) == 0) return Defrag::AlwaysStall;
    return Defrag::StallIfAdvised;
}

size_t free_huge_blocks() {
    char text[4096] = {0};
    if (!read_small_file("/proc/buddyinfo", text, sizeof text)) return 0;
    return mem_count_huge_blocks(text);
}

// Large arrays (the points and polygons of a big object) are asked to be
// backed by huge pages where that is free: the first touch of each 4 KB page
// is a fault that costs more than filling the page. The whole mapping is
// advised, so it stays one area that mremap can move.
void advise_huge(void *mapping, size_t bytes) {
#if defined(MADV_HUGEPAGE)
    if (bytes < kHugePage) return;
    // Read once; a race only reads the same file twice. (A function-local
    // static would need the C++ runtime, which C callers do not link.)
    static int cached = -1;
    int known = __atomic_load_n(&cached, __ATOMIC_RELAXED);
    if (known < 0) {
        known = static_cast<int>(read_defrag());
        __atomic_store_n(&cached, known, __ATOMIC_RELAXED);
    }
    const auto defrag = static_cast<Defrag>(known);
    if (defrag == Defrag::AlwaysStall || defrag == Defrag::Unknown) return;
    // Twice the area's blocks, so that advising never takes the last ones.
    if (defrag == Defrag::StallIfAdvised && free_huge_blocks() < 2 * (bytes / kHugePage) + 2) return;
    (void)madvise(mapping, bytes, MADV_HUGEPAGE);
#else
    (void)mapping;
    (void)bytes;
#endif
}
#endif

#ifdef VZ_MAP_LARGE
constexpr size_t kMapFrom = size_t{256} << 10;
constexpr size_t kPage = 4096;
// Mappings of 2 MB or more start on and span whole huge pages: the system
// backs only the aligned 2 MB stretches of a mapping with huge pages, and an
// unaligned one fell back to 4 KB faults at both ends.

size_t mapping_size(size_t bytes) {
    const size_t total = (bytes + sizeof(BlockHeader) + kPage - 1) & ~(kPage - 1);
    return total < kHugePage ? total : (total + kHugePage - 1) & ~(kHugePage - 1);
}

// A new mapping of total bytes that starts on a huge-page boundary when it
// spans huge pages.
void *map_aligned(size_t total) {
    if (total < kHugePage) {
        void *p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    const size_t span = total + kHugePage;
    void *p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t at = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    const size_t head = at - start;
    if (head > 0) munmap(p, head);
    if (span - head > total) munmap(reinterpret_cast<void *>(at + total), span - head - total);
    // Before the header is written: a page touched first stays a small one.
    advise_huge(reinterpret_cast<void *>(at), total);
    return reinterpret_cast<void *>(at);
}

void *map_resize(BlockHeader *old, size_t bytes) {
    if (bytes > SIZE_MAX - sizeof(BlockHeader) - 2 * kHugePage) return nullptr;
    const size_t total = mapping_size(bytes);
    void *p;
    if (old && old->mapped) {
        const size_t oldTotal = old->reserved + sizeof(BlockHeader);
        // Grown where it stands when the addresses after it are free;
        // otherwise its pages move to the start of a new aligned mapping.
        p = mremap(old, oldTotal, total, 0);
        if (p == MAP_FAILED) {
            p = map_aligned(total);
            if (!p) return nullptr;
            if (mremap(old, oldTotal, oldTotal, MREMAP_MAYMOVE | MREMAP_FIXED, p) == MAP_FAILED) {
                munmap(p, total);
                return nullptr;
            }
        }
    } else {
        p = map_aligned(total);
        if (!p) return nullptr;
        auto *h = static_cast<BlockHeader *>(p);
        h->mark = 0;
        if (old) {
            h->mark = old->mark;
            std::memcpy(h + 1, old + 1, old->reserved < bytes ? old->reserved : bytes);
            std::free(old);
        }
    }
    auto *h = static_cast<BlockHeader *>(p);
    h->reserved = total - sizeof(BlockHeader);
    h->mapped = 1;
    advise_huge(p, total);
    return h + 1;
}
#endif

void *raw_resize(BlockHeader *old, size_t bytes) {
    if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    if (should_fail()) return nullptr;
#ifdef VZ_MAP_LARGE
    if (bytes >= kMapFrom || (old && old->mapped)) return map_resize(old, bytes);
#endif
    void *p = std::realloc(old, bytes + sizeof(BlockHeader));
    if (!p) return nullptr;
    auto *h = static_cast<BlockHeader *>(p);
    h->reserved = bytes;
    if (!old) h->mark = 0;
    h->mapped = 0;
    return h + 1;
}

}  // namespace

void *mem_alloc(size_t bytes) { return raw_resize(nullptr, bytes); }

void *mem_calloc(size_t bytes) {
    void *p = mem_alloc(bytes);
    // A new mapping is zero already; clearing it would only fault in its pages.
    if (p && !header_of(p)->mapped) std::memset(p, 0, bytes);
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
    if (!block) return;
    BlockHeader *h = header_of(block);
#ifdef VZ_MAP_LARGE
    if (h->mapped) {
        munmap(h, h->reserved + sizeof(BlockHeader));
        return;
    }
#endif
    std::free(h);
}

void mem_advise_huge(void *start, size_t bytes) {
#ifdef VZ_MAP_LARGE
    const uintptr_t at = reinterpret_cast<uintptr_t>(start);
    const uintptr_t from = (at + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    const uintptr_t to = (at + bytes) & ~uintptr_t{kHugePage - 1};
    if (start && to > from) advise_huge(reinterpret_cast<void *>(from), to - from);
#else
    (void)start;
    (void)bytes;
#endif
}

void mem_prefault(void *start, size_t bytes) {
#if defined(__linux__)
    // MADV_POPULATE_WRITE (Linux 5.14); an older kernel refuses it and the
    // pages are faulted one by one as before.
    constexpr int kPopulateWrite = 23;
    constexpr size_t kPrefaultFrom = size_t{256} << 10;
    constexpr uintptr_t kPageMask = 4095;
    if (!start || bytes < kPrefaultFrom) return;
    // The whole pages inside the range (a call takes page boundaries).
    const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + kPageMask) & ~kPageMask;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~kPageMask;
    if (end > first) (void)madvise(reinterpret_cast<void *>(first), end - first, kPopulateWrite);
#else
    (void)start;
    (void)bytes;
#endif
}

// Free blocks of 2 MB or more in all zones of a /proc/buddyinfo text, in
// units of 2 MB (each line lists a zone's free blocks per order; order 9 is
// 2 MB).
size_t mem_count_huge_blocks(const char *text) {
    size_t blocks = 0;
    for (const char *line = text; *line;) {
        const char *end = std::strchr(line, '\n');
        if (!end) end = line + std::strlen(line);
        const char *zone = std::strstr(line, "zone");
        if (zone && zone < end) {
            const char *p = zone + 4;
            while (p < end && *p == ' ') ++p;
            while (p < end && *p != ' ') ++p;  // the zone's name
            for (int order = 0; p < end && order <= 10; ++order) {
                char *next = nullptr;
                const unsigned long count = std::strtoul(p, &next, 10);
                if (next == p || next > end) break;
                p = next;
                if (order >= 9 && count <= (SIZE_MAX >> 2) - blocks) blocks += size_t{count} << (order - 9);
            }
        }
        line = *end ? end + 1 : end;
    }
    return blocks;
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
