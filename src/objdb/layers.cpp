// Layers: the list, the current layer, pivot, parent, bounds, and the active
// polygon set exchanged between the five type slots.
#include "core/alloc.h"
#include "objdb/db_internal.h"
#include "objdb/lookups.h"
#include "objdb/slab.h"

namespace vz {

// Keeps the layers of a database as a singly linked list with a count and a current layer, which
// the pivot, parent, bounds and polygon type functions work on. A layer holds one polygon set in
// its own fields, the active one, and a slot for each polygon type. SelectPolygonType writes the
// active fields back to their slot through StorePolygonType before it loads another slot.
// FreeLayers uses the same exchange to empty the types one after another, making each layer
// current before it releases its contents.
Layer *AddLayer(ObjectDatabase *db, const char *name) {
    Layer *layer = layer_record_alloc();
    if (!layer) return nullptr;
    // The current layer is in the list and usually the last one (each added
    // layer becomes current), so many layers are added in linear time.
    Layer *last = db->currentLayer ? db->currentLayer : db->firstLayer;
    while (last && last->next) last = last->next;
    // The first layer keeps the zeros of its fresh record, so indices run 0, 1, 2 in list order
    // and match the positions GetLayer counts.
    if (last) {
        layer->index = last->index + 1;
        layer->number = last->number + 1;
        last->next = layer;
    } else {
        db->firstLayer = layer;
    }
    if (name && *name) copy_text(layer->name, name);
    // Minus one means no parent; the zero of a fresh record would name the first layer.
    layer->parent = -1;
    // The slots get their ids here because find_slot matches on them. The active type stays 0
    // until a type is selected.
    for (int i = 0; i < VZ_POLYGON_TYPE_COUNT; ++i) layer->typeSlots[i].typeId = kPolygonTypes[i];
    db->currentLayer = layer;
    ++db->layerCount;
    return layer;
}

// Null starts the walk at the first layer, and null comes back after the last one.
Layer *GetNextLayer(ObjectDatabase *db, Layer *layer) { return layer ? layer->next : db->firstLayer; }

Layer *GetLastLayer(ObjectDatabase *db) {
    Layer *layer = db->firstLayer;
    while (layer && layer->next) layer = layer->next;
    return layer;
}

int32_t GetLayerCount(ObjectDatabase *db) { return db->layerCount; }

Layer *GetLayer(ObjectDatabase *db, int32_t index) {
    if (!in_range(index, db->layerCount)) return nullptr;
    // Callers go through the layers in order, each becoming current: walk on
    // from the current layer while the numbering there runs on by one, so a
    // pass over n layers takes n steps, not n * n / 2.
    if (Layer *layer = db->currentLayer; layer && layer->index >= 0 && layer->index <= index) {
        while (layer && layer->index < index && layer->next && layer->next->index == layer->index + 1)
            layer = layer->next;
        if (layer && layer->index == index) return layer;
    }
    Layer *layer = db->firstLayer;
    for (int32_t i = 0; i < index && layer; ++i) layer = layer->next;
    return layer;
}

// A bad index leaves the current layer as it was. The active polygon set needs no storing here,
// since it stays in the fields of the layer being left.
DbError SetCurrentLayer(ObjectDatabase *db, int32_t index) {
    Layer *layer = GetLayer(db, index);
    if (!layer) return DB_ERR_PARAM;
    db->currentLayer = layer;
    return DB_OK;
}

DbError GetLayerPivot(ObjectDatabase *db, double out[3]) {
    if (!db->currentLayer || !out) return DB_ERR_PARAM;
    for (int i = 0; i < 3; ++i) out[i] = db->currentLayer->pivot[i];
    return DB_OK;
}

DbError SetLayerPivot(ObjectDatabase *db, const double in[3]) {
    if (!db->currentLayer || !in) return DB_ERR_PARAM;
    for (int i = 0; i < 3; ++i) db->currentLayer->pivot[i] = in[i];
    return DB_OK;
}

// The whole text field is copied, so out must have room for VZ_TEXT_SIZE bytes. A layer without a
// parent gives an empty string and still returns DB_OK.
DbError GetLayerParentName(ObjectDatabase *db, char *out) {
    if (!db->currentLayer || !out) return DB_ERR_PARAM;
    out[0] = '\0';
    int32_t parent = db->currentLayer->parent;
    if (!in_range(parent, db->layerCount)) return DB_OK;
    for (Layer *layer = db->firstLayer; layer; layer = layer->next) {
        if (layer->index == parent) {
            std::memcpy(out, layer->name, VZ_TEXT_SIZE);
            break;
        }
    }
    return DB_OK;
}

// The parent is kept as an index, taken from the first layer with that name. If none matches, the
// layer ends up without a parent and the result is still DB_OK.
DbError SetLayerParentByName(ObjectDatabase *db, const char *name) {
    if (!db->currentLayer) return DB_ERR_PARAM;
    db->currentLayer->parent = -1;
    for (Layer *layer = db->firstLayer; layer; layer = layer->next) {
        if (same_text(layer->name, name)) {
            db->currentLayer->parent = layer->index;
            break;
        }
    }
    return DB_OK;
}

DbError ComputeLayerBounds(ObjectDatabase *db) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    // Without points the stored bounds keep their earlier values.
    if (layer->pointCount < 1) return DB_OK;
    // The box starts from a real point, not from zero, so the origin is not drawn in: x values 5
    // and 7 give 5 to 7, not 0 to 7.
    const Point &first = layer->points[0];
    const double start[3] = {first.x, first.y, first.z};
    BoundsBuilder box(start);
    for (int32_t i = 1; i < layer->pointCount; ++i) {
        const Point &p = layer->points[i];
        const double c[3] = {p.x, p.y, p.z};
        box.add(c);
    }
    box.store(layer);
    return DB_OK;
}

