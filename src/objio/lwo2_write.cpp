// Writer of version-2 object files (IFF FORM "LWO2"): every layer with its
// points, bounds, maps, polygon sets and tag maps, then the clips, envelopes
// and surfaces (taken in version 2).
#include <cstdio>

#include "core/alloc.h"
#include "core/growable.h"
#include "core/parallel.h"
#include "objdb/db_internal.h"
#include "objio/readers.h"
#include "objio/writers.h"
#include "core/ids.h"
#include "objdb/failure.h"

namespace vz {
namespace {

using namespace ids;

// The "POLS" header word holds the vertex count in 10 bits and the flags in 6.
constexpr int32_t kMaxVertices = 0x3FF;
constexpr uint32_t kMaxFlags = 0x3F;
// A VX index carries 24 bits; tag indices and the LAYR fields are U2.
constexpr int64_t kMaxIndex = 0xFFFFFF;
constexpr int64_t kMaxWord = 0xFFFF;

bool is_polygon_type(uint32_t type) {
    for (uint32_t t : kPolygonTypes)
        if (t == type) return true;
    return false;
}

// The set whose chunks a discontinuous map follows. A map made before any set
// was chosen belongs to FACE, the set polygons go to by default.
uint32_t vmad_set(const Vmad &map) { return is_polygon_type(map.polygonType) ? map.polygonType : VZ_ID_FACE; }

// Bytes of one polygon in a "POLS" chunk: its count word and its corners.
uint64_t polygon_record_bytes(const Polygon &polygon) {
    uint64_t bytes = 2;
    for (int32_t k = 0; k < polygon.vertexCount; ++k) bytes += vx_size(static_cast<uint32_t>(polygon.points[k]));
    return bytes;
}

// The first of polygons [begin, end) of a set that does not fit a "POLS"
// chunk (corner count, flags, or a corner index that names no point or does
// not fit a VX), or -1 when all fit; then their record bytes are added to
// *bytes.
int32_t first_misfit(const Polygon *polygons, int32_t begin, int32_t end, int32_t pointCount, uint64_t *bytes) {
    // Unsigned, so a negative index is too large as well.
    const uint32_t limit = static_cast<uint32_t>(pointCount < kMaxIndex + 1 ? pointCount : kMaxIndex + 1);
    uint64_t sum = 0;
    for (int32_t i = begin; i < end; ++i) {
        const Polygon &polygon = polygons[i];
        if (polygon.vertexCount < 0 || polygon.vertexCount > kMaxVertices || polygon.flags > kMaxFlags) return i;
        sum += 2;
        for (int32_t k = 0; k < polygon.vertexCount; ++k) {
            const auto index = static_cast<uint32_t>(polygon.points[k]);
            if (index >= limit) return i;
            sum += vx_size(index);
        }
    }
    *bytes += sum;
    return -1;
}

// Entry of point p in a discontinuous map, or -1.
int32_t vmad_entry(const Vmad &map, int32_t p) {
    int32_t e = map.pointEntries[p];
    return in_range(e, map.entryCount) ? e : -1;
}

// Whether an index names an element of a table of count and fits a VX.
bool index_fits(int64_t index, int64_t count) { return index >= 0 && index < count && index <= kMaxIndex; }

// The bound below which an index of a table of count is sound: at most the
// most that fits a field of largest.
uint32_t index_limit(int32_t count, int64_t largest) {
    return static_cast<uint32_t>(count <= 0 ? 0 : count <= largest ? count : largest + 1);
}

// Whether all of values[0, count) are below limit (a negative one is not).
// One pass without an early exit, which the compiler makes a vector loop: a
// million map entries cost a tenth of a loop that stops at the first. The
// loop that names a fault runs only when there is one.
bool all_below(const int32_t *values, int32_t count, uint32_t limit) {
    uint32_t over = 0;
    for (int32_t i = 0; i < count; ++i) over |= static_cast<uint32_t>(static_cast<uint32_t>(values[i]) >= limit);
    return over == 0;
}

class Lwo2Writer {
public:
    explicit Lwo2Writer(ObjectDatabase *db) : db_(db) {}

