// Points and polygons of the current layer's active set.
#include <cmath>

#include "core/alloc.h"
#include "core/name_index.h"
#include "objdb/db_internal.h"
#include "core/growable.h"
#include "objdb/slab.h"

namespace vz {
namespace {

// Fails without touching out when index names no point, so a caller must test the result before
// reading the position. compute_normal relies on this to accept corner lists that name points the
// layer doesn't hold.
bool point_position(const Layer *layer, int32_t index, double out[3]) {
    if (!in_range(index, layer->pointCount)) return false;
    const Point &p = layer->points[index];
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
    return true;
}

// Unit normal from the first, second and last corner; (0,0,0) when degenerate
// or when a corner names no point of the layer.
void compute_normal(const Layer *layer, Polygon *polygon) {
    // Cleared first, so that each early return below leaves the zero normal rather than an old
    // one.
    polygon->normal[0] = polygon->normal[1] = polygon->normal[2] = 0.0;
    // The list can be null while vertexCount is still 3 or more: FreePoints drops the corner lists
    // but keeps the counts.
    if (polygon->vertexCount < 3 || !polygon->points) return;
    double p0[3], p1[3], pn[3];
    if (!point_position(layer, polygon->points[0], p0) || !point_position(layer, polygon->points[1], p1) ||
        !point_position(layer, polygon->points[polygon->vertexCount - 1], pn))
        return;
    // The edges from the first corner to the second and to the last are crossed, so the corner
    // order decides which way the normal points. For the square (0,0,0), (1,0,0), (1,1,0),
    // (0,1,0), a is (1,0,0), b is (0,1,0) and n becomes (0,0,1).
    const double a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double b[3] = {pn[0] - p0[0], pn[1] - p0[1], pn[2] - p0[2]};
    const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Corners on one line give length 0. The test then skips the division, which would otherwise
    // produce NaN.
    if (length > 0.0)
        for (int i = 0; i < 3; ++i) polygon->normal[i] = n[i] / length;
}

// A copy of count indices (zeros without a source) in a heap block, for the
// per-corner normal and colour lists.
int32_t *copy_indices(int32_t count, const int32_t *source) {
    size_t bytes;
    // A count of 0 still asks for room for one index, because replace_corner_list takes null to
    // mean that memory ran out.
    if (count < 0 || !mul_size(static_cast<size_t>(count ? count : 1), sizeof(int32_t), &bytes)) return nullptr;
    auto *list = static_cast<int32_t *>(mem_alloc(bytes));
    if (list && count > 0) {
        if (source)
            std::memcpy(list, source, static_cast<size_t>(count) * sizeof(int32_t));
        else
            std::memset(list, 0, static_cast<size_t>(count) * sizeof(int32_t));
    }
    return list;
}

// The same for a points list, taken from the layer's slab.
int32_t *copy_points(Layer *layer, int32_t count, const int32_t *source) {
    // Unlike copy_indices there is no zero fill: source must be valid when count is above 0, which
    // AddPolygon and SetPolygonVertices check first. The list must go back through
    // corner_list_free, not mem_free.
    int32_t *list = corner_list_alloc(layer, count);
    if (list && count > 0) std::memcpy(list, source, static_cast<size_t>(count) * sizeof(int32_t));
    return list;
}

// Shared by the normal and colour setters; field selects which of the polygon's lists is replaced.
DbError replace_corner_list(ObjectDatabase *db, int32_t index, int32_t count, const int32_t *values,
                            int32_t *Polygon::*field) {
    Polygon *polygon = GetPolygon(db, index);
    // The list has to match the polygon corner for corner, so a polygon of 4 corners accepts
    // exactly 4 values.
    if (!polygon || count != polygon->vertexCount || (count > 0 && !values)) return DB_ERR_PARAM;
    // The copy is made before the old list is freed. A failed allocation thus leaves the polygon
    // as it was, and values may point into the list being replaced.
    int32_t *list = copy_indices(count, values);
    if (!list) return DB_ERR_MEMORY;
    mem_free(polygon->*field);
    polygon->*field = list;
    return DB_OK;
}

}  // namespace

// surfaceName is an index into the tag list, not text; the -1 set by init_polygon fails the range
// test and gives null. The returned text belongs to the tag.
const char *polygon_surface_name(const ObjectDatabase *db, const Polygon *polygon) {
    if (!polygon || !in_range(polygon->surfaceName, db->tagCount)) return nullptr;
    return db->tags[polygon->surfaceName].text;
}

int32_t GetPointCount(ObjectDatabase *db) { return db->currentLayer ? db->currentLayer->pointCount : 0; }

int32_t AddPoint(ObjectDatabase *db, const double xyz[3]) {
    Layer *layer = db->currentLayer;
    if (!layer || !xyz) return -1;
    if (!room_for_one(layer->points, layer->pointCount, layer->pointCapacity, kStepLarge)) return -1;
    Point &p = layer->points[layer->pointCount];
    p.userData = nullptr;
    p.edgeNo = -1;
    p.x = xyz[0];
    p.y = xyz[1];
    p.z = xyz[2];
    // The count rises only once the record is filled, and its old value is the new point's index.
    return layer->pointCount++;
}

Point *GetPoint(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->pointCount)) return nullptr;
    return &layer->points[index];
}

