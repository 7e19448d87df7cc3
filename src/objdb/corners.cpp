// Per-layer pools of corner normals, texture coordinates and colours, and the
// per-polygon map-index lists.
#include <cmath>

#include "core/alloc.h"
#include "objdb/db_internal.h"
#include "core/growable.h"
#include "objdb/failure.h"
#include "objdb/lookups.h"

namespace vz {
namespace {

constexpr double kNormalTolerance = 1.4210854715202004e-14;  // 2^-46, squared distance
constexpr double kMapTolerance = 1.1920928955078125e-07;     // 2^-23 per component
constexpr float kColorTolerance = 1.1920928955078125e-07f;
constexpr float kByteToUnit = 0.003921569f;

// Entry 0 is the fallback; the name of channel bit b is at b + 1, as channel_name reads it.
constexpr const char *kChannelNames[] = {"NONE", "COLR", "DIFF", "LUMI", "SPEC",
                                         "REFL", "TRAN", "BUMP", "TRNL"};

// Each component is compared on its own and strictly, so a difference of exactly the tolerance is
// no match, and neither is a NaN.
bool map_matches(const Map &m, double u, double v, double w) {
    return std::fabs(m.u - u) < kMapTolerance && std::fabs(m.v - v) < kMapTolerance &&
           std::fabs(m.w - w) < kMapTolerance;
}

// Walks every corner of the set that uses point and whose per-corner list
// exists, in polygon and corner order; returns the first index the predicate
// accepts, or -1. With point links built, only the point's links are walked:
// they list the same corners in the same order, so the result is the same.
template <class Accept>
int32_t scan_corners(Layer *layer, int32_t point, int32_t *Polygon::*list, Accept accept) {
    // Links know only the points there were when they were built.
    if (const PointLinks *links = has_point_links(layer) ? point_links(layer, point) : nullptr) {
        // A link is only a hint here: the polygon and corner must still be in range and the corner
        // must still use the point, so links that no longer fit the polygons are passed over and
        // not followed.
        for (int32_t i = 0; i < links->count; ++i) {
            const int32_t polygon = links->polygons[i], corner = links->corners[i];
            if (!in_range(polygon, layer->polygonCount)) continue;
            const Polygon &p = layer->polygons[polygon];
            const int32_t *indices = p.*list;
            if (!indices || !p.points || !in_range(corner, p.vertexCount) || p.points[corner] != point) continue;
            if (accept(indices[corner])) return indices[corner];
        }
        return -1;
    }
    for (int32_t i = 0; i < layer->polygonCount; ++i) {
        const Polygon &p = layer->polygons[i];
        const int32_t *indices = p.*list;
        if (!indices || !p.points) continue;
        // The point is compared first, so the predicate sees only indices stored at this point's
        // corners.
        for (int32_t k = 0; k < p.vertexCount; ++k)
            if (p.points[k] == point && accept(indices[k])) return indices[k];
    }
    return -1;
}

// A point of more corners than this shares its normals, colours and texture
// coordinates through the layer's table of the values added there instead
// of searching its corners (the same records for ordinary meshes, whose
// points have few).
constexpr int32_t kSearchedLinks = 64;

// Needs point links to be built, since they supply the corner count. A point with 64 corners is
// still searched; from 65 on the table is used.
bool shared_through_table(Layer *layer, int32_t point) {
    const PointLinks *links = has_point_links(layer) ? point_links(layer, point) : nullptr;
    return links && links->count > kSearchedLinks;
}

// Cells of the tolerance per component: a value within the tolerance of
// another is in its cell or a neighbouring one.
template <size_t N>
bool value_cells(const double (&value)[N], double tolerance, int64_t (&cells)[N]) {
    // The cell is the value divided by the tolerance, rounded down: 0.25 with a tolerance of 2^-23
    // falls in cell 2097152.
    for (size_t c = 0; c < N; ++c) {
        const double cell = std::floor(value[c] / tolerance);
        // Not finite: no value is within the tolerance of it.
        if (!std::isfinite(cell)) return false;
        // Converting a double outside the int64_t range is undefined, so huge cells are clamped.
        // The limit of 4e18 also leaves room for find_shared to step one cell to either side
        // without overflow.
        cells[c] = cell > 4e18 ? INT64_C(4000000000000000000) : cell < -4e18 ? -INT64_C(4000000000000000000)
                                                                             : static_cast<int64_t>(cell);
    }
    return true;
}

// A component's cell, seeded and mixed on its own; a value's cell hash
// combines its components' by exclusive or, so that the cells around a value
// cost one mix each.
inline uint64_t component_hash(size_t c, int64_t cell) {
    // The component number goes into the seed, so equal cells in two components do not simply
    // cancel under exclusive or.
    return hash_mix(static_cast<uint64_t>(cell) ^ hash_mix(hash_seed() + c));
}

// Must combine the same parts in the same way as find_shared does, point hash first and hash_mix
// last, or stored values would not be found again.
template <size_t N>
uint64_t cell_hash(int32_t point, const int64_t (&cells)[N]) {
    uint64_t h = hash_key(static_cast<uint32_t>(point));
    for (size_t c = 0; c < N; ++c) h ^= component_hash(c, cells[c]);
    return hash_mix(h);
}

// Remembers the latest answer, so a run of corners with the same value skips the cell search. The
// struct is reset first because a value of three components fills only part of the four that fit.
template <size_t N>
void remember_last(LastShared &last, int32_t point, const double (&value)[N], int32_t index) {
    static_assert(N <= 4);
    last = LastShared{};
    last.point = point;
    last.index = index;
    std::memcpy(last.value, value, sizeof value);
}

// The lowest index the table holds at point within the tolerance of value
// (matches(index) decides), or -1: the first of the point's records, as a
// search of its corners in order finds it.
template <size_t N, class Matches>
int32_t find_shared(HashSlots<CornerSlot> &table, LastShared &last, int32_t point, const double (&value)[N],
                    double tolerance, Matches matches) {
    // Records are only added, so what a value got it gets again.
    if (last.point == point && std::memcmp(last.value, value, sizeof value) == 0 && matches(last.index))
        return last.index;
    // A value that is not finite has no cell and is reported as not found; the caller then adds it
    // as a new record.
    int64_t cells[N];
    if (!value_cells(value, tolerance, cells)) return -1;
    int32_t best = -1;
    const uint64_t base = hash_key(static_cast<uint32_t>(point));
    // Hashes of the cell below, the cell itself and the cell above, for each component. The loop
    // leaves steps at 3 to the power N: 27 combinations for normals and coordinates, 81 for
    // colours.
    uint64_t parts[N][3];
    uint32_t steps = 1;
    for (size_t c = 0; c < N; ++c, steps *= 3)
        for (int64_t d = 0; d < 3; ++d) parts[c][d] = component_hash(c, cells[c] + d - 1);
    for (uint32_t step = 0; step < steps; ++step) {
        uint64_t h = base;
        // Reads step as a number in base 3, one digit per component. For N = 3, step 5 has the
        // digits 2, 1, 0: the cell above in the first component, the same in the second, the one
        // below in the third. Step 13 is the value's own cell.
        for (uint32_t c = 0, rest = step; c < N; ++c, rest /= 3) h ^= parts[c][rest % 3];
        // Different cells and points can share a hash, so the point and the real distance are
        // tested again. The lowest index is kept instead of the first one met, since the order of
        // the slots says nothing about the order of the records.
        table.find(hash_mix(h), [&](const CornerSlot &slot) {
            if (slot.point == point && (best < 0 || slot.index < best) && matches(slot.index)) best = slot.index;
            return false;
        });
    }
    if (best >= 0) remember_last(last, point, value, best);
    return best;
}

// Files a new record under its own cell only; the lookup is what visits the neighbours. A negative
// index from a failed add is not stored.
template <size_t N>
void remember_shared(HashSlots<CornerSlot> &table, LastShared &last, int32_t point, const double (&value)[N],
                     double tolerance, int32_t index) {
    int64_t cells[N];
    if (index < 0 || !value_cells(value, tolerance, cells)) return;
    remember_last(last, point, value, index);
    // A table that cannot grow only stops sharing further values.
    if (CornerSlot *slot = table.add(cell_hash(point, cells))) {
        slot->point = point;
        slot->index = index;
    }
}

// Drops the stored indices of one pool together with its latest answer. Passing false avoids
// creating lookups merely to empty them.
void forget_shared(Layer *layer, HashSlots<CornerSlot> LayerLookups::*table, LastShared LayerLookups::*last) {
    if (LayerLookups *lookups = layer_lookups_of(layer, false)) {
        (lookups->*table).clear();
        lookups->*last = LastShared{};
    }
}

// Clears the pointers as well as the memory, so later scans see the polygons as having no such
// list.
void free_corner_lists(Layer *layer, int32_t *Polygon::*list) {
    for (int32_t i = 0; i < layer->polygonCount; ++i) {
        mem_free(layer->polygons[i].*list);
        layer->polygons[i].*list = nullptr;
    }
}

}  // namespace

// Names the lowest set bit of the low 16: 0x4 is bit 2 and gives LUMI. Bits from 8 up have no name
// and give NONE. The zero test must come first, or the bit search would find nothing to stop at.
const char *channel_name(uint32_t channel) {
    channel &= 0xFFFFu;
    if (channel == 0) return kChannelNames[0];
    int bit = 0;
    while (!(channel & (1u << bit))) ++bit;
    return bit + 1 < 9 ? kChannelNames[bit + 1] : kChannelNames[0];
}

// -- Normals

int32_t GetNormalCount(ObjectDatabase *db) { return db->currentLayer ? db->currentLayer->normalCount : 0; }

// Appends without looking for an equal normal, and returns the new index, or -1 when there is no
// current layer, no vector or no room.
int32_t AddNormal(ObjectDatabase *db, const double n[3]) {
    Layer *layer = db->currentLayer;
    if (!layer || !n) return -1;
    if (!room_for_one(layer->normals, layer->normalCount, layer->normalCapacity, kStepLarge)) return -1;
    layer->normals[layer->normalCount] = Normal{nullptr, n[0], n[1], n[2]};
    return layer->normalCount++;
}

// Returns the index of a normal near enough to n at this point, adding one if there is none. The
// corner is not written: the caller stores the index. The corner search sees only indices already
// stored there, whereas the table knows a value as soon as it was added.
int32_t FindOrAddNormal(ObjectDatabase *db, int32_t point, const double n[3]) {
    Layer *layer = db->currentLayer;
    if (!layer || !n) return -1;
    if (shared_through_table(layer, point)) {
        // Without lookups the code falls through to the corner search, which gives a correct
        // answer at a higher cost.
        if (LayerLookups *lookups = layer_lookups_of(layer, true)) {
            const double value[3] = {n[0], n[1], n[2]};
            // The match is on squared distance but the cells are per component. Two normals within
            // the limit differ by less than its root, 2^-23, in each component, so they lie in the
            // same or neighbouring cells.
            const double tolerance = std::sqrt(kNormalTolerance);
            int32_t index = find_shared(lookups->normals, lookups->lastNormal, point, value, tolerance, [&](int32_t i) {
                if (!in_range(i, layer->normalCount)) return false;
                const Normal &c = layer->normals[i];
                double dx = c.x - n[0], dy = c.y - n[1], dz = c.z - n[2];
                return dx * dx + dy * dy + dz * dz < kNormalTolerance;
            });
            if (index >= 0) return index;
            index = AddNormal(db, n);
            remember_shared(lookups->normals, lookups->lastNormal, point, value, tolerance, index);
            return index;
        }
    }
    int32_t found = scan_corners(layer, point, &Polygon::normals, [&](int32_t index) {
        if (!in_range(index, layer->normalCount)) return false;
        const Normal &c = layer->normals[index];
        double dx = c.x - n[0], dy = c.y - n[1], dz = c.z - n[2];
        return dx * dx + dy * dy + dz * dz < kNormalTolerance;
    });
    return found >= 0 ? found : AddNormal(db, n);
}

// The pointer leads into the pool's array, which FreeNormals releases; the index is the value that
// corners keep.
Normal *GetNormal(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->normalCount)) return nullptr;
    return &layer->normals[index];
}

