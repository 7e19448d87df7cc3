// Vertex maps (a value per point) and discontinuous maps (a value per point
// and polygon) of the current layer.
#include "core/alloc.h"
#include "objdb/db_internal.h"
#include "core/growable.h"
#include "objdb/map_arrays.h"
#include "objdb/slab.h"
#include "objdb/failure.h"

namespace vz {
namespace {

size_t value_bytes(int32_t dimension) {
    return static_cast<size_t>(dimension > 0 ? dimension : 0) * sizeof(float);
}

// Grows pointEntries (and the entry arrays through grow_entries) to
// point count + 1024 when the table is not larger than the point count.
template <class GrowEntries>
bool grow_point_table(int32_t *&pointEntries, int32_t &tableCapacity, int32_t pointCount, GrowEntries grow_entries) {
    if (tableCapacity > pointCount) return true;
    int64_t capacity = static_cast<int64_t>(pointCount) + kStepLarge;
    if (capacity > INT32_MAX) return false;
    size_t bytes;
    if (!mul_size(static_cast<size_t>(capacity), sizeof(int32_t), &bytes)) return false;
    if (!grow_entries(static_cast<size_t>(capacity))) return false;
    auto *entries = static_cast<int32_t *>(mem_grow(pointEntries, bytes));
    if (!entries) return false;
    for (int64_t i = tableCapacity; i < capacity; ++i) entries[i] = -1;
    pointEntries = entries;
    tableCapacity = static_cast<int32_t>(capacity);
    return true;
}

void clear_vmap_values(Vmap &map) {
    mem_free(map.entryPoints);
    mem_free(map.values);
    mem_free(map.pointEntries);
    map.entryPoints = nullptr;
    map.values = nullptr;
    map.pointEntries = nullptr;
    map.entryCount = 0;
    map.tableCapacity = 0;
}

void clear_vmad_values(Vmad &map) {
    for (int32_t e = 0; e < map.entryCount; ++e) {
        for (VmadValue *node = map.entries[e].first; node;) {
            VmadValue *next = node->next;
            slab_free(node);  // its values share the block
            node = next;
        }
    }
    mem_free(map.entries);
    mem_free(map.pointEntries);
    map.entries = nullptr;
    map.pointEntries = nullptr;
    map.entryCount = 0;
    map.tableCapacity = 0;
}

int32_t find_vmad_index(Layer *layer, uint32_t type, const char *name) {
    for (int32_t i = 0; i < layer->vmadCount; ++i)
        if (layer->vmads[i].type == type && same_text(layer->vmads[i].name, name)) return i;
    return -1;
}

}  // namespace

// -- Vertex maps

int32_t CountVmaps(ObjectDatabase *db, uint32_t type) {
    Layer *layer = db->currentLayer;
    return layer ? count_of(layer->vmaps, layer->vmapCount, type) : 0;
}

Vmap *GetNextVmap(ObjectDatabase *db, Vmap *previous, uint32_t type) {
    Layer *layer = db->currentLayer;
    return layer ? next_of(layer->vmaps, layer->vmapCount, previous, type) : nullptr;
}

int32_t AddVmap(ObjectDatabase *db, uint32_t type, const char *name, int32_t dimension) {
    Layer *layer = db->currentLayer;
    if (!layer || dimension < 0) return -1;
    if (!room_for_one(layer->vmaps, layer->vmapCount, layer->vmapCapacity, kStepSmall)) {
        record_failure(db, DB_ERR_MEMORY);
        return -1;
    }
    Vmap &map = layer->vmaps[layer->vmapCount];
    std::memset(&map, 0, sizeof map);
    map.index = layer->vmapCount;
    map.type = type;
    copy_text(map.name, name);
    map.dimension = dimension;
    return layer->vmapCount++;
}

DbError SetVmapValue(ObjectDatabase *db, int32_t mapIndex, int32_t point, const float *values) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(mapIndex, layer->vmapCount) || !in_range(point, layer->pointCount))
        return DB_ERR_PARAM;
    Vmap &map = layer->vmaps[mapIndex];
    size_t bytes = value_bytes(map.dimension);
    if (bytes && !values) return DB_ERR_PARAM;
    if (point < map.tableCapacity && map.pointEntries[point] >= 0) {
        if (bytes) std::memcpy(map.values + static_cast<size_t>(map.pointEntries[point]) * map.dimension, values, bytes);
        return DB_OK;
    }
    bool grown = grow_point_table(map.pointEntries, map.tableCapacity, layer->pointCount, [&](size_t capacity) {
        auto *entryPoints = static_cast<int32_t *>(mem_grow(map.entryPoints, capacity * sizeof(int32_t)));
        if (!entryPoints) return false;
        map.entryPoints = entryPoints;
        if (bytes) {
            size_t total;
            if (!mul_size(capacity, bytes, &total)) return false;
            auto *grownValues = static_cast<float *>(mem_grow(map.values, total));
            if (!grownValues) return false;
            map.values = grownValues;
        }
        return true;
    });
    if (!grown) {
        record_failure(db, DB_ERR_MEMORY);
        return DB_ERR_MEMORY;
    }
    int32_t e = map.entryCount;
    map.entryPoints[e] = point;
    map.pointEntries[point] = e;
    if (bytes) std::memcpy(map.values + static_cast<size_t>(e) * map.dimension, values, bytes);
    ++map.entryCount;
    return DB_OK;
}

