// Polygon tag maps of the active polygon set: the tag of each polygon per
// tag type, held as an index into the object-level tag list.
#include <initializer_list>

#include "core/alloc.h"
#include "objdb/db_internal.h"
#include "core/growable.h"
#include "objdb/map_arrays.h"
#include "objdb/failure.h"

namespace vz {
namespace {

void clear_tag_map(PolygonTagMap &map) {
    mem_free(map.entryPolygons);
    mem_free(map.entryTags);
    mem_free(map.polygonEntries);
    map.entryPolygons = map.entryTags = map.polygonEntries = nullptr;
    map.entryCount = 0;
    map.tableCapacity = 0;
}

// Grows the three tables of a map to the given length; new polygon slots -1.
bool grow_tag_tables(PolygonTagMap &map, int64_t capacity) {
    if (capacity > INT32_MAX) return false;
    size_t bytes;
    if (!mul_size(static_cast<size_t>(capacity), sizeof(int32_t), &bytes)) return false;
    for (int32_t **table : {&map.entryPolygons, &map.entryTags, &map.polygonEntries}) {
        auto *grown = static_cast<int32_t *>(mem_grow(*table, bytes));
        if (!grown) return false;
        *table = grown;
    }
    for (int64_t i = map.tableCapacity; i < capacity; ++i) map.polygonEntries[i] = -1;
    map.tableCapacity = static_cast<int32_t>(capacity);
    return true;
}

int32_t tag_of(const PolygonTagMap &map, int32_t polygon) {
    if (!in_range(polygon, map.tableCapacity) || !map.polygonEntries) return -1;
    int32_t e = map.polygonEntries[polygon];
    return in_range(e, map.entryCount) ? e : -1;
}

}  // namespace

int32_t CountPolygonTagMaps(ObjectDatabase *db, uint32_t type) {
    Layer *layer = db->currentLayer;
    return layer ? count_of(layer->tagMaps, layer->tagMapCount, type) : 0;
}

PolygonTagMap *GetNextPolygonTagMap(ObjectDatabase *db, PolygonTagMap *previous, uint32_t type) {
    Layer *layer = db->currentLayer;
    return layer ? next_of(layer->tagMaps, layer->tagMapCount, previous, type) : nullptr;
}

int32_t AddPolygonTagMap(ObjectDatabase *db, uint32_t type) {
    Layer *layer = db->currentLayer;
    if (!layer) return -1;
    // As for polygons: a map added before any type was chosen would belong to
    // no slot and be lost on the next selection; it goes to FACE.
    if (layer->activeType == 0) SelectPolygonType(db, VZ_ID_FACE);
    if (!room_for_one(layer->tagMaps, layer->tagMapCount, layer->tagMapCapacity, kStepLarge)) {
        record_failure(db, DB_ERR_MEMORY);
        return -1;
    }
    PolygonTagMap &map = layer->tagMaps[layer->tagMapCount];
    std::memset(&map, 0, sizeof map);
    map.index = layer->tagMapCount;
    map.type = type;
    return layer->tagMapCount++;
}

int32_t set_polygon_tag_index(ObjectDatabase *db, int32_t polygon, uint32_t type, const char *name) {
    Layer *layer = db->currentLayer;
    // AddPolygon tags its polygon before counting it, so count itself is valid.
    if (!layer || polygon < 0 || polygon > layer->polygonCount || !name) return -1;
    int32_t t = AddTag(db, name, type);
    if (t < 0) {
        record_failure(db, DB_ERR_MEMORY);
        return -1;
    }
    return set_polygon_tag_at(db, polygon, type, t);
}

int32_t set_polygon_tag_at(ObjectDatabase *db, int32_t polygon, uint32_t type, int32_t t) {
    Layer *layer = db->currentLayer;
    if (!layer || polygon < 0 || polygon > layer->polygonCount || !in_range(t, db->tagCount)) return -1;
    PolygonTagMap *map = GetNextPolygonTagMap(db, nullptr, type);
    if (!map) {
        int32_t added = AddPolygonTagMap(db, type);
        if (added < 0) return -1;
        map = &layer->tagMaps[added];
    }
    int32_t e = tag_of(*map, polygon);
    if (e >= 0) {
        map->entryTags[e] = t;
        return t;
    }
    if (map->tableCapacity <= layer->polygonCount &&
        !grow_tag_tables(*map, static_cast<int64_t>(layer->polygonCount) + kStepLarge)) {
        record_failure(db, DB_ERR_MEMORY);
        return -1;
    }
    e = map->entryCount++;
    map->entryPolygons[e] = polygon;
    map->entryTags[e] = t;
    map->polygonEntries[polygon] = e;
    return t;
}

const char *SetPolygonTag(ObjectDatabase *db, int32_t polygon, uint32_t type, const char *name) {
    // Only AddPolygon may tag the polygon it has not counted yet; from outside
    // such an entry would name no polygon and go to the next one added.
    if (!db->currentLayer || !in_range(polygon, db->currentLayer->polygonCount)) return nullptr;
    int32_t t = set_polygon_tag_index(db, polygon, type, name);
    return t >= 0 ? db->tags[t].text : nullptr;
}

PolygonTagMap *GetPolygonTagMap(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->tagMapCount)) return nullptr;
    return &layer->tagMaps[index];
}

