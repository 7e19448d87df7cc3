// The handle's index of surface, tag and clip names, so that AddSurface,
// FindSurface, AddTag, FindTag, FindClipIdByName and what calls them find a
// name in O(1)
// instead of walking the list. It hangs behind the handle's record
// (ObjectDatabase::nameIndex), made with the handle; a clone shares its
// original's, as it shares the lists. The index only ever points at
// positions: every position it gives is checked against the list, and the
// lowest position that matches wins, so the answers are those of a walk in
// list order. Entries appended to a list are indexed at the next lookup;
// the library's operations that change a name, a tag's type or the order of
// a list in place say so here. Without an index (no memory, or a handle not
// made by CreateDatabase) the lists are walked as before.
#pragma once
#include <cstdint>

#include "vedizavo/objdb.h"

namespace vz {

// Makes db's index (db->nameIndex); false when there is no memory for it.
bool names_create(ObjectDatabase *db);
// Releases db's index; a clone leaves its original's alone.
void names_release(ObjectDatabase *db);

// What a lookup gives when the caller is to walk the list: kWalk for a short
// list or no index, kNoMemory when the index could not grow (lastError 1).
inline constexpr int32_t kWalk = -2;
inline constexpr int32_t kNoMemory = -3;

// The first surface named name (strcmp), or -1, or one of the above.
int32_t names_find_surface(ObjectDatabase *db, const char *name);
// The first tag of type and text (strcmp), or -1, or one of the above.
int32_t names_find_tag(ObjectDatabase *db, const char *text, uint32_t type);

// The first clip whose name same() takes (without case), or -1, or one of the
// above.
int32_t names_find_clip(ObjectDatabase *db, const char *name, bool (*same)(const char *, const char *));
void names_clip_renamed(ObjectDatabase *db, int32_t position);
void names_clips_reset(ObjectDatabase *db);
// The largest id of the clips, kept as clips are added; false for a short
// list or without an index (the caller walks the list).
bool names_largest_clip_id(ObjectDatabase *db, uint32_t *largest);

// The list changed in place: a surface renamed, a tag renamed or retyped,
// the surfaces reordered or a list emptied.
void names_surface_renamed(ObjectDatabase *db, int32_t position);
void names_tag_changed(ObjectDatabase *db, int32_t position);
void names_surfaces_reset(ObjectDatabase *db);
void names_tags_reset(ObjectDatabase *db);

// Sets a tag's type, keeping the index right.
void set_tag_type(ObjectDatabase *db, int32_t position, uint32_t type);

}  // namespace vz
