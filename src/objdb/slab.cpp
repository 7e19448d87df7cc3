#include "objdb/slab.h"

#include <cstring>
#include <new>

#include "core/alloc.h"

#if defined(__SANITIZE_ADDRESS__)
#define VZ_SLAB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VZ_SLAB_ASAN 1
#endif
#endif
#ifdef VZ_SLAB_ASAN
#include <sanitizer/asan_interface.h>
// Unused room and the chunk addresses before the blocks stay poisoned, so a
// list read or written past its end is caught as with heap blocks.
#define VZ_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define VZ_POISON(p, n) ((void)(p), (void)(n))
#define VZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vz {

// A chunk is a region aligned to kSegment and cut into segments of that size.
// The first segment begins with this header, every later one with the
// header's address, so the chunk of any block is found from the block's
// address alone: blocks need no header of their own (a million quads' lists
// would otherwise carry 8 MB of them). A block never crosses into another
// segment, except the one block of a chunk made for it alone.
struct SlabChunk {
    SlabChunk *self;  // where a lookup in the first segment lands
    void *raw;        // the heap block the region is cut from
    size_t live;      // blocks handed out and not yet given back
    size_t used;      // offset of the next block from the chunk's start
    size_t end;       // bytes of the region
    bool retired;     // no longer current: released with its last block
};

namespace {

constexpr size_t kSegment = size_t{64} << 10;
constexpr size_t kHeader = (sizeof(SlabChunk) + 7) & ~size_t{7};
constexpr size_t kBackPointer = 8;
static_assert(sizeof(SlabChunk *) <= kBackPointer, "a chunk address fits its slot");
constexpr size_t kLargestInSegment = kSegment - kHeader;
constexpr size_t kFirstChunk = kSegment;
constexpr size_t kLargestChunk = size_t{16} << 20;

uint8_t *base_of(SlabChunk *chunk) { return reinterpret_cast<uint8_t *>(chunk); }

void release_chunk(SlabChunk *chunk) {
    VZ_UNPOISON(base_of(chunk), chunk->end);
    mem_free(chunk->raw);
}

// Frees a chunk that holds no block, or marks it to go with its last one.
void retire(SlabChunk *chunk) {
    if (!chunk) return;
    if (chunk->live == 0)
        release_chunk(chunk);
    else
        chunk->retired = true;
}

// A new current chunk whose region holds bytes (at least one segment).
bool new_chunk(Slab &slab, size_t bytes) {
    if (bytes < kSegment) bytes = kSegment;
    if (bytes > SIZE_MAX - 2 * kSegment) return false;
    void *raw = mem_alloc(bytes + kSegment);
    if (!raw) return false;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + kSegment - 1) & ~uintptr_t{kSegment - 1};
    auto *chunk = reinterpret_cast<SlabChunk *>(at);
    *chunk = SlabChunk{chunk, raw, 0, kHeader, bytes, false};
    VZ_POISON(base_of(chunk) + kHeader, bytes - kHeader);
    retire(slab.current);
    slab.current = chunk;
    return true;
}

// Offset for a block of need bytes in the chunk's room from used to end, or
// SIZE_MAX when it is full.
size_t place(SlabChunk *chunk, size_t used, size_t end, size_t need) {
    size_t at = used;
    const size_t segmentEnd = (at | (kSegment - 1)) + 1;
    if ((at & (kSegment - 1)) == 0)
        at += kBackPointer;  // a segment's first bytes hold the chunk's address
    else if (need > segmentEnd - at)
        at = segmentEnd + kBackPointer;  // on to the next segment
    if (at > end || need > end - at) return SIZE_MAX;
    if ((at & (kSegment - 1)) == kBackPointer) {
        uint8_t *slot = base_of(chunk) + at - kBackPointer;
        VZ_UNPOISON(slot, kBackPointer);
        std::memcpy(slot, &chunk, sizeof chunk);
        VZ_POISON(slot, kBackPointer);
    }
    return at;
}

// The block of bytes at offset at; only the bytes asked for are open to the
// address checker.
void *open_block(SlabChunk *chunk, size_t at, size_t bytes) {
    uint8_t *block = base_of(chunk) + at;
    VZ_UNPOISON(block, bytes);
    (void)bytes;
    return block;
}

// The same, counted in the chunk (need is bytes with its padding).
void *hand_out(SlabChunk *chunk, size_t at, size_t need, size_t bytes) {
    chunk->used = at + need;
    ++chunk->live;
    return open_block(chunk, at, bytes);
}

// Room that holds blocks adding up to bytes (slab_block_bytes each, none
// over kLargestInSegment) with what segment ends leave unused; SIZE_MAX on
// overflow.
size_t room_for(size_t bytes) {
    if (bytes > (SIZE_MAX - kSegment) / 9 * 8) return SIZE_MAX;
    return bytes + bytes / 8 + kSegment;
}

}  // namespace

size_t slab_block_bytes(size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes > SIZE_MAX - 7) return SIZE_MAX;
    return (bytes + 7) & ~size_t{7};
}