    bool check();
    bool prepare() { return surfaces_.make(db_, 2); }
    bool pass(WritePass *out, uint32_t formSize);

private:
    bool check_layer(const Layer *layer);
    // first_misfit over a whole set, the halves of a large one side by side.
    int32_t set_misfit(const PolygonSetView &set, int32_t pointCount, uint64_t *bytes);
    // Says why polygon i of a set does not fit; returns false.
    bool refuse_polygon(const Layer *layer, const char *typeText, const Polygon &polygon, int32_t i);
    // Refuses an index that names no element of the table or does not fit a
    // VX; describe(buffer, size) says whose index it is, and runs only then.
    template <class Describe>
    bool check_index(const Layer *layer, Describe describe, int64_t index, int64_t count, const char *table) {
        if (index_fits(index, count)) return true;
        char what[VZ_TEXT_SIZE + 64];
        describe(what, sizeof what);
        return refuse_index(layer, what, index, count, table);
    }
    bool refuse_index(const Layer *layer, const char *what, int64_t index, int64_t count, const char *table);

    // The size of the next chunk with a counted body: computed by the
    // counting run and remembered, so the writing run takes it back instead
    // of walking the body a second time for it.
    template <class Compute>
    uint64_t chunk_size(Compute compute) {
        if (out_->writing()) return nextSize_ < sizeCount_ ? sizes_[nextSize_++] : compute();
        const uint64_t size = compute();
        if (!sizesLost_ && !remember(size)) {
            sizesLost_ = true;
            record_failure(db_, DB_ERR_MEMORY, "no room to keep the sizes of %d chunks", sizeCount_ + 1);
        }
        return size;
    }
    bool remember(uint64_t size) {
        if (!room_for_one(sizes_, sizeCount_, sizeCapacity_, 64)) return false;
        sizes_[sizeCount_++] = size;
        return true;
    }

    void write_tags();
    void write_layer(Layer *layer);
    void write_vmap(const Vmap &map);
    void write_polygons(const Layer *layer, uint32_t type);
    void write_polygon_tags(const PolygonTagMap &map);
    void write_vmad(const Vmad &map);
    void write_clips();
    void write_envelopes();
    void write_surfaces();

    ObjectDatabase *db_;
    SurfaceCopies surfaces_;
    WritePass *out_ = nullptr;
    uint64_t *sizes_ = nullptr;  // chunk sizes of the counting run, in order
    int32_t sizeCount_ = 0, sizeCapacity_ = 0, nextSize_ = 0;
    bool sizesLost_ = false;     // no room to remember them: the save fails with error 1

    // "POLS" body sizes summed by the check while it reads every corner, in
    // the order the writer meets the sets, so that the polygon records (112
    // bytes each) are read twice per save instead of three times. Kept for the
    // first sets only, without allocating; later sets are counted again.
    struct SetSize {
        const Polygon *polygons;
        int32_t count;
        uint64_t bytes;
    };
    static constexpr int kKeptSetSizes = 16;
    SetSize setSizes_[kKeptSetSizes];
    int setSizeCount_ = 0, nextSetSize_ = 0;

