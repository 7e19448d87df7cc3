// The stand-in host: module loading, the object-import record and its
// callbacks, the services, headless panels and the call trace.
#include "standin_host.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <deque>
#include <utility>

#ifdef _WIN32
// Without GDI: its Polygon() would clash with the database's record.
#define WIN32_LEAN_AND_MEAN
#define NOGDI
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "formats/path_service.h"
#include "core/alloc.h"
#include "codec/clip.h"

namespace vzhost {

namespace {

constexpr int kMaxDimension = 64;        // more floats than any map type uses
constexpr int kMaxPolygonCorners = 65535;  // the widest vertex count an object file holds
constexpr size_t kMaxMessageText = 4096;   // a failure message is copied at most this far

// -- Module files

#ifdef _WIN32
void *open_library(const std::string &path, std::string &error) {
    HMODULE handle = LoadLibraryA(path.c_str());
    if (!handle) error = path + ": cannot be loaded (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void *>(handle);
}
void *library_symbol(void *handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void close_library(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void *open_library(const std::string &path, std::string &error) {
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        error = path + ": cannot be loaded: " + (why ? why : "unknown reason");
    }
    return handle;
}
void *library_symbol(void *handle, const char *name) { return dlsym(handle, name); }
void close_library(void *handle) { dlclose(handle); }
#endif

// Refuses a descriptor this host cannot talk to; "" when it is usable.
std::string check_descriptor(const HostModuleDescriptor *d) {
    char text[160];
    if (!d) return "no module descriptor";
    if (d->sync != HOST_MODULE_SYNC) {
        std::snprintf(text, sizeof text, "descriptor sync 0x%08" PRIX32 ", expected 0x%08X", d->sync,
                      HOST_MODULE_SYNC);
        return text;
    }
    if (d->version != HOST_MODULE_VERSION) {
        std::snprintf(text, sizeof text, "descriptor version %" PRIu32 ", expected %u", d->version,
                      HOST_MODULE_VERSION);
        return text;
    }
    if (d->machine != HOST_MODULE_MACHINE) {
        std::snprintf(text, sizeof text, "descriptor machine 0x%" PRIX32 ", expected 0x%X", d->machine,
                      HOST_MODULE_MACHINE);
        return text;
    }
    if (!d->startup) return "descriptor has no startup function";
    if (!d->servers) return "descriptor has no server table";
    return "";
}

// -- JSON text for the trace

// Appends text as a JSON string; valid UTF-8 passes through, any other byte
// is written as the code point of the same value, so a line always parses.
void json_string(std::string &out, const char *text) {
    if (!text) {
        out += "null";
        return;
    }
    out += '"';
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    char escape[8];
    while (*s) {
        unsigned char c = *s;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++s;
        } else if (c == '\n') {
            out += "\\n";
            ++s;
        } else if (c == '\r') {
            out += "\\r";
            ++s;
        } else if (c == '\t') {
            out += "\\t";
            ++s;
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++s;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++s;
        } else {
            int length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
            bool valid = length > 0;
            for (int k = 1; valid && k < length; ++k) valid = (s[k] & 0xC0) == 0x80;
            if (valid) {
                out.append(reinterpret_cast<const char *>(s), static_cast<size_t>(length));
                s += length;
            } else {
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
                ++s;
            }
        }
    }
    out += '"';
}

void json_number(std::string &out, double value) {
    if (!std::isfinite(value)) {
        out += "null";  // JSON has no infinities or NaN
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    out += text;
}

void json_integer(std::string &out, long long value) { out += std::to_string(value); }

std::string id4_text(uint32_t id) {
    char text[5] = {static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                    static_cast<char>(id), '\0'};
    for (int k = 0; k < 4; ++k)
        if (text[k] == '\0') text[k] = ' ';
    return text;
}

void json_id4(std::string &out, uint32_t id) { json_string(out, id4_text(id).c_str()); }

// The argument list of one trace line, built value by value.
class Args {
public:
    Args &s(const char *text) {
        next();
        json_string(text_, text);
        return *this;
    }
    Args &n(double value) {
        next();
        json_number(text_, value);
        return *this;
    }
    Args &i(long long value) {
        next();
        json_integer(text_, value);
        return *this;
    }
    Args &id4(uint32_t id) {
        next();
        json_id4(text_, id);
        return *this;
    }
    Args &floats(const float *values, int count) {
        next();
        if (!values) {
            text_ += "null";
            return *this;
        }
        text_ += '[';
        for (int k = 0; k < count; ++k) {
            if (k) text_ += ',';
            json_number(text_, values[k]);
        }
        text_ += ']';
        return *this;
    }
    Args &raw(const std::string &json) {
        next();
        text_ += json;
        return *this;
    }
    const std::string &text() const { return text_; }

private:
    void next() {
        if (!text_.empty()) text_ += ',';
    }
    std::string text_;
};

// Length of text up to its terminator, looking at most limit bytes.
size_t bounded_length(const char *text, size_t limit) {
    size_t n = 0;
    while (n < limit && text[n]) ++n;
    return n;
}

bool file_exists(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

// Neither rooted ("/x", "\\x") nor on a drive ("D:x").
bool is_relative(const char *path) {
    if (path[0] == '/' || path[0] == '\\') return false;
    return !(std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':');
}

// The last part of a path, as an image's name.
std::string base_name(const std::string &path) {
    size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// -- Handles given to the module: list positions plus one, so none is NULL

void *handle_of(size_t index) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(index) + 1);
}

// The list position a handle names, or -1 when it names none of count.
long long index_of(const void *handle, size_t count) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || value > count) return -1;
    return static_cast<long long>(value - 1);
}

long long handle_number(const void *handle) { return static_cast<long long>(reinterpret_cast<uintptr_t>(handle)); }

}  // namespace

