// The object as a viewer or engine takes it: per layer, triangles (and lines
// and points) over welded vertices that carry every per-corner value, grouped
// by surface, with flat materials and the images they use. The glTF/OBJ
// writers and the renderer read this one structure; build_mesh() makes it
// from a loaded database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "meshbuild/scratch.h"

namespace vz::meshbuild {

enum class PrimitiveMode : uint8_t { Triangles, Lines, Points };
enum class Wrap : uint8_t { Repeat, Clamp, Mirror };

// One image a material names, as found on disk (or not found).
struct MeshImage {
    std::string storedName;      // the name as the object stores it
    std::string path;            // where it was found; empty when not found
    std::vector<std::string> looked;  // the places tried, for the warning
};

struct MeshMaterial {
    std::string name;            // the surface's name
    float baseColor[4] = {0.8f, 0.8f, 0.8f, 1.0f};  // colour, alpha = 1 - transparency
    float emissive[3] = {0, 0, 0};
    float roughness = 1.0f;
    float metallic = 0.0f;
    bool doubleSided = false;
    bool blend = false;          // transparent: alpha blending
    bool smooth = false;
    float smoothingAngle = 0;    // radians
    int32_t image = -1;          // base colour texture: index into BuiltMesh::images, -1 none
    int32_t uvSet = 0;           // which uvs[] set the texture reads
    Wrap wrapS = Wrap::Repeat, wrapT = Wrap::Repeat;
    bool vertexColors = false;   // the surface has a vertex colour map
    std::vector<std::string> dropped;  // what of the surface has no place in the output
};

// Welded vertex streams of one primitive; every array has vertexCount entries
// (uvs: one array per texture coordinate set). Positions are in the output
// frame (right-handed, y up: the object's z negated), relative to the node.
struct MeshPrimitive {
    PrimitiveMode mode = PrimitiveMode::Triangles;
    int32_t material = -1;       // index into BuiltMesh::materials, -1 none
    uint32_t vertexCount = 0;
    std::vector<float> positions;                 // 3 per vertex
    std::vector<float> normals;                   // 3 per vertex, or empty
    std::vector<std::vector<float>> uvs;          // 2 per vertex per set, v flipped (top-left origin)
    std::vector<float> colors;                    // 4 per vertex, or empty
    // A working array (scratch.h): the builder's own, welded in place.
    ScratchVector<uint32_t> indices;              // 3, 2 or 1 per element
    uint32_t cornerCount = 0;                     // polygon corners before welding
};

// One layer of the object.
struct MeshNode {
    std::string name;
    int32_t parent = -1;         // index into BuiltMesh::nodes, -1 for a root
    float translation[3] = {0, 0, 0};  // the layer's pivot, in the output frame (absolute: not relative to the parent's)
    std::vector<MeshPrimitive> primitives;  // one per surface and mode
};

struct BuiltMesh {
    std::vector<MeshNode> nodes;
    std::vector<MeshMaterial> materials;
    std::vector<MeshImage> images;
    std::vector<std::string> notes;  // for stderr: what was skipped or approximated
    float boundsMin[3] = {0, 0, 0}, boundsMax[3] = {0, 0, 0};  // whole object, output frame, pivots applied
};

}  // namespace vz::meshbuild