bool slab_reserve(Slab &slab, size_t bytes) {
    SlabChunk *chunk = slab.current;
    // Room for the blocks and what segment ends leave unused.
    const size_t region = room_for(bytes);
    if (region == SIZE_MAX) return false;
    if (chunk && chunk->end - chunk->used >= region) return true;
    return new_chunk(slab, region);
}

bool slab_split(Slab &slab, size_t firstBytes, size_t secondBytes, SlabRun &first, SlabRun &second) {
    // The second run starts on a segment of its own, so the two never write
    // the same segment's chunk address.
    const size_t a = room_for(firstBytes), b = room_for(secondBytes);
    if (a == SIZE_MAX || b == SIZE_MAX || a > SIZE_MAX / 2 - b) return false;
    SlabChunk *chunk = slab.current;
    if (!chunk || chunk->end - chunk->used < a + kSegment + b) {
        if (!new_chunk(slab, a + kSegment + b)) return false;
        chunk = slab.current;
    }
    const size_t middle = (chunk->used + a + kSegment - 1) & ~(kSegment - 1);
    first = SlabRun{chunk, chunk->used, middle, 0};
    second = SlabRun{chunk, middle, middle + b < chunk->end ? middle + b : chunk->end, 0};
    return true;
}

void slab_run_prefault(const SlabRun &run) { mem_prefault(base_of(run.chunk) + run.used, run.end - run.used); }

void *slab_run_alloc(SlabRun &run, size_t bytes) {
    const size_t need = slab_block_bytes(bytes);
    if (need > kLargestInSegment) return nullptr;
    const size_t at = place(run.chunk, run.used, run.end, need);
    if (at == SIZE_MAX) return nullptr;
    run.used = at + need;
    ++run.live;
    return open_block(run.chunk, at, bytes);
}

void slab_join(const SlabRun &first, const SlabRun &second) {
    SlabChunk *chunk = first.chunk;
    chunk->live += first.live + second.live;
    // What the first run left unused before the second stays unused.
    chunk->used = second.live > 0 ? second.used : first.used;
}

void *slab_alloc(Slab &slab, size_t bytes) {
    const size_t need = slab_block_bytes(bytes);
    if (need == SIZE_MAX) return nullptr;
    if (need > kLargestInSegment) {
        // A chunk of its own, starting in its first segment; it goes with the block.
        Slab alone;
        if (need > SIZE_MAX - kHeader - 2 * kSegment || !new_chunk(alone, kHeader + need)) return nullptr;
        alone.current->retired = true;
        return hand_out(alone.current, kHeader, need, bytes);
    }
    SlabChunk *chunk = slab.current;
    size_t at = chunk ? place(chunk, chunk->used, chunk->end, need) : SIZE_MAX;
    if (at == SIZE_MAX) {
        // Chunks double up to a bound: few for a large object, little slack for a small one.
        size_t size = slab.nextBytes ? slab.nextBytes : kFirstChunk;
        slab.nextBytes = size < kLargestChunk ? size * 2 : size;
        if (!new_chunk(slab, size)) return nullptr;
        chunk = slab.current;
        at = place(chunk, chunk->used, chunk->end, need);
    }
    return hand_out(chunk, at, need, bytes);
}

void slab_free(void *block) {
    if (!block) return;
    auto *slot = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t{kSegment - 1});
    VZ_UNPOISON(slot, kBackPointer);
    SlabChunk *chunk;
    std::memcpy(&chunk, slot, sizeof chunk);
    if (slot != base_of(chunk)) VZ_POISON(slot, kBackPointer);
    if (--chunk->live > 0) return;
    if (chunk->retired) {
        release_chunk(chunk);
        return;
    }
    // The current chunk emptied: start it over.
    chunk->used = kHeader;
    VZ_POISON(base_of(chunk) + kHeader, chunk->end - kHeader);
}

void slab_release(Slab &slab) {
    retire(slab.current);
    slab.current = nullptr;
    slab.nextBytes = 0;
}

// -- Layer records

namespace {

// The public record first, so a Layer* is the record's address.
struct LayerRecord {
    Layer layer;
    Slab slab;
    LayerLookups *lookups = nullptr;
};

}  // namespace

Layer *layer_record_alloc() {
    void *block = mem_calloc(sizeof(LayerRecord));
    if (!block) return nullptr;
    auto *record = ::new (block) LayerRecord{};
    return &record->layer;
}

void layer_record_free(Layer *layer) {
    if (!layer) return;
    auto *record = reinterpret_cast<LayerRecord *>(layer);
    slab_release(record->slab);
    mem_free(record);
}

Slab &layer_slab(Layer *layer) { return reinterpret_cast<LayerRecord *>(layer)->slab; }

LayerLookups *&layer_lookups(Layer *layer) { return reinterpret_cast<LayerRecord *>(layer)->lookups; }

int32_t *corner_list_alloc(Layer *layer, int32_t count) {
    if (!layer || count < 0) return nullptr;
    size_t n = count > 0 ? static_cast<size_t>(count) : 1;
    return static_cast<int32_t *>(slab_alloc(layer_slab(layer), n * sizeof(int32_t)));
}

}  // namespace vz