// -- Panels without a screen

struct PanelControl {
    HostControl record;  // what the module holds; record.priv leads back here
    struct Panel *panel = nullptr;
    std::string typeName;
    std::string label;
    int valueType = 0;
    int value = 0;
};

struct Panel {
    std::string title;
    std::deque<PanelControl> controls;  // a deque keeps the records in place as controls are added
    bool opened = false;
};

// -- The host's state

struct Host::State {
    HostSettings settings;
    std::vector<std::string> images;
    std::deque<std::string> imagePaths;  // stable texts for filename(); a deque never moves its elements
    std::deque<std::string> imageNames;  // stable texts for name()
    std::vector<std::string> messages;

    // The records handed out; their functions find the host again through
    // client data or, where a record has none, through the active host.
    HostMonitor monitor{};
    HostMessages messageService{};
    HostImageList imageList{};
    HostPanelServices panelServices{};
    unsigned char surfaceFunctions[64] = {};  // looked up and kept by the module, never called
    unsigned char sceneObjects[64] = {};
    unsigned char commandRecord[64] = {};

    // One import at a time.
    ImportOutcome *import = nullptr;
    ObjectDatabase *db = nullptr;
    bool layerMade = false;
    bool mapSelected = false;
    uint32_t mapType = 0;
    int mapDimension = 0;
    std::string mapName;
    unsigned monitorSteps = 0;
    unsigned monitorDone = 0;
    unsigned stepCalls = 0;
    bool barOpen = false;

    // One options command at a time.
    OptionsOutcome *options = nullptr;
    std::deque<Panel> panels;

    State *outer = nullptr;  // host active before this one (nested activations)

    void append_image(const std::string &path) {
        images.push_back(path);
        imagePaths.push_back(path);
        imageNames.push_back(base_name(path));
    }
    // Trace lines are only built when a trace is asked for: formatting every
    // value of a million-polygon import costs more than the import.
    bool tracing() const { return settings.trace != nullptr; }
    void trace(const char *call, const Args &args, const std::string &result) const;
    std::vector<int32_t> corners;  // scratch for one polygon's point indices
    void host_error(const char *call, const std::string &what);
    bool ensure_layer(const char *call);
    int32_t point_index(const void *id) const;
    int32_t polygon_index(const void *id) const;
    MapTally &tally(uint32_t type, const std::string &name, int dimension);
    bool build_clips();
    void draw_bar();
    Panel *find_panel(const void *panel);
    PanelControl *find_control(const HostControl *control);
};

namespace {

Host::State *g_active = nullptr;  // the host whose activation is under way

std::string id_result(const void *id) { return id ? std::to_string(handle_number(id)) : "null"; }

}  // namespace

void Host::State::trace(const char *call, const Args &args, const std::string &result) const {
    if (!settings.trace) return;
    std::string line = "{\"call\":";
    json_string(line, call);
    line += ",\"args\":[";
    line += args.text();
    line += "],\"result\":";
    line += result;
    line += "}\n";
    std::fputs(line.c_str(), settings.trace);
}

void Host::State::host_error(const char *call, const std::string &what) {
    std::string line = std::string(call) + ": " + what;
    if (import) import->hostErrors.push_back(line);
    if (options) options->hostErrors.push_back(line);
}

// The stand-in holds one layer; geometry sent before any layer call goes
// there too, with a complaint, rather than being lost.
bool Host::State::ensure_layer(const char *call) {
    if (layerMade) return true;
    if (!db) return false;
    host_error(call, "sent before any layer");
    Layer *layer = db->operations.AddLayer(db, nullptr);
    if (!layer) return false;
    layer->number = 0;
    layerMade = true;
    return true;
}