DbError FreePoints(ObjectDatabase *db) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    release_array(layer->points, layer->pointCount, layer->pointCapacity);
    // Corner lists are indices into the points just released, so they go too. The polygons
    // themselves stay, with a null list that SetPolygonVertices can fill again.
    for (int32_t i = 0; i < layer->polygonCount; ++i) {
        corner_list_free(layer->polygons[i].points);
        layer->polygons[i].points = nullptr;
    }
    return DB_OK;
}

int32_t GetPolygonCount(ObjectDatabase *db) { return db->currentLayer ? db->currentLayer->polygonCount : 0; }

int32_t GetPolygonVertexTotal(ObjectDatabase *db) {
    Layer *layer = db->currentLayer;
    if (!layer) return 0;
    // Summed in 64 bits and capped, as the total can pass the int32_t range: three polygons of
    // 1,000,000,000 corners report 2147483647.
    int64_t total = 0;
    for (int32_t i = 0; i < layer->polygonCount; ++i) total += layer->polygons[i].vertexCount;
    return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

void init_polygon(const Layer *layer, Polygon &polygon, int32_t index, int32_t count, int32_t *points) {
    // Clearing the whole record makes the normal, colour and map lists null, which release_polygon
    // later frees. The tag and edge numbers need -1 instead, since 0 is a valid index.
    std::memset(&polygon, 0, sizeof polygon);
    polygon.index = index;
    polygon.surfaceName = -1;
    polygon.edgeNo = -1;
    polygon.vertexCount = count;
    polygon.points = points;
    // Must come last, as it reads vertexCount and points from the record.
    compute_normal(layer, &polygon);
}

int32_t AddPolygon(ObjectDatabase *db, int32_t count, const int32_t *points, const char *surfaceName) {
    Layer *layer = db->currentLayer;
    if (!layer || count < 0 || (count > 0 && !points)) return -1;
    // Polygons added before any type was chosen would belong to no slot and be
    // lost on the next selection; they go to FACE, the default type.
    if (layer->activeType == 0) SelectPolygonType(db, VZ_ID_FACE);
    // Room is made before the corner list is taken, so a failure here leaves no list to give back.
    if (!room_for_one(layer->polygons, layer->polygonCount, layer->polygonCapacity, kStepLarge)) return -1;
    int32_t *list = copy_points(layer, count, points);
    if (!list) return -1;
    int32_t index = layer->polygonCount;
    Polygon &polygon = layer->polygons[index];
    init_polygon(layer, polygon, index, count, list);
    if (surfaceName) {
        polygon.surfaceName = set_polygon_tag_index(db, index, VZ_ID_SURF, surfaceName);
        // Without a surface entry of that name, surfaceNumber keeps the 0 from init_polygon;
        // RelinkPolygonSurfaces can fill it in once the surface exists.
        if (SurfaceEntry *entry = FindSurface(db, surfaceName)) polygon.surfaceNumber = entry->index;
    }
    // The tag map may have grown the layer's arrays, never the polygon array.
    ++layer->polygonCount;
    return index;
}

Polygon *GetPolygon(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->polygonCount)) return nullptr;
    return &layer->polygons[index];
}

DbError GetPolygonNormal(ObjectDatabase *db, int32_t index, double out[3]) {
    Polygon *polygon = GetPolygon(db, index);
    if (!polygon || !out) return DB_ERR_PARAM;
    if (polygon->vertexCount >= 3) {
        // A zero normal also stands for one not yet known, for instance when the polygon was added
        // before its points. It is tried again on each call, so a degenerate polygon is recomputed
        // every time.
        if (polygon->normal[0] == 0.0 && polygon->normal[1] == 0.0 && polygon->normal[2] == 0.0)
            compute_normal(db->currentLayer, polygon);
    } else {
        polygon->normal[0] = polygon->normal[1] = polygon->normal[2] = 0.0;
    }
    for (int i = 0; i < 3; ++i) out[i] = polygon->normal[i];
    return DB_OK;
}

// Compares tag text, not surfaceNumber, so polygons count even when no surface entry of that name
// exists. Only the active polygon type of the current layer is searched.
int32_t CountPolygonsWithSurface(ObjectDatabase *db, const char *name) {
    Layer *layer = db->currentLayer;
    if (!layer || !name) return 0;
    int32_t count = 0;
    for (int32_t i = 0; i < layer->polygonCount; ++i) {
        const char *surface = polygon_surface_name(db, &layer->polygons[i]);
        if (surface && std::strcmp(surface, name) == 0) ++count;
    }
    return count;
}