// Returns what was last stored, without computing it: the minimum in out[0] to out[2], the maximum
// in out[3] to out[5].
DbError GetLayerBounds(ObjectDatabase *db, double out[6]) {
    Layer *layer = db->currentLayer;
    if (!layer || !out) return DB_ERR_PARAM;
    for (int a = 0; a < 3; ++a) {
        out[a] = layer->boundsMin[a];
        out[3 + a] = layer->boundsMax[a];
    }
    return DB_OK;
}

namespace {

PolygonTypeSlot *find_slot(Layer *layer, uint32_t typeId) {
    for (PolygonTypeSlot &slot : layer->typeSlots)
        if (slot.typeId == typeId) return &slot;
    return nullptr;
}

}  // namespace

// Copies pointers and counts, not the arrays, so slot and layer share the same memory afterwards.
// Code that moves or releases an active array must store again, or the slot keeps the old address.
DbError StorePolygonType(ObjectDatabase *db) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    if (layer->activeType == 0) return DB_OK;
    PolygonTypeSlot *slot = find_slot(layer, layer->activeType);
    if (!slot) return DB_OK;
    slot->polygonCount = layer->polygonCount;
    slot->polygonCapacity = layer->polygonCapacity;
    slot->polygons = layer->polygons;
    slot->tagMapCount = layer->tagMapCount;
    slot->tagMapCapacity = layer->tagMapCapacity;
    slot->tagMaps = layer->tagMaps;
    return DB_OK;
}

DbError SelectPolygonType(ObjectDatabase *db, uint32_t typeId) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    // Must come before the fields are overwritten below, or arrays that grew since the last store
    // would be lost. Selecting the type that is already active just reloads what was stored.
    StorePolygonType(db);
    PolygonTypeSlot *slot = find_slot(layer, typeId);
    // An unknown type falls back to the first slot, so activeType can differ from the type asked
    // for.
    if (!slot) slot = &layer->typeSlots[0];
    layer->activeType = slot->typeId;
    layer->polygonCount = slot->polygonCount;
    layer->polygonCapacity = slot->polygonCapacity;
    layer->polygons = slot->polygons;
    layer->tagMapCount = slot->tagMapCount;
    layer->tagMapCapacity = slot->tagMapCapacity;
    layer->tagMaps = slot->tagMaps;
    return DB_OK;
}

// Starting from 0 and passing each result back visits the types in table order. The last type
// gives 0, as does an unknown one.
uint32_t GetNextPolygonType(ObjectDatabase *, uint32_t typeId) {
    if (typeId == 0) return kPolygonTypes[0];
    for (int i = 0; i + 1 < VZ_POLYGON_TYPE_COUNT; ++i)
        if (kPolygonTypes[i] == typeId) return kPolygonTypes[i + 1];
    return 0;
}

DbError FreeLayers(ObjectDatabase *db) {
    if (db->currentLayer) StorePolygonType(db);
    Layer *layer = db->firstLayer;
    while (layer) {
        db->currentLayer = layer;
        // Each polygon of every set lets go of its lists in one walk, and the
        // counts drop to zero: the releases below then free whole blocks
        // instead of walking the records once each to reset what goes anyway.
        for (uint32_t type : kPolygonTypes) {
            SelectPolygonType(db, type);
            for (int32_t i = 0; i < layer->polygonCount; ++i) release_polygon(layer->polygons[i]);
            layer->polygonCount = 0;
        }
        layer->pointCount = 0;  // a point record owns no block of its own
        FreePolygonUserData(db);
        FreePointUserData(db);
        FreeNormalUserData(db);
        FreeNormals(db);
        FreeColors(db);
        FreeMaps(db);
        FreeMeshes(db);
        FreeEdges(db);
        DeleteVmaps(db, 0);
        DeleteVmads(db, 0);
        FreePoints(db);
        for (uint32_t type : kPolygonTypes) {
            SelectPolygonType(db, type);
            DeletePolygonTagMaps(db, 0);
            FreePolygons(db);
        }
        // The active set was stored into its slot by the last selection; the
        // slot arrays are now released, so leave nothing behind.
        Layer *next = layer->next;
        free_layer_lookups(layer);
        layer_record_free(layer);
        layer = next;
    }
    db->firstLayer = nullptr;
    db->currentLayer = nullptr;
    db->layerCount = 0;
    return DB_OK;
}

}  // namespace vz