int32_t Host::State::point_index(const void *id) const {
    if (!db || !layerMade) return -1;
    return static_cast<int32_t>(index_of(id, static_cast<size_t>(db->operations.GetPointCount(db))));
}

int32_t Host::State::polygon_index(const void *id) const {
    if (!db || !layerMade) return -1;
    return static_cast<int32_t>(index_of(id, static_cast<size_t>(db->operations.GetPolygonCount(db))));
}

MapTally &Host::State::tally(uint32_t type, const std::string &name, int dimension) {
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
bool Host::State::build_clips() {
    if (!db) return false;
    ObjectDatabaseOperations &op = db->operations;
    op.FreeClips(db);
    import->clips = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        vz::ClipDescription desc{};
        desc.stil = static_cast<vz::ClipStill *>(vz::mem_calloc(sizeof(vz::ClipStill)));
        if (!desc.stil) return false;
        vz::PathRequest request{};
        request.path = images[i].c_str();
        request.output = desc.stil->name;
        vz::path_service(vz::PATH_TO_NEUTRAL, &request);  // a path too long is cut to the field
        uint32_t length = vz::clip_measure(db, &desc);
        std::vector<uint8_t> body(length);
        vz::clip_pack(db, body.data(), &desc);
        vz::clip_clear(db, &desc);
        int32_t index = op.AddClip(db, static_cast<uint32_t>(i + 1));
        if (index < 0 || op.SetClipData(db, index, static_cast<int32_t>(length), body.data()) != DB_OK) return false;
        op.SetClipName(db, index, images[i].c_str());
        ++import->clips;
    }
    return true;
}

void Host::State::draw_bar() {
    FILE *out = settings.progress;
    if (!out) return;
    constexpr unsigned kWidth = 20;
    unsigned total = monitorSteps;
    unsigned done = total && monitorDone > total ? total : monitorDone;
    unsigned filled = total ? static_cast<unsigned>(static_cast<unsigned long long>(done) * kWidth / total) : 0;
    char bar[kWidth + 1];
    for (unsigned k = 0; k < kWidth; ++k) bar[k] = k < filled ? '#' : ' ';
    bar[kWidth] = '\0';
    std::fprintf(out, "\r[%s] %u/%u", bar, monitorDone, total);
    std::fflush(out);
    barOpen = true;
}

Panel *Host::State::find_panel(const void *panel) {
    for (Panel &p : panels)
        if (&p == panel) return &p;
    return nullptr;
}

PanelControl *Host::State::find_control(const HostControl *control) {
    for (Panel &p : panels)
        for (PanelControl &c : p.controls)
            if (&c.record == control) return &c;
    return nullptr;
}

namespace {

using State = Host::State;

State *state_of(void *data) { return static_cast<State *>(data); }

// The state of a callback's client data, or none when the import is over
// (a module that kept the record) or the data is not ours.
State *import_state(void *data) {
    State *s = state_of(data);
    return s && s == g_active && s->import && s->db ? s : nullptr;
}

// -- Object-import callbacks

void cb_done(void *data) {
    State *s = import_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("done", Args(), "null");
    s->import->doneCalled = true;
    s->db->operations.RelinkPolygonSurfaces(s->db);
    if (!s->build_clips()) s->host_error("done", "image clips could not be made");
}

void cb_layer(void *data, int16_t number, const char *name) {
    State *s = import_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("layer", Args().i(number).s(name), "null");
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
    State *s = import_state(data);
    if (!s) return;
    if (s->tracing()) {
        Args args;
        if (pivot) args.n(pivot[0]).n(pivot[1]).n(pivot[2]);
        if (s->tracing()) s->trace("pivot", args, "null");
    }
    if (!pivot || !s->ensure_layer("pivot")) return;
    double value[3] = {pivot[0], pivot[1], pivot[2]};
    s->db->operations.SetLayerPivot(s->db, value);
}

void cb_parent(void *data, int16_t parent) {
    State *s = import_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("parent", Args().i(parent), "null");
}

void cb_layer_flags(void *data, int flags) {
    State *s = import_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("layerFlags", Args().i(flags), "null");
}

HostPointId cb_point(void *data, const float position[3]) {
    State *s = import_state(data);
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
        Args args;
        if (position) args.n(position[0]).n(position[1]).n(position[2]);
        if (s->tracing()) s->trace("point", args, id_result(id));
    }
    return id;
}

