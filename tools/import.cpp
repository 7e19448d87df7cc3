// vedizavo import: runs the import module's "ObjectLoader" server on a Morla
// file through the stand-in host and writes what the host received.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "commands.h"
#include "files.h"
#include "host_tools.h"
#include "import_notes.h"
#include "options_file.h"
#include "render_cmd.h"

namespace {

using json = nlohmann::ordered_json;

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

// The machine-readable kind of a result that is not success.
const char *result_kind(int result) {
    switch (result) {
    case HOST_IMPORT_NOREC: return "not-imported";
    case HOST_IMPORT_BADFILE: return "unusable-morla-file";
    case HOST_IMPORT_FAILED: return "import-failed";
    case -1: return "no-result";
    default: return "unknown-result";
    }
}

std::string id4_text(uint32_t id) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((id >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

// What a user calls a vertex map of each type.
std::string map_kind(uint32_t type) {
    const std::string id = id4_text(type);
    if (id == "TXUV") return "UV map";
    if (id == "RGB ") return "colour map";
    if (id == "RGBA") return "colour map with alpha";
    if (id == "WGHT") return "weight map";
    if (id == "MORF") return "morph map";
    if (id == "SPOT") return "absolute morph map";
    if (id == "PICK") return "selection set";
    if (id == "NORM") return "normal map";
    return "map of type " + id;
}

struct ImportArguments {
    std::string morla;
    std::string out;
    std::string modulePath;
    std::string content;
    std::string tracePath;
    std::string renderOut;  // a picture of what the host received, when given
    bool noMonitor = false;
    bool force = false;
    bool quiet = false;
    bool json = false;
    std::string uv, colors;  // "on", "off" or "" for the options file's value
};

std::string default_output(const std::string &morla) {
    std::string outPath = morla;
    size_t dot = outPath.find_last_of('.');
    size_t separator = outPath.find_last_of("/\\");
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) outPath.erase(dot);
    return outPath + ".imported.lwo";
}

// The companion object the module reads: the Morla path with its last
// extension replaced by ".lwo".
std::string companion_of(const std::string &morla) {
    std::string path = morla;
    size_t dot = path.find_last_of('.');
    size_t separator = path.find_last_of("/\\");
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) path.erase(dot);
    return path + ".lwo";
}

int fail(const ImportArguments &a, int status, const std::string &message, const char *kind) {
    if (a.json)
        print_json_error("import", kind, message);
    else
        std::fprintf(stderr, "vedizavo import: %s\n", message.c_str());
    return status;
}

json outcome_json(const ImportArguments &a, const vz::host::ImportOutcome &outcome, const vz::host::Host &host,
                  const SwitchesInForce &switches, const std::string &outPath, bool written) {
    json maps = json::array();
    for (const vz::host::MapTally &map : outcome.maps)
        maps.push_back({{"type", id4_text(map.type)},
                        {"kind", map_kind(map.type)},
                        {"name", map.name},
                        {"dimension", map.dimension},
                        {"pointValues", map.valuesStored},
                        {"cornerValues", map.polygonValuesStored},
                        {"pointValuesReceived", map.values},
                        {"cornerValuesReceived", map.polygonValues}});
    json missing = json::array();
    for (const vz::host::MissingImage &m : outcome.missingImages) missing.push_back({{"image", m.path}, {"looked", m.looked}});
    json result = {{"schema", kJsonSchema},
                   {"command", "import"},
                   {"morla", a.morla},
                   {"result", outcome.result},
                   {"meaning", result_meaning(outcome.result)}};
    if (outcome.result != HOST_IMPORT_OK) {
        const std::string message =
            outcome.failMessage.empty() ? std::string(result_meaning(outcome.result)) : outcome.failMessage;
        result["message"] = message;
        result["error"] = {{"kind", result_kind(outcome.result)}, {"message", message}};
    }
    result["switches"] = {{"uv", switches.uv != 0},
                          {"uvSource", uv_source(switches)},
                          {"colors", switches.colors != 0},
                          {"colorsSource", colors_source(switches)}};
    result["received"] = {{"points", outcome.points},     {"polygons", outcome.polygons},
                          {"polygonTags", outcome.tags},   {"surfaces", outcome.surfaces},
                          {"images", host.images().size()}, {"maps", maps}};
    result["missingImages"] = missing;
    result["output"] = written ? json(outPath) : json(nullptr);
    return result;
}

// The files the import reads: the Morla file, its object and the files
// beside the object that the object's reader looks at.
std::vector<std::string> import_inputs(const std::string &morla) {
    const std::string object = companion_of(morla);
    const std::string stem = object.substr(0, object.size() - 4);
    return {morla, object, stem + ".vcl", stem + ".morla"};
}

// For --uv and --colors: an options file of their own in a fresh profile
// folder, which the module reads instead of the user's for this run. The
// user's profile variable comes back and the folder goes with the object.
class RunSwitches {
public:
    bool begin(const SwitchesInForce &inForce, const std::string &uv, const std::string &colors, std::string &error) {
        if (uv.empty() && colors.empty()) return true;
        std::string file = make_temporary("");
        if (file.empty()) {
            error = "cannot make a temporary folder for the switches";
            return false;
        }
        std::remove(file.c_str());
        folder_ = file + ".d";
#ifdef _WIN32
        if (_mkdir(folder_.c_str()) != 0) {
#else
        if (mkdir(folder_.c_str(), 0700) != 0) {
#endif
            error = "cannot make a temporary folder for the switches";
            folder_.clear();
            return false;
        }
        const char *old = std::getenv("USERPROFILE");
        hadProfile_ = old != nullptr;
        if (old) oldProfile_ = old;
        set_profile(folder_.c_str());
        optionsFile_ = read_switches_in_force().path;
        FILE *out = optionsFile_.empty() ? nullptr : std::fopen(optionsFile_.c_str(), "w");
        if (!out) {
            error = "cannot write the switches for this run";
            return false;
        }
        std::fprintf(out, "%d\n%d\n", uv.empty() ? inForce.uv : uv == "on", colors.empty() ? inForce.colors : colors == "on");
        std::fclose(out);
        return true;
    }
    ~RunSwitches() {
        if (folder_.empty()) return;
        if (!optionsFile_.empty()) std::remove(optionsFile_.c_str());
#ifdef _WIN32
        _rmdir(folder_.c_str());
#else
        rmdir(folder_.c_str());
#endif
        set_profile(hadProfile_ ? oldProfile_.c_str() : nullptr);
    }

private:
    static void set_profile(const char *value) {
#ifdef _WIN32
        _putenv_s("USERPROFILE", value ? value : "");
#else
        if (value) setenv("USERPROFILE", value, 1);
        else unsetenv("USERPROFILE");
#endif
    }
    std::string folder_, optionsFile_, oldProfile_;
    bool hadProfile_ = false;
};

int run_import(const ImportArguments &a, const char *argv0) {
    const char *morla = a.morla.c_str();
    const std::string outPath = a.out.empty() ? default_output(a.morla) : a.out;
    const std::string shownOut = outPath == "-" ? "standard output" : outPath;
    const std::vector<std::string> inputs = import_inputs(a.morla);

    // Everything that would make the end fail is checked before the work.
    if (a.renderOut == "-")
        return fail(a, 2, "--render needs a file: standard output carries the import's report", "output-unusable");
    if (!a.renderOut.empty()) {
        const std::string problem = output_problem(a.renderOut);
        if (!problem.empty()) return fail(a, 1, a.renderOut + ": " + problem, "output-unusable");
    }
    for (const std::string &out : {outPath, a.tracePath, a.renderOut}) {
        const std::string input = same_file_as_any_input(out, inputs);
        if (!a.force && !input.empty())
            return fail(a, 2,
                        out + " is an input of the import (" +
                            (input == inputs[0] ? "the Morla file" : input == inputs[1] ? "its object" : input) +
                            "); use --force to write over it",
                        "output-is-input");
    }
    // A folder or an unreadable file is named as such, before the module's
    // more general refusal.
    const std::string unreadable = input_problem(a.morla);
    if (!unreadable.empty() && unreadable != std::strerror(ENOENT))
        return fail(a, 1, a.morla + ": " + unreadable, "unreadable-input");
    std::string error;
    OutputFile out, traceOut;
    if (!out.open(outPath, error)) return fail(a, 1, shownOut + ": " + error, "output-unusable");
    if (!a.tracePath.empty() && (!traceOut.open(a.tracePath, error) || !traceOut.stream()))
        return fail(a, 1, a.tracePath + ": " + (error.empty() ? "cannot be written" : error), "output-unusable");

    // The module reads the same file; this says which values it found.
    SwitchesInForce switches = read_switches_in_force();
    RunSwitches runSwitches;
    if (!runSwitches.begin(switches, a.uv, a.colors, error)) return fail(a, 1, error, "switches-not-set");
    if (!a.uv.empty()) {
        switches.uv = a.uv == "on";
        switches.uvOption = "--uv";
    }
    if (!a.colors.empty()) {
        switches.colors = a.colors == "on";
        switches.colorsOption = "--colors";
    }
    // Loaded once the switches are in place: a module with a runtime of its
    // own reads the environment as it was when it was loaded.
    std::unique_ptr<vz::host::Module> module = load_module(argv0, a.modulePath.empty() ? nullptr : a.modulePath.c_str(), "import");
    if (!module) return a.json ? fail(a, 1, "the import module could not be loaded", "module-not-loaded") : 1;


    // What the import leaves out is found in the module's own reading of
    // the Morla text and its object, and said afterwards; where the module
    // gave not all of it, by reading them again.
    ImportWatch watch(a.morla);

    vz::host::HostSettings settings;
    if (!a.content.empty()) settings.contentFolder = a.content;
    settings.withMonitor = !a.noMonitor;
    settings.trace = a.tracePath.empty() ? nullptr : traceOut.stream();
    settings.progress = !a.noMonitor && !a.quiet && !a.json && stderr_is_terminal() ? stderr : nullptr;
    settings.progressColumns = stderr_columns();
    settings.progressAnimated = terminal_redraws();
    settings.morlaObserver = watch.observer();
    vz::host::Host host(settings);
    vz::host::ImportOutcome outcome = host.import(*module, "Import_Morla", morla);

    ImportNotes notes;
    if (!watch.notes(switches.uv != 0, switches.colors != 0, notes))
        notes = import_notes(a.morla, inputs[1], switches.uv != 0, switches.colors != 0);
    for (const std::string &line : notes.warnings) std::fprintf(stderr, "vedizavo import: %s\n", line.c_str());
    if (!a.quiet && !a.json)
        for (const std::string &line : notes.notes) std::fprintf(stderr, "vedizavo import: note: %s\n", line.c_str());
    print_host_notes(host.messages(), outcome.hostErrors);
    for (const vz::host::MissingImage &m : outcome.missingImages) {
        std::string looked;
        for (const std::string &place : m.looked) looked += (looked.empty() ? "" : ", ") + place;
        std::fprintf(stderr, "vedizavo import: warning: image \"%s\" not found (looked for %s)\n", m.path.c_str(),
                     looked.c_str());
    }
    // The module refuses an object it cannot load without a word: the
    // reader's reason, when the object is there.
    if (outcome.result == HOST_IMPORT_NOREC && outcome.failMessage.empty()) {
        const std::string problem = input_problem(inputs[1]);
        std::string why;
        if (!problem.empty()) {
            why = inputs[1] + ": " + problem;
        } else if (ObjectDatabase *db = load_any(inputs[1].c_str(), &why)) {
            DestroyDatabase(&db);
            why.clear();
        }
        if (!why.empty()) outcome.failMessage = "the object beside the Morla file cannot be used: " + why;
    }
    if (outcome.result != HOST_IMPORT_OK && !outcome.failMessage.empty() && !a.json)
        std::fprintf(stderr, "vedizavo import: %s\n", outcome.failMessage.c_str());

    // The images it found are inputs too; the outputs are checked again.
    std::vector<std::string> read = inputs;
    read.insert(read.end(), outcome.imageFiles.begin(), outcome.imageFiles.end());
    for (const std::string &target : {outPath, a.tracePath}) {
        const std::string input = same_file_as_any_input(target, read);
        if (!a.force && !input.empty()) {
            error = target + " is an input of the import (the image " + input + "); use --force to write over it";
            if (!a.json) std::fprintf(stderr, "vedizavo import: %s\n", error.c_str());
            if (a.json) {
                json report = outcome_json(a, outcome, host, switches, outPath, false);
                report["error"] = {{"kind", "output-is-input"}, {"message", error}};
                std::printf("%s\n", report.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
            }
            return 2;
        }
    }
    if (!a.tracePath.empty() && !traceOut.commit(error))
        std::fprintf(stderr, "vedizavo import: %s: %s\n", a.tracePath.c_str(), error.c_str());

    bool written = false;
    if (outcome.result == HOST_IMPORT_OK && outcome.object) {
        if (settings.progress) std::fprintf(stderr, "saving %s ...\n", shownOut.c_str());
        written = vz::host::Host::save(outcome.object, out.path().c_str(), error);
        if (written) {
            written = out.commit(error);
            if (!written) error = shownOut + ": " + error;
        } else {
            error = shownOut + ": " + error.substr(error.find(": ") == std::string::npos ? 0 : error.find(": ") + 2);
        }
        if (!written && !a.json) std::fprintf(stderr, "vedizavo import: %s\n", error.c_str());
    }
    // With the object on standard output, the report goes to stderr.
    FILE *report = outPath == "-" ? stderr : stdout;
    // The picture of the received object, drawn once it is saved.
    auto draw_picture = [&] {
        if (!written || a.renderOut.empty()) return 0;
        PictureRequest picture;
        picture.out = a.renderOut;
        picture.objectPath = companion_of(a.morla);
        picture.contentDir = a.content.empty() ? "." : a.content;
        picture.quiet = a.quiet || a.json;
        picture.force = a.force;
        return render_object("import", outcome.object, picture);
    };
    if (a.json) {
        const int pictureStatus = draw_picture();
        json result = outcome_json(a, outcome, host, switches, outPath, written);
        if (!a.renderOut.empty()) result["picture"] = written && pictureStatus == 0 ? json(a.renderOut) : json(nullptr);
        if (!error.empty()) result["error"] = {{"kind", "write-failed"}, {"message", error}};
        std::fprintf(report, "%s\n", result.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        return written && pictureStatus == 0 ? 0 : 1;
    }

    std::fprintf(report, "switches: %s\n", switches_line(switches).c_str());
    if (outcome.activation != 0) std::fprintf(report, "activation returned %d\n", outcome.activation);
    std::fprintf(report, "result %d: %s", outcome.result, result_meaning(outcome.result));
    if (outcome.result == HOST_IMPORT_FAILED)
        std::fprintf(report, ": %s", outcome.failMessage.empty() ? "(no message)" : outcome.failMessage.c_str());
    std::fprintf(report, "\n");
    std::fprintf(report, "received: %s, %s, %s, %s, %s\n", plural(outcome.points, "point", "points").c_str(),
                 plural(outcome.polygons, "polygon", "polygons").c_str(),
                 plural(outcome.tags, "polygon tag", "polygon tags").c_str(),
                 plural(outcome.surfaces, "surface", "surfaces").c_str(),
                 plural(host.images().size(), "image", "images").c_str());
    for (const vz::host::MapTally &map : outcome.maps)
        std::fprintf(report, "  %s \"%s\": stored %s at points and %s for single corners; received %zu and %zu\n",
                     map_kind(map.type).c_str(), map.name.c_str(),
                     plural(static_cast<long long>(map.valuesStored), "value", "values").c_str(),
                     plural(static_cast<long long>(map.polygonValuesStored), "value", "values").c_str(), map.values,
                     map.polygonValues);
    if (written) std::fprintf(report, "wrote %s\n", shownOut.c_str());
    std::fflush(report);
    return written && draw_picture() == 0 ? 0 : 1;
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
        "Prints the switches used and where they came from (see 'vedizavo options').\n"
        "Images named relatively are looked for beside the Morla file, beside its\n"
        "object, then in the content folder; each one not found is named on stderr\n"
        "with the places looked. Notes on stderr (not with -q) say what the import\n"
        "leaves out: the object's layers after the first, its own maps, UVs of\n"
        "surfaces without an image, channels whose values replace an earlier one's.\n"
        "OUT and --trace are never a file the import reads unless --force is given.\n"
        "Exit status: 0 on result 0, 1 otherwise, 2 for bad arguments.");
    app->add_option("MORLA", a->morla, "The Morla file")->required();
    app->add_option("-o,--output", a->out, "Where to write the received object (- for standard output)")->type_name("OUT.lwo");
    const auto on_off = CLI::IsMember({"on", "off"});
    app->add_option("--uv", a->uv, "Load Texture UV Coordinates for this run, whatever the options file says")
        ->type_name("on|off")->check(on_off);
    app->add_option("--colors", a->colors, "Load Vertex Colors for this run, whatever the options file says")
        ->type_name("on|off")->check(on_off);
    app->add_option("--module", a->modulePath, "The module file to load")->type_name("PATH");
    app->add_option("--content", a->content, "The host's content folder (default: the current folder)")
        ->type_name("DIR");
    app->add_option("--render", a->renderOut, "Also draw the received object as a PNG (as 'vedizavo render' does)")
        ->type_name("OUT.png");
    app->add_option("--trace", a->tracePath, "Write one JSON line per host call to FILE")->type_name("FILE");
    app->add_flag("--no-monitor", a->noMonitor, "Give the module no progress monitor");
    app->add_flag("--force", a->force, "Write OUT or the trace even over a file the import reads");
    app->add_flag("--json", a->json, "Print exactly one JSON object on stdout (docs/json.md), errors included");
    add_quiet_flag(*app, a->quiet);
    return {app, [a] { return run_import(*a, program_path()); }};
}
