// Vertex normals of the active polygon set computed beside the database
// instead of in its normal pool: the same values, corner for corner, as the
// library's per-surface normals (ComputeNormals with no flags), without a
// record and a list allocation per corner.
#pragma once

#include <cstdint>
#include <vector>

#include "meshbuild/scratch.h"
#include "vedizavo/objdb.h"

namespace vz::meshbuild {

struct CornerNormals {
    struct Vec {
        double x, y, z;
    };
    // No polygon of the set is smoothed: each corner takes its polygon's face
    // normal (or none where its surface asks for none), and nothing per
    // corner is kept.
    bool flat = false;
    std::vector<uint8_t> noNormals;  // flat: per surface, 1 where it asks for none
    ScratchVector<uint32_t> first;   // per polygon: its first corner; one more entry at the end
    ScratchVector<int32_t> index;    // per corner: into values; -1 for a polygon left without normals
    ScratchVector<Vec> values;
    // The records of corner k of polygon i (not flat), or null where the
    // library would leave the polygon without a normal list.
    const Vec *at(int32_t i, int32_t k) const {
        const int32_t v = index[first[static_cast<size_t>(i)] + static_cast<uint32_t>(k)];
        return v >= 0 ? &values[static_cast<size_t>(v)] : nullptr;
    }
    // The normal of corner k of polygon p (the i-th of the layer), flat or
    // not; false where the library would leave the polygon without a normal
    // list (its face normal serves).
    bool value(const Polygon &p, int32_t i, int32_t k, Vec &out) const {
        if (flat) {
            if (p.surfaceNumber >= 0 && static_cast<size_t>(p.surfaceNumber) < noNormals.size() &&
                noNormals[static_cast<size_t>(p.surfaceNumber)])
                return false;
            out = face(p);
            return true;
        }
        const Vec *v = at(i, k);
        if (v) out = *v;
        return v != nullptr;
    }
    // The polygon's stored unit normal; one that is not finite counts as
    // degenerate (zero), as in the library.
    static Vec face(const Polygon &p);
};

// Fills `out` for the current layer's active set. False (out cleared) where
// the library takes another way that this one does not follow: a point of
// more polygons than the library tests one by one; the library's own
// ComputeNormals is to be used then.
bool corner_normals(ObjectDatabase *db, CornerNormals &out);

}  // namespace vz::meshbuild
