// Small blocks a layer owns: the corner lists of its polygons and the values
// of its discontinuous maps (and, in the import module, the Morla corner
// records). They are carved from large chunks instead of being taken from
// the heap one by one: a million quads used to make a million heap blocks,
// each with its header, first-touch faults and free. Ownership stays per
// block: a chunk counts its live blocks, and a chunk that is no longer the
// current one goes back to the heap with its last block. So a list is still
// replaced or released on its own (SetPolygonVertices, FreePoints,
// FreePolygons), and a chunk that cannot be had is the failing allocation of
// the operation that asked for the block.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vedizavo/objdb.h"

namespace vz {

struct SlabChunk;
struct LayerLookups;

struct Slab {
    SlabChunk *current = nullptr;  // blocks are carved from here
    size_t nextBytes = 0;          // data bytes of the next chunk, 0 before the first
};

// A block of bytes, 8-byte aligned; nullptr when no chunk can be had.
void *slab_alloc(Slab &slab, size_t bytes);
// Makes the current chunk hold at least bytes more (blocks of sizes adding up
// to it, see slab_block_bytes), so a reader that knows what it will add gets
// one chunk of exactly that. False when the chunk cannot be had (nothing changed).
[[nodiscard]] bool slab_reserve(Slab &slab, size_t bytes);
// What a block of payload bytes takes from a chunk (before what the ends of a
// chunk's segments leave unused); SIZE_MAX on overflow.
size_t slab_block_bytes(size_t bytes);
// Two runs of the current chunk's room, for two threads that carve blocks at
// once: the first for blocks adding up to firstBytes, the second for
// secondBytes (as slab_reserve counts them). False when the room cannot be
// had (nothing changed). Until slab_join nothing else may use the slab.
struct SlabRun {
    SlabChunk *chunk;
    size_t used;  // offset of the next block
    size_t end;   // of the run's room
    size_t live;  // blocks handed out from the run
};
[[nodiscard]] bool slab_split(Slab &slab, size_t firstBytes, size_t secondBytes, SlabRun &first, SlabRun &second);
// A block from the run, as slab_alloc gives; nullptr when it does not fit
// (never within the bytes the run was made for).
void *slab_run_alloc(SlabRun &run, size_t bytes);
// Faults in the run's room in one call (mem_prefault), on the thread that
// will fill it.
void slab_run_prefault(const SlabRun &run);
// Counts the runs' blocks in their chunk and goes on after the second.
void slab_join(const SlabRun &first, const SlabRun &second);
// Gives a block back; null is ignored.
void slab_free(void *block);
// Lets the current chunk go: it returns to the heap with its last block.
void slab_release(Slab &slab);

// -- Layers carry their slab behind the public record

// A zeroed layer record with an empty slab; nullptr on failure.
Layer *layer_record_alloc();
// Releases a layer record from layer_record_alloc (its slab with it).
void layer_record_free(Layer *layer);
Slab &layer_slab(Layer *layer);
// The layer's search tables (objdb/lookups.h); null until one is needed.
LayerLookups *&layer_lookups(Layer *layer);

// -- Corner lists of the polygons

// A list for count corner indices (at least one element), not initialised;
// nullptr on failure.
int32_t *corner_list_alloc(Layer *layer, int32_t count);
// Releases a list from corner_list_alloc; null is ignored.
inline void corner_list_free(int32_t *list) { slab_free(list); }

}  // namespace vz
