// LoadVertexColorFile: colour vertex maps, the ".vcl" file beside the object,
// or surface colours, into the current layer's colour pool and per-corner
// colour lists.
#include "colors/vertex_colors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "colors/vcl_read.h"
#include "core/growable.h"
#include "formats/path_service.h"
#include "material/material.h"
#include "objdb/db_internal.h"
#include "shading/call_scope.h"
#include "objdb/failure.h"

namespace vz {
namespace {

constexpr uint32_t kIdRGBA = VZ_ID4('R', 'G', 'B', 'A');
constexpr uint32_t kIdRGB = VZ_ID4('R', 'G', 'B', ' ');
constexpr float kByteToUnit = 0.003921569f;  // 1/255 in single precision
// The colour of a surface whose material cannot be built: the material default.
constexpr float kDefaultSurfaceColor[4] = {0.78f, 0.78f, 0.78f, 1.0f};

bool has_corners(const Polygon &p) { return p.vertexCount > 0 && p.points; }

// -- The entries of a ".vcl" file by corner

// Stable sort of n positions by a key of up to 32 bits, 16 bits a pass
// (the high pass only when highest needs it); linear in n.
template <class Key>
void radix_sort(int32_t *positions, int32_t *scratch, size_t n, uint32_t *counts, uint32_t highest, Key key) {
    constexpr size_t kBuckets = size_t{1} << 16;
    for (int shift = 0; shift < 32; shift += 16) {
        if (shift > 0 && (highest >> shift) == 0) break;
        std::fill_n(counts, kBuckets + 1, 0u);
        for (size_t j = 0; j < n; ++j) ++counts[((key(positions[j]) >> shift) & 0xFFFFu) + 1];
        for (size_t b = 0; b < kBuckets; ++b) counts[b + 1] += counts[b];
        for (size_t j = 0; j < n; ++j) scratch[counts[(key(positions[j]) >> shift) & 0xFFFFu]++] = positions[j];
        std::copy_n(scratch, n, positions);
    }
}

uint32_t packed_colour(const VclEntry &e) {
    return static_cast<uint32_t>(e.r) << 24 | static_cast<uint32_t>(e.g) << 16 | static_cast<uint32_t>(e.b) << 8 | e.a;
}

// Each corner finds its entry, and each entry the first entry of its point
// with the same colour, in constant time: the entries are sorted once by
// polygon, and once by point and colour, with counting sorts. Time and
// memory are linear in the entries and points the file lists, however often
// it repeats a point, a polygon or a colour.
class VclIndex {
public:
    explicit VclIndex(const VclTables &tables) : tables_(tables) {}

    bool build() {
        const size_t entries = static_cast<size_t>(tables_.entryCount);
        const size_t points = static_cast<size_t>(tables_.pointCount);
        if (!pointOf_.allocate_zeroed(entries) || !byPolygon_.allocate_zeroed(entries) ||
            !same_.allocate_zeroed(entries) || !scratch_.allocate_zeroed(entries) ||
            !counts_.allocate_zeroed((size_t{1} << 16) + 1) || !stamp_.allocate_zeroed(points) ||
            !slot_.allocate_zeroed(points))
            return false;
        uint32_t highestPolygon = 0;
        for (int32_t k = 0; k < tables_.pointCount; ++k) {
            const VclPoint &range = tables_.points[k];
            for (int32_t e = range.first; e < range.first + range.count; ++e) {
                pointOf_[static_cast<size_t>(e)] = k;
                highestPolygon = std::max(highestPolygon, static_cast<uint32_t>(tables_.entries[e].polygon));
            }
        }
        std::fill_n(stamp_.get(), points, -1);
        // Equal colours of one point: sorted by colour, then (stably) by point.
        int32_t *order = byPolygon_.get();
        for (size_t e = 0; e < entries; ++e) order[e] = static_cast<int32_t>(e);
        radix_sort(order, scratch_.get(), entries, counts_.get(), UINT32_MAX,
                   [this](int32_t e) { return packed_colour(tables_.entries[e]); });
        radix_sort(order, scratch_.get(), entries, counts_.get(), static_cast<uint32_t>(tables_.pointCount),
                   [this](int32_t e) { return static_cast<uint32_t>(pointOf_[static_cast<size_t>(e)]); });
        for (size_t j = 0; j < entries; ++j) {
            const int32_t e = order[j];
            const bool sameAsBefore = j > 0 && pointOf_[static_cast<size_t>(order[j - 1])] == pointOf_[static_cast<size_t>(e)] &&
                                      packed_colour(tables_.entries[order[j - 1]]) == packed_colour(tables_.entries[e]);
            same_[static_cast<size_t>(e)] = sameAsBefore ? same_[static_cast<size_t>(order[j - 1])] : e;
        }
        // The entries of each polygon, in file order.
        for (size_t e = 0; e < entries; ++e) order[e] = static_cast<int32_t>(e);
        radix_sort(order, scratch_.get(), entries, counts_.get(), highestPolygon,
                   [this](int32_t e) { return static_cast<uint32_t>(tables_.entries[e].polygon); });
        return true;
    }

