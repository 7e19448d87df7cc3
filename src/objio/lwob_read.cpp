// Reader of version-1 object files (IFF FORM "LWOB"): one layer, points,
// faces, patches and curves whose surfaces come by number from "SRFS".
//
// The chunk walker hands each handler its whole body in memory; the first
// failure ends the object (see objio/chunk_walker.h).
#include <cstdio>

#include "core/alloc.h"
#include "objdb/db_internal.h"
#include "core/growable.h"
#include "core/bytes.h"
#include "codec/clip.h"
#include "convert/clip_register.h"
#include "objio/readers.h"
#include "codec/surf1.h"
#include "core/ids.h"
#include "objio/chunk_walker.h"
#include "objdb/failure.h"

namespace vz {
namespace {

using namespace ids;

// Registers the image names of a version-1 surface stream as clips.
void register_lwob_surface_images(ObjectDatabase *db, int32_t length, const uint8_t *data) {
    if (length <= 0 || !data) return;
    LwobSurfaceRecord record;
    if (!surf1_parse(db, static_cast<uint32_t>(length), data, &record)) return;
    if (record.rimg) clip_add_image(db, record.rimg);
    for (uint16_t t = 0; t < record.textureCount; ++t) {
        const LwobTexture &texture = record.textures[t];
        if (texture.timg) clip_add_image(db, texture.timg);
        if (texture.talp) clip_add_image(db, texture.talp);
    }
    surf1_clear(db, &record);
}

class LwobReader {
public:
    LwobReader(ObjectDatabase *db, ChunkWalker *walker) : db_(db), walker_(walker), names_(db), tags_(db, kSurf) {}

    void read_points(ChunkCursor &c);
    void read_surface_names(ChunkCursor &c);
    void read_faces(ChunkCursor &c) { read_polygons(c, kFace); }
    void read_patches(ChunkCursor &c) { read_polygons(c, kPtch); }
    void read_curves(ChunkCursor &c);
    void read_surface(ChunkCursor &c);
    void convert_surfaces();

    void chunk_skipped(const ChunkHeader &) {}
    void chunk_done(const ChunkHeader &chunk) { LogPrintf(db_, "CHUNK <%s>\n", chunk.text); }

private:
    // Entry number (1-based) of the surface list as a position in that list,
    // -1 when there is no such entry.
    int32_t surface_position(int32_t number) const { return number >= 1 && number <= surfaceCount_ ? number - 1 : -1; }
    // The SURF tag of the surface at a position of the list, added on first use.
    int32_t surface_tag(int32_t position);
    void read_polygons(ChunkCursor &c, uint32_t type);
    // Counts the body's U2 words and makes an index buffer as long; false
    // (error recorded) when the buffer cannot be had.
    bool words_of(const ChunkCursor &c, uint32_t &count, ScopedBlock<int32_t> &indices);
    bool add(int32_t vertexCount, const int32_t *points, int32_t surface, uint16_t flags, bool keep_flags);
    void refusals();

