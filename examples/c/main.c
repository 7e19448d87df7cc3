/* A complete use of the vedizavo library from C: load an object file, walk
 * its layers, polygons, surfaces and texture maps, edit it (lift every point,
 * add a surface and a triangle in a new layer) and save it, then load the
 * saved file again to check the edit.
 *
 *   usage: vedizavo_example IN.lwo OUT.lwo
 *
 * Every library call goes through the operation table of the handle. Exit
 * status 0 on success, 1 on any failure (with the library's error text). */
#include <stdio.h>
#include <string.h>

#include <vedizavo/objdb.h>

static int fail(ObjectDatabase *db, const char *what, const char *path) {
    fprintf(stderr, "%s %s: %s (%s)\n", what, path, db->operations.GetErrorText(db), db->errorDetail);
    DestroyDatabase(&db);
    return 1;
}

/* Loads either object format version: LWO2 first, then LWOB. */
static DbError load(ObjectDatabase *db, const char *path) {
    DbError rc = db->operations.LoadObject(db, path, VZ_FORMAT_LWO2, NULL);
    if (rc == DB_ERR_UNKNOWN_TYPE) rc = db->operations.LoadObject(db, path, VZ_FORMAT_LWOB, NULL);
    return rc;
}

static void walk(ObjectDatabase *db) {
    ObjectDatabaseOperations *op = &db->operations;
    printf("%d layer(s), %d surface(s)\n", op->GetLayerCount(db), op->GetSurfaceCount(db));
    for (Layer *layer = op->GetNextLayer(db, NULL); layer; layer = op->GetNextLayer(db, layer)) {
        op->SetCurrentLayer(db, layer->index);
        op->SelectPolygonType(db, VZ_ID_FACE);
        printf("layer %d \"%s\": %d points, %d faces\n", layer->index, layer->name, op->GetPointCount(db),
               op->GetPolygonCount(db));
        for (int32_t i = 0; i < op->GetPolygonCount(db) && i < 3; ++i) {
            const Polygon *p = op->GetPolygon(db, i);
            const Tag *surface = p->surfaceName >= 0 ? op->GetTag(db, p->surfaceName) : NULL;
            printf("  face %d: %d corners, surface \"%s\", first point (%g %g %g)\n", i, p->vertexCount,
                   surface ? surface->text : "", op->GetPoint(db, p->points[0])->x,
                   op->GetPoint(db, p->points[0])->y, op->GetPoint(db, p->points[0])->z);
        }
        for (Vmap *m = op->GetNextVmap(db, NULL, VZ_ID_TXUV); m; m = op->GetNextVmap(db, m, VZ_ID_TXUV))
            printf("  UV map \"%s\": %d values\n", m->name, m->entryCount);
    }
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s IN.lwo OUT.lwo\n", argv[0]);
        return 2;
    }
    ObjectDatabase *db = CreateDatabase(0);
    if (!db) {
        fprintf(stderr, "CreateDatabase failed\n");
        return 1;
    }
    ObjectDatabaseOperations *op = &db->operations;
    if (load(db, argv[1]) != DB_OK) return fail(db, "cannot load", argv[1]);
    walk(db);

    /* Edit: lift every point of the first layer by 1 along y ... */
    op->SetCurrentLayer(db, 0);
    const int32_t points = op->GetPointCount(db);
    for (int32_t i = 0; i < points; ++i) op->GetPoint(db, i)->y += 1.0;
    /* ... and add a layer with one triangle in a new surface. */
    op->AddSurface(db, "Added");
    if (!op->AddLayer(db, "added")) return fail(db, "cannot add a layer to", argv[1]);
    const double corner[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int k = 0; k < 3; ++k) op->AddPoint(db, corner[k]);
    op->SelectPolygonType(db, VZ_ID_FACE);
    const int32_t triangle[3] = {0, 1, 2};
    if (op->AddPolygon(db, 3, triangle, "Added") < 0) return fail(db, "cannot add a polygon to", argv[1]);
    op->StorePolygonType(db);

    if (op->SaveObject(db, argv[2], VZ_FORMAT_LWO2, 0) != DB_OK) return fail(db, "cannot save", argv[2]);
    op->SetCurrentLayer(db, 0);
    const double lifted = points > 0 ? op->GetPoint(db, 0)->y : 0.0;
    const int32_t layers = op->GetLayerCount(db);
    DestroyDatabase(&db);

    /* Read back what was written. */
    db = CreateDatabase(0);
    if (!db) return 1;
    op = &db->operations;
    if (load(db, argv[2]) != DB_OK) return fail(db, "cannot load", argv[2]);
    printf("saved %s:\n", argv[2]);
    walk(db);
    op->SetCurrentLayer(db, 0);
    int ok = op->GetLayerCount(db) == layers && op->FindSurface(db, "Added") != NULL &&
             (points == 0 || op->GetPoint(db, 0)->y == lifted);
    DestroyDatabase(&db);
    if (!ok) {
        fprintf(stderr, "the saved object does not hold the edit\n");
        return 1;
    }
    printf("edit kept: %d layers, points lifted, surface \"Added\"\n", layers);
    return 0;
}
