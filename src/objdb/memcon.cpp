// Memory-accounting pool: serves blocks and remembers them so releasing the
// pool frees whatever was never freed, optionally reporting it in MEMCON.LOG.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/alloc.h"
#include "vedizavo/objdb.h"

namespace {

// Hands out zeroed heap blocks and records the address and size of each in a fixed table inside
// the pool. Reallocating or freeing a block looks its address up in that table and keeps the
// running total in step. MemconRelease then walks the table, frees the blocks still recorded and
// finally the pool itself, writing a log if logEnabled is set.
constexpr int32_t kMaxRegistered = VZ_MEMCON_SLOTS - 1;

int32_t find_slot(const MemconPool *pool, const void *block) {
    for (int32_t i = 0; i < pool->count; ++i)
        if (pool->addresses[i] == block) return i;
    return -1;
}

void register_block(MemconPool *pool, void *block, int32_t size) {
    if (pool->count < kMaxRegistered) {
        pool->sizes[pool->count] = size;
        pool->addresses[pool->count] = block;
        ++pool->count;
    }
    pool->totalSize += size;
}

}  // namespace

extern "C" {

MemconPool *MemconCreate(void) {
    // Zeroed memory makes the table empty and leaves logging off.
    auto *pool = static_cast<MemconPool *>(vz::mem_calloc(sizeof(MemconPool)));
    if (!pool) return nullptr;
    pool->allocate = MemconAlloc;
    pool->reallocate = MemconRealloc;
    pool->release = MemconFree;
    return pool;
}

void *MemconAlloc(MemconPool *pool, int32_t size) {
    if (!pool || size < 1) return nullptr;
    void *block = vz::mem_calloc(static_cast<size_t>(size));
    if (!block) return nullptr;
    register_block(pool, block, size);
    return block;
}

void *MemconRealloc(MemconPool *pool, void *block, int32_t size) {
    if (!pool || size < 1) return nullptr;
    if (!block) return MemconAlloc(pool, size);
    // Looked up before the reallocation, because the old address may no longer be valid after it.
    int32_t slot = find_slot(pool, block);
    void *moved = vz::mem_realloc(block, static_cast<size_t>(size));
    // On failure the old block and its table entry stay as they were.
    if (!moved) return nullptr;
    if (slot >= 0) {
        // Only the difference is added: growing from 100 to 160 bytes raises the total by 60.
        pool->totalSize += size - pool->sizes[slot];
        pool->sizes[slot] = size;
        pool->addresses[slot] = moved;
    } else {
        register_block(pool, moved, size);
    }
    return moved;
}

void MemconFree(MemconPool *pool, void *block) {
    // A null block must stop here, since find_slot would match the null address of a freed slot.
    if (!pool || !block) return;
    int32_t slot = find_slot(pool, block);
    if (slot < 0) return;  // not ours to free
    vz::mem_free(block);
    pool->totalSize -= pool->sizes[slot];
    pool->sizes[slot] = 0;
    // The slot is emptied but count stays, so later entries keep their positions.
    pool->addresses[slot] = nullptr;
}

void MemconRelease(MemconPool **pool_ptr) {
    if (!pool_ptr || !*pool_ptr) return;
    MemconPool *pool = *pool_ptr;
    FILE *log = nullptr;
    if (pool->logEnabled) {
        log = std::fopen("MEMCON.LOG", "w");
        // The count is of slots used so far, including those whose block has been freed.
        if (log) std::fprintf(log, "MEMCON: ALLOC COUNT = %d, TOTAL SIZE = %d\n", pool->count, pool->totalSize);
    }
    for (int32_t i = 0; i < pool->count; ++i) {
        if (!pool->addresses[i]) continue;
        if (log)
            std::fprintf(log, "MEMCON: FREE MEM(%d) SIZE = %d ADDR = <0x%08" PRIxPTR ">\n", i, pool->sizes[i],
                         reinterpret_cast<uintptr_t>(pool->addresses[i]));
        vz::mem_free(pool->addresses[i]);
    }
    // The table lies inside the pool, so the pool goes after its blocks.
    vz::mem_free(pool);
    if (log) std::fclose(log);
    *pool_ptr = nullptr;
}

}  // extern "C"
