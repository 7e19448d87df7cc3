// The stand-in host: the Host and its outcomes, which tie the rooms together
// (host_state.h lists them): an import runs the loader's activation with an
// object-import record whose callbacks fill a fresh database; a command runs
// with the headless panels.
#include "standin_host.h"

#include <utility>

#include "host_state.h"

namespace vz::host {

namespace {

constexpr size_t kMaxMessageText = 4096;  // a failure message is copied at most this far

}  // namespace

// -- Outcomes

ImportOutcome::ImportOutcome(ImportOutcome &&other) noexcept { *this = std::move(other); }

ImportOutcome &ImportOutcome::operator=(ImportOutcome &&other) noexcept {
    // Without this test, moving an outcome onto itself would destroy the very object it should
    // keep.
    if (this == &other) return *this;
    // The move constructor also comes through here, so object must already be null in a new
    // outcome or this would destroy a stray pointer.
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
    missingImages = std::move(other.missingImages);
    doneCalled = other.doneCalled;
    monitor = std::move(other.monitor);
    object = other.object;
    // Ownership has passed on; otherwise both destructors would destroy the same database.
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
    // The service tables keep a pointer to this state, which lives on the heap and so keeps its
    // address.
    services_attach(s);
    panels_attach(s);
}

// Defined here, where State is a complete type, as the owning pointer needs in order to delete it.
Host::~Host() = default;

namespace {

// What each map holds once the module is done: values replaced by later
// ones are counted once.
void count_stored_values(ObjectDatabase *db, ImportOutcome &outcome) {
    if (!db || db->operations.GetLayerCount(db) <= 0) return;
    ObjectDatabaseOperations &op = db->operations;
    op.SetCurrentLayer(db, 0);
    for (MapTally &map : outcome.maps) {
        const std::string name = map.name.substr(0, VZ_TEXT_SIZE - 1);
        const Vmap *points = op.FindVmap(db, map.type, name.c_str());
        map.valuesStored = points ? static_cast<size_t>(points->entryCount) : 0;
        map.polygonValuesStored = 0;
        const Vmad *corners = op.FindVmad(db, map.type, name.c_str());
        for (int32_t i = 0; corners && corners->entries && i < corners->entryCount; ++i)
            for (const VmadValue *v = corners->entries[i].first; v; v = v->next) ++map.polygonValuesStored;
    }
}

}  // namespace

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
    s.surfacesLinked = false;
    s.mapSelected = false;
    s.forget_selection();
    s.monitorSteps = s.monitorDone = s.stepCalls = 0;
    s.barOpen = false;
    s.set_image_folders(morlaPath ? morlaPath : "");

    HostObjectImport record{};
    record.result = -1;  // tells "never written" apart from every result code
    record.fileName = morlaPath;
    record.monitor = s.settings.withMonitor ? &s.monitor : nullptr;
    record.failMessage = nullptr;
    record.failMessageLength = 0;
    import_record_attach(s, record);
    if (s.settings.progress && s.settings.withMonitor) {
        std::fprintf(s.settings.progress, "reading %s and its object ...\n", morlaPath ? morlaPath : "");
        std::fflush(s.settings.progress);
        if (morlaPath && s.settings.progressAnimated)
            s.readWatch = std::make_unique<ReadWatch>(s.settings.progress, morlaPath, s.settings.progressColumns);
    }

    outcome.activation = run_activation(*entry, s, &record, module.serverData());
    s.readWatch.reset();
    count_stored_values(s.db, outcome);
    // Without done, or with images loaded after it, the object still gets its
    // surfaces linked and one clip per image (linked once: done's linking
    // holds while no object call has come since).
    if (!s.surfacesLinked) s.db->operations.RelinkPolygonSurfaces(s.db);
    if ((!outcome.doneCalled || outcome.clips != s.images.size()) && !s.build_clips())
        s.host_error("import", "image clips could not be made");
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
    // The panel services fill this outcome while the activation runs, so it is set before and
    // cleared after.
    s.options = &outcome;
    outcome.activation = run_activation(*entry, s, s.commandRecord, module.serverData());
    // Control and panel handles end here, which is why it must wait until the activation has
    // returned.
    s.panels.clear();  // the module leaves its panel to the host
    s.options = nullptr;
    return outcome;
}

const std::vector<std::string> &Host::images() const { return state_->images; }

// Lists the path without checking that a file is there, unlike the module's own image loading.
void Host::addImage(const std::string &path) { state_->append_image(path); }

const std::vector<std::string> &Host::messages() const { return state_->messages; }

// Gives the live settings: they are read when used, so a change applies from the next call on.
HostSettings &Host::settings() { return state_->settings; }

// Writes the object and returns true, or returns false with the reason in error; on success error
// is left as it was.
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
    // An object without layers has no layer 0 to select.
    if (op.GetLayerCount(object) > 0) op.SetCurrentLayer(object, 0);
    DbError rc = op.SaveObject(object, path, 2, 0);
    if (rc != DB_OK) {
        // The detail is added only if there is one, giving for example "out.lwo: write failed
        // (disk full)".
        error = std::string(path) + ": " + (op.GetErrorText ? op.GetErrorText(object) : "write failed");
        if (object->errorDetail[0]) error += std::string(" (") + object->errorDetail + ")";
        return false;
    }
    return true;
}

}  // namespace vz::host
