// Reader of version-2 object files (IFF FORM "LWO2").
//
// The chunk walker reads each body into memory with one call; the handlers
// below parse it with a bounds-checked cursor, so nothing a chunk declares
// can move a handler outside its body or its tables. A failing handler does
// not end the object: the walk goes on with the next chunk and the last code
// is returned (see objio/chunk_walker.h).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "codec/clip.h"
#include "convert/clip_register.h"
#include "core/alloc.h"
#include "core/bytes.h"
#include "core/hash.h"
#include "core/parallel.h"
#include "objio/chunk_walker.h"
#include "core/growable.h"
#include "core/ids.h"
#include "objdb/db_internal.h"
#include "objdb/names.h"
#include "objdb/slab.h"
#include "objio/readers.h"
#include "objdb/failure.h"

namespace vz {
namespace {

using namespace ids;

// Where the polygons of the latest "POLS" chunk of one type went. The
// "PTAG" and "VMAD" entries after a chunk number its polygons from 0, while
// a second chunk of the same type is appended to the set; this turns their
// numbers into indices of the set.
// Per-point and per-polygon tables of the maps a file's chunks declare may
// take at most this many bytes for each byte of the file read so far: dense
// maps stay far below it, and a flood of sparse maps over a large layer
// cannot multiply the layer's size.
constexpr int kTableBytesPerFileByte = 16;

// A "PNTS", "POLS", "PTAG" or "VMAP" body of at least this many bytes is
// decoded in two halves at once, the second on the worker thread, when its
// records need nothing from each other (a first pass tells); below it the
// thread would cost more than it saves.
constexpr uint32_t kSplitBytes = 1u << 20;

// Where the second half of a body begins: the first record that starts in
// the second half of its bytes.
struct Middle {
    uint32_t record = 0;
    uint32_t offset = 0;  // from the start of the records
    bool set = false;
    // Called with each record's number and offset before the record is read.
    void pass(uint32_t number, uint32_t at, uint32_t size) {
        if (set || at < size / 2) return;
        set = true;
        record = number;
        offset = at;
    }
    // After the last of count records of a body of size bytes.
    void close(uint32_t count, uint32_t size) {
        if (set) return;
        record = count;
        offset = size;
    }
};

// Empty tables of `length` slots for a new vertex map.
bool make_vmap_tables(Vmap &map, int32_t length) {
    const size_t slots = static_cast<size_t>(length);
    map.entryPoints = static_cast<int32_t *>(mem_alloc(slots * sizeof(int32_t)));
    map.pointEntries = static_cast<int32_t *>(mem_alloc(slots * sizeof(int32_t)));
    if (map.dimension > 0)
        map.values = static_cast<float *>(mem_alloc(slots * static_cast<size_t>(map.dimension) * sizeof(float)));
    if (!map.entryPoints || !map.pointEntries || (map.dimension > 0 && !map.values)) {
        mem_free(map.entryPoints);
        mem_free(map.pointEntries);
        mem_free(map.values);
        map.entryPoints = map.pointEntries = nullptr;
        map.values = nullptr;
        return false;
    }
    std::fill(map.pointEntries, map.pointEntries + length, -1);
    map.tableCapacity = length;
    return true;
}

// A point's value; a point listed twice keeps the later value.
bool set_vmap_value(Vmap &map, int32_t point, const float *values) {
    if (!in_range(point, map.tableCapacity)) return true;
    int32_t e = map.pointEntries[point];
    if (e < 0) {
        e = map.entryCount++;
        map.entryPoints[e] = point;
        map.pointEntries[point] = e;
    }
    if (map.dimension > 0)
        std::memcpy(map.values + static_cast<size_t>(e) * static_cast<size_t>(map.dimension), values,
                    static_cast<size_t>(map.dimension) * sizeof(float));
    return true;
}

// Entries of a clean "VMAP" body from p to end, the first stored as entry
// `entry`; touches only those entries and their points' slots.
void fill_vmap(Vmap &map, uint32_t entry, uint32_t entries, const uint8_t *p, const uint8_t *end) {
    const auto dimension = static_cast<size_t>(map.dimension);
    mem_prefault(map.entryPoints + entry, entries * sizeof(int32_t));
    if (dimension > 0) mem_prefault(map.values + entry * dimension, entries * dimension * sizeof(float));
    for (auto e = static_cast<int32_t>(entry); p < end; ++e) {
        const auto point = static_cast<int32_t>(vx_load(p));
        p += vx_width(p[0]);
        map.entryPoints[e] = point;
        map.pointEntries[point] = e;
        if (dimension > 0) be_load_u4_array(map.values + static_cast<size_t>(e) * dimension, p, dimension);
        p += 4 * dimension;
    }
}

bool make_vmad_tables(Vmad &map, int32_t length) {
    const size_t slots = static_cast<size_t>(length);
    map.entries = static_cast<VmadEntry *>(mem_alloc(slots * sizeof(VmadEntry)));
    map.pointEntries = static_cast<int32_t *>(mem_alloc(slots * sizeof(int32_t)));
    if (!map.entries || !map.pointEntries) {
        mem_free(map.entries);
        mem_free(map.pointEntries);
        map.entries = nullptr;
        map.pointEntries = nullptr;
        return false;
    }
    std::fill(map.pointEntries, map.pointEntries + length, -1);
    map.tableCapacity = length;
    return true;
}

// The value nodes of one discontinuous map being read, by (point, polygon),
// and the last node of each entry's chain: each value is placed in O(1), so
// many values on one point cost no walk along its chain.
class VmadNodes {
public:
    VmadNodes() = default;
    VmadNodes(const VmadNodes &) = delete;
    VmadNodes &operator=(const VmadNodes &) = delete;
    ~VmadNodes() {
        mem_free(slots_);
        mem_free(tails_);
    }
    bool reserve(uint32_t values) {
        size_t count = 16;
        while (count < 2 * static_cast<size_t>(values)) count *= 2;
        slots_ = static_cast<Slot *>(mem_calloc(count * sizeof(Slot)));
        tails_ = static_cast<VmadValue **>(mem_calloc(static_cast<size_t>(values) * sizeof(VmadValue *)));
        mask_ = count - 1;
        return slots_ && tails_;
    }
    // The node of (point, polygon), or the empty slot where it belongs.
    VmadValue **find(int32_t point, int32_t polygon) {
        const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(point)) << 32) | static_cast<uint32_t>(polygon);
        size_t i = static_cast<size_t>(hash_key(key)) & mask_;
        while (slots_[i].node && slots_[i].key != key) i = (i + 1) & mask_;
        slots_[i].key = key;
        return &slots_[i].node;
    }
    VmadValue *&tail(int32_t entry) { return tails_[entry]; }

private:
    struct Slot {
        uint64_t key;
        VmadValue *node;
    };
    Slot *slots_ = nullptr;
    VmadValue **tails_ = nullptr;
    size_t mask_ = 0;
};

