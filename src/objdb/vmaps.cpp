// Vertex maps (a value per point) and discontinuous maps (a value per point
// and polygon) of the current layer.
#include "core/alloc.h"
#include "objdb/db_internal.h"
#include "core/growable.h"
#include "objdb/lookups.h"
#include "objdb/map_arrays.h"
#include "objdb/slab.h"
#include "objdb/failure.h"

namespace vz {
namespace {

// Keeps float values for points of the current layer, either one set per point (Vmap) or one per
// point and polygon (Vmad). Both go through pointEntries, which turns a point into an entry number
// or -1, and the first value set for a point appends an entry. A Vmap holds its floats in one
// array indexed by entry, while a Vmad entry heads a linked chain of slab nodes. Hash tables
// shared by the layer's Vmads shorten the chain walks; they are filled map by map on first use and
// must be forgotten before nodes are freed or maps change position. Deleting, clearing or renaming
// a Vmap also acts on the Vmad of the same type and name.
size_t value_bytes(int32_t dimension) {
    return static_cast<size_t>(dimension > 0 ? dimension : 0) * sizeof(float);
}

// Grows pointEntries (and the entry arrays through grow_entries) to
// point count + 1024 when the table is not larger than the point count.
template <class GrowEntries>
bool grow_point_table(int32_t *&pointEntries, int32_t &tableCapacity, int32_t pointCount, GrowEntries grow_entries) {
    // Being larger than the point count, the table has a slot for every valid point. With 1000
    // points it grows to 2024 slots and is left alone until the layer reaches 2024 points.
    if (tableCapacity > pointCount) return true;
    int64_t capacity = static_cast<int64_t>(pointCount) + kStepLarge;
    if (capacity > INT32_MAX) return false;
    size_t bytes;
    if (!mul_size(static_cast<size_t>(capacity), sizeof(int32_t), &bytes)) return false;
    // The entry arrays grow first and tableCapacity is set last. If a step fails, the old capacity
    // is still true of every array, and a later call simply tries again.
    if (!grow_entries(static_cast<size_t>(capacity))) return false;
    auto *entries = static_cast<int32_t *>(mem_grow(pointEntries, bytes));
    if (!entries) return false;
    // Only the added slots are set to -1 (no entry), so the points already in the map keep their
    // entries.
    for (int64_t i = tableCapacity; i < capacity; ++i) entries[i] = -1;
    pointEntries = entries;
    tableCapacity = static_cast<int32_t>(capacity);
    return true;
}

// Type, name, dimension and index stay, so the emptied map can be filled again: with tableCapacity
// at 0 the next value set allocates everything anew.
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

// -- The (map, point, polygon) table of the layer's discontinuous maps

// Map positions shift when a map goes and values go when one is cleared:
// the table starts again from nothing.
void forget_vmad_nodes(Layer *layer) {
    LayerLookups *lookups = layer_lookups_of(layer, false);
    if (!lookups) return;
    lookups->vmadValues.clear();
    lookups->vmadTails.clear();
    mem_free(lookups->vmadIndexed);
    lookups->vmadIndexed = nullptr;
    lookups->vmadIndexedCount = 0;
}

uint64_t node_hash(int32_t m, int32_t point, int32_t polygon) {
    return hash_combine(hash_pair(static_cast<uint32_t>(point), static_cast<uint32_t>(polygon)),
                        static_cast<uint32_t>(m));
}
uint64_t tail_hash(int32_t m, int32_t point) {
    return hash_combine(hash_pair(static_cast<uint32_t>(m), static_cast<uint32_t>(point)), 0x7461696Cu);
}

// The polygon is read from the node itself, so a slot must never outlive its node. Comparing all
// three parts keeps pairs with equal hashes apart.
VmadSlot *find_node(LayerLookups &l, int32_t m, int32_t point, int32_t polygon) {
    return l.vmadValues.find(node_hash(m, point, polygon), [&](const VmadSlot &s) {
        return s.map == m && s.point == point && s.node->polygon == polygon;
    });
}
// There is at most one tail slot per map and point, because add_node redirects the existing slot
// instead of adding another.
VmadSlot *find_tail(LayerLookups &l, int32_t m, int32_t point) {
    return l.vmadTails.find(tail_hash(m, point), [&](const VmadSlot &s) { return s.map == m && s.point == point; });
}

bool add_slot(HashSlots<VmadSlot> &table, uint64_t hash, VmadValue *node, int32_t m, int32_t point) {
    VmadSlot *slot = table.add(hash);
    if (!slot) return false;
    slot->node = node;
    slot->map = m;
    slot->point = point;
    return true;
}

// Records node as the value of (point, its polygon) unless the pair has one
// (the first node of a pair is the one found), and as the point's last node.
bool add_node(LayerLookups &l, int32_t m, int32_t point, VmadValue *node) {
    // A chain with polygons 4, 7, 4 yields its first node for polygon 4, as a walk would, while
    // the tail slot ends on the third. On false the value slot may already be in without its tail,
    // so callers drop the tables.
    if (!find_node(l, m, point, node->polygon) &&
        !add_slot(l.vmadValues, node_hash(m, point, node->polygon), node, m, point))
        return false;
    if (VmadSlot *tail = find_tail(l, m, point)) {
        tail->node = node;
        return true;
    }
    return add_slot(l.vmadTails, tail_hash(m, point), node, m, point);
}

// The layer's tables with every node of map m in them, or null when they
// cannot be had (the caller then walks the point's chain).
LayerLookups *indexed_vmad(Layer *layer, int32_t m) {
    LayerLookups *l = layer_lookups_of(layer, true);
    if (!l || !l->vmadValues.ok() || !l->vmadTails.ok()) return nullptr;
    if (m >= l->vmadIndexedCount) {
        // Sizing the flags by the array's capacity avoids a reallocation for each added map: with
        // room for 1024 maps, asking for map 3 makes 1024 flags at once.
        const int32_t count = layer->vmadCapacity > m ? layer->vmadCapacity : m + 1;
        auto *indexed = static_cast<uint8_t *>(mem_realloc(l->vmadIndexed, static_cast<size_t>(count)));
        if (!indexed) return nullptr;
        // The new flags start at 0, meaning that the nodes of those maps are not in the tables
        // yet.
        std::memset(indexed + l->vmadIndexedCount, 0, static_cast<size_t>(count - l->vmadIndexedCount));
        l->vmadIndexed = indexed;
        l->vmadIndexedCount = count;
    }
    // The first use of a map walks all its chains once. After that the flag stays set, so whoever
    // appends a node must also record it here, as SetVmadValue does.
    if (!l->vmadIndexed[m]) {
        const Vmad &map = layer->vmads[m];
        for (int32_t e = 0; e < map.entryCount; ++e)
            for (VmadValue *node = map.entries[e].first; node; node = node->next)
                if (!add_node(*l, m, map.entries[e].point, node)) {
                    // A half-filled table would report existing values as missing, so the tables
                    // of all the layer's maps go, not just this one's.
                    forget_vmad_nodes(layer);
                    return nullptr;
                }
        l->vmadIndexed[m] = 1;
    }
    return l;
}

// Callers run forget_vmad_nodes first, since the table slots point at the nodes freed here.
void clear_vmad_values(Vmad &map) {
    for (int32_t e = 0; e < map.entryCount; ++e) {
        for (VmadValue *node = map.entries[e].first; node;) {
            // The link is read before the node is freed, because it lies in the same block.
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

// The first match in array order wins; -1 means the layer has no such map.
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
    // The reference is taken only after room has been made, since growing the array may move it.
    Vmap &map = layer->vmaps[layer->vmapCount];
    // All zero is the empty state: null arrays and a tableCapacity of 0, from which the first
    // SetVmapValue grows the map.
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
    // A map of dimension 0 has no floats, so null values are accepted for it and only the point's
    // membership is recorded.
    size_t bytes = value_bytes(map.dimension);
    if (bytes && !values) return DB_ERR_PARAM;
    // A point that already has an entry is overwritten in place and entryCount stays as it is.
    // With dimension 2, entry 3 occupies floats 6 and 7.
    if (point < map.tableCapacity && map.pointEntries[point] >= 0) {
        if (bytes) std::memcpy(map.values + static_cast<size_t>(map.pointEntries[point]) * map.dimension, values, bytes);
        return DB_OK;
    }
    bool grown = grow_point_table(map.pointEntries, map.tableCapacity, layer->pointCount, [&](size_t capacity) {
        // This product cannot overflow: grow_point_table has already checked the same one for
        // pointEntries.
        auto *entryPoints = static_cast<int32_t *>(mem_grow(map.entryPoints, capacity * sizeof(int32_t)));
        if (!entryPoints) return false;
        // Each grown pointer is stored at once, so the map does not keep a stale one if the next
        // allocation fails.
        map.entryPoints = entryPoints;
        if (bytes) {
            size_t total;
            // For dimension 3 and 1000 points this is 2024 * 12 = 24288 bytes.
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
    // Entries are numbered in the order in which points first get a value. entryPoints leads from
    // entry to point and pointEntries back, so both are written together.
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
    // The check is against the map's own table, not the layer's point count, as the map need not
    // belong to the current layer.
    if (!map || !in_range(point, map->tableCapacity) || !map->pointEntries) return nullptr;
    int32_t e = map->pointEntries[point];
    // An entry of -1 fails the range test. A map of dimension 0 has no value array, so null does
    // not prove that the point is absent from it.
    if (!in_range(e, map->entryCount) || !map->values) return nullptr;
    return map->values + static_cast<size_t>(e) * map->dimension;
}

DbError DeleteVmaps(ObjectDatabase *db, uint32_t type) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    // Type 0 selects every map, here and in DeleteVmads. The result can be ignored because its one
    // failure, no current layer, was ruled out above.
    DeleteVmads(db, type);
    remove_maps(layer->vmaps, layer->vmapCount, [&](const Vmap &m) { return type == 0 || m.type == type; },
                clear_vmap_values);
    if (type == 0) release_array(layer->vmaps, layer->vmapCount, layer->vmapCapacity);
    return DB_OK;
}

DbError DeleteVmap(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->vmapCount)) return DB_ERR_PARAM;
    // The twin is looked up while the vertex map still exists, since its type and name are the
    // search key.
    int32_t twin = find_vmad_index(layer, layer->vmaps[index].type, layer->vmaps[index].name);
    if (twin >= 0) DeleteVmad(db, twin);
    // Matching by address removes just this map, even if another has the same type and name.
    const Vmap *target = &layer->vmaps[index];
    remove_maps(layer->vmaps, layer->vmapCount, [&](const Vmap &m) { return &m == target; }, clear_vmap_values);
    return DB_OK;
}

DbError ClearVmap(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->vmapCount)) return DB_ERR_PARAM;
    Vmap &map = layer->vmaps[index];
    int32_t twin = find_vmad_index(layer, map.type, map.name);
    if (twin >= 0) {
        // The tables go before the twin's nodes do; the twin itself stays in the layer, emptied.
        forget_vmad_nodes(layer);
        clear_vmad_values(layer->vmads[twin]);
    }
    clear_vmap_values(map);
    return DB_OK;
}

DbError RenameVmap(ObjectDatabase *db, int32_t index, const char *name) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->vmapCount) || !name) return DB_ERR_PARAM;
    Vmap &map = layer->vmaps[index];
    // The search uses the old name, so it has to come before either name is overwritten. The node
    // tables identify maps by position and are not affected by a rename.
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
    // The map keeps the polygon type that was active when it was added.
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
    const bool hasEntry = point < map.tableCapacity && map.pointEntries[point] >= 0;
    // The pair's node and the point's last one, from the table when it can be
    // had; otherwise by walking the point's chain.
    LayerLookups *lookups = indexed_vmad(layer, mapIndex);
    // Address of the link that will receive a new node. It stays null when the point has no entry
    // yet, which later means that one must be created.
    VmadValue **tail = nullptr;
    if (hasEntry && lookups) {
        // The pair already has a value, so it is overwritten and the chain does not change.
        if (VmadSlot *found = find_node(*lookups, mapIndex, point, polygon)) {
            if (bytes) std::memcpy(found->node->values, values, bytes);
            return DB_OK;
        }
        VmadSlot *last = find_tail(*lookups, mapIndex, point);
        tail = last ? &last->node->next : nullptr;
        if (!tail) lookups = nullptr;  // the table does not know the chain: walk it
    }
    if (hasEntry && !tail) {
        // The walk looks for the polygon and the end of the chain at once. For polygons 4 and 7,
        // setting polygon 9 leaves tail at the link of node 7.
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
    // Only a point without an entry can need larger arrays; appending to an existing chain uses
    // none of their space.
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
    // The entry is added further down, after the node exists, so failing here leaves no entry with
    // an empty chain behind.
    if (!node) return fail();
    node->polygon = polygon;
    // The floats start right behind the node. With dimension 0 there are none, and this pointer is
    // set but must not be read.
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
    // A table that cannot take the node is dropped: the chains stay whole.
    if (lookups && !add_node(*lookups, mapIndex, point, node)) forget_vmad_nodes(layer);
    return DB_OK;
}

