// The import server: its activation with every step, the companion object,
// and the transfer of layer, points, polygons and maps to the host.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "plugin/import_context.h"
#include "plugin/object_load.h"
#include "core/growable.h"
#include "core/name_index.h"
#include "objdb/slab.h"
#include "formats/path_service.h"
#include "plugin/transfer.h"

namespace vz::plugin {

int import_activate(long version, HostGlobalFunc global, void *local, void *serverData);

namespace {

constexpr uint32_t kMinimumBuild = 427;
constexpr int32_t kPointIdRoom = 1024;  // a version-2 polygon has at most 1023 corners
constexpr unsigned kMonitorSteps = 5;
constexpr int32_t kNoSurface = -1;
constexpr int32_t kUnresolved = -2;

// Text of the last refused import. The record only points at it and the host
// may read it after the activation returns, so it lives in the module; the
// next refusal overwrites it.
char g_refusal[640];

// The one writer of a refusal into the record.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 0)))
#endif
void refuse_v(HostObjectImport *record, int result, const char *format, va_list args) {
    std::vsnprintf(g_refusal, sizeof g_refusal, format, args);
    record->result = result;
    record->failMessage = g_refusal;
    record->failMessageLength = static_cast<int>(std::strlen(g_refusal));
}

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void refuse(HostObjectImport *record, const char *format, ...) {
    va_list args;
    va_start(args, format);
    refuse_v(record, HOST_IMPORT_BADFILE, format, args);
    va_end(args);
}

void fail_aborted(HostObjectImport *record) {
    record->result = HOST_IMPORT_FAILED;
    record->failMessage = kAbortedText;
    record->failMessageLength = static_cast<int>(sizeof kAbortedText - 1);
}

// The record's progress monitor; every call is skipped when it has none.
struct Monitor {
    HostMonitor *host;
    void init(unsigned steps) const {
        if (host && host->init) host->init(host->data, steps);
    }
    // True when the user asks to stop.
    bool step() const { return host && host->step && host->step(host->data, 1) != 0; }
    void done() const {
        if (host && host->done) host->done(host->data);
    }
};

// Which points of the object already hold a value of the map in the current
// channel's pass: one mark per database point, set when a corner at that
// point gets its map name.
struct SeenPoints {
    ScopedBlock<uint8_t> marks;
    int32_t count = 0;
    void begin_pass() const {
        if (count > 0) std::memset(marks.get(), 0, static_cast<size_t>(count));
    }
    void mark(int32_t point) const { marks[static_cast<size_t>(point)] = 1; }
};

// True when some corner of the current channel has already sent its value
// for this host point to this map, i.e. a corner met earlier in this pass
// (polygons in index order, corners in order) reached the same point and had
// its map name set. So the first corner at a point sends a per-point value
// and every later one a per-polygon value. Keyed by the database point
// index, which is the same thing: the host gives each point its own ID, and
// at the start of a channel's pass no corner of that channel has the map's
// name yet (each channel has one pass per map).
bool value_seen(const SeenPoints &seen, int32_t point) { return seen.marks[static_cast<size_t>(point)] != 0; }

// One transfer's working state; the blocks are released when it goes.
struct Transfer {
    Transfer(ImportContext *c, HostObjectImport *r)
        : context(c), record(r), db(c->db), op(&c->db->operations) {}
    ImportContext *context;
    HostObjectImport *record;
    ObjectDatabase *db;
    ObjectDatabaseOperations *op;
    int32_t pointCount = 0;
    int32_t polygonCount = 0;
    ScopedBlock<HostPointId> pointIds;
    SeenPoints seen;
    // What the maps step needs of the object, kept apart so that the
    // database's point and polygon records can go once the host has them:
    // the host's ID of each point, and each polygon's corners (polygon i's
    // cornerCount[i] follow those of the polygons before it).
    ScopedBlock<HostPointId> hostPoints;
    // The host's ID of each polygon, for every channel (made after the
    // reading, so the Morla records never carry it at the reading's peak).
    ScopedBlock<HostPolygonId> hostPolygons;
    ScopedBlock<int32_t> cornerCount;
    ScopedBlock<int32_t> cornerPoints;
    // Morla surface of each SURF tag text (by tag index), resolved on first use.
    ScopedBlock<int32_t> surfaceOfTag;
    NameIndex surfaceNames;  // the Morla surfaces, the first of each name
    int32_t tagCount = 0;
    int32_t surfaceOfUntagged = kUnresolved;
};

// The first Morla surface in array order whose name is the polygon's surface
// name byte for byte, or kNoSurface. A polygon without a surface tag has the
// empty name.
int32_t morla_surface_of(Transfer &t, const Polygon *p) {
    int32_t *slot = &t.surfaceOfUntagged;
    const char *name = "";
    if (p->surfaceName >= 0 && p->surfaceName < t.tagCount) {
        slot = &t.surfaceOfTag[static_cast<size_t>(p->surfaceName)];
        if (const Tag *tag = t.op->GetTag(t.db, p->surfaceName)) name = tag->text;
    }
    if (*slot == kUnresolved) {
        const int32_t s = t.surfaceNames.find(name, [&t](int32_t i) { return t.context->surfaces[i].name; });
        *slot = s >= 0 ? s : kNoSurface;
    }
    return *slot;
}

// The object's side of the pairing: no more surfaces than the Morla file
// lists, every polygon readable, its points inside the object and its
// surface listed. Also counts the corners for the buffers.
bool check_object_polygons(Transfer &t, int32_t &maxCorners, int64_t &cornerTotal) {
    ImportContext *context = t.context;
    HostObjectImport *record = t.record;
    int32_t objectSurfaces = t.op->GetSurfaceCount(t.db);
    if (objectSurfaces > context->surfaceCount) {
        refuse(record, "The object has %d surfaces; the Morla file lists %d.", static_cast<int>(objectSurfaces),
               static_cast<int>(context->surfaceCount));
        return false;
    }

    t.tagCount = t.op->GetTagCount(t.db);
    if (t.tagCount < 0) t.tagCount = 0;
    if (!t.surfaceOfTag.allocate_zeroed(static_cast<size_t>(t.tagCount))) {
        import_fail_memory(record);
        return false;
    }
    for (int32_t k = 0; k < t.tagCount; ++k) t.surfaceOfTag[static_cast<size_t>(k)] = kUnresolved;
    auto name_of = [context](int32_t s) { return context->surfaces[s].name; };
    for (int32_t s = 0; s < context->surfaceCount; ++s) {
        t.surfaceNames.find_or_insert(context->surfaces[s].name, s, name_of);
        if (!t.surfaceNames.ok()) {
            import_fail_memory(record);
            return false;
        }
    }

    maxCorners = 0;
    cornerTotal = 0;
    for (int32_t i = 0; i < t.polygonCount; ++i) {
        const Polygon *p = t.op->GetPolygon(t.db, i);
        if (!p) {
            refuse(record, "Object polygon %d cannot be read.", static_cast<int>(i));
            return false;
        }
        for (int32_t j = 0; j < p->vertexCount; ++j)
            if (p->points[j] < 0 || p->points[j] >= t.pointCount) {
                refuse(record, "Object polygon %d uses point %d; the object has %d points.", static_cast<int>(i),
                       static_cast<int>(p->points[j]), static_cast<int>(t.pointCount));
                return false;
            }
        if (morla_surface_of(t, p) == kNoSurface) {
            const Tag *tag = p->surfaceName >= 0 ? t.op->GetTag(t.db, p->surfaceName) : nullptr;
            refuse(record, "Object polygon %d has surface \"%.200s\", which the Morla file does not list.",
                   static_cast<int>(i), tag ? tag->text : "");
            return false;
        }
        if (p->vertexCount > maxCorners) maxCorners = p->vertexCount;
        if (p->vertexCount > 0) cornerTotal += p->vertexCount;
    }
    return true;
}

// The Morla side: every channel with records has one for each object
// polygon, with at least its corners.
bool check_channels(Transfer &t) {
    for (const MorlaChannel *channel = t.context->channels; channel; channel = channel->next) {
        if (channel->polygonCount <= 0) continue;
        if (channel->polygonCount < t.polygonCount || !channel->polygons) {
            refuse(t.record, "Morla channel %d has %d polygons; the object has %d.", static_cast<int>(channel->channel),
                   static_cast<int>(channel->polygonCount), static_cast<int>(t.polygonCount));
            return false;
        }
        for (int32_t i = 0; i < t.polygonCount; ++i) {
            const MorlaPolygon &mp = channel->polygons[i];
            int32_t corners = t.op->GetPolygon(t.db, i)->vertexCount;
            if (mp.vertexCount < corners || (corners > 0 && !mp.vertices)) {
                refuse(t.record, "Morla channel %d, polygon %d has %d corners; the object's polygon has %d.",
                       static_cast<int>(channel->channel), static_cast<int>(i), static_cast<int>(mp.vertexCount),
                       static_cast<int>(corners));
                return false;
            }
        }
    }
    return true;
}

// The buffers the sending needs, made before anything is sent.
bool make_transfer_buffers(Transfer &t, int32_t maxCorners, int64_t cornerTotal) {
    // Version-1 polygons may have more corners than the usual buffer holds;
    // they are sent whole.
    int32_t room = maxCorners > kPointIdRoom ? maxCorners : kPointIdRoom;
    t.seen.count = t.pointCount;
    if (!t.pointIds.allocate_zeroed(static_cast<size_t>(room)) ||
        !t.seen.marks.allocate_zeroed(static_cast<size_t>(t.pointCount)) ||
        !t.hostPoints.allocate_zeroed(static_cast<size_t>(t.pointCount)) ||
        !t.hostPolygons.allocate_zeroed(static_cast<size_t>(t.polygonCount)) ||
        !t.cornerCount.allocate_zeroed(static_cast<size_t>(t.polygonCount)) ||
        !t.cornerPoints.allocate_zeroed(static_cast<size_t>(cornerTotal))) {
        import_fail_memory(t.record);
        return false;
    }
    return true;
}

// The transfer pairs the object and the Morla data by position. Anything that
// does not pair is refused here, before the host has received anything, and
// the buffers the transfer needs are made, so that nothing but a surface can
// fail once sending has begun.
bool prepare_transfer(Transfer &t) {
    t.pointCount = t.op->GetPointCount(t.db);
    t.polygonCount = t.op->GetPolygonCount(t.db);
    int32_t maxCorners = 0;
    int64_t cornerTotal = 0;
    return check_object_polygons(t, maxCorners, cornerTotal) && check_channels(t) &&
           make_transfer_buffers(t, maxCorners, cornerTotal);
}

// -- Sending

// What the sending needs of the object's polygons, copied before anything
// is sent: each polygon's corners, and its Morla surface into every channel.
// The layer's polygon records then go with the object's own maps and tag
// maps (the maps sent are the Morla file's), and the rest of the layer once
// the host has its points, so that none of it is held beside the host's copy
// at the import's peak.
void copy_polygons(Transfer &t) {
    int64_t next = 0;
    for (int32_t i = 0; i < t.polygonCount; ++i) {
        const Polygon *p = t.op->GetPolygon(t.db, i);
        int32_t surface = morla_surface_of(t, p);
        if (p->vertexCount > 0) {
            std::memcpy(t.cornerPoints.get() + next, p->points, static_cast<size_t>(p->vertexCount) * sizeof(int32_t));
            next += p->vertexCount;
            t.cornerCount[static_cast<size_t>(i)] = p->vertexCount;
        }
        for (MorlaChannel *channel = t.context->channels; channel; channel = channel->next)
            if (channel->polygonCount > 0) channel->polygons[i].surface = surface;
    }
    t.op->FreePolygons(t.db);
    drop_object_maps(t.db);
}

void transfer_points(Transfer &t) {
    for (int32_t i = 0; i < t.pointCount; ++i) {
        Point *point = t.op->GetPoint(t.db, i);
        const float position[3] = {static_cast<float>(point->x), static_cast<float>(point->y),
                                   static_cast<float>(point->z)};
        point->userData = t.record->point(t.record->data, position);
        t.hostPoints[static_cast<size_t>(i)] = point->userData;
    }
    t.op->FreeLayers(t.db);
}

// The corners of the object's polygons, in order: each one's point indices
// and count. Each pass walks the polygons in index order, each once.
struct Corners {
    const int32_t *points;
    int32_t count;
};
class CornerWalk {
public:
    explicit CornerWalk(const Transfer &t) : t_(t), next_(t.cornerPoints.get()) {}
    Corners next(int32_t i) {
        const Corners c{next_, t_.cornerCount[static_cast<size_t>(i)]};
        next_ += c.count;
        return c;
    }

private:
    const Transfer &t_;
    const int32_t *next_;
};

void transfer_polygons(Transfer &t) {
    HostPointId *ids = t.pointIds.get();
    CornerWalk walk(t);
    for (int32_t i = 0; i < t.polygonCount; ++i) {
        const Corners p = walk.next(i);
        for (int32_t j = 0; j < p.count; ++j) ids[j] = t.hostPoints[static_cast<size_t>(p.points[j])];
        // Every polygon goes to the host as a face, whatever it was in the object.
        t.hostPolygons[static_cast<size_t>(i)] = t.record->polygon(t.record->data, VZ_ID_FACE, 0, p.count, ids);
    }
}

// Sends one corner's value to the selected map: per point for the first
// corner at its point in this pass, per polygon for every later one.
void send_value(Transfer &t, int32_t polygon, int32_t point, uint32_t type, int dimension, const char *map,
                const float *values) {
    bool seen = value_seen(t.seen, point);
    HostObjectImport *record = t.record;
    HostPointId hostPoint = t.hostPoints[static_cast<size_t>(point)];
    record->vmapSelect(record->data, type, dimension, map);
    if (seen)
        record->vmapPolygonValue(record->data, hostPoint, t.hostPolygons[static_cast<size_t>(polygon)], values);
    else
        record->vmapValue(record->data, hostPoint, values);
}

// After the last pass that reads a Morla polygon's corner values they are
// given back, so the host's maps grow into what they leave.
void release_vertices(MorlaPolygon &mp) {
    slab_free(mp.vertices);
    mp.vertices = nullptr;
    mp.vertexCount = 0;
}

// Corners of a Morla polygon beyond the object polygon's corner count have no
// host point; they send nothing and keep no map name.
void transfer_uv_map(Transfer &t, bool lastPass) {
    ImportContext *context = t.context;
    MorlaChannel *channel = context->currentChannel;
    t.seen.begin_pass();
    CornerWalk walk(t);
    for (int32_t i = 0; i < t.polygonCount; ++i) {
        MorlaPolygon &mp = channel->polygons[i];
        const MorlaSurface &s = context->surfaces[mp.surface];
        const Corners p = walk.next(i);
        if (s.imageFile[0] != '\0') {
            for (int32_t j = 0; j < p.count; ++j) {
                const MorlaVertex &v = mp.vertices[j];
                if (context->loadUV) {
                    // The Morla v axis runs the other way.
                    const float values[2] = {v.uv[0], 1.0f - v.uv[1]};
                    send_value(t, i, p.points[j], kTextureMapType, 2, kTextureMapName, values);
                }
                t.seen.mark(p.points[j]);
            }
        }
        // The only way the host learns a polygon's surface.
        t.record->polygonTag(t.record->data, t.hostPolygons[static_cast<size_t>(i)], VZ_ID_SURF, s.name);
        if (lastPass) release_vertices(mp);
    }
}

void transfer_color_map(Transfer &t) {
    ImportContext *context = t.context;
    MorlaChannel *channel = context->currentChannel;
    t.seen.begin_pass();
    CornerWalk walk(t);
    for (int32_t i = 0; i < t.polygonCount; ++i) {
        MorlaPolygon &mp = channel->polygons[i];
        const Corners p = walk.next(i);
        for (int32_t j = 0; j < p.count; ++j) {
            const MorlaVertex &v = mp.vertices[j];
            if (context->loadColors) send_value(t, i, p.points[j], kColorMapType, 3, kColorMapName, v.color);
            t.seen.mark(p.points[j]);
        }
        release_vertices(mp);
    }
}

void transfer_maps(Transfer &t) {
    ImportContext *context = t.context;
    for (context->currentChannel = context->channels; context->currentChannel;
         context->currentChannel = context->currentChannel->next) {
        if (context->currentChannel->polygonCount <= 0) continue;
        // Only channels with VERT_RGB lines (version 4) carry colours; one
        // without sends none, so it does not blacken an earlier channel's.
        bool colors = context->morlaVersion >= 4 && context->currentChannel->hasColors;
        transfer_uv_map(t, !colors);
        if (colors) transfer_color_map(t);
    }
}

// Ends an object the host has begun when the transfer stops early: the host
// keeps what it was sent so far.
bool stop_transfer(HostObjectImport *record, const Monitor &monitor, bool aborted) {
    record->done(record->data);
    monitor.done();
    if (aborted)
        fail_aborted(record);
    else
        import_fail_memory(record);
    return false;
}

}  // namespace

void import_refuse(HostObjectImport *record, int result, const char *format, ...) {
    va_list args;
    va_start(args, format);
    refuse_v(record, result, format, args);
    va_end(args);
}

void import_fail_memory(HostObjectImport *record) {
    record->result = HOST_IMPORT_FAILED;
    record->failMessage = kBadMemoryText;
    record->failMessageLength = static_cast<int>(sizeof kBadMemoryText - 1);
}

// -- Steps

bool import_set_file_name(ImportContext *context, HostObjectImport *record) {
    const char *name = record->fileName ? record->fileName : "";
    size_t length = std::strlen(name);
    // A name the field cannot hold is refused rather than cut: a cut name
    // would lead to another file.
    if (length == 0 || length >= kTextField) {
        record->result = HOST_IMPORT_NOREC;
        return false;
    }
    std::memcpy(context->morlaPath, name, length + 1);
    return true;
}

// The object beside the Morla file: its path with the file name's extension
// replaced by ".lwo" (appended when the name has none; a dot in a folder name
// is no extension).
bool import_check_companion(ImportContext *context, HostObjectImport *record) {
    char path[PATH_FIELD_SIZE];
    if (!path_with_extension(context->morlaPath, ".lwo", path) || std::strlen(path) >= kTextField) {
        import_refuse(record, HOST_IMPORT_NOREC, "The object path for the Morla file \"%s\" is too long.",
                      context->morlaPath);
        return false;
    }
    std::memcpy(context->objectPath, path, std::strlen(path) + 1);
    FILE *probe = std::fopen(context->objectPath, kReadText);
    if (!probe) {
        // Tell a missing Morla file from a missing object beside it.
        FILE *morla = std::fopen(context->morlaPath, "rb");
        if (!morla) {
            import_refuse(record, HOST_IMPORT_NOREC, "Cannot open the Morla file \"%s\".", context->morlaPath);
            return false;
        }
        std::fclose(morla);
        import_refuse(record, HOST_IMPORT_NOREC, "Cannot open the object file \"%s\" beside the Morla file.",
                      context->objectPath);
        return false;
    }
    std::fclose(probe);
    return true;
}

void drop_object_maps(ObjectDatabase *db) {
    db->operations.DeleteVmaps(db, 0);
    db->operations.DeletePolygonTagMaps(db, 0);
}

ObjectDatabase *open_database(const char *path, const LoadOptions *options) {
    ObjectDatabase *db = CreateDatabase(0);
    if (!db) return nullptr;
    if (db->operations.LoadObject(db, path, 2, options) == DB_OK) return db;
    if (db->operations.LoadObject(db, path, 1, options) == DB_OK) return db;
    DestroyDatabase(&db);
    return nullptr;
}

bool import_transfer(ImportContext *context, HostObjectImport *record, ObjectLoad &load) {
    Monitor monitor{record->monitor};
    monitor.init(kMonitorSteps);

    context->db = load.take();
    if (!context->db) {
        record->result = HOST_IMPORT_NOREC;
        monitor.done();
        return false;
    }

    Transfer t(context, record);
    if (!prepare_transfer(t)) {
        monitor.done();
        return false;
    }

    copy_polygons(t);
    record->layer(record->data, 0, nullptr);
    if (monitor.step()) return stop_transfer(record, monitor, true);
    transfer_points(t);
    if (monitor.step()) return stop_transfer(record, monitor, true);
    transfer_polygons(t);
    if (monitor.step()) return stop_transfer(record, monitor, true);
    transfer_maps(t);
    if (monitor.step()) return stop_transfer(record, monitor, true);
    if (!transfer_surfaces(context, record)) return stop_transfer(record, monitor, false);
    if (monitor.step()) return stop_transfer(record, monitor, true);

    record->done(record->data);
    monitor.done();
    return true;
}

// -- The activation

int import_activate(long version, HostGlobalFunc global, void *local, void *) {
    if (version != HOST_SERVER_VERSION) return 1;
    if (!global) return 0;

    auto *messages = static_cast<HostMessages *>(global("Info Messages 2", 0));
    void *product = global("Product Info", 0);
    if (HOST_PRODUCT_BUILD(product) < kMinimumBuild) {
        if (messages && messages->error)
            messages->error("This plugin works on build 427 or later.", "Please update your LightWave 3D.");
        return 0;
    }

    auto *record = static_cast<HostObjectImport *>(local);
    if (!record) return 0;
    void *surfaceFuncs = global("Surface Functions 2", 0);
    void *imageList = global("LW Image List 3", 0);
    void *sceneObjects = global("Scene Objects 2", 0);
    void *dirInfo = global("Directory Info", 0);

    ImportContext *context = context_create();
    if (!context) {
        import_fail_memory(record);
        return 0;
    }
    context->surfaceFuncs = surfaceFuncs;
    context->imageList = static_cast<HostImageList *>(imageList);
    context->sceneObjects = sceneObjects;
    context->dirInfo = reinterpret_cast<HostDirectoryFunc>(dirInfo);
    context->loadUV = 1;
    context->loadColors = 1;
    read_options(context);

    if (import_set_file_name(context, record) && import_check_companion(context, record)) {
        // The object is read while the Morla text is; nothing of it reaches
        // the host before the Morla file has been read whole.
        ObjectLoad load;
        load.begin(context, thread_count());
        if (read_morla_file(context, record, global, &load)) {
            if (!find_images(context))
                import_fail_memory(record);
            else if (import_transfer(context, record, load))
                record->result = HOST_IMPORT_OK;
        }
    }
    import_free(context);
    return 0;
}

}  // namespace vz::plugin