struct PolygonChunk {
    bool seen = false;       // false: no chunk of the type in this layer yet
    int32_t first = 0;       // set index of the chunk's first polygon
    uint32_t declared = 0;   // polygons in the chunk
    ScopedBlock<int32_t> at; // set index of each, -1 when refused; only after a refusal
};


// A value of a point on a polygon; a pair listed twice keeps the later value.
bool set_vmad_value(Layer *layer, Vmad &map, VmadNodes &nodes, int32_t point, int32_t polygon, const float *values) {
    if (!in_range(point, map.tableCapacity)) return true;
    const size_t bytes = static_cast<size_t>(map.dimension) * sizeof(float);
    VmadValue **slot = nodes.find(point, polygon);
    if (!*slot) {
        // The node and its values in one block of the layer's slab, as the
        // database keeps them.
        auto *node = static_cast<VmadValue *>(slab_alloc(layer_slab(layer), sizeof(VmadValue) + bytes));
        if (!node) return false;
        node->polygon = polygon;
        node->values = reinterpret_cast<float *>(node + 1);
        node->next = nullptr;
        int32_t e = map.pointEntries[point];
        if (e < 0) {
            e = map.entryCount++;
            map.entries[e] = VmadEntry{point, node};
            map.pointEntries[point] = e;
        } else {
            nodes.tail(e)->next = node;
        }
        nodes.tail(e) = node;
        *slot = node;
    }
    if (bytes) std::memcpy((*slot)->values, values, bytes);
    return true;
}

// The polygons of a "POLS" body (after its type) that end inside it, and
// what their corner lists take from the layer's slab.
struct PolygonCount {
    int64_t polygons = 0;
    int64_t kept = 0;  // with corners
    size_t listBytes = 0;
    // Only when the corners were checked against the layer's points: every
    // polygon is whole, has corners and names points of the layer, so the
    // reading leaves none out and reports nothing, and each polygon's record
    // is known before it is read.
    bool clean = false;
    Middle middle;
    size_t firstHalfListBytes = 0;  // of the polygons before the middle
};

// pointCount < 0: the corners are only stepped over.
PolygonCount count_polygons(const uint8_t *p, uint32_t size, int64_t pointCount) {
    PolygonCount count;
    const bool check = pointCount >= 0;
    count.clean = check;
    const uint8_t *const start = p, *const end = p + size;
    while (end - p >= 2) {
        if (check && !count.middle.set) {
            count.middle.pass(static_cast<uint32_t>(count.polygons), static_cast<uint32_t>(p - start), size);
            if (count.middle.set) count.firstHalfListBytes = count.listBytes;
        }
        const uint32_t n = be_load_u2(p) & 0x3FFu;
        p += 2;
        uint32_t k = 0;
        if (static_cast<size_t>(end - p) >= 4 * size_t{n}) {
            // The whole record is there, whatever its index widths.
            bool outside = false;
            for (; k < n; ++k) {
                if (check) outside |= vx_load(p) >= static_cast<uint64_t>(pointCount);
                p += vx_width(p[0]);
            }
            if (outside) count.clean = false;
        }
        for (; k < n; ++k) {
            if (end - p < 2 || static_cast<uint32_t>(end - p) < vx_width(p[0])) break;
            if (check && vx_load(p) >= static_cast<uint64_t>(pointCount)) count.clean = false;
            p += vx_width(p[0]);
        }
        if (k < n) {
            count.clean = false;  // cut by the chunk end
            break;
        }
        ++count.polygons;
        if (n == 0) {
            count.clean = false;
            continue;  // dropped: no record, no corner list
        }
        ++count.kept;
        count.listBytes += slab_block_bytes(static_cast<size_t>(n) * sizeof(int32_t));
    }
    if (check && !count.middle.set) {
        count.middle.close(static_cast<uint32_t>(count.polygons), size);
        count.firstHalfListBytes = count.listBytes;
    }
    return count;
}

// The polygons of a clean "POLS" body from p to end into records[0...],
// set indices from first on, their corner lists from the run. Returns the
// polygons filled: all of them, unless a list did not fit the run (never
// within the bytes it was made for). Touches only those records and the run,
// so the two halves of a body are filled at once.
int64_t fill_polygons(const Layer *layer, Polygon *records, int32_t first, int64_t count, const uint8_t *p,
                      const uint8_t *end, SlabRun &lists) {
    mem_prefault(records, static_cast<size_t>(count) * sizeof(Polygon));
    slab_run_prefault(lists);
    int32_t i = 0;
    while (end - p >= 2) {
        const uint16_t header = be_load_u2(p);
        const uint32_t n = header & 0x3FFu;
        p += 2;
        auto *list = static_cast<int32_t *>(slab_run_alloc(lists, n * sizeof(int32_t)));
        if (!list) break;
        for (uint32_t k = 0; k < n; ++k) {
            list[k] = static_cast<int32_t>(vx_load(p));
            p += vx_width(p[0]);
        }
        init_polygon(layer, records[i], first + i, static_cast<int32_t>(n), list);
        records[i].flags = static_cast<uint16_t>(header >> 10);
        ++i;
    }
    return i;
}

