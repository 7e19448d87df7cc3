// What the rooms of the stand-in host share: the host's state record and
// each room's entry points.
//   module.cpp       module files, descriptors, servers and their activation
//   import_sink.cpp  the object-import record: the received object
//   services.cpp     global services: monitor, messages, images, directories
//   panels.cpp       panels without a screen
//   trace.cpp        one JSON line per host call
//   read_watch.cpp   the bar for the module's reading of the Morla file
//   standin_host.cpp the Host that ties them together
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "read_watch.h"
#include "standin_host.h"
#include "trace.h"

namespace vz::host {

// -- Handles given to the module: list positions plus one, so none is NULL

inline void *handle_of(size_t index) { return reinterpret_cast<void *>(static_cast<uintptr_t>(index) + 1); }

// The list position a handle names, or -1 when it names none of count.
inline long long index_of(const void *handle, size_t count) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || value > count) return -1;
    return static_cast<long long>(value - 1);
}

inline long long handle_number(const void *handle) {
    return static_cast<long long>(reinterpret_cast<uintptr_t>(handle));
}

// Length of text up to its terminator, looking at most limit bytes.
inline size_t bounded_length(const char *text, size_t limit) {
    size_t n = 0;
    while (n < limit && text[n]) ++n;
    return n;
}

// -- Panels without a screen

struct Panel;

struct PanelControl {
    HostControl record;  // what the module holds; record.priv leads back here
    Panel *panel = nullptr;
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

    // Services (services.cpp).
    std::vector<std::string> images;
    std::deque<std::string> imagePaths;  // stable texts for filename(); a deque never moves its elements
    std::deque<std::string> imageNames;  // stable texts for name()
    std::vector<std::string> messages;
    // Where a relatively named image is looked for, in order, without repeats:
    // beside the Morla file, beside its object, the content folder.
    std::vector<std::string> imageFolders;
    // The import's missing image paths, to tell a repeated one without a walk.
    std::set<std::string> missingSeen;
    // The records handed out; their functions find the host again through
    // client data or, where a record has none, through the active host.
    HostMonitor monitor{};
    HostMessages messageService{};
    HostImageList imageList{};
    unsigned char surfaceFunctions[64] = {};  // looked up and kept by the module, never called
    unsigned char sceneObjects[64] = {};
    unsigned monitorSteps = 0;
    unsigned monitorDone = 0;
    unsigned stepCalls = 0;
    bool barOpen = false;
    unsigned calls = 0;  // the import record's and monitor's calls, for redrawing the bar
    std::unique_ptr<ReadWatch> readWatch;  // the reading of the Morla file, until the monitor starts

    // Panels (panels.cpp), for one options command at a time.
    HostPanelServices panelServices{};
    unsigned char commandRecord[64] = {};
    OptionsOutcome *options = nullptr;
    std::deque<Panel> panels;

    // The import in progress (import_sink.cpp), one at a time.
    ImportOutcome *import = nullptr;
    ObjectDatabase *db = nullptr;
    bool layerMade = false;
    // done linked the object's surfaces and no object call came since.
    bool surfacesLinked = false;
    bool mapSelected = false;
    uint32_t mapType = 0;
    int mapDimension = 0;
    std::string mapName;
    // What the selection resolved to, kept until the next selection so a
    // value costs no look-up by name: the map's index in the layer it was
    // found in, and the tally's position.
    struct ResolvedMap {
        const Layer *layer = nullptr;
        int32_t index = -1;
    };
    ResolvedMap selectedVmap, selectedVmad;
    long long selectedTally = -1;
    // The selection's point map and own per-polygon map as last looked up
    // by name, kept while the layer's map tables stay as they were (a map
    // added moves them): a polygon value needs both.
    template <class MapT>
    struct FoundMap {
        const Layer *layer = nullptr;
        const MapT *table = nullptr;
        int32_t count = -1;
        MapT *map = nullptr;
        bool holds(const Layer *l, const MapT *t, int32_t n) const { return layer == l && table == t && count == n; }
    };
    FoundMap<Vmap> foundVmap;
    FoundMap<Vmad> foundVmad;
    std::vector<int32_t> corners;  // scratch for one polygon's point indices

    State *outer = nullptr;  // host active before this one (nested activations)

