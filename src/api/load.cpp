// LoadObject: a reader, then the post-processing steps the options ask for,
// each called through the operation table.
#include <cstdio>
#include <cstring>

#include "api/object_format.h"
#include "api/operations.h"
#include "objdb/db_internal.h"
#include "objio/readers.h"
#include "objdb/failure.h"

namespace vz {
namespace {

// The message of a code, without the reset GetErrorText does to lastError.
const char *error_text(ObjectDatabase *db, DbError code) {
    const DbError kept = db->lastError;
    record_failure(db, code);
    const char *text = GetErrorText(db);
    record_failure(db, kept);
    return text;
}

// The first step that failed, kept while the remaining steps run, so that a
// later step that succeeds cannot turn the load into a success.
class FirstFailure {
public:
    void record(ObjectDatabase *db, const char *step, const Layer *layer, DbError code, const char *detail) {
        if (code_ != DB_OK) return;
        code_ = code;
        std::snprintf(detail_, sizeof detail_, "%s failed on layer %d: %s", step, layer->index, error_text(db, code));
        // What the step itself recorded, after its name; cut to fit.
        if (detail && *detail) {
            append(" (");
            append(detail);
            append(")");
        }
    }

    // Leaves the failure in the handle and returns its code (0 when none).
    DbError report(ObjectDatabase *db) const {
        if (code_ == DB_OK) return DB_OK;
        return record_failure(db, code_, "%s", detail_);
    }

private:
    void append(const char *text) {
        const size_t used = std::strlen(detail_);
        copy_text_n(detail_ + used, sizeof detail_ - used, text, std::strlen(text));
    }

    DbError code_ = DB_OK;
    char detail_[sizeof(ObjectDatabase::errorDetail)] = {};
};

}  // namespace

DbError LoadObject(ObjectDatabase *db, const char *path, int32_t format, const LoadOptions *options) {
    static constexpr LoadOptions kNoOptions = {0, {0}, 0, 0, 0, 1, 1, 0, 0};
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
    const uint32_t flags = options->flags & 0xFFu;
    FirstFailure first;
    for (Layer *layer = db->firstLayer; layer; layer = layer->next) {
        db->currentLayer = layer;
        // Every selected step runs, whatever the ones before it reported.
        auto step = [&](uint32_t bit, const char *name, auto operation, auto &&call) {
            if (!(flags & bit)) return;
            record_failure(db, db->lastError, "%s", "");
            if (!operation) {
                first.record(db, name, layer, DB_ERR_PARAM, "the operation is not in the table");
                return;
            }
            const DbError rc = call();
            if (rc != DB_OK) first.record(db, name, layer, rc, db->errorDetail);
        };
        step(VZ_LOAD_PROJECT, "ProjectMaps", op.ProjectMaps, [&] {
            return op.ProjectMaps(db, options->channelMask, options->textureLayerCount, options->mapFlags);
        });
        step(VZ_LOAD_NORMALS, "ComputeNormals", op.ComputeNormals,
             [&] { return op.ComputeNormals(db, options->normalFlags); });
        step(VZ_LOAD_VERTEX_COLORS, "LoadVertexColorFile", op.LoadVertexColorFile,
             [&] { return op.LoadVertexColorFile(db, options->colorFileArgument); });
        step(VZ_LOAD_TRIANGULATE, "TriangulatePolygons", op.TriangulatePolygons,
             [&] { return op.TriangulatePolygons(db, options->triangulateFlags); });
        step(VZ_LOAD_SORT, "SortPolygons", op.SortPolygons, [&] { return op.SortPolygons(db); });
        step(VZ_LOAD_EDGES, "BuildEdges", op.BuildEdges, [&] { return op.BuildEdges(db); });
    }
    SetCurrentLayer(db, 0);
    return first.report(db);
}

}  // namespace vz