    // Makes the entries of polygon i (and no other) findable by point;
    // polygons come in increasing order.
    void begin_polygon(int32_t i) {
        const int32_t *order = byPolygon_.get();
        const size_t entries = static_cast<size_t>(tables_.entryCount);
        while (next_ < entries && tables_.entries[order[next_]].polygon < i) ++next_;
        size_t end = next_;
        while (end < entries && tables_.entries[order[end]].polygon == i) ++end;
        // Backwards, so that the first entry of a point listed twice wins.
        for (size_t j = end; j-- > next_;) {
            const auto point = static_cast<size_t>(pointOf_[static_cast<size_t>(order[j])]);
            stamp_[point] = i;
            slot_[point] = order[j];
        }
        polygon_ = i;
        next_ = end;
    }

    // The entry of the point in the polygon begun, -1 when it lists none.
    int32_t entry(int32_t point) const {
        if (!in_range(point, tables_.pointCount) || stamp_[static_cast<size_t>(point)] != polygon_) return -1;
        return slot_[static_cast<size_t>(point)];
    }

    // The first entry of the same point with the same colour.
    int32_t same_colour(int32_t e) const { return same_[static_cast<size_t>(e)]; }

private:
    const VclTables &tables_;
    ScopedBlock<int32_t> pointOf_, byPolygon_, same_, scratch_, stamp_, slot_;
    ScopedBlock<uint32_t> counts_;
    size_t next_ = 0;
    int32_t polygon_ = -1;
};

// What a surface gives its polygons, looked up once per surface.
struct SurfaceColors {
    const Material *material;
    Vmap *map;  // the map the material names, with the per-polygon map of that name
    Vmad *mad;
    uint32_t type;
    bool named;
};

class ColorPass {
public:
    ColorPass(ObjectDatabase *db, ErrorScope &scope, uint32_t flags)
        : db_(db), layer_(db->currentLayer), scope_(scope), flags_(flags), links_(db) {}

    // Corner buffers for the largest polygon, and point links when colours
    // are shared through FindOrAddColor, so that each search visits the
    // point's own corners only.
    bool start(bool searched = true) {
        longest_ = 1;
        for (int32_t i = 0; i < layer_->polygonCount; ++i)
            if (has_corners(layer_->polygons[i])) longest_ = std::max(longest_, layer_->polygons[i].vertexCount);
        if (!rgba_.allocate_zeroed(static_cast<size_t>(longest_) * 4) ||
            !indices_.allocate_zeroed(static_cast<size_t>(longest_)))
            return scope_.memory(), false;
        if (searched && (flags_ & kColorsShare) && !has_point_links(layer_) && links_.build_if_free() != DB_OK)
            return false;
        return true;
    }

