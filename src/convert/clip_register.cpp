/*
 * Looks up clips by name and adds new ones for image names and paths. A clip goes by its stored
 * name, or, when that is empty, by a display name worked out by parsing its body into a
 * ClipDescription. Both adding functions settle the name first and return the id of a clip that
 * already has it; otherwise they pack a description into a body, which add_clip appends. A
 * description that was filled is cleared on every path out, and id 0 means no clip.
 */
#include "convert/clip_register.h"

#include <cstring>

#include "core/growable.h"
#include "formats/path_service.h"
#include "objdb/db_internal.h"
#include "objdb/failure.h"

namespace vz {
namespace {

// Appends a clip with the next free id, the body and the name. Data before
// name, so that a failed copy leaves no named clip without its body.
uint32_t add_clip(ObjectDatabase *db, const char *name, const uint8_t *body, uint32_t length) {
    uint32_t id = GetNextClipId(db);
    if (id == 0) return 0;  // the largest id is already 0xFFFFFFFF
    int32_t index = AddClip(db, id);
    if (index < 0) return 0;
    if (SetClipData(db, index, static_cast<int32_t>(length), body) != DB_OK) return 0;
    SetClipName(db, index, name);
    return id;
}

}  // namespace

void clip_name_of(ObjectDatabase *db, uint32_t id, char *dest) {
    if (!dest) return;
    // Emptied before any check, so each early return below leaves "". dest needs room for
    // VZ_TEXT_SIZE characters.
    dest[0] = '\0';
    if (!db) return;
    const Clip *clip = GetClip(db, FindClipIndex(db, id));
    if (!clip) return;
    if (clip->name[0]) {
        copy_text_n(dest, VZ_TEXT_SIZE, clip->name, sizeof clip->name);
        return;
    }
    if (clip->dataLength <= 0 || !clip->data) return;
    ClipDescription desc;
    if (!clip_parse(db, static_cast<uint32_t>(clip->dataLength), clip->data, &desc)) return;
    clip_display_name(db, &desc, dest);
    clip_clear(db, &desc);
}

uint32_t clip_find_by_name(ObjectDatabase *db, const char *text) {
    if (!db || !text) return 0;
    char name[VZ_TEXT_SIZE];
    for (int32_t i = 0; i < db->clipCount; ++i) {
        uint32_t id = db->clips[i].id;
        clip_name_of(db, id, name);
        // 0 means equal here, as with strcmp. An empty text matches the first clip that has
        // neither a stored name nor a display name.
        if (text_equal_nocase(name, text) == 0) return id;
    }
    return 0;
}

DbError clip_name_loaded(ObjectDatabase *db, int32_t position) {
    if (!db) return DB_ERR_PARAM;
    const Clip *clip = GetClip(db, position);
    if (!clip) return DB_ERR_PARAM;
    // Without a body there is nothing to derive a name from: the stored name stays and the call
    // succeeds.
    if (clip->dataLength <= 0 || !clip->data) return DB_OK;
    ClipDescription desc;
    if (!clip_parse(db, static_cast<uint32_t>(clip->dataLength), clip->data, &desc)) return DB_ERR_MEMORY;
    char name[VZ_TEXT_SIZE] = "";
    clip_display_name(db, &desc, name);
    clip_clear(db, &desc);
    // An empty display name does not overwrite the name the clip has.
    if (name[0]) SetClipName(db, position, name);
    return DB_OK;
}

uint32_t clip_add_image(ObjectDatabase *db, const LwobImageName *image) {
    if (!db || !image) return 0;
    ClipDescription desc;
    if (!clip_from_image(db, image, &desc)) return 0;
    char name[VZ_TEXT_SIZE] = "";
    clip_display_name(db, &desc, name);
    // An empty name would match any clip that has no name yet.
    if (!name[0]) {
        clip_clear(db, &desc);
        return 0;
    }
    uint32_t id = FindClipIdByName(db, name);
    if (id) {
        clip_clear(db, &desc);
        return id;
    }
    uint32_t length = 0;
    ScopedBlock<uint8_t> body;
    bool packed = clip_pack_block(db, &desc, body, &length);
    // Packing was the last use of desc, so clearing it before the test covers success and failure
    // alike.
    clip_clear(db, &desc);
    if (!packed) {
        record_memory_failure(db);
        return 0;
    }
    return add_clip(db, name, body.get(), length);
}

uint32_t clip_add_still(ObjectDatabase *db, const char *path) {
    if (!db || !path || !path[0]) return 0;
    char name[VZ_TEXT_SIZE];
    copy_text(name, path);  // as the clip will store it
    // Search, description and stored name all use the copy, not path, so a later call with the
    // same path looks for the very text stored now.
    uint32_t id = FindClipIdByName(db, name);
    if (id) return id;
    ClipDescription desc;
    if (!clip_still_from_path(db, name, &desc)) return 0;
    uint32_t length = 0;
    ScopedBlock<uint8_t> body;
    bool packed = clip_pack_block(db, &desc, body, &length);
    clip_clear(db, &desc);
    if (!packed) {
        record_memory_failure(db);
        return 0;
    }
    return add_clip(db, name, body.get(), length);
}

}  // namespace vz
