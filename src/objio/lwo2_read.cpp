// Reader of version-2 object files (IFF FORM "LWO2").
//
// Each chunk body is read into memory with one call and parsed with a
// bounds-checked cursor, so nothing a chunk declares can move a handler
// outside its body or its tables.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "core/alloc.h"
#include "objdb/db_internal.h"
#include "core/growable.h"
#include "core/bytes.h"
#include "codec/clip.h"
#include "convert/clip_register.h"
#include "objio/readers.h"
#include "core/ids.h"

namespace vz {
namespace {

using namespace ids;

struct Reader {
    ObjectDatabase *db;
    uint32_t polygonType = VZ_ID_FACE;  // type of the last "POLS"

    void fail(DbError code) { db->lastError = code; }
    void log(const char *format, ...) {
        if (!db->logStream) return;
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        LogPrintf(db, "%s", text);
    }
    // Closes a counted chunk: the handler read past its body when consumed > size.
    void check_consumed(uint32_t consumed, uint32_t size) {
        if (consumed > size) log("??? %d != %d\n", static_cast<int>(consumed), static_cast<int>(size));
    }
    bool need_layer(uint32_t id) {
        if (db->currentLayer) return true;
        char text[5];
        log("??? %s before any LAYR skipped\n", id_to_text(id, text));
        return false;
    }