void cb_vmap_select(void *data, uint32_t type, int dimension, const char *name) {
    State *s = import_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("vmapSelect", Args().id4(type).i(dimension).s(name), "null");
    s->mapSelected = false;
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

// The selected map's index in the current layer, added when missing; -1 when
// none is selected or the selection clashes with a map already there.
template <class MapT>
int32_t selected_map(State *s, const char *call, MapT *(*find)(ObjectDatabase *, uint32_t, const char *),
                     int32_t (*add)(ObjectDatabase *, uint32_t, const char *, int32_t)) {
    if (!s->mapSelected) {
        s->host_error(call, "no map selected");
        return -1;
    }
    if (MapT *map = find(s->db, s->mapType, s->mapName.c_str())) {
        if (map->dimension != s->mapDimension) {
            s->host_error(call, "map \"" + s->mapName + "\" has dimension " + std::to_string(map->dimension) +
                                    ", selected with " + std::to_string(s->mapDimension));
            return -1;
        }
        return map->index;
    }
    int32_t index = add(s->db, s->mapType, s->mapName.c_str(), s->mapDimension);
    if (index < 0) s->host_error(call, "out of memory");
    return index;
}

// Stores one value of the selected map; true when it was kept.
bool store_vmap_value(State *s, HostPointId point, const float *values) {
    const char *call = "vmapValue";
    if (!s->ensure_layer(call)) return false;
    int32_t p = s->point_index(point);
    if (p < 0) {
        s->host_error(call, "unknown point ID " + std::to_string(handle_number(point)));
        return false;
    }
    if (!values && s->mapSelected && s->mapDimension > 0) {
        s->host_error(call, "no values");
        return false;
    }
    ObjectDatabaseOperations &op = s->db->operations;
    int32_t map = selected_map<Vmap>(s, call, op.FindVmap, op.AddVmap);
    if (map < 0) return false;
    if (op.SetVmapValue(s->db, map, p, values) != DB_OK) {
        s->host_error(call, "not stored");
        return false;
    }
    ++s->import->vmapValues;
    ++s->tally(s->mapType, s->mapName, s->mapDimension).values;
    return true;
}

bool store_vmad_value(State *s, HostPointId point, HostPolygonId polygon, const float *values) {
    const char *call = "vmapPolygonValue";
    if (!s->ensure_layer(call)) return false;
    int32_t p = s->point_index(point);
    int32_t q = s->polygon_index(polygon);
    if (p < 0 || q < 0) {
        s->host_error(call, p < 0 ? "unknown point ID " + std::to_string(handle_number(point))
                                  : "unknown polygon ID " + std::to_string(handle_number(polygon)));
        return false;
    }
    if (!values && s->mapSelected && s->mapDimension > 0) {
        s->host_error(call, "no values");
        return false;
    }
    ObjectDatabaseOperations &op = s->db->operations;
    int32_t map = selected_map<Vmad>(s, call, op.FindVmad, op.AddVmad);
    if (map < 0) return false;
    if (op.SetVmadValue(s->db, map, p, q, values) != DB_OK) {
        s->host_error(call, "not stored");
        return false;
    }
    ++s->import->vmadValues;
    ++s->tally(s->mapType, s->mapName, s->mapDimension).polygonValues;
    return true;
}

int cb_vmap_value(void *data, HostPointId point, const float *values) {
    State *s = import_state(data);
    if (!s) return 0;
    int dimension = s->mapSelected ? s->mapDimension : 0;
    int result = store_vmap_value(s, point, values) ? 1 : 0;
    if (s->tracing()) s->trace("vmapValue", Args().i(handle_number(point)).floats(values, dimension), std::to_string(result));
    return result;
}

int cb_vmap_polygon_value(void *data, HostPointId point, HostPolygonId polygon, const float *values) {
    State *s = import_state(data);
    if (!s) return 0;
    int dimension = s->mapSelected ? s->mapDimension : 0;
    int result = store_vmad_value(s, point, polygon, values) ? 1 : 0;
    if (s->tracing()) s->trace("vmapPolygonValue",
             Args().i(handle_number(point)).i(handle_number(polygon)).floats(values, dimension),
             std::to_string(result));
    return result;
}

HostPolygonId cb_polygon(void *data, uint32_t type, int flags, int count, const HostPointId *points) {
    State *s = import_state(data);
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
        std::string ids = "[";
        if (points && count > 0 && count <= kMaxPolygonCorners)
            for (int k = 0; k < count; ++k) ids += (k ? "," : "") + std::to_string(handle_number(points[k]));
        ids += "]";
        if (s->tracing()) s->trace("polygon", Args().id4(type).i(flags).i(count).raw(ids), id_result(id));
    }
    return id;
}

