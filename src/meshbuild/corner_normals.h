// Vertex normals of the active polygon set computed beside the database
// instead of in its normal pool: the same values, corner for corner, as the
// library's per-surface normals (ComputeNormals with no flags), without a
// record and a list allocation per corner.
#pragma once

#include <cstdint>
#include <vector>

#include "vedizavo/objdb.h"

namespace vz::meshbuild {

struct CornerNormals {
    struct Vec {
        double x, y, z;
    };
    std::vector<uint32_t> first;  // per polygon: its first corner; one more entry at the end
    std::vector<int32_t> index;   // per corner: into values; -1 for a polygon left without normals
    std::vector<Vec> values;
    // The normal of corner k of polygon i, or null where the library would
    // leave the polygon without a normal list (its face normal serves).
    const Vec *at(int32_t i, int32_t k) const {
        const int32_t v = index[first[static_cast<size_t>(i)] + static_cast<uint32_t>(k)];
        return v >= 0 ? &values[static_cast<size_t>(v)] : nullptr;
    }
};

// Fills `out` for the current layer's active set. False (out cleared) where
// the library takes another way that this one does not follow: a point of
// more polygons than the library tests one by one; the library's own
// ComputeNormals is to be used then.
bool corner_normals(ObjectDatabase *db, CornerNormals &out);

}  // namespace vz::meshbuild