    // Checks the second half of a large set while this thread checks the first.
    Worker worker_;

public:
    ~Lwo2Writer() { mem_free(sizes_); }
    Lwo2Writer(const Lwo2Writer &) = delete;
    Lwo2Writer &operator=(const Lwo2Writer &) = delete;
};

// -- Limits of the format, checked before anything is written

bool Lwo2Writer::refuse_index(const Layer *layer, const char *what, int64_t index, int64_t count, const char *table) {
    if (index >= 0 && index < count)
        return refuse_write(db_, "layer %d: %s names %s %lld; at most %lld fit a file index", layer->index, what, table,
                            static_cast<long long>(index), static_cast<long long>(kMaxIndex));
    return refuse_write(db_, "layer %d: %s names %s %lld; the layer has %lld", layer->index, what, table,
                        static_cast<long long>(index), static_cast<long long>(count));
}

bool Lwo2Writer::check_layer(const Layer *layer) {
    char typeText[5];
    if (layer->number < 0 || layer->number > kMaxWord)
        return refuse_write(db_, "layer %d has number %d; at most %lld fits", layer->index, layer->number,
                            static_cast<long long>(kMaxWord));
    if (layer->parent > kMaxWord)
        return refuse_write(db_, "layer %d has parent %d; at most %lld fits", layer->index, layer->parent,
                            static_cast<long long>(kMaxWord));
    if (layer->flags > kMaxWord)
        return refuse_write(db_, "layer %d has flags 0x%X; at most 16 bits fit", layer->index, layer->flags);

    for (int32_t m = 0; m < layer->vmapCount; ++m) {
        const Vmap &map = layer->vmaps[m];
        if (map.dimension > kMaxWord)
            return refuse_write(db_, "layer %d: vertex map %s has dimension %d; at most %lld fits", layer->index,
                                map.name, map.dimension, static_cast<long long>(kMaxWord));
        if (all_below(map.entryPoints, map.entryCount, index_limit(layer->pointCount, kMaxIndex))) continue;
        auto what = [&](char *text, size_t size) { std::snprintf(text, size, "vertex map %s", map.name); };
        for (int32_t e = 0; e < map.entryCount; ++e)
            if (!check_index(layer, what, map.entryPoints[e], layer->pointCount, "point")) return false;
    }

    for (uint32_t type : kPolygonTypes) {
        const PolygonSetView set = polygon_set_view(layer, type);
        id_to_text(type, typeText);
        uint64_t bytes = 4;
        const int32_t misfit = set_misfit(set, layer->pointCount, &bytes);
        if (misfit >= 0) return refuse_polygon(layer, typeText, set.polygons[misfit], misfit);
        if (set.polygonCount > 0 && setSizeCount_ < kKeptSetSizes)
            setSizes_[setSizeCount_++] = SetSize{set.polygons, set.polygonCount, bytes};
        for (int32_t m = 0; m < set.tagMapCount; ++m) {
            const PolygonTagMap &map = set.tagMaps[m];
            if (all_below(map.entryPolygons, map.entryCount, index_limit(set.polygonCount, kMaxIndex)) &&
                all_below(map.entryTags, map.entryCount, index_limit(db_->tagCount, kMaxWord)))
                continue;
            auto what = [&](char *text, size_t size) { std::snprintf(text, size, "%s tag map %d", typeText, m); };
            for (int32_t e = 0; e < map.entryCount; ++e) {
                if (!check_index(layer, what, map.entryPolygons[e], set.polygonCount, "polygon")) return false;
                int32_t tag = map.entryTags[e];
                if (!in_range(tag, db_->tagCount) || tag > kMaxWord) {
                    char text[64];
                    what(text, sizeof text);
                    return refuse_write(db_, "layer %d: %s names tag %d; the object has %d and at most %lld fit",
                                        layer->index, text, tag, db_->tagCount, static_cast<long long>(kMaxWord) + 1);
                }
            }
        }
    }

    for (int32_t m = 0; m < layer->vmadCount; ++m) {
        const Vmad &map = layer->vmads[m];
        if (map.dimension > kMaxWord)
            return refuse_write(db_, "layer %d: discontinuous map %s has dimension %d; at most %lld fits",
                                layer->index, map.name, map.dimension, static_cast<long long>(kMaxWord));
        const int32_t polygons = polygon_set_view(layer, vmad_set(map)).polygonCount;
        auto what = [&](char *text, size_t size) { std::snprintf(text, size, "discontinuous map %s", map.name); };
        for (int32_t p = 0; p < map.tableCapacity; ++p) {
            int32_t e = vmad_entry(map, p);
            if (e < 0) continue;
            if (!check_index(layer, what, p, layer->pointCount, "point")) return false;
            for (const VmadValue *node = map.entries[e].first; node; node = node->next)
                if (!check_index(layer, what, node->polygon, polygons, "polygon")) return false;
        }
    }
    return true;
}

bool Lwo2Writer::refuse_polygon(const Layer *layer, const char *typeText, const Polygon &polygon, int32_t i) {
    if (polygon.vertexCount < 0 || polygon.vertexCount > kMaxVertices)
        return refuse_write(db_, "layer %d: %s polygon %d has %d vertices; at most %d fit", layer->index, typeText, i,
                            polygon.vertexCount, kMaxVertices);
    // The reader keeps exactly the 6 bits a file holds, so wider flags could
    // only be lost here.
    if (polygon.flags > kMaxFlags)
        return refuse_write(db_, "layer %d: %s polygon %d has flags 0x%X; at most 6 bits fit", layer->index, typeText,
                            i, polygon.flags);
    auto what = [&](char *text, size_t size) { std::snprintf(text, size, "%s polygon %d", typeText, i); };
    for (int32_t k = 0; k < polygon.vertexCount; ++k)
        if (!check_index(layer, what, polygon.points[k], layer->pointCount, "point")) return false;
    // first_misfit tests exactly the above, so this is not reached.
    return refuse_write(db_, "layer %d: %s polygon %d does not fit", layer->index, typeText, i);
}

int32_t Lwo2Writer::set_misfit(const PolygonSetView &set, int32_t pointCount, uint64_t *bytes) {
    // Below this a second thread would cost more than it saves.
    constexpr int32_t kSplitPolygons = 1 << 16;
    const int32_t count = set.polygonCount;
    if (count < kSplitPolygons || !worker_.start(thread_count()))
        return first_misfit(set.polygons, 0, count, pointCount, bytes);
    struct Half {
        const Polygon *polygons;
        int32_t begin, end, pointCount;
        uint64_t bytes;
        int32_t misfit;
        void operator()() { misfit = first_misfit(polygons, begin, end, pointCount, &bytes); }
    } second{set.polygons, count / 2, count, pointCount, 0, -1};
    worker_.run(&second);
    uint64_t first = 0;
    const int32_t misfit = first_misfit(set.polygons, 0, count / 2, pointCount, &first);
    worker_.wait();
    if (misfit >= 0 || second.misfit >= 0) return misfit >= 0 ? misfit : second.misfit;
    *bytes += first + second.bytes;
    return -1;
}

bool Lwo2Writer::check() {
    for (const Layer *layer = db_->firstLayer; layer; layer = layer->next)
        if (!check_layer(layer)) return false;
    return true;
}

// -- Chunks

void Lwo2Writer::write_tags() {
    const uint64_t size = chunk_size([&] {
        uint64_t bytes = 0;
        for (int32_t t = 0; t < db_->tagCount; ++t) bytes += s0_size(db_->tags[t].text);
        return bytes;
    });
    if (!out_->chunk(kTags, size)) return;
    for (int32_t t = 0; t < db_->tagCount && out_->ok(); ++t) out_->s0(db_->tags[t].text);
}

void Lwo2Writer::write_vmap(const Vmap &map) {
    const uint32_t dimension = map.dimension > 0 ? static_cast<uint32_t>(map.dimension) : 0;
    const uint64_t size = chunk_size([&] {
        uint64_t bytes = 6 + s0_size(map.name);
        for (int32_t e = 0; e < map.entryCount; ++e)
            bytes += vx_size(static_cast<uint32_t>(map.entryPoints[e])) + 4ull * dimension;
        return bytes;
    });
    if (!out_->chunk(kVmap, size)) return;
    out_->u4(map.type);
    out_->u2(static_cast<uint16_t>(dimension));
    out_->s0(map.name);
    out_->put_runs(
        map.entryCount, [&](int64_t) { return 4 + 4 * dimension; },
        [&](int64_t e, uint8_t *p) {
            const uint32_t n = vx_store(p, static_cast<uint32_t>(map.entryPoints[e]));
            const float *values = map.values + static_cast<size_t>(e) * dimension;
            for (uint32_t d = 0; d < dimension; ++d) be_store_f4(p + n + 4 * d, values[d]);
            return n + 4 * dimension;
        });
}

void Lwo2Writer::write_polygons(const Layer *layer, uint32_t type) {
    const uint64_t size = chunk_size([&] {
        if (nextSetSize_ < setSizeCount_) {
            const SetSize &kept = setSizes_[nextSetSize_];
            if (kept.polygons == layer->polygons && kept.count == layer->polygonCount) {
                ++nextSetSize_;
                return kept.bytes;
            }
        }
        uint64_t bytes = 4;
        for (int32_t i = 0; i < layer->polygonCount; ++i) bytes += polygon_record_bytes(layer->polygons[i]);
        return bytes;
    });
    if (!out_->chunk(kPols, size)) return;
    out_->u4(type);
    // The check let through at most kMaxVertices corners. The fields are
    // read into locals first: a byte store may alias anything, and the
    // compiler would read them again after each.
    const Polygon *polygons = layer->polygons;
    out_->put_runs(
        layer->polygonCount, [polygons](int64_t i) { return 2 + 4 * static_cast<uint32_t>(polygons[i].vertexCount); },
        [polygons](int64_t i, uint8_t *p) {
            const Polygon &polygon = polygons[i];
            const int32_t count = polygon.vertexCount;
            const int32_t *corners = polygon.points;
            be_store_u2(p, static_cast<uint16_t>((polygon.flags << 10) | count));
            uint32_t n = 2;
            for (int32_t k = 0; k < count; ++k) n += vx_store(p + n, static_cast<uint32_t>(corners[k]));
            return n;
        });
}

void Lwo2Writer::write_polygon_tags(const PolygonTagMap &map) {
    const uint64_t size = chunk_size([&] {
        uint64_t bytes = 4;
        for (int32_t e = 0; e < map.entryCount; ++e) bytes += vx_size(static_cast<uint32_t>(map.entryPolygons[e])) + 2;
        return bytes;
    });
    if (!out_->chunk(kPtag, size)) return;
    out_->u4(map.type);
    out_->put_runs(
        map.entryCount, [](int64_t) { return 6u; },
        [&](int64_t e, uint8_t *p) {
            const uint32_t n = vx_store(p, static_cast<uint32_t>(map.entryPolygons[e]));
            be_store_u2(p + n, static_cast<uint16_t>(map.entryTags[e]));
            return n + 2;
        });
}

void Lwo2Writer::write_vmad(const Vmad &map) {
    // Points in ascending order, each with its polygons in chain order.
    const uint32_t dimension = map.dimension > 0 ? static_cast<uint32_t>(map.dimension) : 0;
    const uint64_t size = chunk_size([&] {
        uint64_t bytes = 6 + s0_size(map.name);
        for (int32_t p = 0; p < map.tableCapacity; ++p) {
            int32_t e = vmad_entry(map, p);
            if (e < 0) continue;
            for (const VmadValue *node = map.entries[e].first; node; node = node->next)
                bytes += vx_size(static_cast<uint32_t>(p)) + vx_size(static_cast<uint32_t>(node->polygon)) +
                         4ull * dimension;
        }
        return bytes;
    });
    if (!out_->chunk(kVmad, size)) return;
    out_->u4(map.type);
    out_->u2(static_cast<uint16_t>(dimension));
    out_->s0(map.name);
    for (int32_t p = 0; p < map.tableCapacity && out_->ok(); ++p) {
        int32_t e = vmad_entry(map, p);
        if (e < 0) continue;
        for (const VmadValue *node = map.entries[e].first; node; node = node->next) {
            out_->vx(static_cast<uint32_t>(p));
            out_->vx(static_cast<uint32_t>(node->polygon));
            for (uint32_t d = 0; d < dimension; ++d) out_->f4(node->values[d]);
        }
    }
}

void Lwo2Writer::write_layer(Layer *layer) {
    db_->currentLayer = layer;

    const bool parent = layer->parent >= 0;
    if (out_->chunk(kLayr, 16ull + s0_size(layer->name) + (parent ? 2 : 0))) {
        out_->u2(static_cast<uint16_t>(layer->number));
        out_->u2(static_cast<uint16_t>(layer->flags));
        for (double c : layer->pivot) out_->f4(c);
        out_->s0(layer->name);
        if (parent) out_->u2(static_cast<uint16_t>(layer->parent));
    }

    // The writing run takes the bounding box from the points as it writes
    // them, as ComputeLayerBounds would, so they are read once.
    const Point *first = layer->pointCount > 0 ? &layer->points[0] : nullptr;
    const double start[3] = {first ? first->x : 0.0, first ? first->y : 0.0, first ? first->z : 0.0};
    BoundsBuilder bounds(start);
    if (out_->chunk(kPnts, 12ull * static_cast<uint64_t>(layer->pointCount))) {
        out_->put_runs(
            layer->pointCount, [](int64_t) { return 12u; },
            [&](int64_t i, uint8_t *p) {
                const Point &point = layer->points[i];
                const double c[3] = {point.x, point.y, point.z};
                be_store_f4(p, static_cast<float>(c[0]));
                be_store_f4(p + 4, static_cast<float>(c[1]));
                be_store_f4(p + 8, static_cast<float>(c[2]));
                bounds.add(c);
                return 12u;
            });
    }

    double box[6] = {};
    if (out_->writing()) {
        // Every point went through the builder unless the pass failed.
        if (layer->pointCount > 0 && out_->ok())
            bounds.store(layer);
        else
            ComputeLayerBounds(db_);
        GetLayerBounds(db_, box);
    }
    if (out_->chunk(kBbox, 24))
        for (double c : box) out_->f4(c);

    for (int32_t m = 0; m < layer->vmapCount && out_->ok(); ++m) write_vmap(layer->vmaps[m]);

    for (uint32_t type : kPolygonTypes) {
        SelectPolygonType(db_, type);
        // A reader files tag maps and VMADs under the type of the "POLS" before
        // them, so a set that has maps but no polygons still gets an empty one.
        bool maps = layer->tagMapCount > 0;
        for (int32_t m = 0; m < layer->vmadCount && !maps; ++m) maps = vmad_set(layer->vmads[m]) == type;
        if (layer->polygonCount > 0 || maps) write_polygons(layer, type);
        for (int32_t m = 0; m < layer->tagMapCount && out_->ok(); ++m) write_polygon_tags(layer->tagMaps[m]);
        for (int32_t m = 0; m < layer->vmadCount && out_->ok(); ++m)
            if (vmad_set(layer->vmads[m]) == type) write_vmad(layer->vmads[m]);
        if (!out_->ok()) break;
    }
    SelectPolygonType(db_, VZ_ID_FACE);
}

void Lwo2Writer::write_clips() {
    for (int32_t i = 0; i < db_->clipCount && out_->ok(); ++i) {
        const Clip &clip = db_->clips[i];
        const uint32_t length = raw_length(clip.dataLength, clip.data);
        if (!out_->chunk(kClip, 4ull + length)) continue;
        out_->u4(clip.id);
        out_->bytes(clip.data, length);
    }
}

void Lwo2Writer::write_envelopes() {
    for (int32_t i = 0; i < db_->envelopeCount && out_->ok(); ++i) {
        const Envelope &envelope = db_->envelopes[i];
        const uint32_t length = raw_length(envelope.dataLength, envelope.data);
        if (!out_->chunk(kEnvl, 2ull + length)) continue;
        out_->u2(envelope.index);
        out_->bytes(envelope.data, length);
    }
}

void Lwo2Writer::write_surfaces() {
    for (int32_t i = 0; i < surfaces_.count() && out_->ok(); ++i) {
        const SurfaceEntry &surface = *surfaces_.get(i);
        const uint32_t length = raw_length(surface.dataLength, surface.data);
        // The source name is not kept, so it is always empty.
        if (!out_->chunk(kSurf, static_cast<uint64_t>(s0_size(surface.name)) + s0_size("") + length)) continue;
        out_->s0(surface.name);
        out_->s0("");
        out_->bytes(surface.data, length);
    }
}

bool Lwo2Writer::pass(WritePass *out, uint32_t formSize) {
    out_ = out;
    nextSize_ = 0;
    nextSetSize_ = 0;
    out->u4(kForm);
    out->u4(formSize);
    out->u4(kLwo2);
    write_tags();
    for (Layer *layer = db_->firstLayer; layer && out->ok(); layer = layer->next) write_layer(layer);
    write_clips();
    write_envelopes();
    write_surfaces();
    return out->ok() && !sizesLost_;
}

bool run_pass(void *writer, WritePass *out, uint32_t formSize) {
    return static_cast<Lwo2Writer *>(writer)->pass(out, formSize);
}

}  // namespace

DbError lwo2_write(ObjectDatabase *db, const char *path) {
    record_failure(db, DB_OK);
    Lwo2Writer writer(db);
    if (!writer.check() || !writer.prepare()) return db->lastError;
    return write_object_file(db, path, run_pass, &writer);
}

}  // namespace vz
