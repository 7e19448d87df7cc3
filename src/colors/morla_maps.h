// The library's reader of the Morla file beside an object: texture
// coordinates (and on request colours and normals) per polygon corner, and an
// image-mapped texture layer for every surface that names an image.
#pragma once
#include <cstdint>

#include "vedizavo/objdb.h"

namespace vz {

// Flags of LoadMorlaMaps.
inline constexpr uint32_t kMorlaShareMaps = 0x2;     // equal coordinates at one point share a record
inline constexpr uint32_t kMorlaColors = 0x10;       // read VERT_RGB into per-corner colours
inline constexpr uint32_t kMorlaNormals = 0x20;      // read VERT_NORMAL into per-corner normals

// Reads the ".morla" file beside the object last read (db->fileName) into the
// current layer. 0 when read; 1 out of memory; 2 when the file cannot be
// opened; 7 when it does not fit the object or its text is wrong (errorDetail
// says what, where, and names the file).
DbError LoadMorlaMaps(ObjectDatabase *db, uint32_t flags);

}  // namespace vz
