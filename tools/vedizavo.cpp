// vedizavo: command-line front end of the object library.
#include <cstdio>
#include <string_view>

#include "commands.h"
#include "vedizavo/objdb.h"

namespace {

int usage(FILE *out) {
    std::fputs(
        "usage: vedizavo <command> [options]\n"
        "\n"
        "commands:\n"
        "  convert  load an object file and save it as LWO2 or LWOB\n"
        "  demo     build a small textured object in the database and describe it\n"
        "  import   run the import module on a Morla file and write what a host receives\n"
        "  info     load an object file and summarise it (--json for JSON)\n"
        "  options  run the import module's options command with scripted answers\n"
        "  version  print the library version\n"
        "\n"
        "Run 'vedizavo <command> --help' for a command's options.\n",
        out);
    return out == stdout ? 0 : 2;
}

}  // namespace

bool wants_help(int argc, char **argv) {
    for (int i = 2; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") return true;
    return false;
}

int main(int argc, char **argv) {
    if (argc < 2) return usage(stderr);
    std::string_view command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") return usage(stdout);
    if (command == "demo") return command_demo(argc, argv);
    if (command == "info") return command_info(argc, argv);
    if (command == "convert") return command_convert(argc, argv);
    if (command == "import") return command_import(argc, argv);
    if (command == "options") return command_options(argc, argv);
    if (command == "version") {
        ObjectDatabase *db = CreateDatabase(0);
        if (!db) return 1;
        std::printf("vedizavo %s\n", db->operations.GetVersion(db));
        DestroyDatabase(&db);
        return 0;
    }
    std::fprintf(stderr, "vedizavo: unknown command '%s'\n\n", argv[1]);
    return usage(stderr);
}
