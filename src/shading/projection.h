// Internal: a texture layer turned into what the projection of one polygon
// needs, prepared once per texture layer and layer of the object.
#pragma once
#include <cstdint>

#include "vedizavo/objdb.h"

namespace vz {

// Projection types of a texture layer.
enum ProjectionType : int {
    kProjectPlanar = 0,
    kProjectCylindrical = 1,
    kProjectSpherical = 2,
    kProjectCubic = 3,
    kProjectFront = 4,
    kProjectUV = 5,
};

struct ProjectionSetup {
    const TextureLayer *texture = nullptr;  // null: nothing to project
    int type = kProjectPlanar;
    int axis = 2;
    double placement[4][4];  // the layer's transform
    double rotation[4][4];   // from heading, pitch and bank
    double size[3];
    double center[3];
    double wrapWidth = 1.0;
    double wrapHeight = 1.0;
    // Looked up in the current layer once: the UV maps of the texture's map
    // name and the first "TXUV" polygon tag map of the active set.
    Vmap *uvMap = nullptr;
    Vmad *uvMad = nullptr;
    PolygonTagMap *tagMap = nullptr;
};

// Fills setup for texture on the database's current layer.
void projection_prepare(ObjectDatabase *db, const TextureLayer *texture, ProjectionSetup *setup);

// Projects polygon `polygonIndex` of the current layer's active set (the
// caller checked the index) into out[0 .. vertexCount - 1]; results as for
// ProjectPolygonMaps. Allocates nothing.
[[nodiscard]] DbError projection_run(ObjectDatabase *db, const ProjectionSetup &setup, uint32_t flags, int32_t polygonIndex,
                       CornerResult *out);

}  // namespace vz
