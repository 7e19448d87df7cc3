#include "objdb/names.h"

#include <cctype>
#include <cstring>
#include <new>

#include "core/alloc.h"
#include "core/hash.h"
#include "core/name_index.h"
#include "objdb/failure.h"

namespace vz {
namespace {

struct NameSlot {
    uint64_t hash;
    int32_t position;
};

// The names of one list: positions [0, indexed) are in the slots.
struct ListIndex {
    HashSlots<NameSlot> slots;
    int32_t indexed = 0;
    // Tags whose key an earlier tag already held were left out; a change to
    // a tag in place may uncover one, so it drops the index instead.
    bool skipped = false;
    void reset() {
        slots.clear();
        indexed = 0;
        skipped = false;
    }
};

struct NameIndexes {
    ObjectDatabase *owner;
    ListIndex surfaces, tags, clips;
    // The largest clip id of the first clipIds clips (ids are set only as a
    // clip is added).
    uint32_t largestClipId;
    int32_t clipIds;
};

// Lists this short are walked: as cheap as the index, and no memory.
constexpr int32_t kWalked = 32;

NameIndexes *indexes_of(ObjectDatabase *db) { return db ? static_cast<NameIndexes *>(db->nameIndex) : nullptr; }

uint64_t surface_key(const char *name) { return name_hash(name); }
uint64_t tag_key(const char *text, uint32_t type) { return hash_combine(name_hash(text), type); }
// Clip names compare without case: the key is of the folded text.
uint64_t clip_key(const char *name) {
    uint64_t h = 14695981039346656037ull ^ hash_seed();
    for (size_t n = 0; n < 255 && name[n]; ++n) {
        h ^= static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(name[n])));
        h *= 1099511628211ull;
    }
    return hash_mix(h);
}

// The lowest position of hash h that matches, or -1.
template <class Matches>
int32_t lowest(ListIndex &list, uint64_t h, int32_t count, Matches matches) {
    int32_t best = -1;
    list.slots.find(h, [&](const NameSlot &slot) {
        if (slot.position < count && (best < 0 || slot.position < best) && matches(slot.position)) best = slot.position;
        return false;
    });
    return best;
}

// Brings the index up to the list's count: 0, or kWalk when the list is
// short, or kNoMemory when the index cannot grow (the failed allocation is
// recorded and the next lookup tries again).
template <class Add>
int32_t catch_up(ObjectDatabase *db, ListIndex &list, int32_t count, Add add) {
    if (count < list.indexed) list.reset();
    if (count <= kWalked && list.indexed == 0) return kWalk;
    for (; list.indexed < count; ++list.indexed) {
        if (!add(list.indexed)) {
            list.reset();
            record_memory_failure(db);
            return kNoMemory;
        }
    }
    return 0;
}

bool add_surface_slot(ObjectDatabase *db, ListIndex &list, int32_t position) {
    NameSlot *slot = list.slots.add(surface_key(db->surfaces[position].name));
    if (slot) slot->position = position;
    return slot != nullptr;
}

bool add_clip_slot(ObjectDatabase *db, ListIndex &list, int32_t position) {
    NameSlot *slot = list.slots.add(clip_key(db->clips[position].name));
    if (slot) slot->position = position;
    return slot != nullptr;
}

bool tag_matches(const ObjectDatabase *db, int32_t position, const char *text, uint32_t type) {
    const Tag &tag = db->tags[position];
    return tag.type == type && std::strcmp(tag.text, text) == 0;
}

// Tags repeat (a TAGS chunk may name one text many times): only the first
// of a key goes in, so that a key's slots stay few.
bool add_tag_slot(ObjectDatabase *db, ListIndex &list, int32_t position) {
    const Tag &tag = db->tags[position];
    const uint64_t h = tag_key(tag.text, tag.type);
    if (lowest(list, h, position, [&](int32_t p) { return tag_matches(db, p, tag.text, tag.type); }) >= 0) {
        list.skipped = true;
        return true;
    }
    NameSlot *slot = list.slots.add(h);
    if (slot) slot->position = position;
    return slot != nullptr;
}

}  // namespace

bool names_create(ObjectDatabase *db) {
    void *block = mem_alloc(sizeof(NameIndexes));
    if (!block) return false;
    db->nameIndex = ::new (block) NameIndexes{db, {}, {}, {}, 0, 0};
    return true;
}

