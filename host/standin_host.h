// A host program in miniature, for running import modules without the real
// one: it loads a module file, checks its descriptor, finds a server by class
// and name and activates it with services of its own. An object import is
// built into a fresh ObjectDatabase (one layer; points; polygons as "FACE";
// per-point map values as VMAPs, per-polygon ones as VMADs; polygon tags;
// surfaces; the image list as "STIL" clips numbered by list position), which
// can then be written as an object file. Panels run without a screen: the
// caller scripts what the user leaves in the controls.
//
// Threads: like the program it stands in for, the host runs one activation at
// a time on the caller's thread. The global-service function a module gets is
// a plain C function without client data, so the Host whose activation is
// under way is kept in one static pointer for its duration; two activations
// must therefore never run at once (nested ones restore the outer host).
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_records.h"
#include "morla_observer.h"
#include "vedizavo/objdb.h"

namespace vz::host {

// A loaded module file (or a descriptor linked into this program).
class Module {
public:
    // Loads the module file at path (dlopen / LoadLibrary), reads
    // "_mod_descrip", checks sync, version and machine and calls startup.
    // nullptr with a reason in error on failure.
    static std::unique_ptr<Module> load(const std::string &path, std::string &error);
    // The same checks on a descriptor already in this program.
    static std::unique_ptr<Module> attach(const HostModuleDescriptor *descriptor, std::string &error);
    ~Module();  // shutdown, then unload
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    const HostModuleDescriptor *descriptor() const { return descriptor_; }
    void *serverData() const { return serverData_; }
    // The server of that class and name, or nullptr.
    const HostServerEntry *find(const char *className, const char *name) const;

private:
    Module() = default;
    void *handle_ = nullptr;
    const HostModuleDescriptor *descriptor_ = nullptr;
    void *serverData_ = nullptr;
};

struct HostSettings {
    uint32_t build = 600;                 // "Product Info" build number (bits 4 to 15)
    std::string contentFolder = ".";      // "Directory Info" answer for "Content"; relative image paths are looked for
                                          // beside the Morla file, beside its object, then here
    bool withMonitor = true;              // the import record carries a progress monitor
    int abortAtStep = -1;                 // monitor step number (from 1) at which the user aborts; later steps too
    bool panelFails = false;              // panel creation returns none
    std::vector<int> panelValues;         // values the user leaves in the controls, in order; missing: unchanged
    std::map<std::string, int> panelValuesByLabel;  // the same by control label; wins over panelValues
    FILE *trace = nullptr;                // one JSON line per host call when set
    FILE *progress = nullptr;             // draw the monitor's steps as a bar here when set
    unsigned progressColumns = 80;        // the terminal's width: the bar's line is one shorter
    bool progressAnimated = true;         // false: one line per step, no redrawing (TERM=dumb)
    long interfaceVersion = HOST_SERVER_VERSION;
    // The watcher the module may hand its reading of the Morla file to
    // (morla_observer.h); none when null.
    const HostMorlaObserver *morlaObserver = nullptr;
};

struct MonitorEvent {
    std::string kind;  // "init", "step", "done"
    unsigned value = 0;
};

// Values one vertex map received (per point and per polygon corner).
struct MapTally {
    uint32_t type = 0;
    std::string name;
    int dimension = 0;
    size_t values = 0;               // per-point values received
    size_t polygonValues = 0;        // per-polygon values received
    // What the host's map holds at the end: one value per point (VMAP), and
    // a polygon's own value (VMAD) only where it differs from the point's.
    size_t valuesStored = 0, polygonValuesStored = 0;
};

// An image the module asked the host to load that was found nowhere.
struct MissingImage {
    std::string path;                 // as the module named it
    std::vector<std::string> looked;  // the files tried, in order
};

// What an object import delivered.
struct ImportOutcome {
    int activation = -1;        // the activation function's return value
    int result = -1;            // the record's result code (-1 if the module never wrote it)
    std::string failMessage;    // the record's failure message, when set
    int failMessageLength = 0;
    size_t points = 0, polygons = 0, vmapValues = 0, vmadValues = 0, tags = 0, surfaces = 0;
    size_t clips = 0;                    // "STIL" clips made from the image list
    std::vector<MapTally> maps;          // in order of first value
    std::vector<uint32_t> polygonTypes;  // polygon types asked for, in order of first use
    std::vector<std::string> hostErrors; // calls the host refused (bad IDs, missing arguments, ...)
    std::vector<MissingImage> missingImages;  // each path once, in order of first request
    std::vector<std::string> imageFiles;      // the files the loaded images were found as
    bool doneCalled = false;
    std::vector<MonitorEvent> monitor;
    ObjectDatabase *object = nullptr;  // the received object, owned by the outcome
    ImportOutcome() = default;
    ImportOutcome(ImportOutcome &&other) noexcept;
    ImportOutcome &operator=(ImportOutcome &&other) noexcept;
    ~ImportOutcome();
};

struct OptionsOutcome {
    int activation = -1;
    bool panelCreated = false;
    bool panelOpened = false;
    std::string title;                // of the last panel created
    int openFlags = 0;                // as the panel was opened
    std::vector<std::string> labels;  // control labels in creation order
    std::vector<int> shown;           // values set before the panel opened
    std::vector<int> read;            // values read back after it closed, in the order asked
    std::vector<std::string> hostErrors;
};

class Host {
public:
    explicit Host(HostSettings settings = {});
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // Runs the "ObjectLoader" server `server` on morlaPath.
    ImportOutcome import(const Module &module, const char *server, const char *morlaPath);
    // Runs the "CommandSequence" server `server` with the scripted panel.
    OptionsOutcome command(const Module &module, const char *server);

    // The image list, in order (file paths as loaded).
    const std::vector<std::string> &images() const;
    // Puts an image into the list as if the user had loaded it (no file needed).
    void addImage(const std::string &path);
    // Lines shown through the message service, each as "info: ",
    // "error: " or "warning: " followed by the line (a missing second line
    // is left out).
    const std::vector<std::string> &messages() const;
    HostSettings &settings();

    // Writes the received object as an LWO2 file; false with a reason.
    static bool save(ObjectDatabase *object, const char *path, std::string &error);

    struct State;  // the host's records and what it received; host-internal

private:
    std::unique_ptr<State> state_;
};

}  // namespace vz::host