    ObjectDatabase *db_;
    ChunkWalker *walker_;
    // Surface indices of the "SRFS" names in file order: the numbers the
    // polygons give are positions in this list.
    ScopedBlock<int32_t> surfaces_;
    ScopedBlock<int32_t> surfaceTags_;  // per position of the list: its SURF tag, -1 before first use
    int32_t surfaceCount_ = 0;
    SurfaceNames names_;
    NameAllowance surfaceNames_;
    TagNames tags_;
    int32_t refused_ = 0;  // polygons of the current chunk naming missing points
};

uint16_t word_at(const ChunkCursor &c, uint32_t w) { return be_load_u2(c.position + 2 * static_cast<size_t>(w)); }

void LwobReader::read_points(ChunkCursor &c) {
    uint32_t n = c.limit / 12;
    Layer *layer = db_->currentLayer;
    int32_t capacity = layer->pointCapacity;
    if (!set_capacity(layer->points, capacity, static_cast<int64_t>(layer->pointCount) + n)) {
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for %u more points", n);
        return;
    }
    layer->pointCapacity = capacity;
    const uint8_t *p = c.position;
    for (uint32_t i = 0; i < n; ++i, p += 12) {
        float xyz[3];
        be_load_u4_array(xyz, p, 3);
        const double point[3] = {xyz[0], xyz[1], xyz[2]};
        AddPoint(db_, point);
    }
}

void LwobReader::read_surface_names(ChunkCursor &c) {
    // At most one name per two bytes.
    ScopedBlock<int32_t> list, tags;
    if (!list.allocate_zeroed(c.limit / 2 + 1) || !tags.allocate_zeroed(c.limit / 2 + 1)) {
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for %u surface names", c.limit / 2 + 1);
        return;
    }
    // A new surface is charged with the SURF tag its polygons will give it;
    // the surface array grows within the allowance.
    constexpr size_t kSurfaceCost = sizeof(SurfaceEntry) + sizeof(Tag);
    surfaceNames_.add_chunk(c.limit);
    int32_t count = 0;
    while (cur_remaining(&c) > 0) {
        char name[VZ_TEXT_SIZE];
        cur_get_s0(name, &c);
        if (names_.find(name) < 0) {
            if (!surfaceNames_.take(kSurfaceCost)) {
                walker_->chunk_failed(DB_ERR_MEMORY,
                                      "surface %d: the surfaces would pass %d bytes per byte of SRFS chunks", count + 1,
                                      NameAllowance::kBytesPerByte);
                return;
            }
            const int64_t next = static_cast<int64_t>(db_->surfaceCount) + 1;
            if (!reserve_at_most(db_->surfaces, db_->surfaceCapacity, next,
                                 next + surfaceNames_.records_left(kSurfaceCost), kStepLarge)) {
                walker_->chunk_failed(DB_ERR_MEMORY, "no room for surface \"%s\"", name);
                return;
            }
        }
        int32_t surface = names_.add(name);
        if (surface < 0) {
            walker_->chunk_failed(DB_ERR_MEMORY, "no room for surface \"%s\"", name);
            return;
        }
        tags[static_cast<size_t>(count)] = -1;
        list[static_cast<size_t>(count++)] = surface;
    }
    surfaces_.reset(list.release());
    surfaceTags_.reset(tags.release());
    surfaceCount_ = count;
}

bool LwobReader::words_of(const ChunkCursor &c, uint32_t &count, ScopedBlock<int32_t> &indices) {
    count = c.limit / 2;
    if (!indices.allocate_zeroed(count)) {
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for %u point indices", count);
        return false;
    }
    refused_ = 0;
    return true;
}

int32_t LwobReader::surface_tag(int32_t position) {
    int32_t &tag = surfaceTags_[static_cast<size_t>(position)];
    if (tag < 0) {
        SurfaceEntry *entry = GetSurface(db_, surfaces_[static_cast<size_t>(position)]);
        if (entry) tag = tags_.add(entry->name);
    }
    return tag;
}

bool LwobReader::add(int32_t vertexCount, const int32_t *points, int32_t surface, uint16_t flags, bool keep_flags) {
    // A polygon without corners carries nothing.
    if (vertexCount == 0) return true;
    for (int32_t k = 0; k < vertexCount; ++k) {
        if (points[k] >= db_->currentLayer->pointCount) {
            ++refused_;
            return true;
        }
    }
    int32_t index = AddPolygon(db_, vertexCount, points, nullptr);
    if (index < 0) {
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for polygon %d", db_->currentLayer->polygonCount);
        return false;
    }
    Polygon &polygon = db_->currentLayer->polygons[index];
    if (keep_flags) polygon.flags = flags;
    if (surface >= 0) {
        int32_t tag = surface_tag(surface);
        if (tag < 0 || set_polygon_tag_at(db_, index, kSurf, tag) < 0) {
            walker_->chunk_failed(DB_ERR_MEMORY, "no room for the surface of polygon %d", index);
            return false;
        }
        Polygon &tagged = db_->currentLayer->polygons[index];
        tagged.surfaceName = tag;
        tagged.surfaceNumber = surfaces_[static_cast<size_t>(surface)];
    }
    return true;
}

void LwobReader::refusals() {
    if (refused_) walker_->chunk_failed(DB_ERR_BAD_POLYGON, "%d polygons name points outside the object", refused_);
}

void LwobReader::read_polygons(ChunkCursor &c, uint32_t type) {
    if (GetSurfaceCount(db_) == 0) {
        walker_->chunk_failed(DB_ERR_BAD_FORMAT, "polygons before any surface");
        return;
    }
    SelectPolygonType(db_, type);
    ScopedBlock<int32_t> indices;
    uint32_t n = 0;
    if (!words_of(c, n, indices)) return;
    const int32_t surfaces = GetSurfaceCount(db_);
    uint32_t w = 0;
    while (w < n) {
        int16_t count = static_cast<int16_t>(word_at(c, w++));
        if (count < 0) {
            // Corner counts stop at 0x7FFF; a larger word means the data is damaged.
            walker_->chunk_failed(DB_ERR_BAD_POLYGON,
                                  "vertex count 0x%04X at byte %u of the body", static_cast<uint16_t>(count),
                                  2 * (w - 1));
            break;
        }
        int32_t corners = 0;
        for (; corners < count && w < n; ++corners) indices[static_cast<size_t>(corners)] = word_at(c, w++);
        // Words above the surface count are further corners.
        while (w < n && static_cast<int16_t>(word_at(c, w)) > surfaces)
            indices[static_cast<size_t>(corners++)] = word_at(c, w++);
        if (corners < count || w >= n) {
            walker_->chunk_failed(DB_ERR_BAD_POLYGON, "a polygon is cut by the chunk end");
            break;
        }
        int16_t surface = static_cast<int16_t>(word_at(c, w++));
        if (surface < 0) {
            surface = static_cast<int16_t>(-surface);
            if (w < n) ++w;  // the number of detail polygons that follow as ordinary ones
        }
        if (!add(corners, indices.get(), surface_position(surface), 0, false)) break;
    }
    refusals();
    StorePolygonType(db_);
}

void LwobReader::read_curves(ChunkCursor &c) {
    SelectPolygonType(db_, kCurv);
    ScopedBlock<int32_t> indices;
    uint32_t n = 0;
    if (!words_of(c, n, indices)) return;
    uint32_t w = 0;
    while (w < n) {
        uint32_t count = word_at(c, w++);
        if (count > n - w || n - w - count < 2) {
            walker_->chunk_failed(DB_ERR_BAD_POLYGON, "a curve is cut by the chunk end");
            break;
        }
        for (uint32_t k = 0; k < count; ++k) indices[k] = word_at(c, w++);
        int16_t surface = static_cast<int16_t>(word_at(c, w++));
        uint16_t flags = word_at(c, w++);
        if (!add(static_cast<int32_t>(count), indices.get(), surface_position(surface), flags, true)) break;
    }
    refusals();
    StorePolygonType(db_);
}

void LwobReader::read_surface(ChunkCursor &c) {
    char name[VZ_TEXT_SIZE];
    cur_get_s0(name, &c);
    int32_t surface = cur_ok(&c) ? names_.find(name) : -1;
    if (surface < 0) return;  // undeclared: read and dropped
    if (set_surface_data_at(db_, surface, static_cast<int32_t>(cur_remaining(&c)), c.position) != DB_OK)
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for surface \"%s\"", name);
}

void LwobReader::convert_surfaces() {
    for (int32_t i = 0; i < surfaceCount_; ++i) {
        SurfaceEntry *entry = GetSurface(db_, surfaces_[static_cast<size_t>(i)]);
        if (!entry) continue;
        register_lwob_surface_images(db_, entry->dataLength, entry->data);
    }
}

constexpr ChunkHandler<LwobReader> kHandlers[] = {
    {kPnts, &LwobReader::read_points},  {kSrfs, &LwobReader::read_surface_names},
    {kPols, &LwobReader::read_faces},   {kPchs, &LwobReader::read_patches},
    {kCrvs, &LwobReader::read_curves},  {kSurf, &LwobReader::read_surface},
};

}  // namespace

DbError lwob_read(ObjectDatabase *db, const char *path, uint32_t readerFlags) {
    return read_object_file(db, path, readerFlags, lwob_read_stream);
}

DbError lwob_read_stream(ObjectDatabase *db, FILE *file, const char *path, uint32_t /*readerFlags*/) {
    record_failure(db, DB_OK);
    std::snprintf(db->fileName, sizeof db->fileName, "%s", path ? path : "");
    ChunkWalker walker(db, file, ChunkFailurePolicy::StopAtFirstFailure);
    if (walker.open_form(kLwob) != DB_OK) return db->lastError;
    db->format = 1;
    if (!AddLayer(db, db->fileName)) {
        return record_failure(db, DB_ERR_MEMORY, "NO_MEMORY: no room for the layer");
    }
    LwobReader reader(db, &walker);
    // The first failure ends the object; what was read stays, unconverted.
    if (walker.walk(reader, kHandlers) != DB_OK) return db->lastError;
    reader.convert_surfaces();
    RelinkPolygonSurfaces(db);
    return db->lastError;
}

}  // namespace vz
