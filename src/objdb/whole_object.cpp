// Operations on a whole layer or object: moving and scaling points, sorting
// polygons and surfaces.
#include <algorithm>
#include <initializer_list>

#include "objdb/db_internal.h"
#include "core/growable.h"
#include "objdb/failure.h"
#include "objdb/names.h"

namespace vz {
namespace {

// Names compare byte by byte as signed 8-bit values; a prefix sorts first.
bool signed_name_less(const char *a, const char *b) {
    for (;; ++a, ++b) {
        auto ca = static_cast<signed char>(*a), cb = static_cast<signed char>(*b);
        if (ca != cb) return *a == '\0' || (*b != '\0' && ca < cb);
        if (*a == '\0') return false;
    }
}

// The new position of a polygon that had index old, or -1.
int32_t renumbered(const ScopedBlock<int32_t> &map, int32_t count, int32_t old) {
    return in_range(old, count) ? map[static_cast<size_t>(old)] : -1;
}

}  // namespace

DbError TranslatePoints(ObjectDatabase *db, double dx, double dy, double dz) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    for (int32_t i = 0; i < layer->pointCount; ++i) {
        layer->points[i].x += dx;
        layer->points[i].y += dy;
        layer->points[i].z += dz;
    }
    return DB_OK;
}

DbError ScalePoints(ObjectDatabase *db, double sx, double sy, double sz) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    for (int32_t i = 0; i < layer->pointCount; ++i) {
        layer->points[i].x *= sx;
        layer->points[i].y *= sy;
        layer->points[i].z *= sz;
    }
    return DB_OK;
}

DbError SortPolygons(ObjectDatabase *db) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    const int32_t count = layer->polygonCount;
    for (int32_t i = 0; i < count; ++i) {
        Polygon &p = layer->polygons[i];
        p.sortKey = (static_cast<uint32_t>(p.vertexCount) << 16) | static_cast<uint32_t>(p.surfaceNumber);
    }
    // The renumbering table comes first: failing after the sort would leave
    // tags, edges and meshes naming the old positions.
    ScopedBlock<int32_t> map;
    if (!map.allocate_zeroed(static_cast<size_t>(count))) {
        record_failure(db, DB_ERR_MEMORY);
        return DB_ERR_MEMORY;
    }
    // A tag map's tables may cover only the polygons its entries named (a
    // map read from a file); entries can move to any polygon, so each map
    // with entries covers them all before it is renumbered.
    for (int32_t m = 0; m < layer->tagMapCount; ++m) {
        PolygonTagMap &tags = layer->tagMaps[m];
        if (tags.entryCount == 0 || tags.tableCapacity >= count) continue;
        const size_t bytes = static_cast<size_t>(count) * sizeof(int32_t);
        for (int32_t **table : {&tags.entryPolygons, &tags.entryTags, &tags.polygonEntries}) {
            auto *grown = static_cast<int32_t *>(mem_grow(*table, bytes));
            if (!grown) {
                record_failure(db, DB_ERR_MEMORY);
                return DB_ERR_MEMORY;
            }
            *table = grown;
        }
        tags.tableCapacity = count;
    }
    std::sort(layer->polygons, layer->polygons + count,
              [](const Polygon &a, const Polygon &b) { return a.sortKey < b.sortKey; });
    std::fill(map.get(), map.get() + count, -1);
    for (int32_t p = 0; p < count; ++p) {
        int32_t old = layer->polygons[p].index;
        if (in_range(old, count)) map[static_cast<size_t>(old)] = p;
        layer->polygons[p].index = p;
    }
    for (int32_t m = 0; m < layer->tagMapCount; ++m) {
        PolygonTagMap &tags = layer->tagMaps[m];
        std::fill(tags.polygonEntries, tags.polygonEntries + tags.tableCapacity, -1);
        for (int32_t e = 0; e < tags.entryCount; ++e) {
            int32_t moved = renumbered(map, count, tags.entryPolygons[e]);
            tags.entryPolygons[e] = moved;
            if (in_range(moved, tags.tableCapacity)) tags.polygonEntries[moved] = e;
        }
        // Entries whose polygon had no old number name nothing now; drop them.
        int32_t kept = 0;
        for (int32_t e = 0; e < tags.entryCount; ++e) {
            if (tags.entryPolygons[e] < 0) continue;
            tags.entryPolygons[kept] = tags.entryPolygons[e];
            tags.entryTags[kept] = tags.entryTags[e];
            tags.polygonEntries[tags.entryPolygons[kept]] = kept;
            ++kept;
        }
        tags.entryCount = kept;
    }
    for (int32_t i = 0; i < layer->meshCount; ++i) {
        int32_t guard = layer->meshes[i].nodeCount;
        for (MeshNode *node = layer->meshes[i].nodes; node && guard-- > 0; node = node->next)
            node->polygon = renumbered(map, count, node->polygon);
    }
    for (int32_t i = 0; i < layer->edgeCount; ++i) {
        Edge &edge = layer->edges[i];
        if (edge.rightPolygon != -1) edge.rightPolygon = renumbered(map, count, edge.rightPolygon);
        if (edge.leftPolygon != -1) edge.leftPolygon = renumbered(map, count, edge.leftPolygon);
    }
    StorePolygonType(db);
    return RelinkPolygonSurfaces(db);
}

DbError SortSurfaces(ObjectDatabase *db) {
    std::sort(db->surfaces, db->surfaces + db->surfaceCount,
              [](const SurfaceEntry &a, const SurfaceEntry &b) { return signed_name_less(a.name, b.name); });
    for (int32_t i = 0; i < db->surfaceCount; ++i) db->surfaces[i].index = i;
    names_surfaces_reset(db);
    return RelinkPolygonSurfaces(db);
}

}  // namespace vz