Vmad *FindVmad(ObjectDatabase *db, uint32_t type, const char *name) {
    Layer *layer = db->currentLayer;
    if (!layer) return nullptr;
    int32_t i = find_vmad_index(layer, type, name);
    return i >= 0 ? &layer->vmads[i] : nullptr;
}

float *GetVmadValue(ObjectDatabase *db, Vmad *map, int32_t point, int32_t polygon) {
    if (!map || !in_range(point, map->tableCapacity) || !map->pointEntries) return nullptr;
    int32_t e = map->pointEntries[point];
    if (!in_range(e, map->entryCount)) return nullptr;
    // A map of the current layer is found through the layer's table.
    Layer *layer = db ? db->currentLayer : nullptr;
    // Only a map inside the current layer's array has a position in its tables. Others, and calls
    // with a null db, fall through to the chain walk.
    if (layer && layer->vmads && map >= layer->vmads && map < layer->vmads + layer->vmadCount) {
        const auto m = static_cast<int32_t>(map - layer->vmads);
        // A read may build the tables for this map. Once they are available they hold all its
        // nodes, so a miss is final and needs no walk.
        if (LayerLookups *lookups = indexed_vmad(layer, m)) {
            VmadSlot *found = find_node(*lookups, m, point, polygon);
            return found ? found->node->values : nullptr;
        }
    }
    for (VmadValue *node = map->entries[e].first; node; node = node->next)
        if (node->polygon == polygon) return node->values;
    return nullptr;
}