DbError SetPolygonSurface(ObjectDatabase *db, int32_t index, const char *name) {
    Polygon *polygon = GetPolygon(db, index);
    if (!polygon || !name) return DB_ERR_PARAM;
    polygon->surfaceName = set_polygon_tag_index(db, index, VZ_ID_SURF, name);
    if (SurfaceEntry *entry = FindSurface(db, name)) polygon->surfaceNumber = entry->index;
    return DB_OK;
}

DbError SetPolygonVertices(ObjectDatabase *db, int32_t index, int32_t count, const int32_t *points) {
    Polygon *polygon = GetPolygon(db, index);
    if (!polygon || count < 0 || (count > 0 && !points)) return DB_ERR_PARAM;
    // Per-corner lists must stay as long as the corner count, or their readers
    // would walk past them.
    if (!grow_corner_lists(polygon, count)) return DB_ERR_MEMORY;
    // The present list is reused when the new corners fit: going from 4 to 3 overwrites three
    // entries in place, while going from 4 to 6 takes a new list. A null list, as FreePoints
    // leaves it, needs a new one for any count.
    if (count > polygon->vertexCount || !polygon->points) {
        int32_t *list = copy_points(db->currentLayer, count, points);
        if (!list) return DB_ERR_MEMORY;
        corner_list_free(polygon->points);
        polygon->points = list;
    } else if (count > 0) {
        std::memcpy(polygon->points, points, static_cast<size_t>(count) * sizeof(int32_t));
    }
    // Set last, so that an error return above leaves the old count with the old list.
    polygon->vertexCount = count;
    return DB_OK;
}

DbError SetPolygonNormalIndices(ObjectDatabase *db, int32_t index, int32_t count, const int32_t *normals) {
    return replace_corner_list(db, index, count, normals, &Polygon::normals);
}

DbError SetPolygonColorIndices(ObjectDatabase *db, int32_t index, int32_t count, const int32_t *colors) {
    return replace_corner_list(db, index, count, colors, &Polygon::colors);
}

DbError RelinkPolygonSurfaces(ObjectDatabase *db) {
    // Many surfaces are found by name through an index, so that many polygons
    // and surfaces relink in linear time; a few, or without memory for the
    // index, each polygon searches the list.
    constexpr int32_t kSearchedDirectly = 32;
    NameIndex names;
    // The index is handed positions and uses this to turn a position back into its name.
    auto name_of = [db](int32_t i) { return db->surfaces[i].name; };
    if (db->surfaceCount > kSearchedDirectly)
        for (int32_t i = 0; i < db->surfaceCount && names.ok(); ++i) names.find_or_insert(db->surfaces[i].name, i, name_of);
    auto find = [&](const char *name) -> SurfaceEntry * {
        // With 32 surfaces each polygon goes through FindSurface; with 33 the index answers,
        // unless building it failed.
        if (!names.ok() || db->surfaceCount <= kSearchedDirectly) return FindSurface(db, name);
        int32_t i = names.find(name, name_of);
        return i >= 0 ? &db->surfaces[i] : nullptr;
    };
    // Selecting and storing polygon types act on the current layer, so each layer is made current
    // in turn and the caller's choice is put back at the end.
    Layer *remembered = db->currentLayer;
    for (Layer *layer = db->firstLayer; layer; layer = layer->next) {
        db->currentLayer = layer;
        uint32_t activeType = layer->activeType;
        for (uint32_t type : kPolygonTypes) {
            // The active set is written back to its slot before another type replaces it; without
            // this, polygons added since the last store would be lost. After the selection,
            // layer->polygons and polygonCount describe the new type.
            StorePolygonType(db);
            SelectPolygonType(db, type);
            for (int32_t i = 0; i < layer->polygonCount; ++i) {
                Polygon &polygon = layer->polygons[i];
                // A polygon with no matching surface keeps the number it had.
                if (SurfaceEntry *entry = find(polygon_surface_name(db, &polygon)))
                    polygon.surfaceNumber = entry->index;
            }
        }
        StorePolygonType(db);
        SelectPolygonType(db, activeType);
    }
    db->currentLayer = remembered;
    return DB_OK;
}

DbError FreePolygons(ObjectDatabase *db) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    // The lists are reachable only through the records, so they must be released before the array
    // is.
    for (int32_t i = 0; i < layer->polygonCount; ++i) release_polygon(layer->polygons[i]);
    release_array(layer->polygons, layer->polygonCount, layer->polygonCapacity);
    return DB_OK;
}

void free_map_lists(Polygon &polygon) {
    for (MapIndexList *node = polygon.mapLists; node;) {
        // Read before the node is freed, as the link lives inside it.
        MapIndexList *next = node->next;
        mem_free(node->indices);
        mem_free(node);
        node = next;
    }
}

// Points come from the layer's slab and the other lists from the heap, hence the two ways of
// freeing. The pointers in the record are not reset, so it must be dropped or initialised again
// before further use.
void release_polygon(Polygon &polygon) {
    free_map_lists(polygon);
    corner_list_free(polygon.points);
    mem_free(polygon.normals);
    mem_free(polygon.colors);
}

}  // namespace vz
