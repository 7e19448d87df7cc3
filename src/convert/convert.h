// Surfaces between the two file versions: texture layers (version-2 blocks,
// version-1 textures and shaders), whole surface records, and copies of the
// database's surface entries with their body in a requested version.
//
// Conversions work on cleared records; every size they leave is 0 and the
// measuring of the target version sets them.
#pragma once
#include <cstdint>

#include "codec/surf1.h"
#include "codec/surf2.h"
#include "vedizavo/objdb.h"

namespace vz {

// -- Texture layers

// Converts one block into a texture or shader appended to lwob, or into
// nothing (gradients, unnamed projections, unknown procedurals, blocks
// without a channel).
void block_to_texture(ObjectDatabase *db, const SurfaceBlock *block, LwobSurfaceRecord *lwob);
// Converts one texture into a block appended to record; may add base levels
// ("LUMI", "SPEC", "REFL", "TRAN" 0.0, "BUMP" 1.0) to the record.
void texture_to_block(ObjectDatabase *db, const LwobTexture *texture, SurfaceRecord *record);
// What a texture has that texture_to_block does not carry into a block: the
// names of those sub-chunks (e.g. "TVEL", "TAMP", "TFLG 0x10"), at most
// capacity of them into names, in a fixed order; returns how many.
inline constexpr int32_t kTextureLossesMax = 24;
int32_t texture_losses_in_lwo2(const LwobTexture *texture, const char **names, int32_t capacity);
// Appends a cleared block with a header whose ordinal is "\x80" and whose
// "ENAB" is 1; nullptr when out of memory (lastError 1) or at 65535 blocks.
// Pointers to earlier blocks move when the array grows.
SurfaceBlock *surf2_add_block(ObjectDatabase *db, SurfaceRecord *record);
// Gives the block a texture map with all six sub-records at their defaults
// (or returns the one it has); nullptr when out of memory.
TextureMap *block_add_tmap(ObjectDatabase *db, SurfaceBlock *block);

// -- Surface records

// Fill a cleared record of the other version; return the measured length of
// the stream the filled record packs to.
uint32_t surf2_to_lwob(ObjectDatabase *db, LwobSurfaceRecord *lwob, const SurfaceRecord *record);
uint32_t surf1_to_lwo2(ObjectDatabase *db, const LwobSurfaceRecord *lwob, SurfaceRecord *record);

// -- Copies of surface entries

// A copy of the entry with its body in version (1 or 2). When no conversion
// is needed the copy shares the stored body. nullptr when out of memory
// (lastError 1) or when the entry is missing. Release with free_surface_copy.
SurfaceEntry *surface_in_format(ObjectDatabase *db, int32_t index, int32_t version);
SurfaceEntry *surface_in_format_by_name(ObjectDatabase *db, const char *name, int32_t version);
SurfaceEntry *surface_entry_in_format(ObjectDatabase *db, const SurfaceEntry *entry, int32_t version);
// Releases a copy, and its body when that is not a stored entry's body.
void free_surface_copy(ObjectDatabase *db, SurfaceEntry *copy);

}  // namespace vz
