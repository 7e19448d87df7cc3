// Reader of version-1 object files (IFF FORM "LWOB"): one layer, points,
// faces, patches and curves whose surfaces come by number from "SRFS".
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
    LwobReader(ObjectDatabase *db, ObjectStream *stream) : db_(db), stream_(stream) {}
    ~LwobReader() { mem_free(stream_->surfaceList); stream_->surfaceList = nullptr; }

    void read_points(uint32_t size);
    void read_surface_names(uint32_t size);
    void read_polygons(uint32_t size, uint32_t type);
    void read_curves(uint32_t size);
    void read_surface(uint32_t size);
    void convert_surfaces();

private:
    void fail(DbError code) { db_->lastError = code; }
    // Name of entry number (1-based) of the surface list, or null.
    const char *surface_name(int32_t number) const {
        if (number < 1 || number > stream_->surfaceListCount) return nullptr;
        SurfaceEntry *entry = GetSurface(db_, stream_->surfaceList[number - 1]);
        return entry ? entry->name : nullptr;
    }
    // Reads a whole chunk body into body; false (error recorded) on failure.
    bool read_body(uint32_t size, ScopedBlock<uint8_t> &body) {
        if (!body.allocate_zeroed(size)) {
            file_skip(size, stream_);
            fail(DB_ERR_MEMORY);
            return false;
        }
        if (file_get_bytes(body.get(), size, stream_) != size) {
            fail(DB_ERR_FILE_READ);
            return false;
        }
        return true;
    }
    // Reads a chunk of U2 words into words and makes an index buffer as long;
    // false (error recorded) on failure.
    bool read_words(uint32_t size, ScopedBlock<uint16_t> &words, ScopedBlock<int32_t> &indices, uint32_t &count);
    bool add(int32_t vertexCount, const int32_t *points, const char *surface, uint16_t flags, bool keep_flags);

    ObjectDatabase *db_;
    ObjectStream *stream_;
    int32_t refused_ = 0;
};

void LwobReader::read_points(uint32_t size) {
    uint32_t n = size / 12;
    ScopedBlock<float> xyz;
    if (!xyz.allocate_zeroed(static_cast<size_t>(n) * 3)) {
        file_skip(size, stream_);
        fail(DB_ERR_MEMORY);
        return;
    }
    uint32_t got = file_get_vec(xyz.get(), n, stream_);
    file_skip(size - n * 12, stream_);
    if (stream_->error || got != n * 12) {
        fail(DB_ERR_FILE_READ);
        return;
    }
    Layer *layer = db_->currentLayer;
    int32_t capacity = layer->pointCapacity;
    if (!set_capacity(layer->points, capacity, static_cast<int64_t>(layer->pointCount) + n)) {
        fail(DB_ERR_MEMORY);
        return;
    }
    layer->pointCapacity = capacity;
    for (uint32_t i = 0; i < n; ++i) {
        const double p[3] = {xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]};
        AddPoint(db_, p);
    }
}

void LwobReader::read_surface_names(uint32_t size) {
    ScopedBlock<uint8_t> body;
    if (!read_body(size, body)) return;
    // At most one name per two bytes.
    ScopedBlock<int32_t> list;
    if (!list.allocate_zeroed(size / 2 + 1)) {
        fail(DB_ERR_MEMORY);
        return;
    }
    ChunkCursor c;
    cur_init(&c, static_cast<const void *>(body.get()), size);
    int32_t count = 0;
    while (cur_remaining(&c) > 0) {
        char name[VZ_TEXT_SIZE];
        cur_get_s0(name, &c);
        if (!AddSurface(db_, name)) {
            fail(DB_ERR_MEMORY);
            return;
        }
        list[count++] = FindSurface(db_, name)->index;
    }
    mem_free(stream_->surfaceList);
    stream_->surfaceList = list.release();
    stream_->surfaceListCount = count;
}

