// vedizavo options: runs the import module's "CommandSequence" server, whose
// panel sets the importer's switches, with the user's answers scripted.
#include <cstdio>
#include <string>
#include <memory>

#include "commands.h"
#include "files.h"
#include "host_tools.h"
#include "options_file.h"

namespace {

// Each label is both the name printed for a switch and the key its scripted answer is filed under
// in panelValuesByLabel, so changing the text changes which panel control gets the answer.
constexpr const char *kUvLabel = "Load Texture UV Coordinates";
constexpr const char *kColorsLabel = "Load Vertex Colors";

// Everything but "on" and "1" gives 0, the empty string included, so callers test for an option
// not given before they come here.
int switch_value(const std::string &text) { return text == "on" || text == "1" ? 1 : 0; }


// An empty string means the option was not given; run_options decides from that whether to set a
// switch, name a module or keep a trace.
struct OptionsArguments {
    std::string uv;
    std::string colors;
    std::string modulePath;
    std::string tracePath;
    bool quiet = false;  // no notes to silence; accepted as every command does
    bool force = false;
};

// An empty path is told apart from a path whose file could not be opened; in both cases the values
// printed are the defaults.
void print_in_force(const SwitchesInForce &s) {
    if (s.path.empty())
        std::printf("options file: none (neither USERPROFILE, windir nor HOME is set)\n");
    else
        std::printf("options file: %s%s\n", s.path.c_str(), s.fileRead ? "" : " (not present)");
    std::printf("%s: %s (%s)\n", kUvLabel, switch_text(s.uv), uv_source(s).c_str());
    std::printf("%s: %s (%s)\n", kColorsLabel, switch_text(s.colors), colors_source(s).c_str());
}

int run_options(const OptionsArguments &a, const char *argv0) {
    // Without a switch to set, only show what an import would use: running
    // the panel would write the file.
    if (a.uv.empty() && a.colors.empty()) {
        print_in_force(read_switches_in_force());
        return 0;
    }
    // The module keeps the switches silently or not at all: a file it cannot
    // write is found here first.
    const SwitchesInForce before = read_switches_in_force();
    if (before.path.empty()) {
        std::fprintf(stderr, "vedizavo options: no folder for the options file (neither USERPROFILE, windir nor HOME is set)\n");
        return 1;
    }
    const std::string problem = output_problem(before.path);
    if (!problem.empty()) {
        std::fprintf(stderr, "vedizavo options: the options file %s cannot be written: %s\n", before.path.c_str(),
                     problem.c_str());
        return 1;
    }
    const char *modulePath = a.modulePath.empty() ? nullptr : a.modulePath.c_str();
    const char *tracePath = a.tracePath.empty() ? nullptr : a.tracePath.c_str();
    vz::host::HostSettings settings;
    // Only a switch that was given gets an entry. With --uv off alone the map holds one pair, the
    // UV label and 0, and the colour switch is left to the panel.
    if (!a.uv.empty()) settings.panelValuesByLabel[kUvLabel] = switch_value(a.uv);
    if (!a.colors.empty()) settings.panelValuesByLabel[kColorsLabel] = switch_value(a.colors);

    std::unique_ptr<vz::host::Module> module = load_module(argv0, modulePath, "options");
    if (!module) return 1;
    OutputFile trace;
    std::string error;
    if (tracePath) {
        // The trace is checked against the options file before it is opened, since the module
        // writes that file during the same run. This refusal is a bad argument, hence 2.
        if (!a.force && !same_file_as_any_input(tracePath, {before.path}).empty()) {
            std::fprintf(stderr, "vedizavo options: %s is the options file; use --force to write over it\n", tracePath);
            return 2;
        }
        if (!trace.open(tracePath, error) || !trace.stream()) {
            std::fprintf(stderr, "vedizavo options: %s: %s\n", tracePath, error.empty() ? "cannot be written" : error.c_str());
            return 1;
        }
        settings.trace = trace.stream();
    }
    // The host is made last: its settings must be complete, and the stream in them comes from
    // trace, which was declared earlier and so outlives the host.
    vz::host::Host host(settings);
    vz::host::OptionsOutcome outcome = host.command(*module, "Import_Morla");
    if (tracePath && !trace.commit(error)) {
        std::fprintf(stderr, "vedizavo options: %s: %s\n", tracePath, error.c_str());
        return 1;
    }

    print_host_notes(host.messages(), outcome.hostErrors);
    if (outcome.activation != 0) std::printf("activation returned %d\n", outcome.activation);
    if (!outcome.panelOpened) {
        std::printf(outcome.panelCreated ? "the panel was made but not shown\n" : "no panel was shown\n");
        return 1;
    }
    std::printf("panel \"%s\" (opened with flags %d)\n", outcome.title.c_str(), outcome.openFlags);
    // The three lists may differ in length, and a dash stands for a value a list lacks. With two
    // labels and one value read back, the second line ends in "read back -".
    for (size_t k = 0; k < outcome.labels.size(); ++k) {
        std::printf("  %s: shown ", outcome.labels[k].c_str());
        if (k < outcome.shown.size()) std::printf("%d", outcome.shown[k]);
        else std::printf("-");
        std::printf(", read back ");
        if (k < outcome.read.size()) std::printf("%d", outcome.read[k]);
        else std::printf("-");
        std::printf("\n");
    }
    // The file is read again, because the outcome alone does not tell whether the module saved
    // anything. fileRead is part of the test since the defaults are on: without a file, --uv on
    // would seem to have been kept. A switch not given is not compared.
    SwitchesInForce now = read_switches_in_force();
    const bool kept = now.fileRead && (a.uv.empty() || now.uv == switch_value(a.uv)) &&
                      (a.colors.empty() || now.colors == switch_value(a.colors));
    if (!kept) {
        std::fprintf(stderr, "vedizavo options: the switches were not kept in %s\n", now.path.c_str());
        return 1;
    }
    std::printf("wrote %s\n", now.path.c_str());
    return 0;
}

}  // namespace

// The options write into the shared arguments while the command line is parsed and the callback
// reads them afterwards; its copy of the pointer keeps them alive once this function has returned.
Command add_options_command(CLI::App &program) {
    auto a = std::make_shared<OptionsArguments>();
    CLI::App *app = program.add_subcommand("options", "Show the import switches in force, or set them through the module's options command");
    app->footer(
        "Without --uv or --colors, shows the switches an import uses and where each\n"
        "comes from (the options file's path, or defaults) and writes nothing.\n"
        "With them, runs the import module's options command as a host would. Its panel is not\n"
        "drawn: --uv sets \"Load Texture UV Coordinates\" and --colors sets \"Load Vertex\n"
        "Colors\" as if the user had left them so; a switch not given stays as shown.\n"
        "Prints the values the panel showed and the values the module read back (and\n"
        "keeps, in the options file of the user's profile folder).\n"
        "Exit status: 0 when the panel was shown, 1 otherwise, 2 for bad arguments.");
    const auto on_off = CLI::IsMember({"on", "off", "1", "0"});
    app->add_option("--uv", a->uv, "Load Texture UV Coordinates")->type_name("on|off")->check(on_off);
    app->add_option("--colors", a->colors, "Load Vertex Colors")->type_name("on|off")->check(on_off);
    app->add_option("--module", a->modulePath, "The module file to load")->type_name("PATH");
    app->add_option("--trace", a->tracePath, "Write one JSON line per host call to FILE")->type_name("FILE");
    app->add_flag("--force", a->force, "Write the trace even over the options file");
    add_quiet_flag(*app, a->quiet);
    return {app, [a] { return run_options(*a, program_path()); }};
}
