// Search tables a layer keeps behind its public record, so that operations
// which would otherwise walk a point's list find their record at once: the
// value nodes of discontinuous maps by (map, point, polygon), and the
// normals, colours and texture coordinates shared at a point of many
// corners. They are hints
// kept beside the public lists, dropped whenever those lists change as a
// whole; what they return is checked against the lists.
#pragma once
#include <cstdint>

#include "core/hash.h"
#include "vedizavo/objdb.h"

namespace vz {

// A value node of a discontinuous map (its polygon is the node's), or the
// last node of a point's chain.
struct VmadSlot {
    uint64_t hash;
    VmadValue *node;
    int32_t map, point;
};

struct CornerSlot {
    uint64_t hash;
    int32_t point, index;
};

// The last value asked for at a point and the record it got: the same value
// asked again (every corner of a plain surface colour) gets it at once.
struct LastShared {
    int32_t point = -1, index = -1;
    double value[4] = {};
};

struct LayerLookups {
    HashSlots<VmadSlot> vmadValues;  // by (map, point, polygon)
    HashSlots<VmadSlot> vmadTails;   // by (map, point)
    uint8_t *vmadIndexed = nullptr;  // per map: its nodes are all in vmadValues
    int32_t vmadIndexedCount = 0;
    HashSlots<CornerSlot> normals;   // normals FindOrAddNormal added at a point
    HashSlots<CornerSlot> colors;    // colours FindOrAddColor added at a point
    HashSlots<CornerSlot> maps;      // texture coordinates FindOrAddMap added at a point
    LastShared lastNormal, lastColor, lastMap;
};

// The layer's tables, made when create is set (null when they cannot be had).
LayerLookups *layer_lookups_of(Layer *layer, bool create);
// Releases the tables with the layer.
void free_layer_lookups(Layer *layer);

}  // namespace vz