    void read_layer(ChunkCursor &c);
    void read_points(ChunkCursor &c);
    void read_bounds(ChunkCursor &c);
    void read_polygons(ChunkCursor &c);
    void read_polygon_tags(ChunkCursor &c);
    void read_tags(ChunkCursor &c);
    void read_vmap(ChunkCursor &c, bool discontinuous);
    void read_surface(ChunkCursor &c);
    void read_clip(ChunkCursor &c);
    void read_envelope(ChunkCursor &c);
    void finish();
};

void Reader::read_layer(ChunkCursor &c) {
    uint16_t number = 0, flags = 0;
    float pivot[3] = {0, 0, 0};
    char name[VZ_TEXT_SIZE];
    cur_get_u2(&number, 1, &c);
    cur_get_u2(&flags, 1, &c);
    cur_get_vec(pivot, 1, &c);
    cur_get_s0(name, &c);
    Layer *layer = AddLayer(db, name);
    if (!layer) {
        fail(DB_ERR_MEMORY);
        return;
    }
    layer->number = number;
    layer->flags = flags;
    for (int i = 0; i < 3; ++i) layer->pivot[i] = pivot[i];
    if (cur_ok(&c) && cur_remaining(&c) == 2) {
        uint16_t parent = 0;
        cur_get_u2(&parent, 1, &c);
        layer->parent = parent;
    }
}

void Reader::read_points(ChunkCursor &c) {
    Layer *layer = db->currentLayer;
    if (layer->pointCount > 0) {
        // A second point list would leave the layer's polygons naming points
        // that are gone; the first one stays.
        log("??? second PNTS in layer %d skipped\n", layer->index);
        return;
    }
    uint32_t n = c.limit / 12;
    if (n > static_cast<uint32_t>(INT32_MAX)) n = INT32_MAX;
    int32_t capacity = layer->pointCapacity;
    if (!set_capacity(layer->points, capacity, static_cast<int64_t>(n))) {
        fail(DB_ERR_MEMORY);
        return;
    }
    layer->pointCapacity = capacity;
    const uint8_t *p = c.position;
    for (uint32_t i = 0; i < n; ++i, p += 12) {
        float xyz[3];
        be_load_u4_array(xyz, p, 3);
        layer->points[i] = Point{nullptr, -1, xyz[0], xyz[1], xyz[2]};
    }
    layer->pointCount = static_cast<int32_t>(n);
    cur_skip(static_cast<int32_t>(n * 12), &c);
}

void Reader::read_bounds(ChunkCursor &c) {
    float box[6];
    cur_get_u4(box, 6, &c);
    if (!cur_ok(&c)) {
        log("??? BBOX of %d bytes skipped\n", static_cast<int>(c.limit));
        return;
    }
    for (int i = 0; i < 3; ++i) {
        db->currentLayer->boundsMin[i] = box[i];
        db->currentLayer->boundsMax[i] = box[3 + i];
    }
}

void Reader::read_polygons(ChunkCursor &c) {
    Layer *layer = db->currentLayer;
    char typeText[5];
    uint32_t consumed = cur_get_id(typeText, &c);
    polygonType = id_from_text(typeText);
    SelectPolygonType(db, polygonType);

    // First pass: count the polygons so the array is sized once.
    ChunkCursor scan = c;
    int64_t polygons = 0;
    while (cur_remaining(&scan) >= 2) {
        uint16_t header = 0;
        cur_get_u2(&header, 1, &scan);
        for (uint32_t k = 0, n = header & 0x3FFu; k < n && cur_ok(&scan); ++k) {
            uint32_t index;
            cur_get_vx(&index, &scan);
        }
        if (!cur_ok(&scan)) break;
        ++polygons;
    }
    int32_t capacity = layer->polygonCapacity;
    if (!set_capacity(layer->polygons, capacity,
                      std::max<int64_t>(capacity, static_cast<int64_t>(layer->polygonCount) + polygons))) {
        fail(DB_ERR_MEMORY);
        return;
    }
    layer->polygonCapacity = capacity;

    int32_t indices[0x3FF];
    int32_t refused = 0;
    while (cur_remaining(&c) >= 2) {
        uint16_t header = 0;
        consumed += cur_get_u2(&header, 1, &c);
        uint32_t n = header & 0x3FFu;
        bool inside = true;
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t index = 0;
            consumed += cur_get_vx(&index, &c);
            indices[k] = static_cast<int32_t>(index);
            if (index >= static_cast<uint32_t>(layer->pointCount)) inside = false;
        }
        if (!cur_ok(&c)) {
            log("??? POLS polygon cut by the chunk end\n");
            fail(DB_ERR_BAD_POLYGON);
            break;
        }
        if (!inside) {
            ++refused;
            continue;
        }
        int32_t added = AddPolygon(db, static_cast<int32_t>(n), indices, nullptr);
        if (added < 0) {
            fail(DB_ERR_MEMORY);
            break;
        }
        layer->polygons[added].flags = static_cast<uint16_t>(header >> 10);
    }
    if (refused) {
        log("??? %d polygons with points outside the layer refused\n", refused);
        set_error_detail(db, "BAD_POLYGON [%d] {layer %d}", refused, layer->index);
        fail(DB_ERR_BAD_POLYGON);
    }
    check_consumed(consumed, c.limit);
    StorePolygonType(db);
}

void Reader::read_polygon_tags(ChunkCursor &c) {
    Layer *layer = db->currentLayer;
    char typeText[5];
    uint32_t consumed = cur_get_id(typeText, &c);
    int32_t m = AddPolygonTagMap(db, id_from_text(typeText));
    if (m < 0) {
        fail(DB_ERR_MEMORY);
        return;
    }
    PolygonTagMap &map = layer->tagMaps[m];
    int32_t polygons = layer->polygonCount;
    if (polygons > 0) {
        size_t bytes = static_cast<size_t>(polygons) * sizeof(int32_t);
        map.entryPolygons = static_cast<int32_t *>(mem_alloc(bytes));
        map.entryTags = static_cast<int32_t *>(mem_alloc(bytes));
        map.polygonEntries = static_cast<int32_t *>(mem_alloc(bytes));
        if (!map.entryPolygons || !map.entryTags || !map.polygonEntries) {
            mem_free(map.entryPolygons);
            mem_free(map.entryTags);
            mem_free(map.polygonEntries);
            map.entryPolygons = map.entryTags = map.polygonEntries = nullptr;
            StorePolygonType(db);
            fail(DB_ERR_MEMORY);
            return;
        }
        std::fill(map.polygonEntries, map.polygonEntries + polygons, -1);
        map.tableCapacity = polygons;
    }
    int32_t refused = 0;
    while (cur_remaining(&c) > 1) {
        uint32_t polygon = 0;
        uint16_t tag = 0;
        consumed += cur_get_vx(&polygon, &c);
        consumed += cur_get_u2(&tag, 1, &c);
        if (!cur_ok(&c)) break;
        if (polygon >= static_cast<uint32_t>(map.tableCapacity) || tag >= db->tagCount) {
            ++refused;
            continue;
        }
        int32_t e = map.polygonEntries[polygon];
        if (e >= 0) {  // listed twice: the later tag wins
            map.entryTags[e] = tag;
            continue;
        }
        e = map.entryCount++;
        map.entryPolygons[e] = static_cast<int32_t>(polygon);
        map.entryTags[e] = tag;
        map.polygonEntries[polygon] = e;
    }
    if (refused) log("??? %d PTAG entries outside the polygons or tags ignored\n", refused);
    check_consumed(consumed, c.limit);
    StorePolygonType(db);
}

void Reader::read_tags(ChunkCursor &c) {
    while (cur_remaining(&c) > 0) {
        char name[VZ_TEXT_SIZE];
        cur_get_s0(name, &c);
        if (AddTag(db, name, 0) < 0) {
            fail(DB_ERR_MEMORY);
            return;
        }
    }
}

void Reader::read_vmap(ChunkCursor &c, bool discontinuous) {
    Layer *layer = db->currentLayer;
    char typeText[5];
    char name[VZ_TEXT_SIZE];
    uint16_t dimension = 0;
    uint32_t consumed = cur_get_id(typeText, &c);
    consumed += cur_get_u2(&dimension, 1, &c);
    consumed += cur_get_s0(name, &c);
    if (!cur_ok(&c)) {
        log("??? %s header cut by the chunk end\n", discontinuous ? "VMAD" : "VMAP");
        return;
    }
    uint32_t type = id_from_text(typeText);
    int32_t m = discontinuous ? AddVmad(db, type, name, dimension) : AddVmap(db, type, name, dimension);
    if (m < 0) {
        fail(DB_ERR_MEMORY);
        return;
    }
    ScopedBlock<float> values;
    if (!values.allocate_zeroed(dimension)) {
        fail(DB_ERR_MEMORY);
        return;
    }
    int32_t refused = 0;
    while (cur_remaining(&c) > 0) {
        uint32_t point = 0, polygon = 0;
        consumed += cur_get_vx(&point, &c);
        if (discontinuous) consumed += cur_get_vx(&polygon, &c);
        consumed += cur_get_u4(values.get(), dimension, &c);
        if (!cur_ok(&c)) break;
        DbError rc;
        if (point >= static_cast<uint32_t>(layer->pointCount) ||
            (discontinuous && polygon >= static_cast<uint32_t>(layer->polygonCount))) {
            ++refused;
            continue;
        }
        rc = discontinuous ? SetVmadValue(db, m, static_cast<int32_t>(point), static_cast<int32_t>(polygon), values.get())
                           : SetVmapValue(db, m, static_cast<int32_t>(point), values.get());
        if (rc == DB_ERR_MEMORY) {
            fail(DB_ERR_MEMORY);
            break;
        }
    }
    if (refused) log("??? %d map entries outside the layer ignored\n", refused);
    check_consumed(consumed, c.limit);
}

void Reader::read_surface(ChunkCursor &c) {
    char name[VZ_TEXT_SIZE];
    char source[VZ_TEXT_SIZE];
    cur_get_s0(name, &c);
    cur_get_s0(source, &c);
    if (!cur_ok(&c)) {
        log("??? SURF header cut by the chunk end\n");
        return;
    }
    if (!AddSurface(db, name)) {
        fail(DB_ERR_MEMORY);
        return;
    }
    if (SetSurfaceData(db, name, static_cast<int32_t>(cur_remaining(&c)), c.position) != DB_OK)
        fail(DB_ERR_MEMORY);
}

void Reader::read_clip(ChunkCursor &c) {
    uint32_t id = 0;
    cur_get_u4(&id, 1, &c);
    if (!cur_ok(&c)) return;
    int32_t position = AddClip(db, id);
    if (position < 0) {
        fail(DB_ERR_MEMORY);
        return;
    }
    if (SetClipData(db, position, static_cast<int32_t>(cur_remaining(&c)), c.position) != DB_OK) {
        fail(DB_ERR_MEMORY);
        return;
    }
    clip_name_loaded(db, position);
}

void Reader::read_envelope(ChunkCursor &c) {
    uint16_t index = 0;
    cur_get_u2(&index, 1, &c);
    if (!cur_ok(&c)) return;
    int32_t position = AddEnvelope(db, index);
    if (position < 0) {
        fail(DB_ERR_MEMORY);
        return;
    }
    if (SetEnvelopeData(db, position, static_cast<int32_t>(cur_remaining(&c)), c.position) != DB_OK)
        fail(DB_ERR_MEMORY);
}

// Layers in file-number order, indices renumbered.
void sort_layers(ObjectDatabase *db) {
    if (db->layerCount <= 1) return;
    ScopedBlock<Layer *> layers;
    if (!layers.allocate_zeroed(static_cast<size_t>(db->layerCount))) {
        db->lastError = DB_ERR_MEMORY;
        return;
    }
    int32_t n = 0;
    for (Layer *layer = db->firstLayer; layer && n < db->layerCount; layer = layer->next) layers[n++] = layer;
    std::sort(layers.get(), layers.get() + n, [](const Layer *a, const Layer *b) {
        return a->number != b->number ? a->number < b->number : a->index < b->index;
    });
    for (int32_t i = 0; i < n; ++i) {
        layers[i]->index = i;
        layers[i]->next = i + 1 < n ? layers[i + 1] : nullptr;
    }
    db->firstLayer = layers[0];
}

// Gives each tag its map's type, and each polygon of a SURF map its surface.
void resolve_polygon_tags(ObjectDatabase *db) {
    for (Layer *layer = db->firstLayer; layer; layer = layer->next) {
        db->currentLayer = layer;
        for (uint32_t type : kPolygonTypes) {
            SelectPolygonType(db, type);
            for (int32_t m = 0; m < layer->tagMapCount; ++m) {
                const PolygonTagMap &map = layer->tagMaps[m];
                for (int32_t e = 0; e < map.entryCount; ++e) {
                    int32_t t = map.entryTags[e];
                    if (!in_range(t, db->tagCount)) continue;
                    db->tags[t].type = map.type;
                    if (map.type != VZ_ID_SURF || !in_range(map.entryPolygons[e], layer->polygonCount)) continue;
                    layer->polygons[map.entryPolygons[e]].surfaceName = t;
                    if (!FindSurface(db, db->tags[t].text) && !AddSurface(db, db->tags[t].text))
                        db->lastError = DB_ERR_MEMORY;
                }
            }
        }
        SelectPolygonType(db, VZ_ID_FACE);
    }
    SetCurrentLayer(db, 0);
}

}  // namespace