    // Gives polygon i the colours in rgba_ (four floats per corner).
    bool set_polygon(int32_t i) {
        const Polygon &p = layer_->polygons[i];
        for (int32_t k = 0; k < p.vertexCount; ++k) {
            const float *c = &rgba_[static_cast<size_t>(k) * 4];
            const int32_t index = (flags_ & kColorsShare) ? FindOrAddColor(db_, p.points[k], c[0], c[1], c[2], c[3])
                                                          : AddColor(db_, c[0], c[1], c[2], c[3]);
            if (index < 0) return scope_.memory(), false;
            indices_[static_cast<size_t>(k)] = index;
        }
        if (SetPolygonColorIndices(db_, i, p.vertexCount, indices_.get()) != DB_OK) return scope_.memory(), false;
        return true;
    }

    float *rgba(int32_t corner) { return &rgba_[static_cast<size_t>(corner) * 4]; }

    // -- Colour vertex maps

    DbError from_maps() {
        if (!start() || !load_surfaces()) return DB_ERR_MEMORY;
        for (int32_t i = 0; i < layer_->polygonCount; ++i) {
            if (!has_corners(layer_->polygons[i]) || !polygon_map_colors(i)) continue;
            if (!set_polygon(i)) return DB_ERR_MEMORY;
        }
        return DB_OK;
    }

    // -- The ".vcl" file

    // 7 with the reason in message when a corner has no colour in the file;
    // the colours given so far are released then. Shared colours are the
    // records FindOrAddColor would find, without searching the point's other
    // corners: a corner takes the record of the first corner of an earlier
    // polygon at its point with its colour, else a new record.
    DbError from_file(const VclTables &tables, char *message, size_t messageSize) {
        const bool share = (flags_ & kColorsShare) != 0;
        VclIndex index(tables);
        ScopedBlock<int32_t> recordOf;  // per entry of the first colour: its record, -1 before
        if (!start(false) || !index.build() || !entries_.allocate_zeroed(static_cast<size_t>(longest_)) ||
            (share && !recordOf.allocate_zeroed(static_cast<size_t>(tables.entryCount))))
            return scope_.memory(), DB_ERR_MEMORY;
        if (share) std::fill_n(recordOf.get(), tables.entryCount, -1);
        for (int32_t i = 0; i < layer_->polygonCount; ++i) {
            const Polygon &p = layer_->polygons[i];
            if (!has_corners(p)) continue;
            index.begin_polygon(i);
            for (int32_t k = 0; k < p.vertexCount; ++k) {
                const int32_t e = index.entry(p.points[k]);
                const VclEntry *entry = e >= 0 ? &tables.entries[e] : nullptr;
                entries_[static_cast<size_t>(k)] = e;
                if (!entry) {
                    FreeColors(db_);
                    const int32_t q = p.points[k];
                    if (in_range(q, tables.pointCount))
                        std::snprintf(message, messageSize, "LINE[%ld] point %d lists no colour for polygon %d ",
                                      tables.points[q].line, q, i);
                    else
                        std::snprintf(message, messageSize, "polygon %d uses point %d, which the file does not have ",
                                      i, q);
                    return DB_ERR_BAD_FORMAT;
                }
                float *c = rgba(k);
                c[0] = entry->r * kByteToUnit;
                c[1] = entry->g * kByteToUnit;
                c[2] = entry->b * kByteToUnit;
                c[3] = entry->a * kByteToUnit;
            }
            if (!share) {
                if (!set_polygon(i)) return DB_ERR_MEMORY;
                continue;
            }
            for (int32_t k = 0; k < p.vertexCount; ++k) {
                const int32_t first = recordOf[static_cast<size_t>(index.same_colour(entries_[static_cast<size_t>(k)]))];
                const float *c = rgba(k);
                const int32_t record = first >= 0 ? first : AddColor(db_, c[0], c[1], c[2], c[3]);
                if (record < 0) return scope_.memory(), DB_ERR_MEMORY;
                indices_[static_cast<size_t>(k)] = record;
            }
            if (SetPolygonColorIndices(db_, i, p.vertexCount, indices_.get()) != DB_OK)
                return scope_.memory(), DB_ERR_MEMORY;
            // Only now do this polygon's corners become visible to later ones.
            for (int32_t k = 0; k < p.vertexCount; ++k) {
                int32_t &first = recordOf[static_cast<size_t>(index.same_colour(entries_[static_cast<size_t>(k)]))];
                if (first < 0) first = indices_[static_cast<size_t>(k)];
            }
        }
        return DB_OK;
    }

