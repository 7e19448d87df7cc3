/*
 * vedizavo object database: the public, C-compatible contract.
 *
 * A caller creates a handle with CreateDatabase, reaches every service through
 * the operation table held in the handle (db->operations.AddLayer(db, "name")),
 * and releases it with DestroyDatabase.
 *
 * Conventions:
 *  - Operations return a DbError (0 on success), an index (-1 on failure), a
 *    count, or a pointer (NULL when absent).
 *  - "Get" operations return pointers into the database's own storage; they
 *    stay valid until that array grows or is released.
 *  - Layer-level operations act on db->currentLayer; polygon operations on the
 *    current layer's active polygon set.
 *  - Texts are zero-terminated 8-bit strings in 256-byte fields.
 *  - Four-character codes are uint32 with the first character in the most
 *    significant byte ("FACE" == 0x46414345).
 */
#ifndef VEDIZAVO_OBJDB_H
#define VEDIZAVO_OBJDB_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VZ_ID4(a, b, c, d) \
    (((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | \
     ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d))

#define VZ_ID_FACE VZ_ID4('F', 'A', 'C', 'E')
#define VZ_ID_CURV VZ_ID4('C', 'U', 'R', 'V')
#define VZ_ID_PTCH VZ_ID4('P', 'T', 'C', 'H')
#define VZ_ID_MBAL VZ_ID4('M', 'B', 'A', 'L')
#define VZ_ID_BONE VZ_ID4('B', 'O', 'N', 'E')
#define VZ_ID_SURF VZ_ID4('S', 'U', 'R', 'F')
#define VZ_ID_TXUV VZ_ID4('T', 'X', 'U', 'V')

#define VZ_TEXT_SIZE 256          /* every name field: 255 characters + terminator */
#define VZ_POLYGON_TYPE_COUNT 5
#define VZ_OPERATION_COUNT 155
#define VZ_MEMCON_SLOTS 32768

/* ---- Error codes ------------------------------------------------------- */

typedef int32_t DbError;
enum {
    DB_OK = 0,               /* "no error" */
    DB_ERR_MEMORY = 1,       /* "memory error" */
    DB_ERR_FILE_OPEN = 2,    /* "file open error" */
    DB_ERR_DISK_FULL = 3,    /* "disk full" */
    DB_ERR_UNKNOWN_TYPE = 4, /* "unknown type" */
    DB_ERR_FILE_READ = 5,    /* "file read error" */
    DB_ERR_FILE_WRITE = 6,   /* "file write error" */
    DB_ERR_BAD_FORMAT = 7,   /* "bad file format" */
    DB_ERR_PARAM = 8,        /* "function param error" */
    DB_ERR_DATABASE = 9,     /* "object database error" */
    DB_ERR_TIM_OPEN = 10,    /* "tim file open failed" */
    DB_ERR_BAD_POLYGON = 11, /* "bad polygon data" */
    DB_ERR_POINT_COUNT = 12, /* "bad number of point" */
    DB_ERR_UV_MISSING = 13   /* "uv texture not found" */
};

/* ---- Memory accounting pool -------------------------------------------- */

typedef struct MemconPool MemconPool;
struct MemconPool {
    int32_t logEnabled;                   /* nonzero: releasing writes MEMCON.LOG; 0 at creation */
    int32_t count;                        /* slots used (never decreases, at most 32767) */
    int32_t totalSize;                    /* bytes of the registered blocks */
    int32_t sizes[VZ_MEMCON_SLOTS];       /* 0 for a freed slot */
    void *addresses[VZ_MEMCON_SLOTS];     /* NULL for a freed slot */
    void *(*allocate)(MemconPool *pool, int32_t size);              /* zero-filled, NULL for size < 1 */
    void *(*reallocate)(MemconPool *pool, void *block, int32_t size);
    void (*release)(MemconPool *pool, void *block);                 /* unregistered blocks are left alone */
};

MemconPool *MemconCreate(void);                                   /* NULL on failure */
void *MemconAlloc(MemconPool *pool, int32_t size);
void *MemconRealloc(MemconPool *pool, void *block, int32_t size);
void MemconFree(MemconPool *pool, void *block);
void MemconRelease(MemconPool **pool);                            /* frees what is registered; *pool = NULL */

/* ---- Geometry ---------------------------------------------------------- */

typedef struct Point {
    void *userData;        /* user-data area or PointLinks, NULL by default */
    int32_t edgeNo;        /* an edge starting here, -1 by default */
    double x, y, z;
} Point;

typedef struct MapIndexList MapIndexList;
struct MapIndexList {
    uint16_t channel;      /* one channel bit */
    uint16_t textureLayer; /* ordinal within the channel */
    int32_t *indices;      /* vertexCount map indices, owned */
    MapIndexList *next;
};

typedef struct Polygon {
    void *userData;        /* user-data area, NULL by default */
    uint16_t flags;        /* flags from the file */
    int32_t meshUsed;
    int32_t index;         /* own index in the set */
    int32_t surfaceName;   /* index into db->tags of the SURF tag text, -1 for none (survives tag growth) */
    int32_t surfaceNumber; /* SurfaceEntry index, 0 by default */
    uint32_t sortKey;
    int32_t vertexCount;
    int32_t *points;       /* vertexCount point indices, owned */
    int32_t *normals;      /* per-corner normal indices or NULL, owned */
    int32_t *maps;         /* selected map-index list (points into mapLists), not owned */
    int32_t *colors;       /* per-corner colour indices or NULL, owned */
    int32_t edgeNo;        /* -1 by default */
    MapIndexList *mapLists;/* owned chain */
    double normal[3];      /* unit normal, (0,0,0) when degenerate */
} Polygon;

typedef struct Normal {
    void *userData;        /* user-data area or PointLinks, NULL by default */
    double x, y, z;
} Normal;

typedef struct Map {
    double u, v, w;
} Map;

typedef struct Color {
    float r, g, b, a;
} Color;

typedef struct Edge {
    int32_t p0, p1;
    int32_t rightPolygon, leftPolygon;
    int32_t rightEdge, leftEdge;
} Edge;

typedef struct MeshNode MeshNode;
struct MeshNode {
    int32_t corner;
    int32_t point;
    int32_t polygon;
    MeshNode *next;
    MeshNode *previous;
};

typedef struct Mesh {
    uint32_t key;
    int32_t surfaceNumber;
    int32_t type;          /* 0 strip, 1 fan, 2 line strip, 3 point list */
    int32_t nodeCount;
    MeshNode *nodes;       /* owned chain */
} Mesh;

typedef struct MeshOptions {
    uint8_t flags;
    uint8_t stripFlags;
    int32_t maxNodes;
    int32_t minFanPolygons;
} MeshOptions;

/* ---- Maps, tag maps, links --------------------------------------------- */

typedef struct Vmap {
    int32_t index;
    uint32_t type;
    char name[VZ_TEXT_SIZE];
    int32_t dimension;
    int32_t entryCount;
    int32_t tableCapacity;
    int32_t *entryPoints;  /* point of each entry */
    float *values;         /* dimension floats per entry */
    int32_t *pointEntries; /* entry of each point (< tableCapacity), -1 for none */
} Vmap;

typedef struct VmadValue VmadValue;
struct VmadValue {
    int32_t polygon;
    float *values;         /* dimension floats, owned */
    VmadValue *next;
};

typedef struct VmadEntry {
    int32_t point;
    VmadValue *first;
} VmadEntry;

typedef struct Vmad {
    int32_t index;
    uint32_t type;
    uint32_t polygonType;  /* active type when the map was added */
    char name[VZ_TEXT_SIZE];
    int32_t dimension;
    int32_t entryCount;
    int32_t tableCapacity;
    VmadEntry *entries;
    int32_t *pointEntries; /* -1 for none */
} Vmad;

typedef struct PolygonTagMap {
    int32_t index;
    uint32_t type;
    int32_t entryCount;
    int32_t tableCapacity;
    int32_t *entryPolygons;
    int32_t *entryTags;      /* index into db->tags */
    int32_t *polygonEntries; /* by polygon, -1 for none */
} PolygonTagMap;

typedef struct PointLinks {
    int32_t count;
    int32_t capacity;
    int32_t *polygons;
    int32_t *corners;
} PointLinks;

/* ---- Layers ------------------------------------------------------------ */

typedef struct PolygonTypeSlot {
    uint32_t typeId;
    int32_t polygonCount;
    int32_t polygonCapacity;
    int32_t tagMapCount;
    int32_t tagMapCapacity;
    Polygon *polygons;
    PolygonTagMap *tagMaps;
} PolygonTypeSlot;

typedef struct Layer Layer;
struct Layer {
    int32_t index;
    int32_t number;
    int32_t parent;                 /* -1 for none */
    char name[VZ_TEXT_SIZE];
    uint32_t flags;
    double pivot[3];
    double boundsMin[3];
    double boundsMax[3];
    uint32_t activeType;            /* 0 before any type was selected */
    int32_t pointCount, pointCapacity;
    int32_t polygonCount, polygonCapacity;
    int32_t normalCount, normalCapacity;
    int32_t mapCount, mapCapacity;
    int32_t edgeCount, edgeCapacity;
    int32_t colorCount, colorCapacity;
    int32_t tagMapCount, tagMapCapacity;
    int32_t vmapCount, vmapCapacity;
    int32_t vmadCount, vmadCapacity;
    int32_t meshCount, meshCapacity;
    void *pointUserData;
    void *normalUserData;
    void *polygonUserData;
    Point *points;
    Polygon *polygons;
    Normal *normals;
    Map *maps;
    Edge *edges;
    Color *colors;
    Mesh *meshes;
    PolygonTagMap *tagMaps;
    Vmap *vmaps;
    Vmad *vmads;
    PolygonTypeSlot typeSlots[VZ_POLYGON_TYPE_COUNT]; /* FACE, CURV, PTCH, MBAL, BONE */
    Layer *next;
};

/* ---- Object-level lists ------------------------------------------------ */

/* ---- Materials and envelope curves ------------------------------------ */

/* One key of an evaluated envelope. shape: 0 TCB, 1 Hermite, 2 Bezier,
 * 3 linear, 4 step, 5 BEZ2; it is the shape of the interval ending here. */
typedef struct CurveKey CurveKey;
struct CurveKey {
    float value;
    float time;
    int32_t shape;
    float p0, p1, p2, p3;       /* span parameters */
    float tangentIn, tangentOut;
    CurveKey *next;             /* NULL at the ends */
    CurveKey *previous;
};

/* An envelope ready for evaluation; built and evaluated by the materials.
 * pre/post: 0 reset, 1 constant, 2 repeat, 3 oscillate, 4 offset repeat, 5 linear. */
typedef struct EnvelopeCurve EnvelopeCurve;
struct EnvelopeCurve {
    CurveKey *current;          /* key where the last search stopped */
    CurveKey *last;
    CurveKey *keys;             /* count keys, owned */
    int32_t count;
    int32_t pre;
    int32_t post;
    EnvelopeCurve *next;        /* next curve of a three-curve chain (r,g,b or x,y,z), owned by the chain's owner */
};

/* One image texture of a material. channel: 0x01 colour, 0x02 diffuse,
 * 0x04 luminosity, 0x08 specular, 0x10 reflection, 0x20 transparency,
 * 0x40 bump, 0x80 translucency. projection: 0 planar, 1 cylindrical,
 * 2 spherical, 3 cubic, 4 front, 5 texture coordinates (UV map). */
typedef struct TextureLayer TextureLayer;
struct TextureLayer {
    uint16_t flags;             /* 0x0002 image, 0x0004 alpha image, 0x0100 reference object */
    uint16_t channel;
    uint16_t imageLayer;        /* position among the image layers of its channel */
    int16_t projection;
    uint16_t axis;              /* 0 x, 1 y, 2 z */
    float opacity;
    int16_t blendMode;
    int16_t negative;
    float size[3];
    float center[3];
    float rotation[3];          /* heading, pitch, bank in radians */
    float amplitude;
    float wrapWidthAmount, wrapHeightAmount;
    uint16_t wrapWidth, wrapHeight;
    char imageName[255];
    char alphaImageName[255];
    char referenceObject[255];
    char uvMapName[255];
    EnvelopeCurve *opacityCurve;    /* owned, NULL for none */
    EnvelopeCurve *sizeCurve;       /* chains of three, owned */
    EnvelopeCurve *centerCurve;
    EnvelopeCurve *rotationCurve;
    double transform[4][4];     /* placement of the projection, row-vector form */
    TextureLayer *next;
};

/* The evaluated view of one surface at the database's time. */
typedef struct Material {
    char surfaceName[VZ_TEXT_SIZE];
    uint16_t type;              /* 1 from a version-1 surface, 2 from a version-2 surface */
    uint16_t flags;             /* 0x0001 smoothing, 0x0008 reflection image, 0x0020 double-sided, 0x0200 colour highlights */
    double time;
    float surfaceColor[4];      /* r, g, b, a */
    float diffuseColor[4];
    float specularColor[4];
    float shininessColor[4];    /* [0] is the shininess */
    float emissionColor[4];
    float diffuseIntensity;
    float specularIntensity;
    float luminosity;
    float reflectionLevel;
    float refractiveIndex;
    float smoothingAngle;       /* radians */
    float transparency;
    float colorHighlights;
    char reflectionImage[255];
    char vertexColorName[VZ_TEXT_SIZE];
    uint32_t vertexColorType;
    EnvelopeCurve *colorCurve;  /* chain of three (r, g, b); all curves owned, NULL for none */
    EnvelopeCurve *diffuseCurve;
    EnvelopeCurve *specularCurve;
    EnvelopeCurve *luminosityCurve;
    EnvelopeCurve *reflectionCurve;
    EnvelopeCurve *refractiveIndexCurve;
    EnvelopeCurve *transparencyCurve;
    EnvelopeCurve *colorHighlightsCurve;
    char morlaFileName[VZ_TEXT_SIZE];
    uint32_t textureLayerCount;
    TextureLayer *textureLayers;        /* owned list, in creation order */
    TextureLayer *currentTextureLayer;  /* not owned */
    void *surfaceRecord;        /* parsed surface of the database's format, owned */
} Material;

typedef struct Tag {
    uint32_t type;
    char text[VZ_TEXT_SIZE];
} Tag;

typedef struct SurfaceEntry {
    uint32_t flags;        /* bit 0: no vertex normals for its polygons */
    int32_t index;
    char name[VZ_TEXT_SIZE];
    int32_t dataLength;
    uint8_t *data;         /* raw surface body, owned */
    Material *material;    /* cached, owned, NULL until asked for */
} SurfaceEntry;

typedef struct Clip {
    uint32_t id;
    int32_t dataLength;
    uint8_t *data;         /* owned */
    char name[VZ_TEXT_SIZE];
} Clip;

typedef struct Envelope {
    uint16_t index;
    int32_t dataLength;
    uint8_t *data;         /* owned */
} Envelope;

/* ---- Loading ----------------------------------------------------------- */

/* Object file formats of LoadObject and SaveObject; any other number is
 * refused with DB_ERR_PARAM. */
enum {
    VZ_FORMAT_LWOB = 1,     /* version 1: one layer (SaveObject writes the current one) */
    VZ_FORMAT_LWO2 = 2      /* version 2: every layer */
};

/* Bits of LoadOptions.flags: post-processing steps of LoadObject. For each
 * layer they run in the order PROJECT, NORMALS, VERTEX_COLORS, TRIANGULATE,
 * SORT, EDGES; a failing step does not stop the others, and LoadObject
 * returns the first failure. */
enum {
    VZ_LOAD_SORT = 1,           /* SortPolygons */
    VZ_LOAD_TRIANGULATE = 2,    /* TriangulatePolygons(triangulateFlags) */
    VZ_LOAD_PROJECT = 4,        /* ProjectMaps(channelMask, textureLayerCount, mapFlags) */
    VZ_LOAD_NORMALS = 8,        /* ComputeNormals(normalFlags) */
    VZ_LOAD_EDGES = 16,         /* BuildEdges */
    VZ_LOAD_VERTEX_COLORS = 32  /* LoadVertexColorFile(colorFileArgument) */
};

typedef struct LoadOptions {
    uint32_t flags;                 /* VZ_LOAD_* bits; only the low 8 bits are read */
    char contentFolder[VZ_TEXT_SIZE];
    uint32_t readerFlags;
    uint32_t normalFlags;
    uint32_t mapFlags;
    uint16_t channelMask;
    uint16_t textureLayerCount;
    uint32_t colorFileArgument;
    uint32_t triangulateFlags;
} LoadOptions;

/* One projected corner. */
typedef struct CornerResult {
    int32_t point;
    double u, v, w;
} CornerResult;

/* ---- The handle and its operation table -------------------------------- */

typedef struct ObjectDatabase ObjectDatabase;

typedef struct ObjectDatabaseOperations {
    /* 0 */ Layer *(*AddLayer)(ObjectDatabase *db, const char *name);
    /* 1 */ Layer *(*GetNextLayer)(ObjectDatabase *db, Layer *layer);
    /* 2 */ Layer *(*GetLastLayer)(ObjectDatabase *db);
    /* 3 */ int32_t (*GetLayerCount)(ObjectDatabase *db);
    /* 4 */ DbError (*SetCurrentLayer)(ObjectDatabase *db, int32_t index);
    /* 5 */ Layer *(*GetLayer)(ObjectDatabase *db, int32_t index);
    /* 6 */ DbError (*GetLayerPivot)(ObjectDatabase *db, double out[3]);
    /* 7 */ DbError (*SetLayerPivot)(ObjectDatabase *db, const double in[3]);
    /* 8 */ DbError (*GetLayerParentName)(ObjectDatabase *db, char *out);
    /* 9 */ DbError (*SetLayerParentByName)(ObjectDatabase *db, const char *name);
    /* 10 */ DbError (*ComputeLayerBounds)(ObjectDatabase *db);
    /* 11 */ DbError (*GetLayerBounds)(ObjectDatabase *db, double out[6]);
    /* 12 */ DbError (*SelectPolygonType)(ObjectDatabase *db, uint32_t typeId);
    /* 13 */ DbError (*StorePolygonType)(ObjectDatabase *db);
    /* 14 */ uint32_t (*GetNextPolygonType)(ObjectDatabase *db, uint32_t typeId);
    /* 15 */ DbError (*FreeLayers)(ObjectDatabase *db);
    /* 16 */ int32_t (*GetTagCount)(ObjectDatabase *db);
    /* 17 */ int32_t (*AddTag)(ObjectDatabase *db, const char *name, uint32_t type);
    /* 18 */ Tag *(*GetTag)(ObjectDatabase *db, int32_t index);
    /* 19 */ Tag *(*FindTag)(ObjectDatabase *db, const char *name, uint32_t type);
    /* 20 */ DbError (*FreeTags)(ObjectDatabase *db);
    /* 21 */ int32_t (*GetPointCount)(ObjectDatabase *db);
    /* 22 */ int32_t (*AddPoint)(ObjectDatabase *db, const double xyz[3]);
    /* 23 */ Point *(*GetPoint)(ObjectDatabase *db, int32_t index);
    /* 24 */ DbError (*FreePoints)(ObjectDatabase *db);
    /* 25 */ int32_t (*GetPolygonCount)(ObjectDatabase *db);
    /* 26 */ int32_t (*GetPolygonVertexTotal)(ObjectDatabase *db);
    /* 27 */ int32_t (*AddPolygon)(ObjectDatabase *db, int32_t count, const int32_t *points, const char *surfaceName);
    /* 28 */ Polygon *(*GetPolygon)(ObjectDatabase *db, int32_t index);
    /* 29 */ DbError (*GetPolygonNormal)(ObjectDatabase *db, int32_t index, double out[3]);
    /* 30 */ int32_t (*CountPolygonsWithSurface)(ObjectDatabase *db, const char *name);
    /* 31 */ DbError (*SetPolygonSurface)(ObjectDatabase *db, int32_t index, const char *name);
    /* 32 */ DbError (*SetPolygonVertices)(ObjectDatabase *db, int32_t index, int32_t count, const int32_t *points);
    /* 33 */ DbError (*SetPolygonNormalIndices)(ObjectDatabase *db, int32_t index, int32_t count, const int32_t *normals);
    /* 34 */ DbError (*SetPolygonMapIndices)(ObjectDatabase *db, int32_t index, int32_t count, const int32_t *maps);
    /* 35 */ DbError (*SetPolygonColorIndices)(ObjectDatabase *db, int32_t index, int32_t count, const int32_t *colors);
    /* 36 */ DbError (*RelinkPolygonSurfaces)(ObjectDatabase *db);
    /* 37 */ MapIndexList *(*SelectPolygonMapList)(ObjectDatabase *db, int32_t index, uint16_t channel, uint16_t textureLayer);
    /* 38 */ MapIndexList *(*FindPolygonMapList)(ObjectDatabase *db, int32_t index, uint16_t channel, uint16_t textureLayer);
    /* 39 */ DbError (*FreePolygons)(ObjectDatabase *db);
    /* 40 */ int32_t (*GetNormalCount)(ObjectDatabase *db);
    /* 41 */ int32_t (*AddNormal)(ObjectDatabase *db, const double n[3]);
    /* 42 */ int32_t (*FindOrAddNormal)(ObjectDatabase *db, int32_t point, const double n[3]);
    /* 43 */ Normal *(*GetNormal)(ObjectDatabase *db, int32_t index);
    /* 44 */ DbError (*ComputeNormals)(ObjectDatabase *db, uint32_t flags);
    /* 45 */ DbError (*FreeNormals)(ObjectDatabase *db);
    /* 46 */ int32_t (*GetMapCount)(ObjectDatabase *db);
    /* 47 */ int32_t (*AddMap)(ObjectDatabase *db, double u, double v, double w);
    /* 48 */ int32_t (*FindOrAddMap)(ObjectDatabase *db, int32_t point, double u, double v, double w);
    /* 49 */ Map *(*GetMap)(ObjectDatabase *db, int32_t index);
    /* 50 */ DbError (*SetMap)(ObjectDatabase *db, int32_t index, double u, double v, double w);
    /* 51 */ DbError (*ProjectMaps)(ObjectDatabase *db, uint16_t channelMask, int32_t textureLayerCount, uint32_t flags);
    /* 52 */ DbError (*ProjectChannelMaps)(ObjectDatabase *db, uint16_t channel, int32_t textureLayer, uint32_t flags);
    /* 53 */ DbError (*ProjectPolygonMaps)(ObjectDatabase *db, TextureLayer *texture, uint32_t flags, int32_t polygonIndex, CornerResult *out);
    /* 54 */ DbError (*LoadMorlaMaps)(ObjectDatabase *db, uint32_t flags);
    /* 55 */ DbError (*FreeMaps)(ObjectDatabase *db);
    /* 56 */ int32_t (*GetColorCount)(ObjectDatabase *db);
    /* 57 */ int32_t (*AddColorBytes)(ObjectDatabase *db, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    /* 58 */ int32_t (*AddColor)(ObjectDatabase *db, float r, float g, float b, float a);
    /* 59 */ int32_t (*FindOrAddColor)(ObjectDatabase *db, int32_t point, float r, float g, float b, float a);
    /* 60 */ Color *(*GetColor)(ObjectDatabase *db, int32_t index);
    /* 61 */ DbError (*LoadVertexColorFile)(ObjectDatabase *db, uint32_t argument);
    /* 62 */ DbError (*FreeColors)(ObjectDatabase *db);
    /* 63 */ int32_t (*GetSurfaceCount)(ObjectDatabase *db);
    /* 64 */ const char *(*AddSurface)(ObjectDatabase *db, const char *name);
    /* 65 */ SurfaceEntry *(*FindSurface)(ObjectDatabase *db, const char *name);
    /* 66 */ const char *(*GetNextSurfaceName)(ObjectDatabase *db, const char *name);
    /* 67 */ SurfaceEntry *(*GetSurface)(ObjectDatabase *db, int32_t index);
    /* 68 */ DbError (*SetSurfaceData)(ObjectDatabase *db, const char *name, int32_t length, const uint8_t *bytes);
    /* 69 */ DbError (*RenameSurface)(ObjectDatabase *db, const char *oldName, const char *newName);
    /* 70 */ DbError (*FreeSurfaces)(ObjectDatabase *db);
    /* 71 */ Material *(*CreateMaterial)(ObjectDatabase *db, const char *surfaceName);
    /* 72 */ Material *(*GetMaterial)(ObjectDatabase *db, int32_t surfaceIndex);
    /* 73 */ int32_t (*CountSurfaceTextures)(ObjectDatabase *db, int32_t surfaceIndex, uint16_t channel);
    /* 74 */ void (*FreeMaterial)(ObjectDatabase *db, Material *material);
    /* 75 */ TextureLayer *(*CreateTextureLayer)(ObjectDatabase *db, Material *material);
    /* 76 */ TextureLayer *(*GetTextureLayer)(ObjectDatabase *db, Material *material, uint16_t channel, int32_t n);
    /* 77 */ DbError (*SelectTextureChannel)(ObjectDatabase *db, uint16_t channel, int32_t textureLayer);
    /* 78 */ int32_t (*GetClipCount)(ObjectDatabase *db);
    /* 79 */ uint32_t (*GetNextClipId)(ObjectDatabase *db);
    /* 80 */ int32_t (*AddClip)(ObjectDatabase *db, uint32_t id);
    /* 81 */ DbError (*SetClipData)(ObjectDatabase *db, int32_t index, int32_t length, const uint8_t *bytes);
    /* 82 */ Clip *(*GetClip)(ObjectDatabase *db, int32_t index);
    /* 83 */ int32_t (*FindClipIndex)(ObjectDatabase *db, uint32_t id);
    /* 84 */ DbError (*SetClipName)(ObjectDatabase *db, int32_t index, const char *name);
    /* 85 */ uint32_t (*FindClipIdByName)(ObjectDatabase *db, const char *name);
    /* 86 */ DbError (*FreeClips)(ObjectDatabase *db);
    /* 87 */ int32_t (*GetEnvelopeCount)(ObjectDatabase *db);
    /* 88 */ int32_t (*AddEnvelope)(ObjectDatabase *db, uint16_t index);
    /* 89 */ DbError (*SetEnvelopeData)(ObjectDatabase *db, int32_t position, int32_t length, const uint8_t *bytes);
    /* 90 */ Envelope *(*GetEnvelope)(ObjectDatabase *db, int32_t position);
    /* 91 */ DbError (*FreeEnvelopes)(ObjectDatabase *db);
    /* 92 */ int32_t (*GetEdgeCount)(ObjectDatabase *db);
    /* 93 */ Edge *(*GetEdge)(ObjectDatabase *db, int32_t index);
    /* 94 */ DbError (*BuildEdges)(ObjectDatabase *db);
    /* 95 */ void *reserved95;   /* never filled, never called */
    /* 96 */ DbError (*FreeEdges)(ObjectDatabase *db);
    /* 97 */ int32_t (*GetMeshCount)(ObjectDatabase *db);
    /* 98 */ Mesh *(*GetMesh)(ObjectDatabase *db, int32_t index);
    /* 99 */ MeshNode *(*GetMeshNode)(ObjectDatabase *db, int32_t meshIndex, int32_t n);
    /* 100 */ DbError (*BuildMeshes)(ObjectDatabase *db, const MeshOptions *options);
    /* 101 */ DbError (*FreeMeshes)(ObjectDatabase *db);
    /* 102 */ DbError (*SortMeshes)(ObjectDatabase *db);
    /* 103 */ int32_t (*CountVmaps)(ObjectDatabase *db, uint32_t type);
    /* 104 */ Vmap *(*GetNextVmap)(ObjectDatabase *db, Vmap *previous, uint32_t type);
    /* 105 */ int32_t (*AddVmap)(ObjectDatabase *db, uint32_t type, const char *name, int32_t dimension);
    /* 106 */ DbError (*SetVmapValue)(ObjectDatabase *db, int32_t mapIndex, int32_t point, const float *values);
    /* 107 */ Vmap *(*FindVmap)(ObjectDatabase *db, uint32_t type, const char *name);
    /* 108 */ float *(*GetVmapValue)(ObjectDatabase *db, Vmap *map, int32_t point);
    /* 109 */ DbError (*DeleteVmaps)(ObjectDatabase *db, uint32_t type);
    /* 110 */ DbError (*DeleteVmap)(ObjectDatabase *db, int32_t index);
    /* 111 */ DbError (*ClearVmap)(ObjectDatabase *db, int32_t index);
    /* 112 */ DbError (*RenameVmap)(ObjectDatabase *db, int32_t index, const char *name);
    /* 113 */ int32_t (*CountVmads)(ObjectDatabase *db, uint32_t type);
    /* 114 */ Vmad *(*GetNextVmad)(ObjectDatabase *db, Vmad *previous, uint32_t type);
    /* 115 */ int32_t (*AddVmad)(ObjectDatabase *db, uint32_t type, const char *name, int32_t dimension);
    /* 116 */ DbError (*SetVmadValue)(ObjectDatabase *db, int32_t mapIndex, int32_t point, int32_t polygon, const float *values);
    /* 117 */ Vmad *(*FindVmad)(ObjectDatabase *db, uint32_t type, const char *name);
    /* 118 */ float *(*GetVmadValue)(ObjectDatabase *db, Vmad *map, int32_t point, int32_t polygon);
    /* 119 */ DbError (*DeleteVmads)(ObjectDatabase *db, uint32_t type);
    /* 120 */ DbError (*DeleteVmad)(ObjectDatabase *db, int32_t index);
    /* 121 */ DbError (*ClearVmad)(ObjectDatabase *db, int32_t index);
    /* 122 */ int32_t (*CountPolygonTagMaps)(ObjectDatabase *db, uint32_t type);
    /* 123 */ PolygonTagMap *(*GetNextPolygonTagMap)(ObjectDatabase *db, PolygonTagMap *previous, uint32_t type);
    /* 124 */ int32_t (*AddPolygonTagMap)(ObjectDatabase *db, uint32_t type);
    /* 125 */ const char *(*SetPolygonTag)(ObjectDatabase *db, int32_t polygon, uint32_t type, const char *name);
    /* 126 */ PolygonTagMap *(*GetPolygonTagMap)(ObjectDatabase *db, int32_t index);
    /* 127 */ PolygonTagMap *(*FindPolygonTagMap)(ObjectDatabase *db, PolygonTagMap *previous, int32_t polygon, uint32_t type);
    /* 128 */ Tag *(*GetPolygonTag)(ObjectDatabase *db, PolygonTagMap *map, int32_t polygon);
    /* 129 */ DbError (*DeletePolygonTagMaps)(ObjectDatabase *db, uint32_t type);
    /* 130 */ DbError (*CopyPolygonTags)(ObjectDatabase *db, int32_t fromPolygon, int32_t toPolygon);
    /* 131 */ DbError (*DeletePolygonTagMap)(ObjectDatabase *db, int32_t index);
    /* 132 */ DbError (*AllocPolygonUserData)(ObjectDatabase *db, int32_t size);
    /* 133 */ DbError (*AllocPointUserData)(ObjectDatabase *db, int32_t size);
    /* 134 */ DbError (*AllocNormalUserData)(ObjectDatabase *db, int32_t size);
    /* 135 */ DbError (*FreePolygonUserData)(ObjectDatabase *db);
    /* 136 */ DbError (*FreePointUserData)(ObjectDatabase *db);
    /* 137 */ DbError (*FreeNormalUserData)(ObjectDatabase *db);
    /* 138 */ DbError (*BuildPointLinks)(ObjectDatabase *db);
    /* 139 */ DbError (*BuildNormalLinks)(ObjectDatabase *db);
    /* 140 */ DbError (*FreePointLinks)(ObjectDatabase *db);
    /* 141 */ DbError (*FreeNormalLinks)(ObjectDatabase *db);
    /* 142 */ DbError (*TranslatePoints)(ObjectDatabase *db, double dx, double dy, double dz);
    /* 143 */ DbError (*ScalePoints)(ObjectDatabase *db, double sx, double sy, double sz);
    /* 144 */ DbError (*TriangulatePolygon)(ObjectDatabase *db, int32_t index, uint32_t flags);
    /* 145 */ DbError (*TriangulatePolygons)(ObjectDatabase *db, uint32_t flags);
    /* 146 */ DbError (*SortPolygons)(ObjectDatabase *db);
    /* 147 */ DbError (*SortSurfaces)(ObjectDatabase *db);
    /* LoadObject: VZ_FORMAT_*; the reader's failure, else the first failing step (errorDetail names it and the layer) */
    /* 148 */ DbError (*LoadObject)(ObjectDatabase *db, const char *path, int32_t format, const LoadOptions *options);
    /* SaveObject: VZ_FORMAT_*; leaves the current layer and each layer's active polygon set as they were.
       A version-1 save that succeeds writes what the format holds and leaves in errorDetail "" or
       "DROPPED: " with what it left out (other layers, maps, non-surface tag maps, ...) */
    /* 149 */ DbError (*SaveObject)(ObjectDatabase *db, const char *path, int32_t format, uint32_t argument);
    /* 150 */ ObjectDatabase *(*CloneDatabase)(ObjectDatabase *db);
    /* 151 */ void (*DumpObject)(ObjectDatabase *db, FILE *stream);
    /* 152 */ const char *(*GetErrorText)(ObjectDatabase *db);
    /* 153 */ int (*LogPrintf)(ObjectDatabase *db, const char *format, ...);
    /* 154 */ const char *(*GetVersion)(ObjectDatabase *db);
} ObjectDatabaseOperations;

struct ObjectDatabase {
    char fileName[255];             /* path the last reader opened, cut to 254 characters */
    char errorDetail[257];          /* detail of the last failure */
    DbError lastError;              /* 0 when none */
    int32_t format;                 /* 0 none, 1 LWOB, 2 LWO2 */
    MemconPool *memcon;
    FILE *logStream;                /* NULL: LogPrintf does nothing */
    double time;                    /* evaluation time of materials and envelopes */
    uint32_t flags;                 /* bit 0: clone, owns nothing */
    void *readerState;
    int32_t layerCount;
    int32_t surfaceCount, clipCount, tagCount, envelopeCount;
    int32_t surfaceCapacity, clipCapacity, tagCapacity, envelopeCapacity;
    Layer *firstLayer;
    Layer *currentLayer;
    Tag *tags;
    Clip *clips;
    SurfaceEntry *surfaces;
    Envelope *envelopes;
    ObjectDatabaseOperations operations;
    void *curveCache;               /* envelope curves the materials share, owned; NULL until one is built */
    void *nameIndex;                /* index of surface and tag names, made with the handle; a clone shares it */
};

/* The only functions called directly. CreateDatabase returns NULL on failure.
 * DestroyDatabase releases *db (content too unless it is a clone) and sets *db = NULL. */
ObjectDatabase *CreateDatabase(uint32_t flags);
void DestroyDatabase(ObjectDatabase **db);

#ifdef __cplusplus
}
#endif

#endif /* VEDIZAVO_OBJDB_H */
