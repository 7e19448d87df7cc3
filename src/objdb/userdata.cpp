// Per-element user-data blocks and the point/normal links built in them.
#include "core/alloc.h"
#include "objdb/db_internal.h"
#include "objdb/failure.h"

namespace vz {
namespace {

// Link lists grow by this many entries at a time: the first link of an element makes room for 8,
// its ninth for 16.
constexpr int32_t kLinkStep = 8;

// What one kind of element looks like to the user-data code.
struct ElementKind {
    // Points at the first element's area, 16 bytes into the heap block, so both releasing the
    // block and reading its mark must step back 16 bytes first.
    void *Layer::*block;
    int32_t Layer::*count;
    // The userData field of element i.
    void **(*user_data)(Layer *layer, int32_t i);
};

void **point_user_data(Layer *layer, int32_t i) { return &layer->points[i].userData; }
void **normal_user_data(Layer *layer, int32_t i) { return &layer->normals[i].userData; }
void **polygon_user_data(Layer *layer, int32_t i) { return &layer->polygons[i].userData; }

constexpr ElementKind kPoints{&Layer::pointUserData, &Layer::pointCount, point_user_data};
constexpr ElementKind kNormals{&Layer::normalUserData, &Layer::normalCount, normal_user_data};
constexpr ElementKind kPolygons{&Layer::polygonUserData, &Layer::polygonCount, polygon_user_data};

// How many elements the block was made for (it may outlive later appends).
int32_t block_elements(const void *block) {
    // Stored just before the areas, see alloc_user_data.
    return static_cast<const int32_t *>(block)[-4];
}

// Frees the block of one element kind and clears the pointers into it; does nothing when there is
// none. The mark tells whether the areas are PointLinks records, whose two arrays are heap blocks
// of their own and must go before the block that holds their addresses.
void free_user_data(Layer *layer, const ElementKind &kind) {
    void *block = layer->*kind.block;
    if (!block) return;
    int32_t elements = block_elements(block);
    if (mem_mark(static_cast<char *>(block) - 16) == kMarkLinks) {
        auto *links = static_cast<PointLinks *>(block);
        // Runs over the count stored in the block, not the layer's present one, which may have
        // changed since the block was made.
        for (int32_t i = 0; i < elements; ++i) {
            mem_free(links[i].polygons);
            mem_free(links[i].corners);
        }
    }
    int32_t count = layer->*kind.count;
    // Here the layer's present count is right: no element it now holds may keep a pointer into the
    // freed block.
    for (int32_t i = 0; i < count; ++i) *kind.user_data(layer, i) = nullptr;
    mem_free(static_cast<char *>(block) - 16);
    layer->*kind.block = nullptr;
}

// Gives each element of the kind size bytes in one shared block and points its userData there. The
// mark decides how free_user_data will later treat the areas. A missing layer, a size below 1 or
// an empty element list is refused before the old block is touched.
DbError alloc_user_data(ObjectDatabase *db, const ElementKind &kind, int32_t size, uint32_t mark) {
    Layer *layer = db->currentLayer;
    if (!layer || size < 1) return DB_ERR_PARAM;
    int32_t count = layer->*kind.count;
    if (count < 1) {
        record_failure(db, DB_ERR_DATABASE);
        return DB_ERR_DATABASE;
    }
    // Replacing a block releases the old one (and its links) first.
    free_user_data(layer, kind);
    size_t bytes;
    // A 16-byte prefix remembers the element count the block was made for.
    if (!mul_size(static_cast<size_t>(count), static_cast<size_t>(size), &bytes) || bytes > SIZE_MAX - 16) {
        record_failure(db, DB_ERR_MEMORY);
        return DB_ERR_MEMORY;
    }
    auto *raw = static_cast<char *>(mem_calloc(bytes + 16));
    if (!raw) {
        record_failure(db, DB_ERR_MEMORY);
        return DB_ERR_MEMORY;
    }
    mem_set_mark(raw, mark);
    // block_elements reads this back as index -4 from the areas: four int32_t are the 16 bytes of
    // the prefix.
    reinterpret_cast<int32_t *>(raw)[0] = count;
    char *areas = raw + 16;
    // With size 12, element 3 gets the area 36 bytes after the first. The product is taken in
    // size_t, so it does not overflow int32_t on large layers.
    for (int32_t i = 0; i < count; ++i) *kind.user_data(layer, i) = areas + static_cast<size_t>(i) * size;
    layer->*kind.block = areas;
    return DB_OK;
}

// Adds one polygon/corner pair; entry i of both arrays describes the same link.
bool append_link(PointLinks &links, int32_t polygon, int32_t corner) {
    if (links.count == links.capacity) {
        int32_t capacity = links.capacity + kLinkStep;
        auto *polygons = static_cast<int32_t *>(mem_grow(links.polygons, capacity * sizeof(int32_t)));
        if (!polygons) return false;
        // Stored at once, since growing may have moved the array. The capacity is raised only
        // after both arrays have grown, so if the second fails it still holds for each.
        links.polygons = polygons;
        auto *corners = static_cast<int32_t *>(mem_grow(links.corners, capacity * sizeof(int32_t)));
        if (!corners) return false;
        links.corners = corners;
        links.capacity = capacity;
    }
    links.polygons[links.count] = polygon;
    links.corners[links.count] = corner;
    ++links.count;
    return true;
}

// Inverts the polygons' index lists: if polygon 5 has corners {2, 7, 9}, element 7 receives the
// link (5, 1). Links of an element come in ascending polygon order, and an index repeated within a
// polygon gives one link per corner.
DbError build_links(ObjectDatabase *db, const ElementKind &kind, int32_t *Polygon::*corners) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    DbError rc = alloc_user_data(db, kind, sizeof(PointLinks), kMarkLinks);
    if (rc != DB_OK || !(layer->*kind.block)) {
        record_failure(db, DB_ERR_MEMORY);
        return DB_ERR_MEMORY;
    }
    auto *links = static_cast<PointLinks *>(layer->*kind.block);
    int32_t elements = layer->*kind.count;
    for (int32_t p = 0; p < layer->polygonCount; ++p) {
        const Polygon &polygon = layer->polygons[p];
        const int32_t *indices = polygon.*corners;
        // A polygon without this list, such as one with no normals, adds no links.
        if (!indices) continue;
        for (int32_t k = 0; k < polygon.vertexCount; ++k) {
            // Corners naming no element of the layer have nothing to link to.
            if (!in_range(indices[k], elements)) continue;
            if (!append_link(links[indices[k]], p, k)) {
                record_failure(db, DB_ERR_MEMORY);
                return DB_ERR_MEMORY;
            }
        }
    }
    return db->lastError;
}

}  // namespace

