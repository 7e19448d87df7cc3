// vedizavo import: runs the import module's "ObjectLoader" server on a Morla
// file through the stand-in host and writes what the host received.
#include <cstdio>
#include <string>
#include <memory>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "files.h"
#include "host_tools.h"
#include "options_file.h"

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

std::string plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

struct ImportArguments {
    std::string morla;
    std::string out;
    std::string modulePath;
    std::string content;
    std::string tracePath;
    bool noMonitor = false;
    bool force = false;
    bool quiet = false;
    bool json = false;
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

int fail(const ImportArguments &a, int status, const std::string &message) {
    if (a.json)
        print_json_error("import", message);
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
                        {"pointValues", map.values},
                        {"cornerValues", map.polygonValues}});
    json missing = json::array();
    for (const vz::host::MissingImage &m : outcome.missingImages) missing.push_back({{"image", m.path}, {"looked", m.looked}});
    json result = {{"schema", kJsonSchema},
                   {"command", "import"},
                   {"morla", a.morla},
                   {"result", outcome.result},
                   {"meaning", result_meaning(outcome.result)}};
    if (outcome.result != HOST_IMPORT_OK) result["message"] = outcome.failMessage;
    result["switches"] = {{"uv", switches.uv != 0},
                          {"uvSource", switch_source(switches, switches.uvFromFile)},
                          {"colors", switches.colors != 0},
                          {"colorsSource", switch_source(switches, switches.colorsFromFile)}};
    result["received"] = {{"points", outcome.points},     {"polygons", outcome.polygons},
                          {"polygonTags", outcome.tags},   {"surfaces", outcome.surfaces},
                          {"images", host.images().size()}, {"maps", maps}};
    result["missingImages"] = missing;
    result["output"] = written ? json(outPath) : json(nullptr);
    return result;
}

int run_import(const ImportArguments &a, const char *argv0) {
    const char *morla = a.morla.c_str();
    const std::string outPath = a.out.empty() ? default_output(a.morla) : a.out;

    // Everything that would make the end fail is checked before the work.
    std::string problem = output_problem(outPath);
    if (!problem.empty()) return fail(a, 1, outPath + ": " + problem);
    if (!a.force && (same_file(outPath, a.morla) || same_file(outPath, companion_of(a.morla))))
        return fail(a, 2, outPath + " is an input of the import; use --force to write over it");

    std::unique_ptr<vz::host::Module> module = load_module(argv0, a.modulePath.empty() ? nullptr : a.modulePath.c_str(), "import");
    if (!module) return a.json ? fail(a, 1, "the import module could not be loaded") : 1;

    FILE *trace = nullptr;
    if (!a.tracePath.empty()) {
        trace = std::fopen(a.tracePath.c_str(), "w");
        if (!trace) return fail(a, 1, a.tracePath + ": cannot be written");
    }

    // The module reads the same file; this says which values it found.
    const SwitchesInForce switches = read_switches_in_force();

    vz::host::HostSettings settings;
    if (!a.content.empty()) settings.contentFolder = a.content;
    settings.withMonitor = !a.noMonitor;
    settings.trace = trace;
    settings.progress = !a.noMonitor && !a.quiet && !a.json && stderr_is_terminal() ? stderr : nullptr;
    vz::host::Host host(settings);
    vz::host::ImportOutcome outcome = host.import(*module, "Import_Morla", morla);
    if (trace) std::fclose(trace);

    print_host_notes(host.messages(), outcome.hostErrors);
    for (const vz::host::MissingImage &m : outcome.missingImages) {
        std::string looked;
        for (const std::string &place : m.looked) looked += (looked.empty() ? "" : ", ") + place;
        std::fprintf(stderr, "vedizavo import: warning: image \"%s\" not found (looked for %s)\n", m.path.c_str(),
                     looked.c_str());
    }
    if (outcome.result != HOST_IMPORT_OK && !outcome.failMessage.empty() && !a.json)
        std::fprintf(stderr, "vedizavo import: %s\n", outcome.failMessage.c_str());

    bool written = false;
    std::string error;
    if (outcome.result == HOST_IMPORT_OK && outcome.object) {
        if (settings.progress) std::fprintf(stderr, "saving %s ...\n", outPath.c_str());
        written = vz::host::Host::save(outcome.object, outPath.c_str(), error);
        if (!written && !a.json) std::fprintf(stderr, "vedizavo import: %s\n", error.c_str());
    }
    if (a.json) {
        json report = outcome_json(a, outcome, host, switches, outPath, written);
        if (!error.empty()) report["error"] = error;
        std::printf("%s\n", report.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        return written ? 0 : 1;
    }

    std::printf("switches: %s\n", switches_line(switches).c_str());
    if (outcome.activation != 0) std::printf("activation returned %d\n", outcome.activation);
    std::printf("result %d: %s", outcome.result, result_meaning(outcome.result));
    if (outcome.result == HOST_IMPORT_FAILED)
        std::printf(": %s", outcome.failMessage.empty() ? "(no message)" : outcome.failMessage.c_str());
    std::printf("\n");
    std::printf("received: %zu points, %zu polygons, %zu polygon tags, %zu surfaces, %zu images\n", outcome.points,
                outcome.polygons, outcome.tags, outcome.surfaces, host.images().size());
    for (const vz::host::MapTally &map : outcome.maps)
        std::printf("  %s \"%s\": %s, %s\n", map_kind(map.type).c_str(), map.name.c_str(),
                    plural(map.values, "value shared by the corners at a point", "values shared by the corners at a point").c_str(),
                    plural(map.polygonValues, "value for one polygon's corner", "values for single polygons' corners").c_str());
    if (written) std::printf("wrote %s\n", outPath.c_str());
    return written ? 0 : 1;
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
        "with the places looked.\n"
        "Exit status: 0 on result 0, 1 otherwise, 2 for bad arguments.");
    app->add_option("MORLA", a->morla, "The Morla file")->required();
    app->add_option("-o,--output", a->out, "Where to write the received object")->type_name("OUT.lwo");
    app->add_option("--module", a->modulePath, "The module file to load")->type_name("PATH");
    app->add_option("--content", a->content, "The host's content folder (default: the current folder)")
        ->type_name("DIR");
    app->add_option("--trace", a->tracePath, "Write one JSON line per host call to FILE")->type_name("FILE");
    app->add_flag("--no-monitor", a->noMonitor, "Give the module no progress monitor");
    app->add_flag("--force", a->force, "Write OUT even when it is the Morla file or its object");
    app->add_flag("--json", a->json, "Print exactly one JSON object on stdout (docs/json.md), errors included");
    add_quiet_flag(*app, a->quiet);
    return {app, [a] { return run_import(*a, program_path()); }};
}