void decode_points(Point *points, const uint8_t *p, uint32_t first, uint32_t end) {
    mem_prefault(points + first, static_cast<size_t>(end - first) * sizeof(Point));
    for (uint32_t i = first; i < end; ++i) {
        float xyz[3];
        be_load_u4_array(xyz, p + 12 * static_cast<size_t>(i), 3);
        points[i] = Point{nullptr, -1, xyz[0], xyz[1], xyz[2]};
    }
}

class Lwo2Reader {
public:
    Lwo2Reader(ObjectDatabase *db, ChunkWalker *walker) : db_(db), walker_(walker), surfaces_(db) {}
    SurfaceNames &surfaces() { return surfaces_; }

    void read_layer(ChunkCursor &c);
    void read_points(ChunkCursor &c);
    void read_bounds(ChunkCursor &c);
    void read_polygons(ChunkCursor &c);
    void read_polygon_tags(ChunkCursor &c);
    void read_tags(ChunkCursor &c);
    void read_vmap(ChunkCursor &c) { read_map(c, false); }
    void read_vmad(ChunkCursor &c) { read_map(c, true); }
    void read_surface(ChunkCursor &c);
    void read_clip(ChunkCursor &c);
    void read_envelope(ChunkCursor &c);

    void chunk_skipped(const ChunkHeader &chunk) { log("%s [%d]\n", chunk.text, static_cast<int>(chunk.size)); }
    // A memory failure stays the result even when later chunks fail
    // otherwise (polygons naming the points that could not be stored).
    void chunk_done(const ChunkHeader &) {
        if (db_->lastError == DB_ERR_MEMORY && !memoryDetail_[0])
            std::snprintf(memoryDetail_, sizeof memoryDetail_, "%s", db_->errorDetail);
    }
    const char *memory_failure() const { return memoryDetail_[0] ? memoryDetail_ : nullptr; }

private:
    // Whether a body of that many bytes is decoded in two halves: large, and
    // a worker thread there (made for the first such body).
    bool split(uint32_t bytes) {
        if (bytes < kSplitBytes) return false;
        if (workerState_ == 0) workerState_ = worker_.start(thread_count()) ? 1 : -1;
        return workerState_ > 0;
    }
    // second() on the worker while first() runs here; both have ended on return.
    template <class Second, class First>
    void in_halves(Second &second, First &&first) {
        worker_.run(&second);
        first();
        worker_.wait();
    }
    void log(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
    {
        if (!db_->logStream) return;
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        LogPrintf(db_, "%s", text);
    }
    // Closes a counted chunk: the handler read past its body when consumed > size.
    void check_consumed(uint32_t consumed, uint32_t size) {
        if (consumed > size) log("??? %d != %d\n", static_cast<int>(consumed), static_cast<int>(size));
    }
    // Content before the file's first "LAYR" goes into an implicit layer 0,
    // as other readers of the format do, instead of being lost.
    bool need_layer() {
        if (layerSeen_) return db_->currentLayer != nullptr;
        layerSeen_ = true;
        if (!AddLayer(db_, "")) {
            walker_->chunk_failed(DB_ERR_MEMORY, "no room for the implicit layer 0");
            return false;
        }
        db_->currentLayer->number = 0;
        log("??? %s before any LAYR: implicit layer 0\n", walker_->current().text);
        return true;
    }
    PolygonChunk &chunk_of_active_type() {
        uint32_t type = db_->currentLayer->activeType;
        for (int i = 0; i < VZ_POLYGON_TYPE_COUNT; ++i)
            if (kPolygonTypes[i] == type) return polygonChunks_[i];
        return polygonChunks_[0];
    }
    // Set index of polygon `number` of the latest "POLS" chunk of the active
    // type (or of the set itself before any), -1 when there is no such polygon.
    int32_t polygon_of(uint32_t number);
    // Parts of read_polygons.
    struct PolygonRecord {
        uint16_t header;
        uint32_t corners;
        bool inside;  // every corner names a point of the layer
        int32_t indices[0x3FF];
    };
    bool reserve_polygons(const PolygonCount &count, PolygonChunk &chunk, SlabRun *halves);
    void fill_polygon_halves(const ChunkCursor &c, const PolygonCount &count, SlabRun (&lists)[2]);
    bool read_polygon_record(ChunkCursor &c, PolygonRecord &record, uint32_t &consumed);
    void leave_out(PolygonChunk &chunk, uint32_t number, bool &moved);
    // Parts of read_polygon_tags.
    struct TagScan {
        int32_t highest = -1;  // the highest polygon an entry names, with a tag that exists
        uint32_t entries = 0;  // whole entries
        // Every entry whole and naming a polygon and a tag that exist, the
        // polygons rising: each entry is stored, as the next one, and none
        // replaces another.
        bool clean = true;
        Middle middle;
    };
    TagScan scan_polygon_tags(ChunkCursor c);
    bool make_tag_tables(PolygonTagMap &map, int32_t highest);
    void add_polygon_tag(PolygonTagMap &map, int32_t polygon, uint16_t tag);
    void fill_polygon_tags(PolygonTagMap &map, uint32_t entry, uint32_t entries, const uint8_t *p, const uint8_t *end);
    // Parts of read_map.
    struct MapExtent {
        int32_t highest = -1;  // the highest point the entries name
        uint32_t entries = 0;
        // A "VMAP" whose entries are whole, fill the body, name points of the
        // layer and rise: each is stored, as the next one.
        bool clean = false;
        Middle middle;
    };
    MapExtent map_extent(ChunkCursor c, bool discontinuous, uint32_t entryBytes);
    bool make_map_tables(int32_t m, bool discontinuous, const MapExtent &extent, uint32_t entryBytes,
                         const char *name);
    void read_map(ChunkCursor &c, bool discontinuous);
    // Takes bytes of the map tables' allowance; false when they do not fit.
    bool charge_tables(uint64_t bytes) {
        const ChunkHeader &chunk = walker_->current();
        const uint64_t allowed = kTableBytesPerFileByte * (chunk.offset + 8 + chunk.size);
        if (bytes > allowed || tableBytes_ > allowed - bytes) return false;
        tableBytes_ += bytes;
        return true;
    }

    ObjectDatabase *db_;
    ChunkWalker *walker_;
    PolygonChunk polygonChunks_[VZ_POLYGON_TYPE_COUNT];
    uint64_t tableBytes_ = 0;  // taken by map tables so far
    bool layerSeen_ = false;   // a layer of this file exists: a "LAYR" or the implicit one
    char memoryDetail_[sizeof(ObjectDatabase::errorDetail)] = {};  // of the first memory failure
    SurfaceNames surfaces_;
    NameAllowance tagNames_;
    Worker worker_;
    int workerState_ = 0;  // 0 not asked for yet, 1 running, -1 none
};

// -- Chunk handlers

void Lwo2Reader::read_layer(ChunkCursor &c) {
    uint16_t number = 0, flags = 0;
    float pivot[3] = {0, 0, 0};
    char name[VZ_TEXT_SIZE];
    cur_get_u2(&number, 1, &c);
    cur_get_u2(&flags, 1, &c);
    cur_get_vec(pivot, 1, &c);
    cur_get_s0(name, &c);
    layerSeen_ = true;
    Layer *layer = AddLayer(db_, name);
    if (!layer) {
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for a layer");
        return;
    }
    for (PolygonChunk &chunk : polygonChunks_) {
        chunk.seen = false;
        chunk.at.reset(nullptr);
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

void Lwo2Reader::read_points(ChunkCursor &c) {
    if (!need_layer()) return;
    Layer *layer = db_->currentLayer;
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
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for %u points", n);
        return;
    }
    layer->pointCapacity = capacity;
    Point *points = layer->points;
    const uint8_t *p = c.position;
    if (split(c.limit)) {
        const uint32_t half = n / 2;
        auto second = [=] { decode_points(points, p, half, n); };
        in_halves(second, [=] { decode_points(points, p, 0, half); });
    } else {
        decode_points(points, p, 0, n);
    }
    layer->pointCount = static_cast<int32_t>(n);
    cur_skip(static_cast<int32_t>(n * 12), &c);
}

void Lwo2Reader::read_bounds(ChunkCursor &c) {
    if (!need_layer()) return;
    float box[6];
    cur_get_u4(box, 6, &c);
    if (!cur_ok(&c)) {
        log("??? BBOX of %d bytes skipped\n", static_cast<int>(c.limit));
        return;
    }
    for (int i = 0; i < 3; ++i) {
        db_->currentLayer->boundsMin[i] = box[i];
        db_->currentLayer->boundsMax[i] = box[3 + i];
    }
}

void Lwo2Reader::read_polygons(ChunkCursor &c) {
    if (!need_layer()) return;
    Layer *layer = db_->currentLayer;
    char typeText[5];
    uint32_t consumed = cur_get_id(typeText, &c);
    SelectPolygonType(db_, id_from_text(typeText));
    PolygonChunk &chunk = chunk_of_active_type();
    const bool halves = split(cur_remaining(&c));
    const PolygonCount count = count_polygons(c.position, cur_remaining(&c), halves ? layer->pointCount : -1);
    if (count.clean) {
        SlabRun lists[2];
        if (reserve_polygons(count, chunk, lists)) {
            fill_polygon_halves(c, count, lists);
            StorePolygonType(db_);
        }
        return;
    }
    if (!reserve_polygons(count, chunk, nullptr)) return;
    mem_prefault(layer->polygons + layer->polygonCount, static_cast<size_t>(count.kept) * sizeof(Polygon));

    PolygonRecord record;
    int32_t refused = 0;
    bool moved = false;   // a polygon was left out: the later ones moved up
    uint32_t number = 0;  // of the polygon in the chunk
    for (; cur_remaining(&c) >= 2; ++number) {
        if (!read_polygon_record(c, record, consumed)) {
            log("??? POLS polygon cut by the chunk end\n");
            walker_->chunk_failed(DB_ERR_BAD_POLYGON, "polygon %u is cut by the chunk end", number);
            break;
        }
        if (!record.inside || record.corners == 0) {
            if (!record.inside) ++refused;
            leave_out(chunk, number, moved);
            continue;
        }
        int32_t added = AddPolygon(db_, static_cast<int32_t>(record.corners), record.indices, nullptr);
        if (added < 0) {
            walker_->chunk_failed(DB_ERR_MEMORY, "no room for polygon %u", number);
            break;
        }
        layer->polygons[added].flags = static_cast<uint16_t>(record.header >> 10);
        if (chunk.at.get()) chunk.at[number] = added;
    }
    if (refused) {
        log("??? %d polygons with points outside the layer refused\n", refused);
        walker_->chunk_failed(DB_ERR_BAD_POLYGON, "%d polygons name points outside layer %d", refused, layer->index);
    }
    check_consumed(consumed, c.limit);
    StorePolygonType(db_);
}

// After the first pass of a "POLS" body (count_polygons): the array and the
// corner lists are sized once. Polygons without corners carry nothing and
// are dropped, so a chunk of them costs no polygon records. With halves the
// lists' room is made as two runs, one for each half of a clean body. False,
// with the failure recorded, when there is no room.
bool Lwo2Reader::reserve_polygons(const PolygonCount &count, PolygonChunk &chunk, SlabRun *halves) {
    Layer *layer = db_->currentLayer;
    const int64_t polygons = count.polygons;
    const int64_t kept = count.kept;
    // An empty chunk leaves the entries that follow it on the chunk before.
    if (polygons > 0) {
        chunk.seen = true;
        chunk.first = layer->polygonCount;
        chunk.declared = static_cast<uint32_t>(polygons);
        chunk.at.reset(nullptr);
    }
    int32_t capacity = layer->polygonCapacity;
    if (!set_capacity(layer->polygons, capacity,
                      std::max<int64_t>(capacity, static_cast<int64_t>(layer->polygonCount) + kept))) {
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for %lld polygons", static_cast<long long>(kept));
        return false;
    }
    layer->polygonCapacity = capacity;
    const bool room = halves ? slab_split(layer_slab(layer), count.firstHalfListBytes,
                                          count.listBytes - count.firstHalfListBytes, halves[0], halves[1])
                             : slab_reserve(layer_slab(layer), count.listBytes);
    if (!room) {
        walker_->chunk_failed(DB_ERR_MEMORY,
                              "no room for the corner lists of %lld polygons", static_cast<long long>(polygons));
        StorePolygonType(db_);
        return false;
    }
    return true;
}

// The polygons of a clean body, the half after the middle on the worker; as
// AddPolygon would add them one by one, with no record left out.
void Lwo2Reader::fill_polygon_halves(const ChunkCursor &c, const PolygonCount &count, SlabRun (&lists)[2]) {
    Layer *layer = db_->currentLayer;
    const int32_t first = layer->polygonCount;
    Polygon *records = layer->polygons + first;
    const uint8_t *body = c.position, *middle = body + count.middle.offset, *end = body + cur_remaining(&c);
    const auto half = static_cast<int32_t>(count.middle.record);
    int64_t filled[2] = {0, 0};
    auto second = [&] {
        filled[1] = fill_polygons(layer, records + half, first + half, count.polygons - half, middle, end, lists[1]);
    };
    in_halves(second, [&] { filled[0] = fill_polygons(layer, records, first, half, body, middle, lists[0]); });
    slab_join(lists[0], lists[1]);
    int64_t added = filled[0];
    if (filled[0] == half) {
        added += filled[1];
    } else {
        // Only the polygons before the first that found no room stay.
        for (int64_t i = 0; i < filled[1]; ++i) corner_list_free(records[half + i].points);
    }
    layer->polygonCount = first + static_cast<int32_t>(added);
    if (added < count.polygons) walker_->chunk_failed(DB_ERR_MEMORY, "no room for polygon %lld", static_cast<long long>(added));
}

// The polygon record at the cursor; false when the chunk ends inside it.
bool Lwo2Reader::read_polygon_record(ChunkCursor &c, PolygonRecord &record, uint32_t &consumed) {
    record.header = be_load_u2(c.position);
    record.corners = record.header & 0x3FFu;
    record.inside = true;
    const uint32_t pointCount = static_cast<uint32_t>(db_->currentLayer->pointCount);
    CursorRecord bytes(c, 2 + 4 * record.corners);
    (void)bytes.u2();  // the header, read above
    for (uint32_t k = 0; k < record.corners; ++k) {
        uint32_t index = bytes.vx();
        record.indices[k] = static_cast<int32_t>(index);
        record.inside = record.inside && index < pointCount;
    }
    consumed += bytes.finish();
    return cur_ok(&c);
}

// Polygon `number` of the chunk is left out. Later polygons move up: the
// entries after the chunk need to know.
void Lwo2Reader::leave_out(PolygonChunk &chunk, uint32_t number, bool &moved) {
    if (!moved) {
        moved = true;
        if (chunk.at.allocate_zeroed(chunk.declared)) {
            for (uint32_t k = 0; k < number; ++k) chunk.at[k] = chunk.first + static_cast<int32_t>(k);
        } else {
            walker_->chunk_failed(DB_ERR_MEMORY, "no room to number %u polygons", chunk.declared);
            chunk.declared = number;  // the entries for the rest cannot be placed
        }
    }
    if (chunk.at.get()) chunk.at[number] = -1;
}

int32_t Lwo2Reader::polygon_of(uint32_t number) {
    const int32_t count = db_->currentLayer->polygonCount;
    const PolygonChunk &chunk = chunk_of_active_type();
    int64_t index = number;
    if (chunk.seen) {
        if (number >= chunk.declared) return -1;
        index = chunk.at.get() ? chunk.at[number] : chunk.first + static_cast<int64_t>(number);
    }
    return index >= 0 && index < count ? static_cast<int32_t>(index) : -1;
}

void Lwo2Reader::read_polygon_tags(ChunkCursor &c) {
    if (!need_layer()) return;
    Layer *layer = db_->currentLayer;
    char typeText[5];
    uint32_t consumed = cur_get_id(typeText, &c);
    const TagScan scan = scan_polygon_tags(c);
    int32_t m = AddPolygonTagMap(db_, id_from_text(typeText));
    if (m < 0) {
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for a polygon tag map");
        return;
    }
    PolygonTagMap &map = layer->tagMaps[m];
    if (!make_tag_tables(map, scan.highest)) {
        StorePolygonType(db_);
        return;
    }
    if (scan.clean && scan.entries > 0 && split(cur_remaining(&c))) {
        const uint8_t *body = c.position, *middle = body + scan.middle.offset, *end = body + cur_remaining(&c);
        const uint32_t half = scan.middle.record;
        auto second = [&] { fill_polygon_tags(map, half, scan.entries - half, middle, end); };
        in_halves(second, [&] { fill_polygon_tags(map, 0, half, body, middle); });
        map.entryCount = static_cast<int32_t>(scan.entries);
        StorePolygonType(db_);
        return;
    }
    int32_t refused = 0;
    while (cur_remaining(&c) > 1) {
        CursorRecord record(c, 6);
        const uint32_t number = record.vx();
        const uint16_t tag = record.u2();
        consumed += record.finish();
        if (!cur_ok(&c)) break;
        int32_t polygon = polygon_of(number);
        if (polygon < 0 || polygon >= map.tableCapacity || tag >= db_->tagCount) {
            ++refused;
            continue;
        }
        add_polygon_tag(map, polygon, tag);
    }
    if (refused) log("??? %d PTAG entries outside the polygons or tags ignored\n", refused);
    check_consumed(consumed, c.limit);
    StorePolygonType(db_);
}

// First pass of a "PTAG" body: the highest polygon the entries name sizes the
// tables, so an empty or short chunk costs nothing per polygon of the set
// (-1 when no entry names a polygon and a tag that exist); and whether the
// entries can be stored in two halves at once.
Lwo2Reader::TagScan Lwo2Reader::scan_polygon_tags(ChunkCursor c) {
    TagScan scan;
    const uint32_t size = cur_remaining(&c);
    while (cur_remaining(&c) > 1) {
        scan.middle.pass(scan.entries, size - cur_remaining(&c), size);
        CursorRecord record(c, 6);
        const uint32_t number = record.vx();
        const uint16_t tag = record.u2();
        (void)record.finish();
        if (!cur_ok(&c)) {
            scan.clean = false;
            break;
        }
        ++scan.entries;
        int32_t polygon = polygon_of(number);
        const bool exists = polygon >= 0 && tag < db_->tagCount;
        if (!exists || polygon <= scan.highest) scan.clean = false;
        if (exists && polygon > scan.highest) scan.highest = polygon;
    }
    scan.middle.close(scan.entries, size);
    return scan;
}

// Entries of a clean "PTAG" body from p to end, the first stored as entry
// `entry`; touches only those entries and their polygons' slots.
void Lwo2Reader::fill_polygon_tags(PolygonTagMap &map, uint32_t entry, uint32_t entries, const uint8_t *p,
                                   const uint8_t *end) {
    mem_prefault(map.entryPolygons + entry, entries * sizeof(int32_t));
    mem_prefault(map.entryTags + entry, entries * sizeof(int32_t));
    for (auto e = static_cast<int32_t>(entry); end - p > 1; ++e) {
        const uint32_t number = vx_load(p);
        p += vx_width(p[0]);
        const uint16_t tag = be_load_u2(p);
        p += 2;
        const int32_t polygon = polygon_of(number);
        map.entryPolygons[e] = polygon;
        map.entryTags[e] = tag;
        map.polygonEntries[polygon] = e;
    }
}

// The map's tables over polygons 0 ... highest (none for -1); false, with the
// failure recorded, when they pass the allowance or there is no room.
bool Lwo2Reader::make_tag_tables(PolygonTagMap &map, int32_t highest) {
    if (highest < 0) return true;
    const int32_t length = highest + 1;
    size_t bytes = static_cast<size_t>(length) * sizeof(int32_t);
    if (!charge_tables(3 * static_cast<uint64_t>(bytes))) {
        walker_->chunk_failed(DB_ERR_MEMORY, "the tables of a tag map over %d polygons pass %d bytes per byte read",
                              length, kTableBytesPerFileByte);
        return false;
    }
    map.entryPolygons = static_cast<int32_t *>(mem_alloc(bytes));
    map.entryTags = static_cast<int32_t *>(mem_alloc(bytes));
    map.polygonEntries = static_cast<int32_t *>(mem_alloc(bytes));
    if (!map.entryPolygons || !map.entryTags || !map.polygonEntries) {
        mem_free(map.entryPolygons);
        mem_free(map.entryTags);
        mem_free(map.polygonEntries);
        map.entryPolygons = map.entryTags = map.polygonEntries = nullptr;
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for the entries of %d polygons", length);
        return false;
    }
    std::fill(map.polygonEntries, map.polygonEntries + length, -1);
    map.tableCapacity = length;
    return true;
}

void Lwo2Reader::add_polygon_tag(PolygonTagMap &map, int32_t polygon, uint16_t tag) {
    int32_t e = map.polygonEntries[polygon];
    if (e >= 0) {  // listed twice: the later tag wins
        map.entryTags[e] = tag;
        return;
    }
    e = map.entryCount++;
    map.entryPolygons[e] = polygon;
    map.entryTags[e] = tag;
    map.polygonEntries[polygon] = e;
}

void Lwo2Reader::read_tags(ChunkCursor &c) {
    tagNames_.add_chunk(c.limit);
    uint32_t names = 0;
    for (ChunkCursor scan = c; cur_remaining(&scan) > 0; ++names) {
        char name[VZ_TEXT_SIZE];
        cur_get_s0(name, &scan);
    }
    if (!tagNames_.take(uint64_t{names} * sizeof(Tag))) {
        walker_->chunk_failed(DB_ERR_MEMORY, "%u names: their tags would pass %d bytes per byte of TAGS chunks",
                              names, NameAllowance::kBytesPerByte);
        return;
    }
    // The array grows once for the chunk, to no more than the allowance.
    const int64_t most = static_cast<int64_t>(db_->tagCount) + names + tagNames_.records_left(sizeof(Tag));
    if (!reserve_at_most(db_->tags, db_->tagCapacity, static_cast<int64_t>(db_->tagCount) + names, most, kStepTags)) {
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for %u tags", names);
        return;
    }
    while (cur_remaining(&c) > 0) {
        char name[VZ_TEXT_SIZE];
        cur_get_s0(name, &c);
        if (AddTag(db_, name, 0) < 0) {
            walker_->chunk_failed(DB_ERR_MEMORY, "no room for tag %d", db_->tagCount);
            return;
        }
    }
}

void Lwo2Reader::read_map(ChunkCursor &c, bool discontinuous) {
    if (!need_layer()) return;
    Layer *layer = db_->currentLayer;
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
    const uint32_t entryBytes = 4u * dimension;
    const MapExtent extent = map_extent(c, discontinuous, entryBytes);
    uint32_t type = id_from_text(typeText);
    int32_t m = discontinuous ? AddVmad(db_, type, name, dimension) : AddVmap(db_, type, name, dimension);
    if (m < 0) {
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for map \"%s\"", name);
        return;
    }
    if (!make_map_tables(m, discontinuous, extent, entryBytes, name)) return;
    const uint32_t entries = extent.entries;
    ScopedBlock<float> values;
    if (!values.allocate_zeroed(dimension)) {
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for %u values", dimension);
        return;
    }
    VmadNodes nodes;  // (point, polygon) -> value node, so a repeated pair is found at once
    if (discontinuous && entries > 0 && !nodes.reserve(entries)) {
        walker_->chunk_failed(DB_ERR_MEMORY, "no room to place %u values", entries);
        return;
    }
    if (extent.clean && entries > 0 && split(cur_remaining(&c))) {
        Vmap &map = layer->vmaps[m];
        const uint8_t *body = c.position, *middle = body + extent.middle.offset, *end = body + cur_remaining(&c);
        const uint32_t half = extent.middle.record;
        auto second = [&] { fill_vmap(map, half, entries - half, middle, end); };
        in_halves(second, [&] { fill_vmap(map, 0, half, body, middle); });
        map.entryCount = static_cast<int32_t>(entries);
        return;
    }
    int32_t refused = 0;
    while (cur_remaining(&c) > 0) {
        CursorRecord record(c, (discontinuous ? 8u : 4u) + 4u * dimension);
        const uint32_t point = record.vx();
        const uint32_t number = discontinuous ? record.vx() : 0;
        record.u4(values.get(), dimension);
        consumed += record.finish();
        if (!cur_ok(&c)) break;
        int32_t polygon = discontinuous ? polygon_of(number) : 0;
        if (point >= static_cast<uint32_t>(layer->pointCount) || polygon < 0) {
            ++refused;
            continue;
        }
        bool stored = discontinuous ? set_vmad_value(layer, layer->vmads[m], nodes, static_cast<int32_t>(point), polygon,
                                                     values.get())
                                    : set_vmap_value(layer->vmaps[m], static_cast<int32_t>(point), values.get());
        if (!stored) {
            walker_->chunk_failed(DB_ERR_MEMORY, "no room for the value of point %u", point);
            break;
        }
    }
    if (refused) log("??? %d map entries outside the layer ignored\n", refused);
    check_consumed(consumed, c.limit);
}

// First pass of a "VMAP" or "VMAD" body: the entries and the highest point
// they name size the tables, so a map costs what its chunk holds, not what
// the layer holds.
Lwo2Reader::MapExtent Lwo2Reader::map_extent(ChunkCursor scan, bool discontinuous, uint32_t entryBytes) {
    const Layer *layer = db_->currentLayer;
    MapExtent extent;
    extent.clean = !discontinuous;
    const uint32_t size = cur_remaining(&scan);
    while (cur_remaining(&scan) > 0) {
        extent.middle.pass(extent.entries, size - cur_remaining(&scan), size);
        CursorRecord record(scan, 8);
        const uint32_t point = record.vx();
        const uint32_t number = discontinuous ? record.vx() : 0;
        (void)record.finish();
        if (!cur_ok(&scan) || cur_remaining(&scan) < entryBytes) {
            extent.clean = false;
            break;
        }
        cur_skip(static_cast<int32_t>(entryBytes), &scan);
        if (point >= static_cast<uint32_t>(layer->pointCount) || (discontinuous && polygon_of(number) < 0)) {
            extent.clean = false;
            continue;
        }
        if (static_cast<int32_t>(point) <= extent.highest) extent.clean = false;
        ++extent.entries;
        if (static_cast<int32_t>(point) > extent.highest) extent.highest = static_cast<int32_t>(point);
    }
    extent.middle.close(extent.entries, size);
    return extent;
}

// The tables of map m over the points its entries name; false, with the
// failure recorded, when they pass the allowance or there is no room.
bool Lwo2Reader::make_map_tables(int32_t m, bool discontinuous, const MapExtent &extent, uint32_t entryBytes,
                                 const char *name) {
    if (extent.highest < 0) return true;
    Layer *layer = db_->currentLayer;
    const uint64_t length = static_cast<uint64_t>(extent.highest) + 1;
    const uint64_t perSlot = discontinuous ? sizeof(VmadEntry) + sizeof(int32_t) : 2 * sizeof(int32_t) + entryBytes;
    if (!charge_tables(length * perSlot)) {
        walker_->chunk_failed(DB_ERR_MEMORY, "the tables of map \"%s\" over %llu points pass %d bytes per byte read",
                              name, static_cast<unsigned long long>(length), kTableBytesPerFileByte);
        return false;
    }
    bool made = discontinuous ? make_vmad_tables(layer->vmads[m], static_cast<int32_t>(length))
                              : make_vmap_tables(layer->vmaps[m], static_cast<int32_t>(length));
    if (!made) {
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for the values of map \"%s\"", name);
        return false;
    }
    return true;
}