DbError FreeNormals(ObjectDatabase *db) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    // Links and user data point into the pool's elements; drop them first.
    FreeNormalUserData(db);
    // Must happen before new normals are added, as old table entries would hand out indices that
    // then belong to other values.
    forget_shared(layer, &LayerLookups::normals, &LayerLookups::lastNormal);
    release_array(layer->normals, layer->normalCount, layer->normalCapacity);
    free_corner_lists(layer, &Polygon::normals);
    return DB_OK;
}

// -- Texture coordinates

int32_t GetMapCount(ObjectDatabase *db) { return db->currentLayer ? db->currentLayer->mapCount : 0; }

int32_t AddMap(ObjectDatabase *db, double u, double v, double w) {
    Layer *layer = db->currentLayer;
    if (!layer) return -1;
    if (!room_for_one(layer->maps, layer->mapCount, layer->mapCapacity, kStepLarge)) return -1;
    layer->maps[layer->mapCount] = Map{u, v, w};
    return layer->mapCount++;
}

// Coordinates are shared only between corners of the same point, so equal values at two points
// normally remain two records.
int32_t FindOrAddMap(ObjectDatabase *db, int32_t point, double u, double v, double w) {
    Layer *layer = db->currentLayer;
    if (!layer) return -1;
    // Compares with the pool's present contents. A record changed by SetMap after it was filed is
    // therefore not returned for its old value.
    auto matches = [&](int32_t index) { return in_range(index, layer->mapCount) && map_matches(layer->maps[index], u, v, w); };
    if (shared_through_table(layer, point)) {
        // Whatever list each polygon has selected: the coordinates added at
        // the point are the ones shared.
        if (LayerLookups *lookups = layer_lookups_of(layer, true)) {
            const double value[3] = {u, v, w};
            int32_t index = find_shared(lookups->maps, lookups->lastMap, point, value, kMapTolerance, matches);
            if (index >= 0) return index;
            index = AddMap(db, u, v, w);
            remember_shared(lookups->maps, lookups->lastMap, point, value, kMapTolerance, index);
            return index;
        }
    }
    // This search looks through the list each polygon has selected, so coordinates used only in
    // unselected lists are not found.
    int32_t found = scan_corners(layer, point, &Polygon::maps, matches);
    if (found >= 0) return found;
    return AddMap(db, u, v, w);
}