DbError lwo2_read(ObjectDatabase *db, const char *path, uint32_t readerFlags) {
    return read_object_file(db, path, readerFlags, lwo2_read_stream);
}

DbError lwo2_read_stream(ObjectDatabase *db, FILE *file, const char *path, uint32_t /*readerFlags*/) {
    db->lastError = DB_OK;
    std::snprintf(db->fileName, sizeof db->fileName, "%s", path ? path : "");
    ObjectStream stream;
    stream_init(&stream, file);
    uint32_t form = 0, formSize = 0, formType = 0;
    file_get_u4(&form, 1, &stream);
    file_get_u4(&formSize, 1, &stream);
    file_get_u4(&formType, 1, &stream);
    if (form != kForm || formType != kLwo2) {
        db->lastError = DB_ERR_UNKNOWN_TYPE;
        return DB_ERR_UNKNOWN_TYPE;
    }
    db->format = 2;
    Reader reader{db};
    uint64_t offset = 4;
    while (offset < formSize) {
        uint32_t id = 0, size = 0;
        char idText[5];
        if (!file_get_chunk_header(&id, &size, &stream)) {
            set_error_detail(db, "TRUNCATED [%llu] {FORM %u}", static_cast<unsigned long long>(offset), formSize);
            reader.fail(DB_ERR_FILE_READ);
            break;
        }
        if (offset + 8 + size > formSize) {
            set_error_detail(db, "BAD_CHUNK [%llu] {%s %u}", static_cast<unsigned long long>(offset),
                             id_to_text(id, idText), size);
            reader.fail(DB_ERR_BAD_FORMAT);
            break;
        }
        offset += 8ull + size;
        bool known = id == kLayr || id == kPnts || id == kBbox || id == kPols || id == kPtag || id == kTags ||
                     id == kVmap || id == kVmad || id == kSurf || id == kClip || id == kEnvl;
        if (!known) {
            reader.log("%s [%d]\n", id_to_text(id, idText), static_cast<int>(size));
            file_skip(size, &stream);
            if (stream.error) {
                set_error_detail(db, "TRUNCATED [%llu] {%s %u}", static_cast<unsigned long long>(offset),
                                 id_to_text(id, idText), size);
                reader.fail(DB_ERR_FILE_READ);
                break;
            }
            continue;
        }
        uint8_t *body = nullptr;
        uint32_t got = 0;
        DbError rc = file_read_body(&body, &got, size, &stream);
        if (rc != DB_OK) {
            mem_free(body);
            set_error_detail(db, "TRUNCATED [%llu] {%s %u}", static_cast<unsigned long long>(offset),
                             id_to_text(id, idText), size);
            reader.fail(rc);
            // A body the file does not hold ends the object; a refused block
            // was skipped, so the next chunk can still be read.
            if (rc == DB_ERR_FILE_READ) break;
            continue;
        }
        ChunkCursor c;
        cur_init(&c, static_cast<const void *>(body), size);
        bool layered = id == kPnts || id == kBbox || id == kPols || id == kPtag || id == kVmap || id == kVmad;
        if (!layered || reader.need_layer(id)) {
            switch (id) {
                case kLayr: reader.read_layer(c); break;
                case kPnts: reader.read_points(c); break;
                case kBbox: reader.read_bounds(c); break;
                case kPols: reader.read_polygons(c); break;
                case kPtag: reader.read_polygon_tags(c); break;
                case kTags: reader.read_tags(c); break;
                case kVmap: reader.read_vmap(c, false); break;
                case kVmad: reader.read_vmap(c, true); break;
                case kSurf: reader.read_surface(c); break;
                case kClip: reader.read_clip(c); break;
                case kEnvl: reader.read_envelope(c); break;
                default: break;
            }
        }
        mem_free(body);
    }
    DbError loaded = db->lastError;
    sort_layers(db);
    resolve_polygon_tags(db);
    RelinkPolygonSurfaces(db);
    if (loaded != DB_OK) db->lastError = loaded;
    return db->lastError;
}

}  // namespace vz
