// LoadObject: a reader, then the post-processing steps the options ask for,
// each called through the operation table.
#include "api/object_format.h"
#include "objdb/db_internal.h"
#include "objio/readers.h"

namespace vz {

DbError LoadObject(ObjectDatabase *db, const char *path, int32_t format, const LoadOptions *options) {
    static const LoadOptions kNoOptions = {0, {0}, 0, 0, 0, 1, 1, 0, 0};
    if (!options) options = &kNoOptions;
    DbError result;
    switch (format) {
        case VZ_FORMAT_LWO2:
            result = lwo2_read(db, path, options->readerFlags);
            break;
        case VZ_FORMAT_LWOB:
            result = lwob_read(db, path, options->readerFlags);
            break;
        default:
            return refuse_object_format(db, "LoadObject", format);
    }
    if (result != DB_OK) return result;

    const ObjectDatabaseOperations &op = db->operations;
    uint32_t flags = options->flags & 0xFFu;
    for (Layer *layer = db->firstLayer; layer; layer = layer->next) {
        db->currentLayer = layer;
        // A step whose operation is missing from the table cannot run.
        auto step = [&](uint32_t bit, auto operation, auto &&call) {
            if (!(flags & bit)) return;
            result = operation ? call() : DB_ERR_PARAM;
        };
        step(VZ_LOAD_PROJECT, op.ProjectMaps, [&] {
            return op.ProjectMaps(db, options->channelMask, options->textureLayerCount, options->mapFlags);
        });
        step(VZ_LOAD_NORMALS, op.ComputeNormals, [&] { return op.ComputeNormals(db, options->normalFlags); });
        step(VZ_LOAD_VERTEX_COLORS, op.LoadVertexColorFile, [&] { return op.LoadVertexColorFile(db, options->colorFileArgument); });
        step(VZ_LOAD_TRIANGULATE, op.TriangulatePolygons, [&] { return op.TriangulatePolygons(db, options->triangulateFlags); });
        step(VZ_LOAD_SORT, op.SortPolygons, [&] { return op.SortPolygons(db); });
        step(VZ_LOAD_EDGES, op.BuildEdges, [&] { return op.BuildEdges(db); });
    }
    SetCurrentLayer(db, 0);
    return result;
}

}  // namespace vz