void cb_polygon_tag(void *data, HostPolygonId polygon, uint32_t tagType, const char *tag) {
    State *s = import_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("polygonTag", Args().i(handle_number(polygon)).id4(tagType).s(tag), "null");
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
    State *s = import_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("surface", Args().s(name).s(referenceName).i(byteCount), "null");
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

// -- Progress monitor

void monitor_init(void *data, unsigned int steps) {
    State *s = import_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("monitor.init", Args().i(steps), "null");
    s->import->monitor.push_back({"init", steps});
    s->monitorSteps = steps;
    s->monitorDone = 0;
    s->draw_bar();
}

int monitor_step(void *data, unsigned int increment) {
    State *s = import_state(data);
    if (!s) return 0;
    ++s->stepCalls;
    // Once the user has asked to abort, every later step says so too.
    int abort = s->settings.abortAtStep > 0 && s->stepCalls >= static_cast<unsigned>(s->settings.abortAtStep);
    if (s->tracing()) s->trace("monitor.step", Args().i(increment), std::to_string(abort));
    s->import->monitor.push_back({"step", increment});
    s->monitorDone = increment > UINT32_MAX - s->monitorDone ? UINT32_MAX : s->monitorDone + increment;
    s->draw_bar();
    return abort;
}

void monitor_done(void *data) {
    State *s = import_state(data);
    if (!s) return;
    if (s->tracing()) s->trace("monitor.done", Args(), "null");
    s->import->monitor.push_back({"done", 0});
    if (s->settings.progress && s->barOpen) {
        std::fputc('\n', s->settings.progress);
        std::fflush(s->settings.progress);
        s->barOpen = false;
    }
}

// -- Services

void show_message(const char *call, const char *kind, const char *line1, const char *line2) {
    State *s = g_active;
    if (!s) return;
    if (s->tracing()) s->trace(call, Args().s(line1).s(line2), "null");
    for (const char *line : {line1, line2})
        if (line) s->messages.push_back(std::string(kind) + ": " + line);
}

void message_info(const char *line1, const char *line2) { show_message("messages.info", "info", line1, line2); }
void message_error(const char *line1, const char *line2) { show_message("messages.error", "error", line1, line2); }
void message_warning(const char *line1, const char *line2) {
    show_message("messages.warning", "warning", line1, line2);
}

HostImage image_first() {
    State *s = g_active;
    if (!s) return nullptr;
    HostImage image = s->images.empty() ? nullptr : handle_of(0);
    if (s->tracing()) s->trace("images.first", Args(), id_result(image));
    return image;
}

HostImage image_next(HostImage image) {
    State *s = g_active;
    if (!s) return nullptr;
    long long i = index_of(image, s->images.size());
    HostImage next = i >= 0 && static_cast<size_t>(i) + 1 < s->images.size()
                         ? handle_of(static_cast<size_t>(i) + 1)
                         : nullptr;
    if (s->tracing()) s->trace("images.next", Args().i(handle_number(image)), id_result(next));
    return next;
}

HostImage image_load(const char *path) {
    State *s = g_active;
    if (!s) return nullptr;
    HostImage image = nullptr;
    // The stand-in cannot decode images; a file that opens counts as loaded.
    // A relative path is looked for as given, then in the content folder, as
    // object files name their images; the list keeps it as given.
    if (path && *path) {
        bool found = file_exists(path);
        if (!found && is_relative(path) && !s->settings.contentFolder.empty())
            found = file_exists(s->settings.contentFolder + "/" + path);
        if (found) {
            image = handle_of(s->images.size());
            s->append_image(path);
        }
    }
    if (s->tracing()) s->trace("images.load", Args().s(path), id_result(image));
    return image;
}

const char *image_name(HostImage image) {
    State *s = g_active;
    if (!s) return nullptr;
    long long i = index_of(image, s->imageNames.size());
    const char *name = i >= 0 ? s->imageNames[static_cast<size_t>(i)].c_str() : nullptr;
    std::string result;
    json_string(result, name);
    if (s->tracing()) s->trace("images.name", Args().i(handle_number(image)), result);
    return name;
}

const char *image_filename(HostImage image, int frame) {
    State *s = g_active;
    if (!s) return nullptr;
    long long i = index_of(image, s->imagePaths.size());
    const char *path = i >= 0 ? s->imagePaths[static_cast<size_t>(i)].c_str() : nullptr;
    std::string result;
    json_string(result, path);
    if (s->tracing()) s->trace("images.filename", Args().i(handle_number(image)).i(frame), result);
    return path;
}

const char *directory_info(const char *kind) {
    State *s = g_active;
    if (!s) return nullptr;
    const char *path = kind && std::strcmp(kind, "Content") == 0 ? s->settings.contentFolder.c_str() : nullptr;
    std::string result;
    json_string(result, path);
    if (s->tracing()) s->trace("directory", Args().s(kind), result);
    return path;
}

// -- Panel services

HostPanel panel_create(const char *title, HostPanelServices *services) {
    State *s = g_active;
    if (!s) return nullptr;
    Panel *panel = nullptr;
    if (!s->settings.panelFails) {
        s->panels.emplace_back();
        panel = &s->panels.back();
        panel->title = title ? title : "";
        if (s->options) {
            s->options->panelCreated = true;
            s->options->title = panel->title;
        }
    }
    (void)services;
    if (s->tracing()) s->trace("panel.create", Args().s(title), panel ? "\"panel\"" : "null");
    return panel;
}

void panel_destroy(HostPanel panel) {
    State *s = g_active;
    if (!s) return;
    if (s->tracing()) s->trace("panel.destroy", Args(), "null");
    // Panels stay until the command ends: the module may still hold its controls.
    if (!s->find_panel(panel)) s->host_error("panel.destroy", "unknown panel");
}

int panel_open(HostPanel handle, int flags) {
    State *s = g_active;
    if (!s) return 0;
    Panel *panel = s->find_panel(handle);
    int result = 0;
    if (!panel) {
        s->host_error("panel.open", "unknown panel");
    } else {
        panel->opened = true;
        result = 1;
        if (s->options) {
            s->options->panelOpened = true;
            s->options->openFlags = flags;
            s->options->shown.clear();
        }
        // What the user saw, then what the user left when closing the panel.
        size_t k = 0;
        for (PanelControl &c : panel->controls) {
            if (s->options) s->options->shown.push_back(c.value);
            if (k < s->settings.panelValues.size()) c.value = s->settings.panelValues[k];
            auto byLabel = s->settings.panelValuesByLabel.find(c.label);
            if (byLabel != s->settings.panelValuesByLabel.end()) c.value = byLabel->second;
            ++k;
        }
    }
    if (s->tracing()) s->trace("panel.open", Args().i(flags), std::to_string(result));
    return result;
}

void panel_close(HostPanel) {
    if (State *s = g_active) s->trace("panel.close", Args(), "null");
}

void panel_draw(HostPanel, int mode) {
    if (State *s = g_active) s->trace("panel.draw", Args().i(mode), "null");
}

void panel_set(HostPanel, int tag, void *) {
    if (State *s = g_active) s->trace("panel.set", Args().i(tag), "null");
}

void panel_get(HostPanel, int tag, void *) {
    if (State *s = g_active) s->trace("panel.get", Args().i(tag), "null");
}

void *panel_user(HostPanel) {
    if (State *s = g_active) s->trace("panel.user", Args(), "null");
    return nullptr;
}

void control_draw(HostControl *, int mode) {
    if (State *s = g_active) s->trace("control.draw", Args().i(mode), "null");
}

void control_get(HostControl *control, int tag, HostValue *value) {
    State *s = g_active;
    if (!s) return;
    PanelControl *c = s->find_control(control);
    std::string result = "null";
    if (!c) {
        s->host_error("control.get", "unknown control");
    } else if (!value) {
        s->host_error("control.get", "no value record");
    } else if (tag != HOST_CONTROL_VALUE_TAG) {
        s->host_error("control.get", "tag " + std::to_string(tag));
    } else {
        value->type = HOST_VALUE_INT;
        value->intValue = c->value;
        result = std::to_string(c->value);
        if (s->options && c->panel->opened) s->options->read.push_back(c->value);
    }
    if (s->tracing()) s->trace("control.get", Args().s(c ? c->label.c_str() : nullptr).i(tag), result);
}

void control_set(HostControl *control, int tag, const HostValue *value) {
    State *s = g_active;
    if (!s) return;
    PanelControl *c = s->find_control(control);
    Args args;
    args.s(c ? c->label.c_str() : nullptr).i(tag);
    args.raw(value ? "{\"type\":" + std::to_string(value->type) + ",\"value\":" + std::to_string(value->intValue) + "}"
                   : std::string("null"));
    if (s->tracing()) s->trace("control.set", args, "null");
    if (!c) {
        s->host_error("control.set", "unknown control");
    } else if (!value || value->type != HOST_VALUE_INT) {
        s->host_error("control.set", value ? "value type " + std::to_string(value->type) : "no value record");
    } else if (tag != HOST_CONTROL_VALUE_TAG) {
        s->host_error("control.set", "tag " + std::to_string(tag));
    } else {
        c->value = value->intValue;
    }
}

HostControl *panel_add_control(HostPanel handle, const char *typeName, const HostControlDescription *description,
                               const char *label) {
    State *s = g_active;
    if (!s) return nullptr;
    Panel *panel = s->find_panel(handle);
    HostControl *record = nullptr;
    if (!panel) {
        s->host_error("panel.addControl", "unknown panel");
    } else {
        panel->controls.emplace_back();
        PanelControl &c = panel->controls.back();
        c.record.draw = control_draw;
        c.record.get = control_get;
        c.record.set = control_set;
        c.record.priv = &c;
        c.panel = panel;
        c.typeName = typeName ? typeName : "";
        c.label = label ? label : "";
        c.valueType = description ? description->valueType : 0;
        record = &c.record;
        if (s->options) s->options->labels.push_back(c.label);
    }
    if (s->tracing()) s->trace("panel.addControl",
             Args().s(typeName).raw(description ? std::to_string(description->valueType) : "null").s(label),
             record ? "\"control\"" : "null");
    return record;
}

// -- The global-service function

void *host_global(const char *serviceName, int useMode) {
    State *s = g_active;
    if (!s) return nullptr;
    void *service = nullptr;
    std::string result = "null";
    std::string name = serviceName ? serviceName : "";
    if (name == "Info Messages 2") {
        service = &s->messageService;
    } else if (name == "Product Info") {
        // An integer in the pointer: the build number in bits 4 and up.
        uintptr_t info = static_cast<uintptr_t>(s->settings.build) << 4;
        service = reinterpret_cast<void *>(info);
        result = std::to_string(info);
    } else if (name == "Surface Functions 2") {
        service = s->surfaceFunctions;
    } else if (name == "Scene Objects 2") {
        service = s->sceneObjects;
    } else if (name == "LW Image List 3") {
        service = &s->imageList;
    } else if (name == "Directory Info") {
        service = reinterpret_cast<void *>(&directory_info);
        result = "\"function\"";
    } else if (name == "LWPanelServices") {
        service = &s->panelServices;
    }
    if (service && result == "null") result = "\"record\"";
    if (s->tracing()) s->trace("global", Args().s(serviceName).i(useMode), result);
    return service;
}

// Makes s the active host for one activation and puts the previous one back.
class ActiveHost {
public:
    explicit ActiveHost(State *s) : s_(s) {
        s_->outer = g_active;
        g_active = s_;
    }
    ~ActiveHost() {
        g_active = s_->outer;
        s_->outer = nullptr;
        if (s_->settings.trace) std::fflush(s_->settings.trace);
    }
    ActiveHost(const ActiveHost &) = delete;
    ActiveHost &operator=(const ActiveHost &) = delete;

private:
    State *s_;
};

}  // namespace