PolygonTagMap *FindPolygonTagMap(ObjectDatabase *db, PolygonTagMap *previous, int32_t polygon, uint32_t type) {
    for (PolygonTagMap *map = GetNextPolygonTagMap(db, previous, type); map;
         map = GetNextPolygonTagMap(db, map, type)) {
        int32_t e = tag_of(*map, polygon);
        if (e >= 0 && map->entryPolygons[e] == polygon) return map;
    }
    return nullptr;
}

Tag *GetPolygonTag(ObjectDatabase *db, PolygonTagMap *map, int32_t polygon) {
    if (!map) return nullptr;
    int32_t e = tag_of(*map, polygon);
    return e >= 0 ? GetTag(db, map->entryTags[e]) : nullptr;
}

DbError DeletePolygonTagMaps(ObjectDatabase *db, uint32_t type) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    remove_maps(layer->tagMaps, layer->tagMapCount, [&](const PolygonTagMap &m) { return type == 0 || m.type == type; },
                clear_tag_map);
    if (type == 0) release_array(layer->tagMaps, layer->tagMapCount, layer->tagMapCapacity);
    return StorePolygonType(db);
}

DbError DeletePolygonTagMap(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->tagMapCount)) return DB_ERR_PARAM;
    const PolygonTagMap *target = &layer->tagMaps[index];
    remove_maps(layer->tagMaps, layer->tagMapCount, [&](const PolygonTagMap &m) { return &m == target; },
                clear_tag_map);
    return StorePolygonType(db);
}

DbError CopyPolygonTags(ObjectDatabase *db, int32_t fromPolygon, int32_t toPolygon) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    // As SetPolygonTag: nothing is recorded for a polygon that does not exist.
    if (!in_range(toPolygon, layer->polygonCount)) return DB_OK;
    // SetPolygonTag may grow the tag list and the maps; walk by index.
    for (int32_t i = 0; i < layer->tagMapCount; ++i) {
        PolygonTagMap &map = layer->tagMaps[i];
        int32_t e = tag_of(map, fromPolygon);
        if (e < 0 || !in_range(map.entryTags[e], db->tagCount)) continue;
        // Copy the text first: the tag list may move while it is set.
        char text[VZ_TEXT_SIZE];
        std::memcpy(text, db->tags[map.entryTags[e]].text, VZ_TEXT_SIZE);
        uint32_t type = map.type;
        // SetPolygonTag writes to the first map of the type, as everywhere.
        set_polygon_tag_index(db, toPolygon, type, text);
    }
    return DB_OK;
}

}  // namespace vz
