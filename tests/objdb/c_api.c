/* Plain C use of the public header: proves the records and the table are C. */
#include <string.h>

#include "vedizavo/objdb.h"

/* Returns 100 when no handle could be made, otherwise the number of failed checks. That number is
   at most 8, so the two cases cannot be confused. */
int c_api_smoke(void) {
    ObjectDatabase *db = CreateDatabase(0);
    const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    const int32_t tri[3] = {0, 1, 2};
    const float uv[2] = {0.25f, 0.75f};
    double normal[3];
    int failures = 0;
    Layer *layer;
    int32_t map;
    float *value;

    if (!db) return 100;
    layer = db->operations.AddLayer(db, "c");
    if (!layer || layer->parent != -1) ++failures;
    db->operations.AddPoint(db, a);
    db->operations.AddPoint(db, b);
    db->operations.AddPoint(db, c);
    db->operations.SelectPolygonType(db, VZ_ID_FACE);
    if (db->operations.AddPolygon(db, 3, tri, "Skin") != 0) ++failures;
    db->operations.StorePolygonType(db);
    /* The edges from point 0 are (1, 0, 0) and (0, 1, 0), whose cross product is (0, 0, 1), so z
       can be compared exactly. */
    if (db->operations.GetPolygonNormal(db, 0, normal) != DB_OK || normal[2] != 1.0) ++failures;
    map = db->operations.AddVmap(db, VZ_ID_TXUV, "Texture", 2);
    db->operations.SetVmapValue(db, map, 1, uv);
    value = db->operations.GetVmapValue(db, db->operations.FindVmap(db, VZ_ID_TXUV, "Texture"), 1);
    if (!value || value[1] != 0.75f) ++failures;
    if (strcmp(db->operations.GetVersion(db), "1.0b19") != 0) ++failures;
    /* Only layer 0 exists, so index 3 must be refused. */
    if (db->operations.SetCurrentLayer(db, 3) != DB_ERR_PARAM) ++failures;
    if (db->tagCount != 1 || strcmp(db->tags[0].text, "Skin") != 0) ++failures;
    /* Takes the address of the handle so that the caller's pointer can be cleared as well. */
    DestroyDatabase(&db);
    if (db != NULL) ++failures;
    return failures;
}
