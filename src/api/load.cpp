// LoadObject: a reader, then the post-processing steps the options ask for,
// each called through the operation table.
#include "objdb/db_internal.h"
#include "objio/readers.h"

namespace vz {

DbError LoadObject(ObjectDatabase *db, const char *path, int32_t format, const LoadOptions *options) {
    static const LoadOptions kNoOptions = {0, {0}, 0, 0, 0, 1, 1, 0, 0};
    if (!options) options = &kNoOptions;
    DbError result;
    switch (format) {
        case 2:
            result = lwo2_read(db, path, options->readerFlags);
            break;
        case 1:
            result = lwob_read(db, path, options->readerFlags);
            break;
        default:
            set_error_detail(db, "object format %d", format);
            db->lastError = DB_ERR_PARAM;
            return DB_ERR_PARAM;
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
        step(4, op.ProjectMaps, [&] {
            return op.ProjectMaps(db, options->channelMask, options->textureLayerCount, options->mapFlags);
        });
        step(8, op.ComputeNormals, [&] { return op.ComputeNormals(db, options->normalFlags); });
        step(32, op.LoadVertexColorFile, [&] { return op.LoadVertexColorFile(db, options->colorFileArgument); });
        step(2, op.TriangulatePolygons, [&] { return op.TriangulatePolygons(db, options->triangulateFlags); });
        step(1, op.SortPolygons, [&] { return op.SortPolygons(db); });
        step(16, op.BuildEdges, [&] { return op.BuildEdges(db); });
    }
    SetCurrentLayer(db, 0);
    return result;
}

}  // namespace vz