// -- Module

std::unique_ptr<Module> Module::load(const std::string &path, std::string &error) {
    error.clear();
    void *handle = open_library(path, error);
    if (!handle) return nullptr;
    auto *descriptor = static_cast<const HostModuleDescriptor *>(library_symbol(handle, "_mod_descrip"));
    if (!descriptor) {
        error = path + ": no \"_mod_descrip\" in the module";
        close_library(handle);
        return nullptr;
    }
    std::unique_ptr<Module> module = attach(descriptor, error);
    if (!module) {
        error = path + ": " + error;
        close_library(handle);
        return nullptr;
    }
    module->handle_ = handle;
    return module;
}

std::unique_ptr<Module> Module::attach(const HostModuleDescriptor *descriptor, std::string &error) {
    error = check_descriptor(descriptor);
    if (!error.empty()) return nullptr;
    std::unique_ptr<Module> module(new Module());
    module->descriptor_ = descriptor;
    module->serverData_ = descriptor->startup();
    return module;
}

Module::~Module() {
    if (descriptor_ && descriptor_->shutdown) descriptor_->shutdown(serverData_);
    if (handle_) close_library(handle_);
}

const HostServerEntry *Module::find(const char *className, const char *name) const {
    if (!descriptor_ || !descriptor_->servers || !className || !name) return nullptr;
    for (const HostServerEntry *e = descriptor_->servers; e->className || e->name || e->activate || e->tags; ++e)
        if (e->className && e->name && std::strcmp(e->className, className) == 0 && std::strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

// -- Outcomes

ImportOutcome::ImportOutcome(ImportOutcome &&other) noexcept { *this = std::move(other); }

ImportOutcome &ImportOutcome::operator=(ImportOutcome &&other) noexcept {
    if (this == &other) return *this;
    if (object) DestroyDatabase(&object);
    activation = other.activation;
    result = other.result;
    failMessage = std::move(other.failMessage);
    failMessageLength = other.failMessageLength;
    points = other.points;
    polygons = other.polygons;
    vmapValues = other.vmapValues;
    vmadValues = other.vmadValues;
    tags = other.tags;
    surfaces = other.surfaces;
    clips = other.clips;
    maps = std::move(other.maps);
    polygonTypes = std::move(other.polygonTypes);
    hostErrors = std::move(other.hostErrors);
    doneCalled = other.doneCalled;
    monitor = std::move(other.monitor);
    object = other.object;
    other.object = nullptr;
    return *this;
}

ImportOutcome::~ImportOutcome() {
    if (object) DestroyDatabase(&object);
}

// -- Host

Host::Host(HostSettings settings) : state_(std::make_unique<State>()) {
    State &s = *state_;
    s.settings = std::move(settings);
    s.monitor = {&s, monitor_init, monitor_step, monitor_done};
    s.messageService = {message_info, message_error, message_warning};
    s.imageList = {image_first, image_next, image_load, image_name, image_filename};
    s.panelServices = {panel_create, panel_destroy, panel_open, panel_close, panel_draw,
                       panel_set,    panel_get,     panel_user, panel_add_control, &s};
}

Host::~Host() = default;

ImportOutcome Host::import(const Module &module, const char *server, const char *morlaPath) {
    State &s = *state_;
    ImportOutcome outcome;
    const HostServerEntry *entry = module.find("ObjectLoader", server);
    if (!entry || !entry->activate) {
        outcome.hostErrors.push_back(std::string("import: no \"ObjectLoader\" server named \"") +
                                     (server ? server : "") + "\"");
        return outcome;
    }
    outcome.object = CreateDatabase(0);
    if (!outcome.object) {
        outcome.hostErrors.push_back("import: no memory for the object");
        return outcome;
    }
    // The host's surfaces arrive as version-2 streams.
    outcome.object->format = 2;

    s.import = &outcome;
    s.db = outcome.object;
    s.layerMade = false;
    s.mapSelected = false;
    s.monitorSteps = s.monitorDone = s.stepCalls = 0;
    s.barOpen = false;

    HostObjectImport record{};
    record.result = -1;  // tells "never written" apart from every result code
    record.fileName = morlaPath;
    record.monitor = s.settings.withMonitor ? &s.monitor : nullptr;
    record.failMessage = nullptr;
    record.failMessageLength = 0;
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

    {
        ActiveHost active(&s);
        outcome.activation = entry->activate(s.settings.interfaceVersion, host_global, &record, module.serverData());
        // Without done, or with images loaded after it, the object still
        // gets its surfaces linked and one clip per image.
        s.db->operations.RelinkPolygonSurfaces(s.db);
        if ((!outcome.doneCalled || outcome.clips != s.images.size()) && !s.build_clips())
            s.host_error("import", "image clips could not be made");
    }
    if (s.barOpen && s.settings.progress) {
        std::fputc('\n', s.settings.progress);
        s.barOpen = false;
    }

    outcome.result = record.result;
    outcome.failMessageLength = record.failMessageLength;
    if (record.failMessage)
        outcome.failMessage.assign(record.failMessage, bounded_length(record.failMessage, kMaxMessageText));
    s.import = nullptr;
    s.db = nullptr;
    return outcome;
}

OptionsOutcome Host::command(const Module &module, const char *server) {
    State &s = *state_;
    OptionsOutcome outcome;
    const HostServerEntry *entry = module.find("CommandSequence", server);
    if (!entry || !entry->activate) {
        outcome.hostErrors.push_back(std::string("command: no \"CommandSequence\" server named \"") +
                                     (server ? server : "") + "\"");
        return outcome;
    }
    s.options = &outcome;
    {
        ActiveHost active(&s);
        outcome.activation =
            entry->activate(s.settings.interfaceVersion, host_global, s.commandRecord, module.serverData());
    }
    s.panels.clear();  // the module leaves its panel to the host
    s.options = nullptr;
    return outcome;
}

const std::vector<std::string> &Host::images() const { return state_->images; }

void Host::addImage(const std::string &path) { state_->append_image(path); }

const std::vector<std::string> &Host::messages() const { return state_->messages; }

HostSettings &Host::settings() { return state_->settings; }

bool Host::save(ObjectDatabase *object, const char *path, std::string &error) {
    if (!object) {
        error = "no object to write";
        return false;
    }
    if (!path || !*path) {
        error = "no file name to write to";
        return false;
    }
    ObjectDatabaseOperations &op = object->operations;
    if (!op.SaveObject) {
        error = "this library cannot write objects yet";
        return false;
    }
    if (op.GetLayerCount(object) > 0) op.SetCurrentLayer(object, 0);
    DbError rc = op.SaveObject(object, path, 2, 0);
    if (rc != DB_OK) {
        error = std::string(path) + ": " + (op.GetErrorText ? op.GetErrorText(object) : "write failed");
        if (object->errorDetail[0]) error += std::string(" (") + object->errorDetail + ")";
        return false;
    }
    return true;
}

}  // namespace vzhost
