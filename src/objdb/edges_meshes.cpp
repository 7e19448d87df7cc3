// Storage of a layer's edges and meshes: look-ups and release.
#include "core/alloc.h"
#include "objdb/db_internal.h"
#include "core/growable.h"

namespace vz {

int32_t GetEdgeCount(ObjectDatabase *db) { return db->currentLayer ? db->currentLayer->edgeCount : 0; }

Edge *GetEdge(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->edgeCount)) return nullptr;
    return &layer->edges[index];
}

DbError FreeEdges(ObjectDatabase *db) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    release_array(layer->edges, layer->edgeCount, layer->edgeCapacity);
    return DB_OK;
}

int32_t GetMeshCount(ObjectDatabase *db) { return db->currentLayer ? db->currentLayer->meshCount : 0; }

Mesh *GetMesh(ObjectDatabase *db, int32_t index) {
    Layer *layer = db->currentLayer;
    if (!layer || !in_range(index, layer->meshCount)) return nullptr;
    return &layer->meshes[index];
}

MeshNode *GetMeshNode(ObjectDatabase *db, int32_t meshIndex, int32_t n) {
    Mesh *mesh = GetMesh(db, meshIndex);
    if (!mesh || n < 0) return nullptr;
    MeshNode *node = mesh->nodes;
    for (int32_t i = 0; i < n && node; ++i) node = node->next;
    return node;
}

DbError FreeMeshes(ObjectDatabase *db) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    for (int32_t i = 0; i < layer->meshCount; ++i) {
        // Bounded by nodeCount as well, in case a chain was closed into a ring.
        MeshNode *node = layer->meshes[i].nodes;
        while (node) {
            MeshNode *next = node->next;
            mem_free(node);
            node = next == layer->meshes[i].nodes ? nullptr : next;
        }
    }
    release_array(layer->meshes, layer->meshCount, layer->meshCapacity);
    return DB_OK;
}

}  // namespace vz
