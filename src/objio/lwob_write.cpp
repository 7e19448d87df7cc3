// Writer of version-1 object files (IFF FORM "LWOB"): the current layer's
// points, faces, patches and curves, and every surface taken in version 1.
#include "objdb/db_internal.h"
#include "core/growable.h"
#include "objio/writers.h"
#include "core/ids.h"
#include "objdb/failure.h"

namespace vz {
namespace {

using namespace ids;

// The polygon sets a version-1 file holds, in file order.
struct SetChunk {
    uint32_t type;
    uint32_t chunk;
};
constexpr SetChunk kSetChunks[] = {{VZ_ID_FACE, kPols}, {VZ_ID_PTCH, kPchs}, {VZ_ID_CURV, kCrvs}};

// Point indices are words. Face and patch vertex counts and every surface
// number are read back as signed words (a negative surface number announces
// detail polygons), so they stop at 0x7FFF; a curve's vertex count is unsigned.
constexpr int64_t kMaxPoint = 0xFFFF;
constexpr int32_t kMaxSigned = 0x7FFF;
constexpr int32_t kMaxCurveVertices = 0xFFFF;

class LwobWriter {
public:
    explicit LwobWriter(ObjectDatabase *db) : db_(db) {}

    bool prepare();
    bool check();
    bool take_surfaces() { return surfaces_.make(db_, 1); }
    bool pass(WritePass *out, uint32_t formSize);

private:
    int32_t surface_number(const Polygon &polygon);
    void write_polygons(const Layer *layer, const SetChunk &set);

    ObjectDatabase *db_;
    SurfaceCopies surfaces_;
    // Surface number by SURF tag index, 0 until looked up: each tag's name is
    // searched in the surface list once, not once per polygon.
    ScopedBlock<int32_t> numbers_;
    WritePass *out_ = nullptr;
};

bool LwobWriter::prepare() {
    if (!numbers_.allocate_zeroed(static_cast<size_t>(db_->tagCount > 0 ? db_->tagCount : 0))) {
        record_failure(db_, DB_ERR_MEMORY);
        return false;
    }
    return true;
}

// The 1-based position of the polygon's surface in the surface list; 1 when
// its name matches no surface.
int32_t LwobWriter::surface_number(const Polygon &polygon) {
    const int32_t tag = polygon.surfaceName;
    if (!in_range(tag, db_->tagCount)) return 1;
    int32_t &number = numbers_[static_cast<size_t>(tag)];
    if (number == 0) {
        const SurfaceEntry *entry = FindSurface(db_, db_->tags[tag].text);
        number = entry ? static_cast<int32_t>(entry - db_->surfaces) + 1 : 1;
    }
    return number;
}

// -- Limits of the format, checked before anything is written

bool LwobWriter::check() {
    const Layer *layer = db_->currentLayer;
    if (!layer) return true;
    char typeText[5];
    for (const SetChunk &chunk : kSetChunks) {
        const PolygonSetView set = polygon_set_view(layer, chunk.type);
        const bool curves = chunk.type == VZ_ID_CURV;
        const int32_t maxVertices = curves ? kMaxCurveVertices : kMaxSigned;
        id_to_text(chunk.type, typeText);
        // Faces and patches with no surface list make a file the reader refuses.
        if (!curves && set.polygonCount > 0 && db_->surfaceCount == 0)
            return refuse_write(db_, "%s polygons need a surface and the object has none", typeText);
        for (int32_t i = 0; i < set.polygonCount; ++i) {
            const Polygon &polygon = set.polygons[i];
            if (polygon.vertexCount < 0 || polygon.vertexCount > maxVertices)
                return refuse_write(db_, "%s polygon %d has %d vertices; at most %d fit", typeText, i,
                                    polygon.vertexCount, maxVertices);
            for (int32_t k = 0; k < polygon.vertexCount; ++k) {
                const int32_t p = polygon.points[k];
                if (p < 0 || p >= layer->pointCount)
                    return refuse_write(db_, "%s polygon %d names point %d; the layer has %d", typeText, i, p,
                                        layer->pointCount);
                if (p > kMaxPoint)
                    return refuse_write(db_, "%s polygon %d names point %d; at most %lld fit", typeText, i, p,
                                        static_cast<long long>(kMaxPoint));
            }
            const int32_t number = surface_number(polygon);
            if (number > kMaxSigned)
                return refuse_write(db_, "%s polygon %d has surface number %d; at most %d fit", typeText, i, number,
                                    kMaxSigned);
        }
    }
    return true;
}

// -- Chunks

void LwobWriter::write_polygons(const Layer *layer, const SetChunk &set) {
    // Curves carry their flags word after the surface number.
    const bool curves = set.type == VZ_ID_CURV;
    const uint64_t extra = curves ? 6 : 4;
    uint64_t size = 0;
    for (int32_t i = 0; i < layer->polygonCount; ++i)
        size += 2ull * static_cast<uint64_t>(layer->polygons[i].vertexCount) + extra;
    if (!out_->chunk(set.chunk, size)) return;
    for (int32_t i = 0; i < layer->polygonCount && out_->ok(); ++i) {
        const Polygon &polygon = layer->polygons[i];
        out_->u2(static_cast<uint16_t>(polygon.vertexCount));
        for (int32_t k = 0; k < polygon.vertexCount; ++k) out_->u2(static_cast<uint16_t>(polygon.points[k]));
        out_->u2(static_cast<uint16_t>(surface_number(polygon)));
        if (curves) out_->u2(polygon.flags);
    }
}

bool LwobWriter::pass(WritePass *out, uint32_t formSize) {
    out_ = out;
    out->u4(kForm);
    out->u4(formSize);
    out->u4(kLwob);

    uint64_t names = 0;
    for (int32_t i = 0; i < surfaces_.count(); ++i) names += s0_size(surfaces_.get(i)->name);
    if (out->chunk(kSrfs, names))
        for (int32_t i = 0; i < surfaces_.count() && out->ok(); ++i) out->s0(surfaces_.get(i)->name);

    Layer *layer = db_->currentLayer;
    const int32_t points = layer ? layer->pointCount : 0;
    if (out->chunk(kPnts, 12ull * static_cast<uint64_t>(points))) {
        for (int32_t i = 0; i < points && out->ok(); ++i) {
            const Point &point = layer->points[i];
            out->f4(point.x);
            out->f4(point.y);
            out->f4(point.z);
        }
    }

    if (layer) {
        for (const SetChunk &set : kSetChunks) {
            SelectPolygonType(db_, set.type);
            if (layer->polygonCount > 0 && out->ok()) write_polygons(layer, set);
        }
        SelectPolygonType(db_, VZ_ID_FACE);
    }

    for (int32_t i = 0; i < surfaces_.count() && out->ok(); ++i) {
        const SurfaceEntry &surface = *surfaces_.get(i);
        const uint32_t length = raw_length(surface.dataLength, surface.data);
        if (!out->chunk(kSurf, static_cast<uint64_t>(s0_size(surface.name)) + length)) continue;
        out->s0(surface.name);
        out->bytes(surface.data, length);
    }
    return out->ok();
}

bool run_pass(void *writer, WritePass *out, uint32_t formSize) {
    return static_cast<LwobWriter *>(writer)->pass(out, formSize);
}

}  // namespace

DbError lwob_write(ObjectDatabase *db, const char *path) {
    record_failure(db, DB_OK);
    LwobWriter writer(db);
    if (!writer.prepare() || !writer.check() || !writer.take_surfaces()) return db->lastError;
    return write_object_file(db, path, run_pass, &writer);
}

}  // namespace vz