Map *GetMap(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->mapCount)) return nullptr;
    return &layer->maps[index];
}

// Changes the record in place, so every corner that shares the index takes the new coordinates.
DbError SetMap(ObjectDatabase *db, int32_t index, double u, double v, double w) {
    Map *map = GetMap(db, index);
    if (!map) return DB_ERR_PARAM;
    *map = Map{u, v, w};
    return DB_OK;
}

// Removes the pool and the polygons' lists for all channels and texture layers, not just the
// selected ones.
DbError FreeMaps(ObjectDatabase *db) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    forget_shared(layer, &LayerLookups::maps, &LayerLookups::lastMap);
    release_array(layer->maps, layer->mapCount, layer->mapCapacity);
    for (int32_t i = 0; i < layer->polygonCount; ++i) {
        Polygon &p = layer->polygons[i];
        free_map_lists(p);
        p.mapLists = nullptr;
        // maps pointed into one of the lists just freed, so it has to be cleared along with the
        // chain.
        p.maps = nullptr;
    }
    return DB_OK;
}

// -- Colours

int32_t GetColorCount(ObjectDatabase *db) { return db->currentLayer ? db->currentLayer->colorCount : 0; }

int32_t AddColor(ObjectDatabase *db, float r, float g, float b, float a) {
    Layer *layer = db->currentLayer;
    if (!layer) return -1;
    if (!room_for_one(layer->colors, layer->colorCount, layer->colorCapacity, kStepLarge)) return -1;
    layer->colors[layer->colorCount] = Color{r, g, b, a};
    return layer->colorCount++;
}

