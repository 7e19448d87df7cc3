// Per-corner vertex colours of the current layer from the first source that
// applies: the layer's own colour vertex maps, else the ".vcl" file beside
// the object, else (when asked) each polygon's surface colour.
#pragma once
#include <cstdint>

#include "vedizavo/objdb.h"

namespace vz {

// Flags of LoadVertexColorFile.
inline constexpr uint32_t kColorsShare = 1;    // equal colours at one point share a record
inline constexpr uint32_t kColorsSurface = 2;  // blend "RGBA" over the surface colour; surface colours as the fallback

// Releases the layer's colours, then colours every corner it can:
//  - with an "RGBA" or "RGB " vertex map in the layer, from the map the
//    polygon's material names, or from the map its "RGBA" / "RGB " polygon
//    tag names (with kColorsSurface, corners without a value and polygons
//    without a map take the surface colour);
//  - otherwise from the ".vcl" file beside the object last read
//    (db->fileName with its extension replaced);
//  - when neither gave colours and kColorsSurface is set, every polygon of a
//    known surface takes its surface's colour.
// 0 when colours were given, when there is no ".vcl" file, and when the file
// is for another number of points than the layer has (it belongs to another
// layer); the error detail is then empty. 7 when the ".vcl" file is refused
// and 5 when it cannot be read: errorDetail names the line, what is wrong and
// the file, and the layer keeps no colours from it. 1 when memory runs out.
// 8 without a current layer.
DbError LoadVertexColorFile(ObjectDatabase *db, uint32_t flags);

}  // namespace vz
