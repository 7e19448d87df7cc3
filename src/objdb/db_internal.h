// Internal declarations of the object database: the operations of the table
// (called directly inside the library) and small shared helpers.
#pragma once
#include <cstring>

#include "core/text_copy.h"
#include "vedizavo/objdb.h"

namespace vz {

// Growth steps of the record arrays.
inline constexpr int32_t kStepLarge = 1024;  // points, polygons, pools, surfaces, vmads, tag maps
inline constexpr int32_t kStepTags = 64;
inline constexpr int32_t kStepSmall = 16;    // clips, envelopes, vmaps

inline constexpr uint32_t kPolygonTypes[VZ_POLYGON_TYPE_COUNT] = {VZ_ID_FACE, VZ_ID_CURV, VZ_ID_PTCH,
                                                                  VZ_ID_MBAL, VZ_ID_BONE};

// Marks stored with user-data blocks (see mem_set_mark).
inline constexpr uint32_t kMarkUserData = 0;
inline constexpr uint32_t kMarkLinks = 0x4C4E4B53;  // "LNKS"

inline bool same_text(const char *field, const char *s) { return s && std::strcmp(field, s) == 0; }

inline bool in_range(int32_t index, int32_t count) { return index >= 0 && index < count; }

// A layer's bounding box, grown point by point from the first point's
// position (a NaN coordinate there stays, as the comparisons leave it).
struct BoundsBuilder {
    double lo[3] = {}, hi[3] = {};
    explicit BoundsBuilder(const double first[3]) {
        for (int a = 0; a < 3; ++a) lo[a] = hi[a] = first[a];
    }
    void add(const double c[3]) {
        for (int a = 0; a < 3; ++a) {
            if (c[a] < lo[a]) lo[a] = c[a];
            if (c[a] > hi[a]) hi[a] = c[a];
        }
    }
    void store(Layer *layer) const {
        for (int a = 0; a < 3; ++a) {
            layer->boundsMin[a] = lo[a];
            layer->boundsMax[a] = hi[a];
        }
    }
};

// Text of a polygon's SURF tag, or null.
const char *polygon_surface_name(const ObjectDatabase *db, const Polygon *polygon);

// SetPolygonTag returning the tag index (-1 on failure) instead of its text.
int32_t set_polygon_tag_index(ObjectDatabase *db, int32_t polygon, uint32_t type, const char *name);
// The same with the tag already in the list (index t, of that type).
int32_t set_polygon_tag_at(ObjectDatabase *db, int32_t polygon, uint32_t type, int32_t t);
// Appends a surface without looking for one of that name: index, or -1
// with lastError 1. For readers that keep their own index of the names.
int32_t append_surface(ObjectDatabase *db, const char *name);
// SetSurfaceData for the surface at index.
[[nodiscard]] DbError set_surface_data_at(ObjectDatabase *db, int32_t index, int32_t length, const uint8_t *bytes);

// -- Handle
ObjectDatabase *CloneDatabase(ObjectDatabase *db);
const char *GetErrorText(ObjectDatabase *db);
int LogPrintf(ObjectDatabase *db, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
const char *GetVersion(ObjectDatabase *db);

// -- Whole-object operations
DbError TranslatePoints(ObjectDatabase *db, double dx, double dy, double dz);
DbError ScalePoints(ObjectDatabase *db, double sx, double sy, double sz);
DbError SortPolygons(ObjectDatabase *db);
DbError SortSurfaces(ObjectDatabase *db);

// -- Layers
Layer *AddLayer(ObjectDatabase *db, const char *name);
Layer *GetNextLayer(ObjectDatabase *db, Layer *layer);
Layer *GetLastLayer(ObjectDatabase *db);
int32_t GetLayerCount(ObjectDatabase *db);
DbError SetCurrentLayer(ObjectDatabase *db, int32_t index);
Layer *GetLayer(ObjectDatabase *db, int32_t index);
DbError GetLayerPivot(ObjectDatabase *db, double out[3]);
DbError SetLayerPivot(ObjectDatabase *db, const double in[3]);
DbError GetLayerParentName(ObjectDatabase *db, char *out);
DbError SetLayerParentByName(ObjectDatabase *db, const char *name);
DbError ComputeLayerBounds(ObjectDatabase *db);
DbError GetLayerBounds(ObjectDatabase *db, double out[6]);
DbError SelectPolygonType(ObjectDatabase *db, uint32_t typeId);
DbError StorePolygonType(ObjectDatabase *db);
uint32_t GetNextPolygonType(ObjectDatabase *db, uint32_t typeId);
DbError FreeLayers(ObjectDatabase *db);

// -- Points and polygons
int32_t GetPointCount(ObjectDatabase *db);
int32_t AddPoint(ObjectDatabase *db, const double xyz[3]);
Point *GetPoint(ObjectDatabase *db, int32_t index);
DbError FreePoints(ObjectDatabase *db);
int32_t GetPolygonCount(ObjectDatabase *db);
int32_t GetPolygonVertexTotal(ObjectDatabase *db);
int32_t AddPolygon(ObjectDatabase *db, int32_t count, const int32_t *points, const char *surfaceName);
// The record AddPolygon makes at index, over a corner list already filled
// (taken from the layer's slab); reads only the layer's points, so readers
// may fill distinct records of a reserved array on two threads.
void init_polygon(const Layer *layer, Polygon &polygon, int32_t index, int32_t count, int32_t *points);
Polygon *GetPolygon(ObjectDatabase *db, int32_t index);
DbError GetPolygonNormal(ObjectDatabase *db, int32_t index, double out[3]);
int32_t CountPolygonsWithSurface(ObjectDatabase *db, const char *name);
DbError SetPolygonSurface(ObjectDatabase *db, int32_t index, const char *name);
DbError SetPolygonVertices(ObjectDatabase *db, int32_t index, int32_t count, const int32_t *points);
DbError SetPolygonNormalIndices(ObjectDatabase *db, int32_t index, int32_t count, const int32_t *normals);
DbError SetPolygonColorIndices(ObjectDatabase *db, int32_t index, int32_t count, const int32_t *colors);
DbError RelinkPolygonSurfaces(ObjectDatabase *db);
DbError FreePolygons(ObjectDatabase *db);

// -- Corner attributes
int32_t GetNormalCount(ObjectDatabase *db);
int32_t AddNormal(ObjectDatabase *db, const double n[3]);
int32_t FindOrAddNormal(ObjectDatabase *db, int32_t point, const double n[3]);
Normal *GetNormal(ObjectDatabase *db, int32_t index);
DbError FreeNormals(ObjectDatabase *db);
int32_t GetMapCount(ObjectDatabase *db);
int32_t AddMap(ObjectDatabase *db, double u, double v, double w);
int32_t FindOrAddMap(ObjectDatabase *db, int32_t point, double u, double v, double w);
Map *GetMap(ObjectDatabase *db, int32_t index);
DbError SetMap(ObjectDatabase *db, int32_t index, double u, double v, double w);
DbError FreeMaps(ObjectDatabase *db);
int32_t GetColorCount(ObjectDatabase *db);
int32_t AddColorBytes(ObjectDatabase *db, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
int32_t AddColor(ObjectDatabase *db, float r, float g, float b, float a);
int32_t FindOrAddColor(ObjectDatabase *db, int32_t point, float r, float g, float b, float a);
Color *GetColor(ObjectDatabase *db, int32_t index);
DbError FreeColors(ObjectDatabase *db);
MapIndexList *SelectPolygonMapList(ObjectDatabase *db, int32_t index, uint16_t channel, uint16_t textureLayer);
MapIndexList *FindPolygonMapList(ObjectDatabase *db, int32_t index, uint16_t channel, uint16_t textureLayer);
DbError SetPolygonMapIndices(ObjectDatabase *db, int32_t index, int32_t count, const int32_t *maps);
// Keeps a polygon's per-corner lists as long as a new, larger vertex count
// (new corners get index 0). False on allocation failure.
[[nodiscard]] bool grow_corner_lists(Polygon *polygon, int32_t count);
// Frees a polygon's map index lists (the fields are left as they were).
void free_map_lists(Polygon &polygon);
// Frees everything a polygon owns: its corner lists and map index lists.
void release_polygon(Polygon &polygon);
// Name of a channel value, from its lowest set bit ("NONE" for 0).
const char *channel_name(uint32_t channel);

// -- Object-level lists
int32_t GetTagCount(ObjectDatabase *db);
int32_t AddTag(ObjectDatabase *db, const char *name, uint32_t type);
Tag *GetTag(ObjectDatabase *db, int32_t index);
Tag *FindTag(ObjectDatabase *db, const char *name, uint32_t type);
DbError FreeTags(ObjectDatabase *db);
int32_t GetSurfaceCount(ObjectDatabase *db);
const char *AddSurface(ObjectDatabase *db, const char *name);
SurfaceEntry *FindSurface(ObjectDatabase *db, const char *name);
const char *GetNextSurfaceName(ObjectDatabase *db, const char *name);
SurfaceEntry *GetSurface(ObjectDatabase *db, int32_t index);
DbError SetSurfaceData(ObjectDatabase *db, const char *name, int32_t length, const uint8_t *bytes);
DbError RenameSurface(ObjectDatabase *db, const char *oldName, const char *newName);
DbError FreeSurfaces(ObjectDatabase *db);
int32_t GetClipCount(ObjectDatabase *db);
uint32_t GetNextClipId(ObjectDatabase *db);
int32_t AddClip(ObjectDatabase *db, uint32_t id);
DbError SetClipData(ObjectDatabase *db, int32_t index, int32_t length, const uint8_t *bytes);
Clip *GetClip(ObjectDatabase *db, int32_t index);
int32_t FindClipIndex(ObjectDatabase *db, uint32_t id);
DbError SetClipName(ObjectDatabase *db, int32_t index, const char *name);
uint32_t FindClipIdByName(ObjectDatabase *db, const char *name);
DbError FreeClips(ObjectDatabase *db);
int32_t GetEnvelopeCount(ObjectDatabase *db);
int32_t AddEnvelope(ObjectDatabase *db, uint16_t index);
DbError SetEnvelopeData(ObjectDatabase *db, int32_t position, int32_t length, const uint8_t *bytes);
Envelope *GetEnvelope(ObjectDatabase *db, int32_t position);
DbError FreeEnvelopes(ObjectDatabase *db);

// -- Edge and mesh storage
int32_t GetEdgeCount(ObjectDatabase *db);
Edge *GetEdge(ObjectDatabase *db, int32_t index);
DbError FreeEdges(ObjectDatabase *db);
int32_t GetMeshCount(ObjectDatabase *db);
Mesh *GetMesh(ObjectDatabase *db, int32_t index);
MeshNode *GetMeshNode(ObjectDatabase *db, int32_t meshIndex, int32_t n);
DbError FreeMeshes(ObjectDatabase *db);

// -- Vertex maps and discontinuous maps
int32_t CountVmaps(ObjectDatabase *db, uint32_t type);
Vmap *GetNextVmap(ObjectDatabase *db, Vmap *previous, uint32_t type);
int32_t AddVmap(ObjectDatabase *db, uint32_t type, const char *name, int32_t dimension);
DbError SetVmapValue(ObjectDatabase *db, int32_t mapIndex, int32_t point, const float *values);
Vmap *FindVmap(ObjectDatabase *db, uint32_t type, const char *name);
float *GetVmapValue(ObjectDatabase *db, Vmap *map, int32_t point);
DbError DeleteVmaps(ObjectDatabase *db, uint32_t type);
DbError DeleteVmap(ObjectDatabase *db, int32_t index);
DbError ClearVmap(ObjectDatabase *db, int32_t index);
DbError RenameVmap(ObjectDatabase *db, int32_t index, const char *name);
int32_t CountVmads(ObjectDatabase *db, uint32_t type);
Vmad *GetNextVmad(ObjectDatabase *db, Vmad *previous, uint32_t type);
int32_t AddVmad(ObjectDatabase *db, uint32_t type, const char *name, int32_t dimension);
DbError SetVmadValue(ObjectDatabase *db, int32_t mapIndex, int32_t point, int32_t polygon, const float *values);
Vmad *FindVmad(ObjectDatabase *db, uint32_t type, const char *name);
float *GetVmadValue(ObjectDatabase *db, Vmad *map, int32_t point, int32_t polygon);
DbError DeleteVmads(ObjectDatabase *db, uint32_t type);
DbError DeleteVmad(ObjectDatabase *db, int32_t index);
DbError ClearVmad(ObjectDatabase *db, int32_t index);

// -- Polygon tag maps
int32_t CountPolygonTagMaps(ObjectDatabase *db, uint32_t type);
PolygonTagMap *GetNextPolygonTagMap(ObjectDatabase *db, PolygonTagMap *previous, uint32_t type);
int32_t AddPolygonTagMap(ObjectDatabase *db, uint32_t type);
const char *SetPolygonTag(ObjectDatabase *db, int32_t polygon, uint32_t type, const char *name);
PolygonTagMap *GetPolygonTagMap(ObjectDatabase *db, int32_t index);
PolygonTagMap *FindPolygonTagMap(ObjectDatabase *db, PolygonTagMap *previous, int32_t polygon, uint32_t type);
Tag *GetPolygonTag(ObjectDatabase *db, PolygonTagMap *map, int32_t polygon);
DbError DeletePolygonTagMaps(ObjectDatabase *db, uint32_t type);
DbError CopyPolygonTags(ObjectDatabase *db, int32_t fromPolygon, int32_t toPolygon);
DbError DeletePolygonTagMap(ObjectDatabase *db, int32_t index);

// -- User data and links
DbError AllocPolygonUserData(ObjectDatabase *db, int32_t size);
DbError AllocPointUserData(ObjectDatabase *db, int32_t size);
DbError AllocNormalUserData(ObjectDatabase *db, int32_t size);
DbError FreePolygonUserData(ObjectDatabase *db);
DbError FreePointUserData(ObjectDatabase *db);
DbError FreeNormalUserData(ObjectDatabase *db);
DbError BuildPointLinks(ObjectDatabase *db);
DbError BuildNormalLinks(ObjectDatabase *db);
DbError FreePointLinks(ObjectDatabase *db);
DbError FreeNormalLinks(ObjectDatabase *db);
// The point-link record of a point, or null when the layer's point block is
// not a links block.
PointLinks *point_links(Layer *layer, int32_t point);
bool has_point_links(const Layer *layer);

}  // namespace vz