// Null unless the points' block was built as links, because plain user data occupies the same
// field. The range is that of the block: with links built for 100 points, a point appended later
// as number 100 has no record.
PointLinks *point_links(Layer *layer, int32_t point) {
    void *block = layer->pointUserData;
    if (!block || mem_mark(static_cast<char *>(block) - 16) != kMarkLinks) return nullptr;
    if (!in_range(point, block_elements(block))) return nullptr;
    return static_cast<PointLinks *>(block) + point;
}

bool has_point_links(const Layer *layer) {
    const void *block = layer->pointUserData;
    return block && mem_mark(static_cast<const char *>(block) - 16) == kMarkLinks;
}

DbError AllocPolygonUserData(ObjectDatabase *db, int32_t size) {
    return alloc_user_data(db, kPolygons, size, kMarkUserData);
}
// Shares its field with the point links, so calling this after BuildPointLinks releases them.
DbError AllocPointUserData(ObjectDatabase *db, int32_t size) {
    return alloc_user_data(db, kPoints, size, kMarkUserData);
}
DbError AllocNormalUserData(ObjectDatabase *db, int32_t size) {
    return alloc_user_data(db, kNormals, size, kMarkUserData);
}

// Having no block to free still counts as success; only a missing current layer is an error.
DbError FreePolygonUserData(ObjectDatabase *db) {
    if (!db->currentLayer) return DB_ERR_PARAM;
    free_user_data(db->currentLayer, kPolygons);
    return DB_OK;
}
DbError FreePointUserData(ObjectDatabase *db) {
    if (!db->currentLayer) return DB_ERR_PARAM;
    free_user_data(db->currentLayer, kPoints);
    return DB_OK;
}
DbError FreeNormalUserData(ObjectDatabase *db) {
    if (!db->currentLayer) return DB_ERR_PARAM;
    free_user_data(db->currentLayer, kNormals);
    return DB_OK;
}

// The member pointer picks which index list of each polygon is inverted, and must match the
// element kind those indices refer to.
DbError BuildPointLinks(ObjectDatabase *db) { return build_links(db, kPoints, &Polygon::points); }
DbError BuildNormalLinks(ObjectDatabase *db) { return build_links(db, kNormals, &Polygon::normals); }

// Links live in the user-data block, so releasing it releases them.
DbError FreePointLinks(ObjectDatabase *db) { return FreePointUserData(db); }
// The mark is not consulted here, so plain user data set by AllocNormalUserData is released as
// well.
DbError FreeNormalLinks(ObjectDatabase *db) { return FreeNormalUserData(db); }

}  // namespace vz
