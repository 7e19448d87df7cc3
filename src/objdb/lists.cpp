// Object-level lists: tags, surfaces, clips and envelopes.
#include <cctype>

#include "core/alloc.h"
#include "objdb/db_internal.h"
#include "core/growable.h"
#include "objdb/failure.h"
#include "objdb/names.h"

namespace vz {
namespace {

// Replaces an owned byte block with a copy of length bytes (none for < 1).
DbError store_bytes(ObjectDatabase *db, uint8_t *&data, int32_t &dataLength, int32_t length, const uint8_t *bytes) {
    // Checked before the old block is freed, so a refused call leaves the entry as it was. A
    // length below 1 simply empties it, and bytes may then be null.
    if (length > 0 && !bytes) return DB_ERR_PARAM;
    // The old block goes before the new one is allocated: if the allocation fails, the entry is
    // left empty rather than with its former data. bytes must therefore not point into the block
    // being replaced.
    mem_free(data);
    data = nullptr;
    dataLength = 0;
    if (length < 1) return DB_OK;
    data = static_cast<uint8_t *>(mem_alloc(static_cast<size_t>(length)));
    if (!data) {
        record_failure(db, DB_ERR_MEMORY);
        return DB_ERR_MEMORY;
    }
    std::memcpy(data, bytes, static_cast<size_t>(length));
    dataLength = length;
    return DB_OK;
}

// Unequal characters are tested first, so a shorter name ends the loop at its terminator: "Sky"
// against "skylight" stops at 0 versus 'l'. The casts to unsigned char keep std::tolower defined
// for bytes above 127.
bool same_text_nocase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        int ca = std::tolower(static_cast<unsigned char>(*a));
        int cb = std::tolower(static_cast<unsigned char>(*b));
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

}  // namespace

// -- Tags

int32_t GetTagCount(ObjectDatabase *db) { return db->tagCount; }

// Returns the position of an equal tag if there is one, otherwise appends. Type 0 skips the
// search, so such tags are appended even when their text repeats.
int32_t AddTag(ObjectDatabase *db, const char *name, uint32_t type) {
    if (type != 0 && name) {
        // Compare with the text as it would be stored (cut to 255 characters).
        char text[VZ_TEXT_SIZE];
        copy_text(text, name);
        const int32_t found = names_find_tag(db, text, type);
        // Without the index it is unknown whether the tag exists, so nothing is added. The lookup
        // has already recorded the failure.
        if (found == kNoMemory) return -1;
        if (found >= 0) return found;
        if (found == kWalk)
            for (int32_t i = 0; i < db->tagCount; ++i)
                if (db->tags[i].type == type && std::strcmp(db->tags[i].text, text) == 0) return i;
    }
    if (!room_for_one(db->tags, db->tagCount, db->tagCapacity, kStepTags)) return -1;
    Tag &tag = db->tags[db->tagCount];
    tag.type = type;
    copy_text(tag.text, name);
    // The count rises only after the record is filled: with 5 tags the new one is written to
    // tags[5], 5 is returned and the count becomes 6. The name index is not told; the next lookup
    // takes in the positions it lacks.
    return db->tagCount++;
}

Tag *GetTag(ObjectDatabase *db, int32_t index) { return in_range(index, db->tagCount) ? &db->tags[index] : nullptr; }

Tag *FindTag(ObjectDatabase *db, const char *name, uint32_t type) {
    if (!name) return nullptr;
    const int32_t found = names_find_tag(db, name, type);
    // A result of -1 or more is final: a position, or -1 for absent. Lower codes mean the index
    // gave no answer, as for a short list or a failed growth, and the walk below decides.
    if (found >= -1) return found >= 0 ? &db->tags[found] : nullptr;
    for (int32_t i = 0; i < db->tagCount; ++i)
        if (db->tags[i].type == type && same_text(db->tags[i].text, name)) return &db->tags[i];
    return nullptr;
}

DbError FreeTags(ObjectDatabase *db) {
    // The index notices a shrunken list only by its count. If 40 indexed tags were freed and 50
    // added before the next lookup, the old slots would still stand for positions 0 to 39, so it
    // must be reset here.
    names_tags_reset(db);
    release_array(db->tags, db->tagCount, db->tagCapacity);
    return DB_OK;
}

// -- Surfaces

int32_t GetSurfaceCount(ObjectDatabase *db) { return db->surfaceCount; }

// Appends without looking for an equal name; AddSurface does that search first.
int32_t append_surface(ObjectDatabase *db, const char *name) {
    if (!room_for_one(db->surfaces, db->surfaceCount, db->surfaceCapacity, kStepLarge)) {
        record_failure(db, DB_ERR_MEMORY);
        return -1;
    }
    SurfaceEntry &entry = db->surfaces[db->surfaceCount];
    // Zeroing leaves data and material null, which store_bytes and FreeSurfaces rely on when they
    // release them.
    std::memset(&entry, 0, sizeof entry);
    entry.index = db->surfaceCount;
    copy_text(entry.name, name);
    return db->surfaceCount++;
}

const char *AddSurface(ObjectDatabase *db, const char *name) {
    if (!name) return nullptr;
    // FindSurface would fall back to a walk when the index cannot grow; this earlier lookup makes
    // the add fail instead.
    if (names_find_surface(db, name) == kNoMemory) return nullptr;
    if (SurfaceEntry *existing = FindSurface(db, name)) return existing->name;
    int32_t added = append_surface(db, name);
    return added >= 0 ? db->surfaces[added].name : nullptr;
}

SurfaceEntry *FindSurface(ObjectDatabase *db, const char *name) {
    if (!name) return nullptr;
    const int32_t found = names_find_surface(db, name);
    if (found >= -1) return found >= 0 ? &db->surfaces[found] : nullptr;
    for (int32_t i = 0; i < db->surfaceCount; ++i)
        if (same_text(db->surfaces[i].name, name)) return &db->surfaces[i];
    return nullptr;
}

// Null starts the pass, and each returned name leads to the next. With 3 surfaces, the name at
// position 2 gives next = 3 and ends it with null, as does an unknown name.
const char *GetNextSurfaceName(ObjectDatabase *db, const char *name) {
    if (!name) return db->surfaceCount > 0 ? db->surfaces[0].name : nullptr;
    SurfaceEntry *entry = FindSurface(db, name);
    if (!entry) return nullptr;
    int32_t next = static_cast<int32_t>(entry - db->surfaces) + 1;
    return next < db->surfaceCount ? db->surfaces[next].name : nullptr;
}

SurfaceEntry *GetSurface(ObjectDatabase *db, int32_t index) {
    return in_range(index, db->surfaceCount) ? &db->surfaces[index] : nullptr;
}

// Reaches the entry by position, so no name search is made and entries with equal names stay
// distinct.
DbError set_surface_data_at(ObjectDatabase *db, int32_t index, int32_t length, const uint8_t *bytes) {
    if (!in_range(index, db->surfaceCount)) return DB_ERR_PARAM;
    SurfaceEntry &entry = db->surfaces[index];
    return store_bytes(db, entry.data, entry.dataLength, length, bytes);
}

DbError SetSurfaceData(ObjectDatabase *db, const char *name, int32_t length, const uint8_t *bytes) {
    SurfaceEntry *entry = FindSurface(db, name);
    if (!entry) return DB_ERR_PARAM;
    return store_bytes(db, entry->data, entry->dataLength, length, bytes);
}

DbError RenameSurface(ObjectDatabase *db, const char *oldName, const char *newName) {
    if (!oldName || !newName || !*newName) return DB_ERR_PARAM;
    SurfaceEntry *entry = FindSurface(db, oldName);
    if (!entry) return DB_ERR_PARAM;
    // Copy first: oldName may be the entry's own name text.
    char old_text[VZ_TEXT_SIZE];
    copy_text(old_text, oldName);
    copy_text(entry->name, newName);
    // Must follow the copy into entry->name, because the index hashes the stored name.
    names_surface_renamed(db, static_cast<int32_t>(entry - db->surfaces));
    // Tags refer to surfaces by text, so the surface tag found under the old name is changed along
    // with it, and the tag index is told afterwards.
    if (Tag *tag = FindTag(db, old_text, VZ_ID_SURF)) {
        copy_text(tag->text, newName);
        names_tag_changed(db, static_cast<int32_t>(tag - db->tags));
    }
    return DB_OK;
}

DbError FreeSurfaces(ObjectDatabase *db) {
    names_surfaces_reset(db);
    for (int32_t i = 0; i < db->surfaceCount; ++i) {
        SurfaceEntry &entry = db->surfaces[i];
        mem_free(entry.data);
        entry.data = nullptr;
        // The material is released through the handle's callback; when none is set, only the
        // pointer is dropped.
        if (entry.material && db->operations.FreeMaterial) db->operations.FreeMaterial(db, entry.material);
        entry.material = nullptr;
    }
    release_array(db->surfaces, db->surfaceCount, db->surfaceCapacity);
    return DB_OK;
}

// -- Clips

int32_t GetClipCount(ObjectDatabase *db) { return db->clipCount; }

// One more than the largest id in use, not the first gap: ids 3, 7 and 5 give 8. Short lists are
// walked, longer ones use the maximum kept with the name index.
uint32_t GetNextClipId(ObjectDatabase *db) {
    if (db->clipCount == 0) return 1;
    uint32_t largest = 0;
    if (names_largest_clip_id(db, &largest)) return largest + 1;
    for (int32_t i = 0; i < db->clipCount; ++i)
        if (db->clips[i].id > largest) largest = db->clips[i].id;
    return largest + 1;
}

// The id is stored as given, with no test for a duplicate; FindClipIndex returns the first clip
// that has it.
int32_t AddClip(ObjectDatabase *db, uint32_t id) {
    if (!room_for_one(db->clips, db->clipCount, db->clipCapacity, kStepSmall)) {
        record_failure(db, DB_ERR_MEMORY);
        return -1;
    }
    Clip &clip = db->clips[db->clipCount];
    std::memset(&clip, 0, sizeof clip);
    clip.id = id;
    return db->clipCount++;
}

DbError SetClipData(ObjectDatabase *db, int32_t index, int32_t length, const uint8_t *bytes) {
    if (!in_range(index, db->clipCount)) return DB_ERR_PARAM;
    Clip &clip = db->clips[index];
    return store_bytes(db, clip.data, clip.dataLength, length, bytes);
}

Clip *GetClip(ObjectDatabase *db, int32_t index) { return in_range(index, db->clipCount) ? &db->clips[index] : nullptr; }

int32_t FindClipIndex(ObjectDatabase *db, uint32_t id) {
    for (int32_t i = 0; i < db->clipCount; ++i)
        if (db->clips[i].id == id) return i;
    return -1;
}

DbError SetClipName(ObjectDatabase *db, int32_t index, const char *name) {
    if (!in_range(index, db->clipCount) || !name) return DB_ERR_PARAM;
    char copy[VZ_TEXT_SIZE];
    copy_text(copy, name);  // name may be the clip's own field
    std::memcpy(db->clips[index].name, copy, VZ_TEXT_SIZE);
    // Told after the new name is stored, since the index hashes that text.
    names_clip_renamed(db, index);
    return DB_OK;
}

uint32_t FindClipIdByName(ObjectDatabase *db, const char *name) {
    if (!name) return 0;
    // The comparison is handed over so that the index and the walk below agree on what counts as
    // the same name, ignoring case.
    const int32_t found = names_find_clip(db, name, same_text_nocase);
    if (found >= -1) return found >= 0 ? db->clips[found].id : 0;
    for (int32_t i = 0; i < db->clipCount; ++i)
        if (same_text_nocase(db->clips[i].name, name)) return db->clips[i].id;
    return 0;
}

DbError FreeClips(ObjectDatabase *db) {
    // Also forgets the largest clip id, which would otherwise carry over to a refilled list.
    names_clips_reset(db);
    for (int32_t i = 0; i < db->clipCount; ++i) mem_free(db->clips[i].data);
    release_array(db->clips, db->clipCount, db->clipCapacity);
    return DB_OK;
}

// -- Envelopes

int32_t GetEnvelopeCount(ObjectDatabase *db) { return db->envelopeCount; }

// Returns the position in the array, which is separate from the index stored in the record. The
// other envelope calls take the position.
int32_t AddEnvelope(ObjectDatabase *db, uint16_t index) {
    if (!room_for_one(db->envelopes, db->envelopeCount, db->envelopeCapacity, kStepSmall)) {
        record_failure(db, DB_ERR_MEMORY);
        return -1;
    }
    Envelope &envelope = db->envelopes[db->envelopeCount];
    std::memset(&envelope, 0, sizeof envelope);
    envelope.index = index;
    return db->envelopeCount++;
}

DbError SetEnvelopeData(ObjectDatabase *db, int32_t position, int32_t length, const uint8_t *bytes) {
    if (!in_range(position, db->envelopeCount)) return DB_ERR_PARAM;
    Envelope &envelope = db->envelopes[position];
    return store_bytes(db, envelope.data, envelope.dataLength, length, bytes);
}

Envelope *GetEnvelope(ObjectDatabase *db, int32_t position) {
    return in_range(position, db->envelopeCount) ? &db->envelopes[position] : nullptr;
}

DbError FreeEnvelopes(ObjectDatabase *db) {
    // Each data block is owned by its record and must go before the array that holds the pointers.
    // Envelopes have no name index to reset.
    for (int32_t i = 0; i < db->envelopeCount; ++i) mem_free(db->envelopes[i].data);
    release_array(db->envelopes, db->envelopeCount, db->envelopeCapacity);
    return DB_OK;
}

}  // namespace vz