    // Trace lines are only built when a trace is asked for: formatting every
    // value of a million-polygon import costs more than the import.
    bool tracing() const { return settings.trace != nullptr; }
    void trace(const char *call, const TraceArgs &args, const TraceValue &result) const {
        trace_line(settings.trace, call, args, result);
    }
    // Notes a call the host refused, in the outcome under way.
    void host_error(const char *call, const std::string &what) {
        std::string line = std::string(call) + ": " + what;
        if (import) import->hostErrors.push_back(line);
        if (options) options->hostErrors.push_back(line);
    }

    // Import sink. The calls made for every map value are inline, with
    // their rarer paths out of line.
    bool ensure_layer(const char *call) { return layerMade || add_missing_layer(call); }
    bool add_missing_layer(const char *call);
    // The index a point or polygon ID names in the current layer, or -1; the
    // counts are read from the layer as GetPointCount and GetPolygonCount give them.
    int32_t point_index(const void *id) const {
        if (!db || !layerMade) return -1;
        return layer_index(id, db->currentLayer ? db->currentLayer->pointCount : 0);
    }
    int32_t polygon_index(const void *id) const {
        if (!db || !layerMade) return -1;
        return layer_index(id, db->currentLayer ? db->currentLayer->polygonCount : 0);
    }
    static int32_t layer_index(const void *id, int32_t count) {
        return static_cast<int32_t>(index_of(id, static_cast<size_t>(count)));
    }
    MapTally &tally(uint32_t type, const std::string &name, int dimension);
    // The tally of the selected map.
    MapTally &selected_tally() {
        if (selectedTally >= 0 && static_cast<size_t>(selectedTally) < import->maps.size())
            return import->maps[static_cast<size_t>(selectedTally)];
        return find_selected_tally();
    }
    MapTally &find_selected_tally();
    // Whether name is the selected map's name as the database holds it,
    // i.e. strncmp(name, mapName, VZ_TEXT_SIZE - 1) == 0 (mapName is shorter
    // than that and holds no zero byte). Inline: modules select the map again
    // before every value.
    bool is_selected_name(const char *name) const {
        const size_t n = mapName.size();
        const char *m = mapName.data();
        for (size_t i = 0; i < n; ++i)
            if (name[i] != m[i]) return false;
        return name[n] == '\0';
    }
    void forget_selection() {
        selectedVmap = selectedVmad = ResolvedMap{};
        selectedTally = -1;
        foundVmap = {};
        foundVmad = {};
    }
    // FindVmap and FindVmad of the selection, through the last look-up.
    Vmap *find_selected_vmap() {
        const Layer *layer = db->currentLayer;
        if (layer && foundVmap.holds(layer, layer->vmaps, layer->vmapCount)) return foundVmap.map;
        return look_up_selected_vmap();
    }
    Vmad *find_selected_vmad() {
        const Layer *layer = db->currentLayer;
        if (layer && foundVmad.holds(layer, layer->vmads, layer->vmadCount)) return foundVmad.map;
        return look_up_selected_vmad();
    }
    Vmap *look_up_selected_vmap();
    Vmad *look_up_selected_vmad();
    bool build_clips();

    // Services.
    void append_image(const std::string &path);
    void set_image_folders(const std::string &morlaPath);
    // The file an image path names, "" when none is found (noted in the import).
    std::string find_image_file(const std::string &path);
    void draw_bar();

    // Panels.
    Panel *find_panel(const void *panel);
    PanelControl *find_control(const HostControl *control);
};

// -- Activation (module.cpp)

// The host whose activation is under way, or none. The global-service
// function a module gets is a plain C function without client data, so it is
// kept here (run_activation sets it); inline, as every import call asks.
extern Host::State *g_active;
inline Host::State *active_host() { return g_active; }
// Runs a server's activation with s as the active host for its duration and
// host_global as its global-service function; returns what it returns.
int run_activation(const HostServerEntry &server, Host::State &s, void *local, void *serverData);

// -- Import sink (import_sink.cpp)

// Fills an object-import record with the callbacks that build into s.db.
void import_record_attach(Host::State &s, HostObjectImport &record);
// The state behind a callback's client data, or none when no import of that
// host is under way (a module that kept the record, or data not ours).
inline Host::State *import_state(void *data) {
    auto *s = static_cast<Host::State *>(data);
    if (!(s && s == active_host() && s->import && s->db)) return nullptr;
    // A long transfer redraws the bar with its counts every 65536 calls.
    if ((++s->calls & 0xFFFFu) == 0 && s->barOpen) s->draw_bar();
    return s;
}

// -- Services (services.cpp)

void services_attach(Host::State &s);
void *host_global(const char *serviceName, int useMode);

// -- Panels (panels.cpp)

void panels_attach(Host::State &s);

}  // namespace vz::host
