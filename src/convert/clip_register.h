// Clips of a database: names of stored clips, look-up by name, and clips
// added for image names met in surfaces.
#pragma once
#include <cstdint>

#include "codec/clip.h"
#include "vedizavo/objdb.h"

namespace vz {

// The stored name of the clip with that id, or the display name of its body
// when the stored name is empty; "" when no clip has that id.
void clip_name_of(ObjectDatabase *db, uint32_t id, char *dest);
// Id of the first clip whose clip_name_of equals text ignoring letter case;
// 0 when none.
uint32_t clip_find_by_name(ObjectDatabase *db, const char *text);
// Names the clip at list position `position` from its body (used after the
// body was loaded). 8 for a bad position, 1 when out of memory, else 0.
[[nodiscard]] DbError clip_name_loaded(ObjectDatabase *db, int32_t position);

// Id of the clip for a version-1 image name, added when no clip has its
// display name. 0 on failure (out of memory, or no image).
uint32_t clip_add_image(ObjectDatabase *db, const LwobImageName *image);
// Id of the clip named by path (native form), added as a "STIL" clip when no
// clip has that name. 0 on failure (out of memory, or no path).
uint32_t clip_add_still(ObjectDatabase *db, const char *path);

}  // namespace vz
