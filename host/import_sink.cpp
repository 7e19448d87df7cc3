// The import sink: the callbacks of the object-import record, which build
// what the module sends into the import's ObjectDatabase (one layer; points;
// polygons as "FACE"; per-point map values as VMAPs, per-polygon ones as
// VMADs; polygon tags; surfaces) and, at the end, one "STIL" clip per image
// of the host's list. Only the library's public operations are used.
#include <cstring>
#include <string_view>

#include "host_state.h"

namespace vz::host {

namespace {

using State = Host::State;

constexpr int kMaxDimension = 64;          // more floats than any map type uses
constexpr int kMaxPolygonCorners = 65535;  // the widest vertex count an object file holds

void put_u16(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// The body of a "CLIP" chunk naming one still image: a "STIL" sub-chunk (ID,
// big-endian 16-bit payload size) holding the path in the object file's
// neutral form ("D:tex/wood.tga" for "D:\tex\wood.tga"), cut to a name
// field, zero-terminated and padded to an even length.
std::vector<uint8_t> still_clip_body(std::string_view path) {
    std::string name;
    name.reserve(path.size());
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    size_t k = 0;
    if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') {
        // Character by character: GCC 12 at -O3 takes a two-character assign
        // for a read of uninitialised bytes.
        name.push_back(path[0]);
        name.push_back(':');
        k = path.size() > 2 && path[2] == '\\' ? 3 : 2;
    }
    for (; k < path.size(); ++k) name += path[k] == '\\' ? '/' : path[k];
    if (name.size() > VZ_TEXT_SIZE - 1) name.resize(VZ_TEXT_SIZE - 1);

    uint32_t payload = static_cast<uint32_t>(name.size() + 1 + 1) & ~1u;
    std::vector<uint8_t> body = {'S', 'T', 'I', 'L'};
    put_u16(body, payload);
    body.insert(body.end(), name.begin(), name.end());
    body.resize(6 + payload, 0);  // the terminator and the pad byte
    return body;
}

// -- Object-import callbacks

// The state behind an object-import call; any such call may change the
// object, so its surfaces are no longer known to be linked.
inline State *sink_state(void *data) {
    State *s = import_state(data);
    if (s) s->surfacesLinked = false;
    return s;
}

void cb_done(void *data) {
    State *s = sink_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("done", TraceArgs(), nullptr);
    s->import->doneCalled = true;
    s->db->operations.RelinkPolygonSurfaces(s->db);
    s->surfacesLinked = true;
    if (!s->build_clips()) s->host_error("done", "image clips could not be made");
}

void cb_layer(void *data, int16_t number, const char *name) {
    State *s = sink_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("layer", TraceArgs().i(number).s(name), nullptr);
    if (s->layerMade) {
        s->host_error("layer", "a second layer; the stand-in keeps one");
        return;
    }
    Layer *layer = s->db->operations.AddLayer(s->db, name);
    if (!layer) {
        s->host_error("layer", "out of memory");
        return;
    }
    layer->number = number;
    s->layerMade = true;
}

void cb_pivot(void *data, const float pivot[3]) {
    State *s = sink_state(data);
    if (!s) return;
    if (s->tracing()) {
        TraceArgs args;
        if (pivot) args.n(pivot[0]).n(pivot[1]).n(pivot[2]);
        s->trace("pivot", args, nullptr);
    }
    if (!pivot || !s->ensure_layer("pivot")) return;
    double value[3] = {pivot[0], pivot[1], pivot[2]};
    s->db->operations.SetLayerPivot(s->db, value);
}

void cb_parent(void *data, int16_t parent) {
    State *s = sink_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("parent", TraceArgs().i(parent), nullptr);
}

void cb_layer_flags(void *data, int flags) {
    State *s = sink_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("layerFlags", TraceArgs().i(flags), nullptr);
}

HostPointId cb_point(void *data, const float position[3]) {
    State *s = sink_state(data);
    if (!s) return nullptr;
    HostPointId id = nullptr;
    if (!position) {
        s->host_error("point", "no position");
    } else if (s->ensure_layer("point")) {
        double xyz[3] = {position[0], position[1], position[2]};
        int32_t index = s->db->operations.AddPoint(s->db, xyz);
        if (index >= 0) {
            id = handle_of(static_cast<size_t>(index));
            ++s->import->points;
        } else {
            s->host_error("point", "out of memory");
        }
    }
    if (s->tracing()) {
        TraceArgs args;
        if (position) args.n(position[0]).n(position[1]).n(position[2]);
        s->trace("point", args, trace_handle(id));
    }
    return id;
}

// A new selection: the map found for the last one is forgotten.
[[gnu::noinline]] void select_map(State *s, uint32_t type, int dimension, const char *name) {
    s->mapSelected = false;
    s->forget_selection();
    if (!name) {
        s->host_error("vmapSelect", "no map name");
        return;
    }
    if (dimension < 0 || dimension > kMaxDimension) {
        s->host_error("vmapSelect", "dimension " + std::to_string(dimension));
        return;
    }
    s->mapSelected = true;
    s->mapType = type;
    s->mapDimension = dimension;
    // As the database will hold it, so that the next look-up finds it.
    s->mapName.assign(name, bounded_length(name, VZ_TEXT_SIZE - 1));
}

[[gnu::noinline]] void trace_select(const State *s, uint32_t type, int dimension, const char *name) {
    s->trace("vmapSelect", TraceArgs().id4(type).i(dimension).s(name), nullptr);
}

void cb_vmap_select(void *data, uint32_t type, int dimension, const char *name) {
    State *s = sink_state(data);
    if (!s) return;
    if (s->tracing()) trace_select(s, type, dimension, name);
    // Modules select the map again before every value: the same selection
    // keeps the map already found.
    if (s->mapSelected && name && type == s->mapType && dimension == s->mapDimension && s->is_selected_name(name))
        return;
    select_map(s, type, dimension, name);
}

// A refused ID, said out of the callbacks' own code.
[[gnu::noinline]] void unknown_id(State *s, const char *call, const char *what, const void *id) {
    s->host_error(call, std::string("unknown ") + what + " ID " + std::to_string(handle_number(id)));
}

// The selected map's index in the current layer, added when missing; -1 when
// none is selected or the selection clashes with a map already there.
template <class MapT>
[[gnu::noinline]] int32_t resolve_map(State *s, const char *call, MapT *(*find)(ObjectDatabase *, uint32_t, const char *),
                                      int32_t (*add)(ObjectDatabase *, uint32_t, const char *, int32_t),
                                      State::ResolvedMap &resolved) {
    if (!s->mapSelected) {
        s->host_error(call, "no map selected");
        return -1;
    }
    const Layer *layer = s->db->currentLayer;
    int32_t index = -1;
    if (MapT *map = find(s->db, s->mapType, s->mapName.c_str())) {
        if (map->dimension != s->mapDimension) {
            s->host_error(call, "map \"" + s->mapName + "\" has dimension " + std::to_string(map->dimension) +
                                    ", selected with " + std::to_string(s->mapDimension));
            return -1;
        }
        index = map->index;
    } else {
        index = add(s->db, s->mapType, s->mapName.c_str(), s->mapDimension);
        if (index < 0) s->host_error(call, "out of memory");
    }
    if (index >= 0) resolved = State::ResolvedMap{layer, index};
    return index;
}

template <class MapT>
inline int32_t selected_map(State *s, const char *call, MapT *(*find)(ObjectDatabase *, uint32_t, const char *),
                            int32_t (*add)(ObjectDatabase *, uint32_t, const char *, int32_t),
                            State::ResolvedMap &resolved) {
    if (s->mapSelected && resolved.index >= 0 && resolved.layer == s->db->currentLayer) return resolved.index;
    return resolve_map(s, call, find, add, resolved);
}

// Stores one value of the selected map; true when it was kept.
bool store_vmap_value(State *s, HostPointId point, const float *values) {
    const char *call = "vmapValue";
    if (!s->ensure_layer(call)) return false;
    int32_t p = s->point_index(point);
    if (p < 0) {
        unknown_id(s, call, "point", point);
        return false;
    }
    if (!values && s->mapSelected && s->mapDimension > 0) {
        s->host_error(call, "no values");
        return false;
    }
    ObjectDatabaseOperations &op = s->db->operations;
    int32_t map = selected_map<Vmap>(s, call, op.FindVmap, op.AddVmap, s->selectedVmap);
    if (map < 0) return false;
    if (op.SetVmapValue(s->db, map, p, values) != DB_OK) {
        s->host_error(call, "not stored");
        return false;
    }
    ++s->import->vmapValues;
    ++s->selected_tally().values;
    return true;
}

// Whether n floats have the same bits (as memcmp tells, inline: it runs for
// every later corner at a point).
inline bool same_bits(const float *a, const float *b, int n) {
    for (int i = 0; i < n; ++i) {
        uint32_t x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        if (x != y) return false;
    }
    return true;
}

bool store_vmad_value(State *s, HostPointId point, HostPolygonId polygon, const float *values) {
    const char *call = "vmapPolygonValue";
    if (!s->ensure_layer(call)) return false;
    int32_t p = s->point_index(point);
    int32_t q = s->polygon_index(polygon);
    if (p < 0 || q < 0) {
        if (p < 0)
            unknown_id(s, call, "point", point);
        else
            unknown_id(s, call, "polygon", polygon);
        return false;
    }
    if (!values && s->mapSelected && s->mapDimension > 0) {
        s->host_error(call, "no values");
        return false;
    }
    ObjectDatabaseOperations &op = s->db->operations;
    // As a host keeps a map: a polygon's own value only where it differs
    // from the point's (or replaces one the polygon already has).
    if (values && s->mapSelected && s->mapDimension > 0) {
        Vmap *pointMap = s->find_selected_vmap();
        const float *atPoint =
            pointMap && pointMap->dimension == s->mapDimension ? op.GetVmapValue(s->db, pointMap, p) : nullptr;
        if (atPoint && same_bits(atPoint, values, s->mapDimension)) {
            Vmad *own = s->find_selected_vmad();
            if (!own || !op.GetVmadValue(s->db, own, p, q)) {
                ++s->import->vmadValues;
                ++s->selected_tally().polygonValues;
                return true;
            }
        }
    }
    int32_t map = selected_map<Vmad>(s, call, op.FindVmad, op.AddVmad, s->selectedVmad);
    if (map < 0) return false;
    if (op.SetVmadValue(s->db, map, p, q, values) != DB_OK) {
        s->host_error(call, "not stored");
        return false;
    }
    ++s->import->vmadValues;
    ++s->selected_tally().polygonValues;
    return true;
}

// The trace lines of the value calls, kept out of the calls' own code.
[[gnu::noinline]] void trace_value(const State *s, HostPointId point, const float *values, int dimension, int result) {
    s->trace("vmapValue", TraceArgs().i(handle_number(point)).floats(values, dimension), result);
}

[[gnu::noinline]] void trace_polygon_value(const State *s, HostPointId point, HostPolygonId polygon,
                                           const float *values, int dimension, int result) {
    s->trace("vmapPolygonValue",
             TraceArgs().i(handle_number(point)).i(handle_number(polygon)).floats(values, dimension), result);
}

int cb_vmap_value(void *data, HostPointId point, const float *values) {
    State *s = sink_state(data);
    if (!s) return 0;
    int dimension = s->mapSelected ? s->mapDimension : 0;
    int result = store_vmap_value(s, point, values) ? 1 : 0;
    if (s->tracing()) trace_value(s, point, values, dimension, result);
    return result;
}

int cb_vmap_polygon_value(void *data, HostPointId point, HostPolygonId polygon, const float *values) {
    State *s = sink_state(data);
    if (!s) return 0;
    int dimension = s->mapSelected ? s->mapDimension : 0;
    int result = store_vmad_value(s, point, polygon, values) ? 1 : 0;
    if (s->tracing()) trace_polygon_value(s, point, polygon, values, dimension, result);
    return result;
}

HostPolygonId cb_polygon(void *data, uint32_t type, int flags, int count, const HostPointId *points) {
    State *s = sink_state(data);
    if (!s) return nullptr;
    HostPolygonId id = nullptr;
    bool known = false;
    for (uint32_t t : s->import->polygonTypes) known = known || t == type;
    if (!known) s->import->polygonTypes.push_back(type);

    std::vector<int32_t> &corners = s->corners;
    if (count < 0 || count > kMaxPolygonCorners || (count > 0 && !points)) {
        s->host_error("polygon", "bad corner list (" + std::to_string(count) + " corners)");
    } else if (s->ensure_layer("polygon")) {
        corners.resize(static_cast<size_t>(count));
        bool good = true;
        for (int k = 0; k < count && good; ++k) {
            corners[static_cast<size_t>(k)] = s->point_index(points[k]);
            if (corners[static_cast<size_t>(k)] < 0) {
                s->host_error("polygon", "unknown point ID " + std::to_string(handle_number(points[k])));
                good = false;
            }
        }
        // Every polygon goes into the FACE set; type and flags are only traced.
        if (good) {
            int32_t index = s->db->operations.AddPolygon(s->db, count, corners.data(), nullptr);
            if (index >= 0) {
                id = handle_of(static_cast<size_t>(index));
                ++s->import->polygons;
            } else {
                s->host_error("polygon", "out of memory");
            }
        }
    }
    if (s->tracing()) {
        TraceValue ids = TraceValue::array();
        if (points && count > 0 && count <= kMaxPolygonCorners)
            for (int k = 0; k < count; ++k) ids.push_back(handle_number(points[k]));
        s->trace("polygon", TraceArgs().id4(type).i(flags).i(count).add(std::move(ids)), trace_handle(id));
    }
    return id;
}

void cb_polygon_tag(void *data, HostPolygonId polygon, uint32_t tagType, const char *tag) {
    State *s = sink_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("polygonTag", TraceArgs().i(handle_number(polygon)).id4(tagType).s(tag), nullptr);
    int32_t q = s->polygon_index(polygon);
    if (q < 0) {
        s->host_error("polygonTag", "unknown polygon ID " + std::to_string(handle_number(polygon)));
        return;
    }
    if (!tag) {
        s->host_error("polygonTag", "no tag text");
        return;
    }
    ObjectDatabaseOperations &op = s->db->operations;
    bool stored = tagType == VZ_ID_SURF ? op.SetPolygonSurface(s->db, q, tag) == DB_OK
                                        : op.SetPolygonTag(s->db, q, tagType, tag) != nullptr;
    if (!stored) {
        s->host_error("polygonTag", "not stored");
        return;
    }
    ++s->import->tags;
}

void cb_surface(void *data, const char *name, const char *referenceName, int byteCount, const void *bytes) {
    State *s = sink_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("surface", TraceArgs().s(name).s(referenceName).i(byteCount), nullptr);
    if (!name || byteCount < 0 || (byteCount > 0 && !bytes)) {
        s->host_error("surface", name ? "bad byte count or no bytes" : "no name");
        return;
    }
    ObjectDatabaseOperations &op = s->db->operations;
    const char *stored = op.AddSurface(s->db, name);
    if (!stored || op.SetSurfaceData(s->db, stored, byteCount, static_cast<const uint8_t *>(bytes)) != DB_OK) {
        s->host_error("surface", "not stored");
        return;
    }
    ++s->import->surfaces;
}

}  // namespace

void import_record_attach(State &s, HostObjectImport &record) {
    record.data = &s;
    record.done = cb_done;
    record.layer = cb_layer;
    record.pivot = cb_pivot;
    record.parent = cb_parent;
    record.layerFlags = cb_layer_flags;
    record.point = cb_point;
    record.vmapSelect = cb_vmap_select;
    record.vmapValue = cb_vmap_value;
    record.polygon = cb_polygon;
    record.polygonTag = cb_polygon_tag;
    record.surface = cb_surface;
    record.vmapPolygonValue = cb_vmap_polygon_value;
}

// The stand-in holds one layer; geometry sent before any layer call goes
// there too, with a complaint, rather than being lost.
bool State::add_missing_layer(const char *call) {
    if (!db) return false;
    host_error(call, "sent before any layer");
    Layer *layer = db->operations.AddLayer(db, nullptr);
    if (!layer) return false;
    layer->number = 0;
    layerMade = true;
    return true;
}

Vmap *State::look_up_selected_vmap() {
    const Layer *layer = db->currentLayer;
    if (!layer) return nullptr;
    foundVmap = {layer, layer->vmaps, layer->vmapCount, db->operations.FindVmap(db, mapType, mapName.c_str())};
    return foundVmap.map;
}

Vmad *State::look_up_selected_vmad() {
    const Layer *layer = db->currentLayer;
    if (!layer) return nullptr;
    foundVmad = {layer, layer->vmads, layer->vmadCount, db->operations.FindVmad(db, mapType, mapName.c_str())};
    return foundVmad.map;
}

MapTally &State::find_selected_tally() {
    MapTally &t = tally(mapType, mapName, mapDimension);
    selectedTally = &t - import->maps.data();
    return t;
}

MapTally &State::tally(uint32_t type, const std::string &name, int dimension) {
    for (MapTally &t : import->maps)
        if (t.type == type && t.name == name) return t;
    MapTally added;
    added.type = type;
    added.name = name;
    added.dimension = dimension;
    import->maps.push_back(added);
    return import->maps.back();
}

// The image list as "STIL" clips: clip n is image n of the list, so the image
// positions that surfaces carry name their clips in the written object.
bool State::build_clips() {
    if (!db) return false;
    ObjectDatabaseOperations &op = db->operations;
    op.FreeClips(db);
    import->clips = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        // As far as a C caller would see the path: up to its first zero byte.
        std::vector<uint8_t> body = still_clip_body(images[i].c_str());
        int32_t index = op.AddClip(db, static_cast<uint32_t>(i + 1));
        if (index < 0 || op.SetClipData(db, index, static_cast<int32_t>(body.size()), body.data()) != DB_OK)
            return false;
        op.SetClipName(db, index, images[i].c_str());
        ++import->clips;
    }
    return true;
}

}  // namespace vz::host
