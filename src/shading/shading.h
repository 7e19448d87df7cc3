// What the surfaces ask of the geometry: per-corner vertex normals (smoothing
// from each polygon's material) and texture coordinates projected from the
// materials' texture layers. Both act on the current layer's active polygon
// set and fill its corner pools.
//
// Failures: every operation returns its own outcome. A failed allocation is
// recorded in lastError (1) and returned; a failure recorded before the call
// is left in lastError but is not reported as the call's result.
#pragma once
#include <cstdint>

#include "vedizavo/objdb.h"

namespace vz {

// -- Vertex normals

// Flags of ComputeNormals.
inline constexpr uint32_t kNormalsIgnoreAngle = 1;  // smooth across every polygon at a point
inline constexpr uint32_t kNormalsPerPoint = 2;     // one normal per point, index = point index
inline constexpr uint32_t kNormalsShare = 4;        // reuse an equal normal at the same point

// Fills the normal pool and gives every corner a normal index. Corners of
// unsmoothed surfaces get their polygon's face normal; smoothed surfaces
// average the face normals meeting at the point within the material's
// smoothing angle. Polygons whose surface entry has flags bit 0 set, and
// polygons without corners, end without a normals list. Non-finite or
// degenerate face normals count as (0, 0, 0), so no normal is ever NaN.
// 8 without a current layer; 1 when memory runs out (polygons then hold
// either a whole list or none).
DbError ComputeNormals(ObjectDatabase *db, uint32_t flags);

// -- Texture projection

// Flags of the projection operations.
inline constexpr uint32_t kProjectShare = 2;  // equal coordinates at one point share a record
inline constexpr uint32_t kProjectShift = 4;  // shift each polygon's u and v so the smallest lies in 0 ... 1
inline constexpr uint32_t kProjectMorla = 8;  // try the Morla file beside the object first

// Releases every texture coordinate, then projects every channel bit of
// channelMask (1 ... 128) for texture layers 0 ... textureLayerCount - 1 and
// selects the first colour layer everywhere. With kProjectMorla, a Morla
// file read successfully replaces the projection; one refused leaves its
// detail text and the projection runs on a clean pool.
DbError ProjectMaps(ObjectDatabase *db, uint16_t channelMask, int32_t textureLayerCount, uint32_t flags);

// Projects one channel bit and texture layer ordinal for every polygon whose
// surface's material has such a layer: a map-index list per polygon. Polygons
// whose projection fails (a missing UV value, front projection) get no list;
// that is not an error of the call. 8 for a layer ordinal outside 0 ... 65535.
DbError ProjectChannelMaps(ObjectDatabase *db, uint16_t channel, int32_t textureLayer, uint32_t flags);

// One polygon's projected corners: out receives vertexCount results (the
// caller provides the room). 0 when projected; 13 when a corner has no value
// in the texture's UV maps (it keeps (0, 0)); 4 for front projection and
// unknown projection types, which have no coordinates the library can compute
// (out holds (0, 0, 1)); 8 for a null texture or out, a bad polygon index or
// a corner naming no point of the layer.
DbError ProjectPolygonMaps(ObjectDatabase *db, TextureLayer *texture, uint32_t flags, int32_t polygonIndex,
                           CornerResult *out);

}  // namespace vz