void names_release(ObjectDatabase *db) {
    NameIndexes *indexes = indexes_of(db);
    if (!indexes) return;
    db->nameIndex = nullptr;
    if (indexes->owner != db) return;  // a clone's copy of its original's pointer
    indexes->~NameIndexes();
    mem_free(indexes);
}

int32_t names_find_surface(ObjectDatabase *db, const char *name) {
    NameIndexes *indexes = indexes_of(db);
    if (!indexes || !name) return kWalk;
    ListIndex &list = indexes->surfaces;
    const int32_t count = db->surfaceCount;
    if (int32_t walk = catch_up(db, list, count, [&](int32_t p) { return add_surface_slot(db, list, p); })) return walk;
    return lowest(list, surface_key(name), count,
                  [&](int32_t p) { return std::strcmp(db->surfaces[p].name, name) == 0; });
}

int32_t names_find_tag(ObjectDatabase *db, const char *text, uint32_t type) {
    NameIndexes *indexes = indexes_of(db);
    if (!indexes || !text) return kWalk;
    ListIndex &list = indexes->tags;
    const int32_t count = db->tagCount;
    if (int32_t walk = catch_up(db, list, count, [&](int32_t p) { return add_tag_slot(db, list, p); })) return walk;
    return lowest(list, tag_key(text, type), count, [&](int32_t p) { return tag_matches(db, p, text, type); });
}

int32_t names_find_clip(ObjectDatabase *db, const char *name, bool (*same)(const char *, const char *)) {
    NameIndexes *indexes = indexes_of(db);
    if (!indexes || !name) return kWalk;
    ListIndex &list = indexes->clips;
    const int32_t count = db->clipCount;
    if (int32_t walk = catch_up(db, list, count, [&](int32_t p) { return add_clip_slot(db, list, p); })) return walk;
    return lowest(list, clip_key(name), count, [&](int32_t p) { return same(db->clips[p].name, name); });
}

void names_clip_renamed(ObjectDatabase *db, int32_t position) {
    NameIndexes *indexes = indexes_of(db);
    if (!indexes || position >= indexes->clips.indexed) return;
    if (!add_clip_slot(db, indexes->clips, position)) indexes->clips.reset();
}

void names_clips_reset(ObjectDatabase *db) {
    if (NameIndexes *indexes = indexes_of(db)) {
        indexes->clips.reset();
        indexes->largestClipId = 0;
        indexes->clipIds = 0;
    }
}

bool names_largest_clip_id(ObjectDatabase *db, uint32_t *largest) {
    NameIndexes *indexes = indexes_of(db);
    const int32_t count = db->clipCount;
    if (!indexes || count <= kWalked) return false;
    if (count < indexes->clipIds) indexes->largestClipId = 0, indexes->clipIds = 0;
    for (; indexes->clipIds < count; ++indexes->clipIds)
        if (db->clips[indexes->clipIds].id > indexes->largestClipId) indexes->largestClipId = db->clips[indexes->clipIds].id;
    *largest = indexes->largestClipId;
    return true;
}

void names_surface_renamed(ObjectDatabase *db, int32_t position) {
    NameIndexes *indexes = indexes_of(db);
    if (!indexes || position >= indexes->surfaces.indexed) return;
    // The old name's slot stays and no longer matches; the new one joins.
    if (!add_surface_slot(db, indexes->surfaces, position)) indexes->surfaces.reset();
}

void names_tag_changed(ObjectDatabase *db, int32_t position) {
    NameIndexes *indexes = indexes_of(db);
    if (!indexes || position >= indexes->tags.indexed) return;
    ListIndex &list = indexes->tags;
    if (list.skipped || !add_tag_slot(db, list, position)) list.reset();
}

void names_surfaces_reset(ObjectDatabase *db) {
    if (NameIndexes *indexes = indexes_of(db)) indexes->surfaces.reset();
}

void names_tags_reset(ObjectDatabase *db) {
    if (NameIndexes *indexes = indexes_of(db)) indexes->tags.reset();
}

void set_tag_type(ObjectDatabase *db, int32_t position, uint32_t type) {
    if (db->tags[position].type == type) return;
    db->tags[position].type = type;
    names_tag_changed(db, position);
}

}  // namespace vz