Vmap *FindVmap(ObjectDatabase *db, uint32_t type, const char *name) {
    Layer *layer = db->currentLayer;
    if (!layer) return nullptr;
    for (int32_t i = 0; i < layer->vmapCount; ++i)
        if (layer->vmaps[i].type == type && same_text(layer->vmaps[i].name, name)) return &layer->vmaps[i];
    return nullptr;
}

float *GetVmapValue(ObjectDatabase *, Vmap *map, int32_t point) {
    if (!map || !in_range(point, map->tableCapacity) || !map->pointEntries) return nullptr;
    int32_t e = map->pointEntries[point];
    if (!in_range(e, map->entryCount) || !map->values) return nullptr;
    return map->values + static_cast<size_t>(e) * map->dimension;
}

DbError DeleteVmaps(ObjectDatabase *db, uint32_t type) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    DeleteVmads(db, type);
    remove_maps(layer->vmaps, layer->vmapCount, [&](const Vmap &m) { return type == 0 || m.type == type; },
                clear_vmap_values);
    if (type == 0) release_array(layer->vmaps, layer->vmapCount, layer->vmapCapacity);
    return DB_OK;
}

DbError DeleteVmap(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->vmapCount)) return DB_ERR_PARAM;
    int32_t twin = find_vmad_index(layer, layer->vmaps[index].type, layer->vmaps[index].name);
    if (twin >= 0) DeleteVmad(db, twin);
    const Vmap *target = &layer->vmaps[index];
    remove_maps(layer->vmaps, layer->vmapCount, [&](const Vmap &m) { return &m == target; }, clear_vmap_values);
    return DB_OK;
}

DbError ClearVmap(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->vmapCount)) return DB_ERR_PARAM;
    Vmap &map = layer->vmaps[index];
    int32_t twin = find_vmad_index(layer, map.type, map.name);
    if (twin >= 0) clear_vmad_values(layer->vmads[twin]);
    clear_vmap_values(map);
    return DB_OK;
}

DbError RenameVmap(ObjectDatabase *db, int32_t index, const char *name) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->vmapCount) || !name) return DB_ERR_PARAM;
    Vmap &map = layer->vmaps[index];
    int32_t twin = find_vmad_index(layer, map.type, map.name);
    if (twin >= 0) copy_text(layer->vmads[twin].name, name);
    copy_text(map.name, name);
    return DB_OK;
}

// -- Discontinuous maps

int32_t CountVmads(ObjectDatabase *db, uint32_t type) {
    Layer *layer = db->currentLayer;
    return layer ? count_of(layer->vmads, layer->vmadCount, type) : 0;
}

Vmad *GetNextVmad(ObjectDatabase *db, Vmad *previous, uint32_t type) {
    Layer *layer = db->currentLayer;
    return layer ? next_of(layer->vmads, layer->vmadCount, previous, type) : nullptr;
}

