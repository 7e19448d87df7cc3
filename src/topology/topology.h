// Edge topology and meshes: the operations of the table that this layer
// provides.
#pragma once
#include "vedizavo/objdb.h"

namespace vz {

// Edge topology of the active set; 1 when memory runs out (no edges then).
DbError BuildEdges(ObjectDatabase *db);
// Strips, fans, line strips and point lists; 1 when memory runs out (no
// meshes then).
DbError BuildMeshes(ObjectDatabase *db, const MeshOptions *options);
DbError SortMeshes(ObjectDatabase *db);

}  // namespace vz
