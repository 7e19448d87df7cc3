// Building the mesh a viewer takes (built_mesh.h) from a loaded object, and
// finding the images its surfaces name.
#pragma once

#include <cstdint>
#include <string>

#include "meshbuild/built_mesh.h"
#include "vedizavo/objdb.h"

namespace vz::meshbuild {

// Told of one layer's primitives as they are welded, on the thread that
// called build_mesh, so that a picture can draw them meanwhile: only for a
// build of one layer.
class MeshFeed {
public:
    virtual ~MeshFeed() = default;
    // Before the first primitive: the smallest and largest position of
    // every vertex of the node, relative to it (the node's name, parent and
    // translation set, the mesh's materials and images made).
    virtual void bounds(const MeshNode &node, const float lo[3], const float hi[3]) = 0;
    // Each primitive the node keeps, in the node's order: its first
    // `elements` indices and `vertices` vertices are final (every stream that
    // is not empty is written that far; positions and normals only have room
    // reserved for the rest), all of them once `done`. A primitive is told of
    // again until done; its arrays keep their places when it moves into the
    // node.
    virtual void welded(const MeshPrimitive &prim, size_t elements, size_t vertices, bool done) = 0;
    // A primitive told of in pieces: its vertices [from, to) are written.
    // Called on the thread that welds it (the calling thread waits in
    // welded() meanwhile, or is there), before welded() tells of them.
    virtual void made(const MeshPrimitive &prim, size_t from, size_t to) {
        (void)prim, (void)from, (void)to;
    }
    // After the node's primitives, when their vertices' bounds are not those
    // told first (corners of polygons that give no triangle lie outside).
    virtual void bounds_differ() {}
};

struct BuildOptions {
    double time = 0.0;        // materials and their envelopes are evaluated at this time
    int32_t layer = -1;       // the layer (its index) to build, -1 for every layer
    bool normals = true;      // vertex normals from each surface's smoothing
    bool optimize = true;     // vertex cache and fetch order (welding happens either way)
    // Without optimize: each polygon's triangles one after the other, instead of
    // the library's order (the last piece of each polygon of a batch, then the
    // others); a drawing reuses its vertices sooner.
    bool polygonOrder = false;
    std::string objectPath;   // the object file, for images beside it; may be empty
    std::string contentDir;   // a further folder to look for images in; may be empty
    // Without optimize, and when one layer is built: told of the primitives
    // as they are welded; large triangle primitives without texture
    // coordinates or colours in pieces, their weld on another thread.
    MeshFeed *feed = nullptr;
};

// Fills `out` (cleared first) from every selected layer of the database. The
// database is worked on through its operation table: its current layer and
// active polygon sets are restored, its time is set to opts.time for the
// materials and restored, and with opts.normals each built layer's normals
// are computed (ComputeNormals) and released again, so the layer is left
// without vertex normals. False with `error` set when
// nothing sound can be built (no such layer, memory ran out); what is only
// skipped or approximated goes to out.notes.
bool build_mesh(ObjectDatabase *db, const BuildOptions &opts, BuiltMesh &out, std::string &error);

// Finds an image as the object names it: as named, beside the object, in the
// content folder, and by its base name in those folders when the name is a
// path of another machine ("C:\\...\\IMAGE2.jpg"). The places tried are listed
// in `looked`; `path` stays empty when none holds a regular file.
MeshImage find_image(const std::string &storedName, const std::string &objectPath, const std::string &contentDir);

}  // namespace vz::meshbuild