    // -- Surface colours

    // Colour record base + s holds surface s's colour; every polygon of a
    // known surface uses its record. Polygons whose surface is not in the
    // list have no surface colour and keep no list.
    DbError from_surfaces() {
        const int32_t base = GetColorCount(db_);
        const int32_t surfaces = db_->surfaceCount;
        for (int32_t s = 0; s < surfaces; ++s) {
            const Material *m = GetMaterial(db_, s);
            if (!m && scope_.out_of_memory()) return DB_ERR_MEMORY;
            const float *c = m ? m->surfaceColor : kDefaultSurfaceColor;
            if (AddColor(db_, c[0], c[1], c[2], c[3]) < 0) return scope_.memory();
        }
        int32_t longest = 1;
        for (int32_t i = 0; i < layer_->polygonCount; ++i)
            if (has_corners(layer_->polygons[i])) longest = std::max(longest, layer_->polygons[i].vertexCount);
        if (!indices_.allocate_zeroed(static_cast<size_t>(longest))) return scope_.memory();
        for (int32_t i = 0; i < layer_->polygonCount; ++i) {
            const Polygon &p = layer_->polygons[i];
            if (!has_corners(p) || !in_range(p.surfaceNumber, surfaces)) continue;
            std::fill_n(indices_.get(), p.vertexCount, base + p.surfaceNumber);
            if (SetPolygonColorIndices(db_, i, p.vertexCount, indices_.get()) != DB_OK) return scope_.memory();
        }
        return DB_OK;
    }

private:
    bool load_surfaces() {
        surfaceCount_ = db_->surfaceCount;
        if (!surfaces_.allocate_zeroed(static_cast<size_t>(std::max(surfaceCount_, 1)))) return scope_.memory(), false;
        for (int32_t s = 0; s < surfaceCount_; ++s) {
            SurfaceColors &entry = surfaces_[static_cast<size_t>(s)];
            entry.material = GetMaterial(db_, s);
            if (!entry.material) {
                if (scope_.out_of_memory()) return false;
                continue;
            }
            entry.type = entry.material->vertexColorType;
            entry.named = entry.material->vertexColorName[0] != '\0' && entry.type != 0;
            if (entry.named) {
                entry.map = FindVmap(db_, entry.type, entry.material->vertexColorName);
                entry.mad = FindVmad(db_, entry.type, entry.material->vertexColorName);
            }
        }
        return true;
    }

    // Fills rgba_ for polygon i from the maps; false when it gets no colours.
    bool polygon_map_colors(int32_t i) {
        const Polygon &p = layer_->polygons[i];
        const int32_t n = p.vertexCount;
        std::fill_n(rgba_.get(), static_cast<size_t>(n) * 4, 0.0f);
        const SurfaceColors *s = in_range(p.surfaceNumber, surfaceCount_) ? &surfaces_[static_cast<size_t>(p.surfaceNumber)] : nullptr;
        const Material *m = s ? s->material : nullptr;
        const bool blend = (flags_ & kColorsSurface) != 0;
        if (s && s->named) {
            for (int32_t k = 0; k < n; ++k) {
                float *c = rgba(k);
                // A value needs three components, and a fourth for its alpha.
                const float *value = nullptr;
                int32_t dimension = 0;
                if (s->mad && s->mad->dimension >= 3 && (value = GetVmadValue(db_, s->mad, p.points[k], i)))
                    dimension = s->mad->dimension;
                else if (s->map && s->map->dimension >= 3 && (value = GetVmapValue(db_, s->map, p.points[k])))
                    dimension = s->map->dimension;
                if (!value) {
                    std::copy_n(m->surfaceColor, 4, c);
                    continue;
                }
                const bool rgbaValue = s->type == kIdRGBA && dimension >= 4;
                const float a = rgbaValue ? value[3] : 1.0f;
                for (int j = 0; j < 3; ++j)
                    c[j] = blend && rgbaValue ? value[j] * a + (1.0f - a) * m->surfaceColor[j] : value[j];
                c[3] = a;
            }
            return true;
        }
        if (tagged_colors(i, kIdRGBA, 4) || tagged_colors(i, kIdRGB, 3)) return true;
        if (!blend || !m) return false;
        for (int32_t k = 0; k < n; ++k) std::copy_n(m->surfaceColor, 4, rgba(k));
        return true;
    }

