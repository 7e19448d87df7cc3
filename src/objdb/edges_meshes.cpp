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
    // Points and polygons name no edge any more.
    for (int32_t i = 0; i < layer->pointCount; ++i) layer->points[i].edgeNo = -1;
    for (int32_t i = 0; i < layer->polygonCount; ++i) layer->polygons[i].edgeNo = -1;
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
    // A mesh's nodes live in one block that starts with its first node.
    for (int32_t i = 0; i < layer->meshCount; ++i) mem_free(layer->meshes[i].nodes);
    release_array(layer->meshes, layer->meshCount, layer->meshCapacity);
    return DB_OK;
}

}  // namespace vz
