// Creating and destroying a handle: the operation table is filled here, at
// the top of the library, where every layer's operations are in reach.
#include "core/alloc.h"
#include "api/operations.h"
#include "material/curve.h"
#include "objdb/db_internal.h"
#include "objdb/names.h"

extern "C" {

ObjectDatabase *CreateDatabase(uint32_t flags) {
    MemconPool *pool = MemconCreate();
    if (!pool) return nullptr;
    auto *db = static_cast<ObjectDatabase *>(vz::mem_calloc(sizeof(ObjectDatabase)));
    if (!db) {
        MemconRelease(&pool);
        return nullptr;
    }
    db->memcon = pool;
    if (!vz::names_create(db)) {
        vz::mem_free(db);
        MemconRelease(&pool);
        return nullptr;
    }
    vz::fill_operations(&db->operations);
    // Bit 0 marks a clone that owns nothing; a new handle owns its content.
    db->flags = flags & ~1u;
    return db;
}

void DestroyDatabase(ObjectDatabase **db_ptr) {
    if (!db_ptr || !*db_ptr) return;
    ObjectDatabase *db = *db_ptr;
    if (!(db->flags & 1u)) {
        vz::FreeLayers(db);
        vz::FreeSurfaces(db);
        vz::FreeClips(db);
        vz::FreeEnvelopes(db);
        vz::FreeTags(db);
        MemconRelease(&db->memcon);
    }
    vz::names_release(db);  // a clone leaves its original's
    vz::curve_cache_release(db);  // a clone's own too: it shares no curves
    vz::mem_free(db);
    *db_ptr = nullptr;
}

}  // extern "C"
