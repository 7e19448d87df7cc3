// vedizavo options: runs the import module's "CommandSequence" server, whose
// panel sets the importer's switches, with the user's answers scripted.
#include <cstdio>
#include <string>
#include <string_view>

#include "commands.h"
#include "host_tools.h"

namespace {

constexpr const char *kUsage =
    "usage: vedizavo options [--uv on|off] [--colors on|off] [--module PATH] [--trace FILE]\n"
    "\n"
    "Runs the import module's options command as a host would. Its panel is not\n"
    "drawn: --uv sets \"Load Texture UV Coordinates\" and --colors sets \"Load Vertex\n"
    "Colors\" as if the user had left them so; a switch not given stays as shown.\n"
    "Prints the values the panel showed and the values the module read back (and\n"
    "keeps, in the options file of the user's profile folder).\n"
    "\n"
    "Exit status: 0 when the panel was shown, 1 otherwise, 2 for bad arguments.\n";

constexpr const char *kUvLabel = "Load Texture UV Coordinates";
constexpr const char *kColorsLabel = "Load Vertex Colors";

// 1 for "on", 0 for "off", -1 for anything else.
int switch_value(std::string_view text) {
    if (text == "on" || text == "1") return 1;
    if (text == "off" || text == "0") return 0;
    return -1;
}

}  // namespace

int command_options(int argc, char **argv) {
    if (wants_help(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const char *modulePath = nullptr;
    const char *tracePath = nullptr;
    vzhost::HostSettings settings;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        bool hasValue = i + 1 < argc;
        if ((arg == "--uv" || arg == "--colors") && hasValue) {
            int value = switch_value(argv[++i]);
            if (value < 0) {
                std::fprintf(stderr, "vedizavo options: %s takes on or off, not '%s'\n", argv[i - 1], argv[i]);
                return 2;
            }
            settings.panelValuesByLabel[arg == "--uv" ? kUvLabel : kColorsLabel] = value;
        } else if (arg == "--module" && hasValue) {
            modulePath = argv[++i];
        } else if (arg == "--trace" && hasValue) {
            tracePath = argv[++i];
        } else {
            std::fprintf(stderr, "vedizavo options: unexpected argument '%s'\n\n%s", argv[i], kUsage);
            return 2;
        }
    }

    std::unique_ptr<vzhost::Module> module = load_module(argv[0], modulePath, "options");
    if (!module) return 1;
    FILE *trace = nullptr;
    if (tracePath) {
        trace = std::fopen(tracePath, "w");
        if (!trace) {
            std::fprintf(stderr, "vedizavo options: %s: cannot be written\n", tracePath);
            return 1;
        }
    }
    settings.trace = trace;
    vzhost::Host host(settings);
    vzhost::OptionsOutcome outcome = host.command(*module, "Import_Morla");
    if (trace) std::fclose(trace);

    print_host_notes(host.messages(), outcome.hostErrors);
    if (outcome.activation != 0) std::printf("activation returned %d\n", outcome.activation);
    if (!outcome.panelOpened) {
        std::printf(outcome.panelCreated ? "the panel was made but not shown\n" : "no panel was shown\n");
        return 1;
    }
    std::printf("panel \"%s\" (opened with flags %d)\n", outcome.title.c_str(), outcome.openFlags);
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