DbError DeleteVmads(ObjectDatabase *db, uint32_t type) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    // Slots store map positions, which shift when maps are removed, so the tables of the maps that
    // stay are dropped too and refilled on their next use.
    forget_vmad_nodes(layer);
    remove_maps(layer->vmads, layer->vmadCount, [&](const Vmad &m) { return type == 0 || m.type == type; },
                clear_vmad_values);
    // With every map gone, the array itself is released as well.
    if (type == 0) release_array(layer->vmads, layer->vmadCount, layer->vmadCapacity);
    return DB_OK;
}

DbError DeleteVmad(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->vmadCount)) return DB_ERR_PARAM;
    // Vertex maps are not touched: the link between twins runs only from the Vmap to the Vmad.
    forget_vmad_nodes(layer);
    const Vmad *target = &layer->vmads[index];
    remove_maps(layer->vmads, layer->vmadCount, [&](const Vmad &m) { return &m == target; }, clear_vmad_values);
    return DB_OK;
}

DbError ClearVmad(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->vmadCount)) return DB_ERR_PARAM;
    forget_vmad_nodes(layer);
    // The map keeps its position and definition, so its index stays valid and new values can be
    // set.
    clear_vmad_values(layer->vmads[index]);
    return DB_OK;
}

}  // namespace vz
