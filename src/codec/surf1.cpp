// Version-1 surface records: releasing, building and looking up textures.
#include "codec/surf1.h"

#include <cstring>

#include "core/alloc.h"
#include "codec/surf1_ids.h"
#include "objdb/failure.h"

namespace vz {
namespace {

// Handles the ownership side of a surface record: entries are appended to its two counted arrays,
// searched, and released with the blocks they own. Release works from the innermost blocks
// outward, because the pointers to them are stored in the blocks that go last. The counts bound
// every walk over the arrays, so a count rises only once its new entry exists and is zeroed.
constexpr uint16_t kMaxEntries = 0xFFFF;  // the counts are 16-bit


// Grows array by one zeroed entry. The allocator reserves geometrically, so
// appending header after header stays linear.
template <class T>
T *append(ObjectDatabase *db, T *&array, uint16_t &count) {
    // One more entry would wrap the count to 0. This exit records no memory failure, unlike the
    // one below.
    if (count == kMaxEntries) return nullptr;
    size_t bytes = (static_cast<size_t>(count) + 1) * sizeof(T);
    auto *grown = static_cast<T *>(mem_grow(array, bytes));
    if (!grown) {
        record_memory_failure(db);
        return nullptr;
    }
    array = grown;
    // Release frees every pointer in an entry, so a new one must start with null pointers.
    std::memset(&array[count], 0, sizeof(T));
    // With count 2, the new entry is index 2 and count becomes 3.
    return &array[count++];
}

}  // namespace

void surf1_release_image(LwobImageName *&slot) {
    if (!slot) return;
    mem_free(slot->imsq);
    mem_free(slot->flyr);
    mem_free(slot->imcc);
    mem_free(slot);
    slot = nullptr;
}

// Only timg and talp become null here; the other pointers keep their old values, so the entry must
// be discarded or zeroed afterwards.
void surf1_release_texture(LwobTexture &t) {
    void *params[] = {t.tflg, t.tref, t.tsiz, t.tctr, t.tfal, t.tvel, t.tclr, t.tval, t.tamp,
                      t.tfrq, t.twrp, t.taas, t.topc};
    for (void *p : params) mem_free(p);
    for (int i = 0; i < 5; ++i) {
        mem_free(t.tfp[i]);
        mem_free(t.tip[i]);
        mem_free(t.tsp[i]);
    }
    surf1_release_image(t.timg);
    surf1_release_image(t.talp);
}

DbError surf1_clear(ObjectDatabase *, LwobSurfaceRecord *record) {
    if (!record) return DB_OK;
    LwobSurfaceRecord &r = *record;
    void *values[] = {r.colr, r.flag, r.diff, r.lumi, r.spec, r.refl, r.tran, r.vdif, r.vlum, r.vspc, r.vrfl,
                      r.vtrn, r.glos, r.rflt, r.rsan, r.rind, r.edge, r.sman, r.glow, r.alph, r.spbf};
    for (void *p : values) mem_free(p);
    surf1_release_image(r.rimg);
    if (r.textures)
        for (uint16_t i = 0; i < r.textureCount; ++i) surf1_release_texture(r.textures[i]);
    if (r.shaders)
        for (uint16_t i = 0; i < r.shaderCount; ++i)
            if (LwobShaderData *sdat = r.shaders[i].sdat) {
                mem_free(sdat->data);
                mem_free(sdat);
            }
    // The arrays go after the loops above, which read their entries.
    mem_free(r.textures);
    mem_free(r.shaders);
    std::memset(record, 0, sizeof *record);
    return DB_OK;
}

LwobTexture *surf1_add_texture(ObjectDatabase *db, LwobSurfaceRecord *record) {
    if (!record) return nullptr;
    return append(db, record->textures, record->textureCount);
}

LwobShader *surf1_add_shader(ObjectDatabase *db, LwobSurfaceRecord *record) {
    if (!record) return nullptr;
    return append(db, record->shaders, record->shaderCount);
}

LwobTexture *surf1_find_image_texture(ObjectDatabase *, LwobSurfaceRecord *record, uint32_t id, int32_t n) {
    if (!record || !record->textures || n < 0) return nullptr;
    for (uint16_t i = 0; i < record->textureCount; ++i) {
        LwobTexture &t = record->textures[i];
        // n drops only on a match, since && stops earlier otherwise. With n = 1, the first match
        // lowers it to 0 and the second is returned.
        if (t.id == id && t.timg && n-- == 0) return &t;
    }
    return nullptr;
}

}  // namespace vz
