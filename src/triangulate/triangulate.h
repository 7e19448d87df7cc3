// Triangulation: the operations of the table that this layer provides.
#pragma once
#include "vedizavo/objdb.h"

namespace vz {

// Splits polygons of the active set into triangles. flags: 1 keeps
// quadrilaterals, 2 leaves convex polygons as they are. A polygon whose
// working records cannot be allocated is left as it was (after dropping
// repeated corners) and the result is 1; a polygon naming a point the layer
// does not have is left alone and the result is 11.
DbError TriangulatePolygon(ObjectDatabase *db, int32_t index, uint32_t flags);
DbError TriangulatePolygons(ObjectDatabase *db, uint32_t flags);

// Test switch: with it on, the fast paths of the self-crossing test and of
// the left-edge search also run their plain all-pairs and whole-list forms
// and count every disagreement.
void tri_test_verify(bool on);
long tri_test_mismatches();

}  // namespace vz
