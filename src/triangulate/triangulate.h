// Triangulation: the operations of the table that this layer provides.
#pragma once
#include "vedizavo/objdb.h"

namespace vz {

// Splits polygons of the active set into triangles. flags: 1 keeps
// quadrilaterals, 2 leaves convex polygons as they are. Outlines that cross
// or touch themselves are cut by ear clipping and counted in errorDetail
// (the result stays 0). A polygon whose
// working records cannot be allocated is left as it was (after dropping
// repeated corners) and the result is 1; a polygon naming a point the layer
// does not have is left alone and the result is 11.
DbError TriangulatePolygon(ObjectDatabase *db, int32_t index, uint32_t flags);
DbError TriangulatePolygons(ObjectDatabase *db, uint32_t flags);

// Test switch: with it on, left-edge searches of the sweep's status tree are
// also made by a scan of the whole status, and every disagreement on an
// outline the sweeps split is counted.
void tri_test_verify(bool on);
long tri_test_mismatches();

}  // namespace vz