int32_t AddVmad(ObjectDatabase *db, uint32_t type, const char *name, int32_t dimension) {
    Layer *layer = db->currentLayer;
    if (!layer || dimension < 0) return -1;
    if (!room_for_one(layer->vmads, layer->vmadCount, layer->vmadCapacity, kStepLarge)) {
        record_failure(db, DB_ERR_MEMORY);
        return -1;
    }
    Vmad &map = layer->vmads[layer->vmadCount];
    std::memset(&map, 0, sizeof map);
    map.index = layer->vmadCount;
    map.type = type;
    map.polygonType = layer->activeType;
    copy_text(map.name, name);
    map.dimension = dimension;
    return layer->vmadCount++;
}

DbError SetVmadValue(ObjectDatabase *db, int32_t mapIndex, int32_t point, int32_t polygon, const float *values) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(mapIndex, layer->vmadCount) || !in_range(point, layer->pointCount))
        return DB_ERR_PARAM;
    Vmad &map = layer->vmads[mapIndex];
    size_t bytes = value_bytes(map.dimension);
    if (bytes && !values) return DB_ERR_PARAM;
    VmadValue **tail = nullptr;
    if (point < map.tableCapacity && map.pointEntries[point] >= 0) {
        tail = &map.entries[map.pointEntries[point]].first;
        for (VmadValue *node = *tail; node; node = node->next) {
            if (node->polygon == polygon) {
                if (bytes) std::memcpy(node->values, values, bytes);
                return DB_OK;
            }
            tail = &node->next;
        }
    }
    auto fail = [&] {
        record_failure(db, DB_ERR_MEMORY);
        return DB_ERR_MEMORY;
    };
    if (!tail) {
        bool grown = grow_point_table(map.pointEntries, map.tableCapacity, layer->pointCount, [&](size_t capacity) {
            size_t total;
            if (!mul_size(capacity, sizeof(VmadEntry), &total)) return false;
            auto *entries = static_cast<VmadEntry *>(mem_grow(map.entries, total));
            if (!entries) return false;
            map.entries = entries;
            return true;
        });
        if (!grown) return fail();
    }
    // The node and its values in one block of the layer's slab: a value per
    // corner of a large object is millions of them.
    auto *node = static_cast<VmadValue *>(slab_alloc(layer_slab(layer), sizeof(VmadValue) + bytes));
    if (!node) return fail();
    node->polygon = polygon;
    node->values = reinterpret_cast<float *>(node + 1);
    node->next = nullptr;
    if (bytes) std::memcpy(node->values, values, bytes);
    if (!tail) {
        int32_t e = map.entryCount++;
        map.entries[e] = VmadEntry{point, nullptr};
        map.pointEntries[point] = e;
        tail = &map.entries[e].first;
    }
    *tail = node;
    return DB_OK;
}

Vmad *FindVmad(ObjectDatabase *db, uint32_t type, const char *name) {
    Layer *layer = db->currentLayer;
    if (!layer) return nullptr;
    int32_t i = find_vmad_index(layer, type, name);
    return i >= 0 ? &layer->vmads[i] : nullptr;
}

float *GetVmadValue(ObjectDatabase *, Vmad *map, int32_t point, int32_t polygon) {
    if (!map || !in_range(point, map->tableCapacity) || !map->pointEntries) return nullptr;
    int32_t e = map->pointEntries[point];
    if (!in_range(e, map->entryCount)) return nullptr;
    for (VmadValue *node = map->entries[e].first; node; node = node->next)
        if (node->polygon == polygon) return node->values;
    return nullptr;
}

DbError DeleteVmads(ObjectDatabase *db, uint32_t type) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    remove_maps(layer->vmads, layer->vmadCount, [&](const Vmad &m) { return type == 0 || m.type == type; },
                clear_vmad_values);
    if (type == 0) release_array(layer->vmads, layer->vmadCount, layer->vmadCapacity);
    return DB_OK;
}

DbError DeleteVmad(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->vmadCount)) return DB_ERR_PARAM;
    const Vmad *target = &layer->vmads[index];
    remove_maps(layer->vmads, layer->vmadCount, [&](const Vmad &m) { return &m == target; }, clear_vmad_values);
    return DB_OK;
}

DbError ClearVmad(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->vmadCount)) return DB_ERR_PARAM;
    clear_vmad_values(layer->vmads[index]);
    return DB_OK;
}

}  // namespace vz