void Lwo2Reader::read_surface(ChunkCursor &c) {
    char name[VZ_TEXT_SIZE];
    char source[VZ_TEXT_SIZE];
    cur_get_s0(name, &c);
    cur_get_s0(source, &c);
    if (!cur_ok(&c)) {
        log("??? SURF header cut by the chunk end\n");
        return;
    }
    int32_t surface = surfaces_.add(name);
    if (surface < 0 || set_surface_data_at(db_, surface, static_cast<int32_t>(cur_remaining(&c)), c.position) != DB_OK)
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for surface \"%s\"", name);
}

void Lwo2Reader::read_clip(ChunkCursor &c) {
    uint32_t id = 0;
    cur_get_u4(&id, 1, &c);
    if (!cur_ok(&c)) return;
    int32_t position = AddClip(db_, id);
    if (position < 0 || SetClipData(db_, position, static_cast<int32_t>(cur_remaining(&c)), c.position) != DB_OK) {
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for clip %u", id);
        return;
    }
    (void)clip_name_loaded(db_, position);  // a failure stays in lastError
}

void Lwo2Reader::read_envelope(ChunkCursor &c) {
    uint16_t index = 0;
    cur_get_u2(&index, 1, &c);
    if (!cur_ok(&c)) return;
    int32_t position = AddEnvelope(db_, index);
    if (position < 0 ||
        SetEnvelopeData(db_, position, static_cast<int32_t>(cur_remaining(&c)), c.position) != DB_OK)
        walker_->chunk_failed(DB_ERR_MEMORY, "no room for envelope %u", index);
}