bool LwobReader::read_words(uint32_t size, ScopedBlock<uint16_t> &words, ScopedBlock<int32_t> &indices,
                            uint32_t &count) {
    count = size / 2;
    if (!words.allocate_zeroed(count) || !indices.allocate_zeroed(count)) {
        file_skip(size, stream_);
        fail(DB_ERR_MEMORY);
        return false;
    }
    uint32_t got = file_get_u2(words.get(), count, stream_);
    file_skip(size - count * 2, stream_);
    if (stream_->error || got != count * 2) {
        fail(DB_ERR_FILE_READ);
        return false;
    }
    return true;
}

bool LwobReader::add(int32_t vertexCount, const int32_t *points, const char *surface, uint16_t flags,
                     bool keep_flags) {
    for (int32_t k = 0; k < vertexCount; ++k) {
        if (points[k] >= db_->currentLayer->pointCount) {
            ++refused_;
            return true;
        }
    }
    int32_t index = AddPolygon(db_, vertexCount, points, surface);
    if (index < 0) {
        fail(DB_ERR_MEMORY);
        return false;
    }
    if (keep_flags) db_->currentLayer->polygons[index].flags = flags;
    return true;
}

void LwobReader::read_polygons(uint32_t size, uint32_t type) {
    if (GetSurfaceCount(db_) == 0) {
        set_error_detail(db_, "POLYGONS BEFORE SURFACES");
        file_skip(size, stream_);
        fail(DB_ERR_BAD_FORMAT);
        return;
    }
    SelectPolygonType(db_, type);
    ScopedBlock<uint16_t> words;
    ScopedBlock<int32_t> indices;
    uint32_t n = 0;
    if (!read_words(size, words, indices, n)) return;
    const int32_t surfaces = GetSurfaceCount(db_);
    uint32_t w = 0;
    while (w < n) {
        int16_t count = static_cast<int16_t>(words[w++]);
        if (count < 0) {
            // Corner counts stop at 0x7FFF; a larger word means the data is damaged.
            set_error_detail(db_, "BAD_POLYGON [%u] {vertex count %d}", w - 1, count);
            fail(DB_ERR_BAD_POLYGON);
            break;
        }
        int32_t corners = 0;
        for (; corners < count && w < n; ++corners) indices[corners] = words[w++];
        // Words above the surface count are further corners.
        while (w < n && static_cast<int16_t>(words[w]) > surfaces) indices[corners++] = words[w++];
        if (corners < count || w >= n) {
            set_error_detail(db_, "BAD_POLYGON [%u] {cut by the chunk end}", w);
            fail(DB_ERR_BAD_POLYGON);
            break;
        }
        int16_t surface = static_cast<int16_t>(words[w++]);
        if (surface < 0) {
            surface = static_cast<int16_t>(-surface);
            if (w < n) ++w;  // the number of detail polygons that follow as ordinary ones
        }
        if (!add(corners, indices.get(), surface_name(surface), 0, false)) break;
    }
    if (refused_) {
        set_error_detail(db_, "BAD_POLYGON [%d] {points outside the object}", refused_);
        fail(DB_ERR_BAD_POLYGON);
    }
    StorePolygonType(db_);
}

void LwobReader::read_curves(uint32_t size) {
    SelectPolygonType(db_, VZ_ID_CURV);
    ScopedBlock<uint16_t> words;
    ScopedBlock<int32_t> indices;
    uint32_t n = 0;
    if (!read_words(size, words, indices, n)) return;
    uint32_t w = 0;
    while (w < n) {
        uint32_t count = words[w++];
        if (count > n - w || n - w - count < 2) {
            set_error_detail(db_, "BAD_POLYGON [%u] {curve cut by the chunk end}", w - 1);
            fail(DB_ERR_BAD_POLYGON);
            break;
        }
        for (uint32_t k = 0; k < count; ++k) indices[k] = words[w++];
        int16_t surface = static_cast<int16_t>(words[w++]);
        uint16_t flags = words[w++];
        if (!add(static_cast<int32_t>(count), indices.get(), surface_name(surface), flags, true)) break;
    }
    if (refused_) {
        set_error_detail(db_, "BAD_POLYGON [%d] {points outside the object}", refused_);
        fail(DB_ERR_BAD_POLYGON);
    }
    StorePolygonType(db_);
}