    // The colours of the map that the polygon's tag of this type names; true
    // when the map gives every corner a value.
    bool tagged_colors(int32_t i, uint32_t type, int32_t components) {
        PolygonTagMap *tags = FindPolygonTagMap(db_, nullptr, i, type);
        const Tag *tag = tags ? GetPolygonTag(db_, tags, i) : nullptr;
        Vmap *map = tag ? FindVmap(db_, type, tag->text) : nullptr;
        if (!map || map->dimension < components) return false;
        const Polygon &p = layer_->polygons[i];
        for (int32_t k = 0; k < p.vertexCount; ++k) {
            const float *value = GetVmapValue(db_, map, p.points[k]);
            if (!value) return false;
            float *c = rgba(k);
            std::copy_n(value, 3, c);
            c[3] = components == 4 ? value[3] : 1.0f;
        }
        return true;
    }

    ObjectDatabase *db_;
    Layer *layer_;
    ErrorScope &scope_;
    uint32_t flags_;
    CallPointLinks links_;
    ScopedBlock<float> rgba_;
    ScopedBlock<int32_t> indices_;
    ScopedBlock<int32_t> entries_;  // per corner of the polygon: its ".vcl" entry
    int32_t longest_ = 1;
    ScopedBlock<SurfaceColors> surfaces_;
    int32_t surfaceCount_ = 0;
};

// 0 read and applied; 1 out of memory; 2 no file to read; 12 a file for
// another number of points; 5 or 7 refused. The reason and the path are in
// errorDetail for 5, 7 and 12.
DbError load_vcl_file(ObjectDatabase *db, ErrorScope &scope, uint32_t flags) {
    char path[PATH_FIELD_SIZE];
    // A name cut to fit would be another file's.
    if (!std::memchr(db->fileName, '\0', sizeof db->fileName) || !path_with_extension(db->fileName, ".vcl", path))
        return DB_ERR_FILE_OPEN;
    FILE *file = std::fopen(path, "rb");
    if (!file) return DB_ERR_FILE_OPEN;
    VclTables tables;
    char message[200];
    DbError r = vcl_read(file, GetPointCount(db), GetPolygonCount(db), tables, message, sizeof message);
    std::fclose(file);
    if (r == DB_OK) {
        ColorPass pass(db, scope, flags);
        r = pass.from_file(tables, message, sizeof message);
    }
    if (r == DB_ERR_MEMORY) return scope.memory();
    // The reason, then the path, cut to the field.
    if (r != DB_OK) record_failure(db, db->lastError, "%s%s", message, path);
    return r;
}

}  // namespace

DbError LoadVertexColorFile(ObjectDatabase *db, uint32_t flags) {
    if (!db || !db->currentLayer) return DB_ERR_PARAM;
    ErrorScope scope(db);
    FreeColors(db);
    const bool fromFile = CountVmaps(db, kIdRGBA) == 0 && CountVmaps(db, kIdRGB) == 0;
    DbError r;
    if (fromFile) {
        r = load_vcl_file(db, scope, flags);
    } else {
        ColorPass pass(db, scope, flags);
        r = pass.from_maps();
    }
    if (r == DB_ERR_MEMORY) return scope.finish(r);
    if (r != DB_OK && (flags & kColorsSurface)) {
        ColorPass pass(db, scope, flags);
        if (pass.from_surfaces() != DB_OK) return scope.finish(DB_ERR_MEMORY);
    }
    // Without a file there is nothing to load, and a file for another number
    // of points belongs to another layer of the object: neither is a failure.
    if (r == DB_ERR_FILE_OPEN || r == DB_ERR_POINT_COUNT) r = DB_OK;
    if (fromFile && r == DB_OK) record_failure(db, db->lastError, "%s", "");
    return scope.finish(r);
}

}  // namespace vz