int32_t AddColorBytes(ObjectDatabase *db, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // Scales 0 to 255 onto about 0 to 1, alpha included: 128 becomes roughly 0.502.
    return AddColor(db, r * kByteToUnit, g * kByteToUnit, b * kByteToUnit, a * kByteToUnit);
}

// Works like the other two pools, with all four components compared, so colours that differ only
// in alpha stay separate.
int32_t FindOrAddColor(ObjectDatabase *db, int32_t point, float r, float g, float b, float a) {
    Layer *layer = db->currentLayer;
    if (!layer) return -1;
    auto matches = [&](int32_t index) {
        if (!in_range(index, layer->colorCount)) return false;
        const Color &c = layer->colors[index];
        return std::fabs(c.r - r) < kColorTolerance && std::fabs(c.g - g) < kColorTolerance &&
               std::fabs(c.b - b) < kColorTolerance && std::fabs(c.a - a) < kColorTolerance;
    };
    if (shared_through_table(layer, point)) {
        if (LayerLookups *lookups = layer_lookups_of(layer, true)) {
            // Widening a float to double is exact, so equal colours give identical bytes for the
            // comparison with the latest answer.
            const double value[4] = {r, g, b, a};
            const double tolerance = static_cast<double>(kColorTolerance);
            int32_t index = find_shared(lookups->colors, lookups->lastColor, point, value, tolerance, matches);
            if (index >= 0) return index;
            index = AddColor(db, r, g, b, a);
            remember_shared(lookups->colors, lookups->lastColor, point, value, tolerance, index);
            return index;
        }
    }
    int32_t found = scan_corners(layer, point, &Polygon::colors, matches);
    return found >= 0 ? found : AddColor(db, r, g, b, a);
}

Color *GetColor(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->colorCount)) return nullptr;
    return &layer->colors[index];
}