void LwobReader::read_surface(uint32_t size) {
    ScopedBlock<uint8_t> body;
    if (!read_body(size, body)) return;
    ChunkCursor c;
    cur_init(&c, static_cast<const void *>(body.get()), size);
    char name[VZ_TEXT_SIZE];
    cur_get_s0(name, &c);
    if (!cur_ok(&c) || !FindSurface(db_, name)) return;  // undeclared: read and dropped
    if (SetSurfaceData(db_, name, static_cast<int32_t>(cur_remaining(&c)), c.position) != DB_OK)
        fail(DB_ERR_MEMORY);
}

void LwobReader::convert_surfaces() {
    for (int32_t i = 0; i < stream_->surfaceListCount; ++i) {
        SurfaceEntry *entry = GetSurface(db_, stream_->surfaceList[i]);
        if (!entry) continue;
        register_lwob_surface_images(db_, entry->dataLength, entry->data);
    }
}

}  // namespace

DbError lwob_read(ObjectDatabase *db, const char *path, uint32_t readerFlags) {
    return read_object_file(db, path, readerFlags, lwob_read_stream);
}

DbError lwob_read_stream(ObjectDatabase *db, FILE *file, const char *path, uint32_t /*readerFlags*/) {
    db->lastError = DB_OK;
    std::snprintf(db->fileName, sizeof db->fileName, "%s", path ? path : "");
    ObjectStream stream;
    stream_init(&stream, file);
    uint32_t form = 0, formSize = 0, formType = 0;
    file_get_u4(&form, 1, &stream);
    if (form != kForm) return db->lastError = DB_ERR_UNKNOWN_TYPE;
    file_get_u4(&formSize, 1, &stream);
    if (stream.error) return db->lastError = DB_ERR_FILE_READ;
    file_get_u4(&formType, 1, &stream);
    if (stream.error) return db->lastError = DB_ERR_FILE_READ;
    if (formType != kLwob) return db->lastError = DB_ERR_UNKNOWN_TYPE;

    db->format = 1;
    if (!AddLayer(db, db->fileName)) return db->lastError = DB_ERR_MEMORY;
    LwobReader reader(db, &stream);
    uint64_t offset = 4;
    while (offset < formSize) {
        uint32_t id = 0, size = 0;
        char idText[5];
        if (!file_get_chunk_header(&id, &size, &stream)) {
            set_error_detail(db, "TRUNCATED [%llu] {FORM %u}", static_cast<unsigned long long>(offset), formSize);
            return db->lastError = DB_ERR_FILE_READ;
        }
        // A body the file cannot hold is never allocated for: the object ends here.
        long at = std::ftell(file);
        if (stream.fileSize >= 0 && at >= 0 && size > stream.fileSize - at) {
            LogPrintf(db, "CHUNK <%s>\n", id_to_text(id, idText));
            set_error_detail(db, "TRUNCATED [%llu] {%s %u}", static_cast<unsigned long long>(offset), idText, size);
            return db->lastError = DB_ERR_FILE_READ;
        }
        switch (id) {
            case kPnts: reader.read_points(size); break;
            case kSrfs: reader.read_surface_names(size); break;
            case kPols: reader.read_polygons(size, VZ_ID_FACE); break;
            case kPchs: reader.read_polygons(size, VZ_ID_PTCH); break;
            case kCrvs: reader.read_curves(size); break;
            case kSurf: reader.read_surface(size); break;
            default:
                file_skip(size, &stream);
                if (stream.error) db->lastError = DB_ERR_FILE_READ;
                break;
        }
        LogPrintf(db, "CHUNK <%s>\n", id_to_text(id, idText));
        if (db->lastError != DB_OK) {
            if (db->lastError == DB_ERR_FILE_READ && !db->errorDetail[0])
                set_error_detail(db, "TRUNCATED [%llu] {%s %u}", static_cast<unsigned long long>(offset), idText, size);
            return db->lastError;
        }
        offset += 8ull + size;
    }
    reader.convert_surfaces();
    RelinkPolygonSurfaces(db);
    return db->lastError;
}

}  // namespace vz