constexpr ChunkHandler<Lwo2Reader> kHandlers[] = {
    {kLayr, &Lwo2Reader::read_layer},   {kPnts, &Lwo2Reader::read_points},
    {kBbox, &Lwo2Reader::read_bounds},  {kPols, &Lwo2Reader::read_polygons},
    {kPtag, &Lwo2Reader::read_polygon_tags}, {kTags, &Lwo2Reader::read_tags},
    {kVmap, &Lwo2Reader::read_vmap},    {kVmad, &Lwo2Reader::read_vmad},
    {kSurf, &Lwo2Reader::read_surface}, {kClip, &Lwo2Reader::read_clip},
    {kEnvl, &Lwo2Reader::read_envelope},
};

// -- After the chunks

// Layers in file-number order, indices renumbered.
void sort_layers(ObjectDatabase *db) {
    if (db->layerCount <= 1) return;
    ScopedBlock<Layer *> layers;
    if (!layers.allocate_zeroed(static_cast<size_t>(db->layerCount))) {
        record_failure(db, DB_ERR_MEMORY, "NO_MEMORY: no room to sort %d layers", db->layerCount);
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

// Gives each tag its map's type, and each polygon of a SURF map its surface
// name and number. The surface of a tag is looked up (or made) once per tag,
// not once per polygon. Surfaces are only appended here, so a number given
// now is the one a relink would give.
void resolve_polygon_tags(ObjectDatabase *db, SurfaceNames &surfaces) {
    ScopedBlock<int32_t> surfaceOfTag;  // -2 unresolved, -1 none
    const bool cached = surfaceOfTag.allocate_zeroed(static_cast<size_t>(db->tagCount > 0 ? db->tagCount : 1));
    if (cached) {
        std::fill(surfaceOfTag.get(), surfaceOfTag.get() + db->tagCount, -2);
    } else {
        // Every tag is still resolved, by name for each entry.
        record_failure(db, DB_ERR_MEMORY, "NO_MEMORY: no room to resolve %d tags", db->tagCount);
    }
    auto surface_of = [&](int32_t t) -> int32_t {
        if (cached && surfaceOfTag[static_cast<size_t>(t)] != -2) return surfaceOfTag[static_cast<size_t>(t)];
        const char *name = db->tags[t].text;
        int32_t surface = surfaces.add(name);
        if (surface < 0) {
            record_failure(db, DB_ERR_MEMORY, "NO_MEMORY: no room for surface \"%s\"", name);
        }
        if (cached) surfaceOfTag[static_cast<size_t>(t)] = surface;
        return surface;
    };
    for (Layer *layer = db->firstLayer; layer; layer = layer->next) {
        db->currentLayer = layer;
        for (uint32_t type : kPolygonTypes) {
            SelectPolygonType(db, type);
            for (int32_t m = 0; m < layer->tagMapCount; ++m) {
                const PolygonTagMap &map = layer->tagMaps[m];
                for (int32_t e = 0; e < map.entryCount; ++e) {
                    int32_t t = map.entryTags[e];
                    if (!in_range(t, db->tagCount)) continue;
                    set_tag_type(db, t, map.type);
                    if (map.type != kSurf || !in_range(map.entryPolygons[e], layer->polygonCount)) continue;
                    Polygon &polygon = layer->polygons[map.entryPolygons[e]];
                    polygon.surfaceName = t;
                    int32_t surface = surface_of(t);
                    if (surface >= 0) polygon.surfaceNumber = surface;
                }
            }
        }
        SelectPolygonType(db, kFace);
    }
    SetCurrentLayer(db, 0);
}

}  // namespace

DbError lwo2_read(ObjectDatabase *db, const char *path, uint32_t readerFlags) {
    return read_object_file(db, path, readerFlags, lwo2_read_stream);
}

DbError lwo2_read_stream(ObjectDatabase *db, FILE *file, const char *path, uint32_t /*readerFlags*/) {
    record_failure(db, DB_OK);
    std::snprintf(db->fileName, sizeof db->fileName, "%s", path ? path : "");
    ChunkWalker walker(db, file, ChunkFailurePolicy::GoOnAfterFailure);
    if (walker.open_form(kLwo2) != DB_OK) return db->lastError;
    db->format = 2;
    // Into an empty handle every polygon with a surface gets it in the tag
    // pass; only older content needs the relink after it.
    const bool fresh = db->firstLayer == nullptr;
    Lwo2Reader reader(db, &walker);
    // A walk that ends early keeps what it read: the steps below still run.
    (void)walker.walk(reader, kHandlers);
    DbError loaded = db->lastError;
    sort_layers(db);
    resolve_polygon_tags(db, reader.surfaces());
    if (!fresh) RelinkPolygonSurfaces(db);
    if (loaded != DB_OK) record_failure(db, loaded);
    if (const char *detail = reader.memory_failure(); detail && db->lastError != DB_ERR_MEMORY)
        record_failure(db, DB_ERR_MEMORY, "%s", detail);
    return db->lastError;
}

}  // namespace vz
