// vedizavo import: runs the import module's "ObjectLoader" server on a Morla
// file through the stand-in host and writes what the host received.
#include <cstdio>
#include <string>
#include <memory>

#include "commands.h"
#include "host_tools.h"

namespace {

// Plays the host for one import: run_import picks the output name, loads the module, lets the host
// run it on the Morla file and prints what arrived. The received object is saved only when the
// module reports success and an object exists. The module must be loaded before the host can run
// it, and the trace file stays open until the import has returned. Result codes and map ids pass
// through small helpers that make them readable.
const char *result_meaning(int result) {
    switch (result) {
    case HOST_IMPORT_OK: return "success";
    case HOST_IMPORT_NOREC: return "not a Morla import, or no companion object file";
    case HOST_IMPORT_BADFILE: return "unusable Morla file";
    case HOST_IMPORT_FAILED: return "failure";
    case -1: return "the module wrote no result";
    default: return "unknown result code";
    }
}

// Takes the highest byte first and shows bytes outside printable ASCII as '?', so 0x52474200
// becomes "RGB?" and the result has four characters for any id.
std::string id4_text(uint32_t id) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((id >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}


// An empty string stands for an option that was not given; run_import turns it into a null pointer
// or a default.
struct ImportArguments {
    std::string morla;
    std::string out;
    std::string modulePath;
    std::string content;
    std::string tracePath;
    bool noMonitor = false;
};

int run_import(const ImportArguments &a, const char *argv0) {
    const char *morla = a.morla.c_str();
    const char *out = a.out.empty() ? nullptr : a.out.c_str();
    const char *modulePath = a.modulePath.empty() ? nullptr : a.modulePath.c_str();
    const char *content = a.content.empty() ? nullptr : a.content.c_str();
    const char *tracePath = a.tracePath.empty() ? nullptr : a.tracePath.c_str();
    bool monitor = !a.noMonitor;

    std::string outPath;
    if (out) {
        outPath = out;
    } else {
        outPath = morla;
        size_t dot = outPath.find_last_of('.');
        size_t separator = outPath.find_last_of("/\\");
        // Only a dot after the last separator starts an extension: "a/scene.x" becomes
        // "a/scene.imported.lwo", while "v1.2/scene" keeps its folder name and becomes
        // "v1.2/scene.imported.lwo".
        if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) outPath.erase(dot);
        outPath += ".imported.lwo";
    }

    // Loaded before the trace file is opened, so a module that cannot be loaded leaves an existing
    // trace file untouched.
    std::unique_ptr<vzhost::Module> module = load_module(argv0, modulePath, "import");
    if (!module) return 1;

    FILE *trace = nullptr;
    if (tracePath) {
        trace = std::fopen(tracePath, "w");
        if (!trace) {
            std::fprintf(stderr, "vedizavo import: %s: cannot be written\n", tracePath);
            return 1;
        }
    }

    vzhost::HostSettings settings;
    // Without --content the field keeps the default that HostSettings gives it.
    if (content) settings.contentFolder = content;
    settings.withMonitor = monitor;
    settings.trace = trace;
    // Progress is shown only if the module gets a monitor and stderr is a terminal, which keeps it
    // out of redirected logs.
    settings.progress = monitor && stderr_is_terminal() ? stderr : nullptr;
    vzhost::Host host(settings);
    vzhost::ImportOutcome outcome = host.import(*module, "Import_Morla", morla);
    // The host was given this stream through its settings, so it is closed only after the import;
    // closing also writes out buffered lines.
    if (trace) std::fclose(trace);

    print_host_notes(host.messages(), outcome.hostErrors);
    // The activation code is separate from the import result and is mentioned only when it is not
    // 0; it does not by itself change the exit status.
    if (outcome.activation != 0) std::printf("activation returned %d\n", outcome.activation);
    std::printf("result %d: %s", outcome.result, result_meaning(outcome.result));
    // The module's own message is printed for this result alone; other codes have just their fixed
    // meaning.
    if (outcome.result == HOST_IMPORT_FAILED)
        std::printf(": %s", outcome.failMessage.empty() ? "(no message)" : outcome.failMessage.c_str());
    std::printf("\n");
    std::printf("received: %zu points, %zu polygons, %zu polygon tags, %zu surfaces, %zu images\n", outcome.points,
                outcome.polygons, outcome.tags, outcome.surfaces, host.images().size());
    for (const vzhost::MapTally &map : outcome.maps)
        std::printf("  map %s \"%s\" (dimension %d): %zu per-point values, %zu per-polygon values\n",
                    id4_text(map.type).c_str(), map.name.c_str(), map.dimension, map.values, map.polygonValues);

    // Counts and notes are already printed by now, so a failed import still shows what was
    // received before status 1 is returned.
    if (outcome.result != HOST_IMPORT_OK || !outcome.object) return 1;
    std::string error;
    if (!vzhost::Host::save(outcome.object, outPath.c_str(), error)) {
        std::fprintf(stderr, "vedizavo import: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote %s\n", outPath.c_str());
    return 0;
}

}  // namespace

Command add_import_command(CLI::App &program) {
    auto a = std::make_shared<ImportArguments>();
    CLI::App *app = program.add_subcommand("import", "Run the import module on a Morla file and write what a host receives");
    app->footer(
        "Loads the import module (default: " VEDIZAVO_MODULE_FILE " beside this program), runs its\n"
        "\"ObjectLoader\" server on MORLA as a host would, prints the result code and\n"
        "what the host received, and on success writes the received object as LWO2\n"
        "to OUT (default: MORLA with its last extension replaced by \".imported.lwo\").\n"
        "Exit status: 0 on result 0, 1 otherwise, 2 for bad arguments.");
    app->add_option("MORLA", a->morla, "The Morla file")->required();
    app->add_option("-o,--output", a->out, "Where to write the received object")->type_name("OUT.lwo");
    app->add_option("--module", a->modulePath, "The module file to load")->type_name("PATH");
    app->add_option("--content", a->content, "The host's content folder (default: the current folder)")
        ->type_name("DIR");
    app->add_option("--trace", a->tracePath, "Write one JSON line per host call to FILE")->type_name("FILE");
    app->add_flag("--no-monitor", a->noMonitor, "Give the module no progress monitor");
    // The closure keeps the parsed arguments alive, and program_path is asked when the command
    // runs, not when it is registered.
    return {app, [a] { return run_import(*a, program_path()); }};
}
