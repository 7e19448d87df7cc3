// vedizavo options: runs the import module's "CommandSequence" server, whose
// panel sets the importer's switches, with the user's answers scripted.
#include <cstdio>
#include <string>
#include <memory>

#include "commands.h"
#include "host_tools.h"

namespace {

// These strings are the keys under which the scripted answers are stored, so they have to match
// the panel's own labels exactly.
constexpr const char *kUvLabel = "Load Texture UV Coordinates";
constexpr const char *kColorsLabel = "Load Vertex Colors";

// Anything but "on" or "1" counts as off. The option check in add_options_command lets only on,
// off, 1 and 0 through.
int switch_value(const std::string &text) { return text == "on" || text == "1" ? 1 : 0; }


// An empty string means that the option was not given.
struct OptionsArguments {
    std::string uv;
    std::string colors;
    std::string modulePath;
    std::string tracePath;
};

int run_options(const OptionsArguments &a, const char *argv0) {
    const char *modulePath = a.modulePath.empty() ? nullptr : a.modulePath.c_str();
    const char *tracePath = a.tracePath.empty() ? nullptr : a.tracePath.c_str();
    vzhost::HostSettings settings;
    // Only a switch that was given gets an entry. Storing 0 for a missing one would turn it off
    // instead of leaving it as the panel shows it.
    if (!a.uv.empty()) settings.panelValuesByLabel[kUvLabel] = switch_value(a.uv);
    if (!a.colors.empty()) settings.panelValuesByLabel[kColorsLabel] = switch_value(a.colors);

    // Loaded before the trace is opened, because opening with "w" empties an existing file and a
    // failed load should not cost the user an old trace.
    std::unique_ptr<vzhost::Module> module = load_module(argv0, modulePath, "options");
    if (!module) return 1;
    FILE *trace = nullptr;
    if (tracePath) {
        trace = std::fopen(tracePath, "w");
        if (!trace) {
            std::fprintf(stderr, "vedizavo options: %s: cannot be written\n", tracePath);
            return 1;
        }
    }
    // Has to be set before the host is built from the settings. The file then stays open until the
    // command has finished.
    settings.trace = trace;
    vzhost::Host host(settings);
    vzhost::OptionsOutcome outcome = host.command(*module, "Import_Morla");
    if (trace) std::fclose(trace);

    // Printed ahead of the outcome checks, so the host's messages appear even when no panel was
    // shown.
    print_host_notes(host.messages(), outcome.hostErrors);
    if (outcome.activation != 0) std::printf("activation returned %d\n", outcome.activation);
    // Being created and being opened are separate results. Either way, without an opened panel
    // there are no values to list and the status is 1.
    if (!outcome.panelOpened) {
        std::printf(outcome.panelCreated ? "the panel was made but not shown\n" : "no panel was shown\n");
        return 1;
    }
    std::printf("panel \"%s\" (opened with flags %d)\n", outcome.title.c_str(), outcome.openFlags);
    // The labels set the number of rows, and the two value lists may be shorter. With two labels,
    // two shown values and one read back, the second row ends in "read back -".
    for (size_t k = 0; k < outcome.labels.size(); ++k) {
        std::printf("  %s: shown ", outcome.labels[k].c_str());
        if (k < outcome.shown.size()) std::printf("%d", outcome.shown[k]);
        else std::printf("-");
        std::printf(", read back ");
        if (k < outcome.read.size()) std::printf("%d", outcome.read[k]);
        else std::printf("-");
        std::printf("\n");
    }
    return 0;
}

}  // namespace

// The callback shares ownership of the arguments, which the parser fills only after this function
// returns.
Command add_options_command(CLI::App &program) {
    auto a = std::make_shared<OptionsArguments>();
    CLI::App *app = program.add_subcommand("options", "Run the import module's options command with scripted answers");
    app->footer(
        "Runs the import module's options command as a host would. Its panel is not\n"
        "drawn: --uv sets \"Load Texture UV Coordinates\" and --colors sets \"Load Vertex\n"
        "Colors\" as if the user had left them so; a switch not given stays as shown.\n"
        "Prints the values the panel showed and the values the module read back (and\n"
        "keeps, in the options file of the user's profile folder).\n"
        "Exit status: 0 when the panel was shown, 1 otherwise, 2 for bad arguments.");
    // Keep this set in step with switch_value, which treats an unknown word as off.
    const auto on_off = CLI::IsMember({"on", "off", "1", "0"});
    app->add_option("--uv", a->uv, "Load Texture UV Coordinates")->type_name("on|off")->check(on_off);
    app->add_option("--colors", a->colors, "Load Vertex Colors")->type_name("on|off")->check(on_off);
    app->add_option("--module", a->modulePath, "The module file to load")->type_name("PATH");
    app->add_option("--trace", a->tracePath, "Write one JSON line per host call to FILE")->type_name("FILE");
    return {app, [a] { return run_options(*a, program_path()); }};
}