DbError FreeColors(ObjectDatabase *db) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    forget_shared(layer, &LayerLookups::colors, &LayerLookups::lastColor);
    release_array(layer->colors, layer->colorCount, layer->colorCapacity);
    free_corner_lists(layer, &Polygon::colors);
    return DB_OK;
}

// -- Map-index lists

bool grow_corner_lists(Polygon *p, int32_t count) {
    // Makes the polygon's existing lists long enough for count corners. vertexCount is still the
    // old value here and is left to the caller to raise, since the old length is computed from it.
    if (count <= p->vertexCount) return true;
    size_t old_bytes = static_cast<size_t>(p->vertexCount > 0 ? p->vertexCount : 0) * sizeof(int32_t);
    size_t bytes;
    if (!mul_size(static_cast<size_t>(count), sizeof(int32_t), &bytes)) return false;
    // An absent list stays absent. If a later list fails to grow, those already done are merely
    // longer than needed and remain valid for the old vertexCount.
    auto grow = [&](int32_t *&list) {
        if (!list) return true;
        auto *grown = static_cast<int32_t *>(mem_realloc(list, bytes));
        if (!grown) return false;
        // Corners added at the end get index 0. Growing from 3 to 5 corners keeps 12 bytes and
        // clears the next 8.
        std::memset(reinterpret_cast<char *>(grown) + old_bytes, 0, bytes - old_bytes);
        list = grown;
        return true;
    };
    if (!grow(p->normals) || !grow(p->colors)) return false;
    for (MapIndexList *node = p->mapLists; node; node = node->next) {
        // Has to be asked before growing: reallocation can move the list, and the selected pointer
        // must then follow it to the new address.
        bool selected = p->maps == node->indices;
        if (!grow(node->indices)) return false;
        if (selected) p->maps = node->indices;
    }
    return true;
}

// Only looks the list up; the polygon's selection stays as it is.
MapIndexList *FindPolygonMapList(ObjectDatabase *db, int32_t index, uint16_t channel, uint16_t textureLayer) {
    Polygon *p = GetPolygon(db, index);
    if (!p) return nullptr;
    for (MapIndexList *node = p->mapLists; node; node = node->next)
        if (node->channel == channel && node->textureLayer == textureLayer) return node;
    return nullptr;
}

// Makes the list for this channel and texture layer the one p->maps refers to, creating it when
// missing. Coordinate searches and SetPolygonMapIndices then work on that list.
MapIndexList *SelectPolygonMapList(ObjectDatabase *db, int32_t index, uint16_t channel, uint16_t textureLayer) {
    Polygon *p = GetPolygon(db, index);
    if (!p) return nullptr;
    // Follows the link to be filled: the polygon's head for an empty chain, otherwise the last
    // node's next. New lists thus go to the end and the chain keeps its order.
    MapIndexList **tail = &p->mapLists;
    for (MapIndexList *node = p->mapLists; node; node = node->next) {
        if (node->channel == channel && node->textureLayer == textureLayer) {
            p->maps = node->indices;
            return node;
        }
        tail = &node->next;
    }
    auto *node = static_cast<MapIndexList *>(mem_calloc(sizeof(MapIndexList)));
    size_t bytes;
    // At least one element is allocated, so a polygon without corners still gets a list whose
    // address can mark the selection.
    int32_t corners = p->vertexCount > 0 ? p->vertexCount : 1;
    int32_t *indices = nullptr;
    if (node && mul_size(static_cast<size_t>(corners), sizeof(int32_t), &bytes))
        indices = static_cast<int32_t *>(mem_calloc(bytes));
    if (!node || !indices) {
        // Either allocation may have succeeded alone, so both are released. The chain and the
        // selection have not been touched yet.
        mem_free(node);
        mem_free(indices);
        record_failure(db, DB_ERR_MEMORY);
        return nullptr;
    }
    node->channel = channel;
    node->textureLayer = textureLayer;
    // A new list holds zeros, so its corners refer to coordinate 0 until SetPolygonMapIndices
    // fills them.
    node->indices = indices;
    *tail = node;
    p->maps = indices;
    return node;
}

// Overwrites the selected list as a whole, so a list must have been selected before and count must
// equal the number of corners. A polygon of zero corners accepts a null array.
DbError SetPolygonMapIndices(ObjectDatabase *db, int32_t index, int32_t count, const int32_t *maps) {
    Polygon *p = GetPolygon(db, index);
    if (!p || !p->maps || count != p->vertexCount || (count > 0 && !maps)) return DB_ERR_PARAM;
    if (count > 0) std::memcpy(p->maps, maps, static_cast<size_t>(count) * sizeof(int32_t));
    return DB_OK;
}

}  // namespace vz
