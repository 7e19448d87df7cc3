// vedizavo dump: loads an object file, runs the chosen post-processing steps
// and writes the library's text dump of everything the database holds.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "commands.h"
#include "files.h"
#include "steps.h"

namespace {

struct DumpArguments {
    bool quiet = false;  // the dump prints no notes; accepted as every command does
    std::string in;
    std::string out;
    StepChoices steps;
};

int run_dump(const DumpArguments &a) {
    ObjectDatabase *db = load_any(a.in.c_str());
    if (!db) return 1;
    ObjectDatabaseOperations &op = db->operations;
    int status = run_steps(db, a.steps, "dump");
    if (status != 0) {
        DestroyDatabase(&db);
        return status;
    }
    // The name the user gave, not that of the temporary copy of standard input.
    if (a.in == "-") std::snprintf(db->fileName, sizeof db->fileName, "-");

    if (a.out.empty() || a.out == "-") {
        op.DumpObject(db, stdout);
        DestroyDatabase(&db);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "vedizavo dump: standard output: write error: %s\n", std::strerror(errno));
            return 1;
        }
        return 0;
    }
    // Written beside OUT and moved into place when complete, so a failed dump
    // leaves no partial OUT.
    std::string temporary = make_temporary(a.out);
    FILE *stream = temporary.empty() ? nullptr : std::fopen(temporary.c_str(), "w");
    if (!stream) {
        std::fprintf(stderr, "vedizavo dump: %s: cannot create a file beside it: %s\n", a.out.c_str(),
                     std::strerror(errno));
        if (!temporary.empty()) std::remove(temporary.c_str());
        DestroyDatabase(&db);
        return 1;
    }
    op.DumpObject(db, stream);
    DestroyDatabase(&db);
    bool written = !std::ferror(stream);
    written = std::fclose(stream) == 0 && written;
    if (!written || !replace_file(temporary, a.out)) {
        std::fprintf(stderr, "vedizavo dump: %s: %s: %s\n", a.out.c_str(),
                     written ? "cannot rename the written file into place" : "write error", std::strerror(errno));
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

Command add_dump_command(CLI::App &program) {
    auto a = std::make_shared<DumpArguments>();
    CLI::App *app = program.add_subcommand("dump", "Load an object file and write the text dump of the database");
    app->footer(
        "Loads FILE (object format LWO2, else LWOB; - reads standard input), runs the\n"
        "post-processing options given, in the order listed below, and writes the\n"
        "text dump of everything the database then holds to standard output or OUT.\n"
        "Layer steps run for every layer. An option whose operation this build lacks\n"
        "is refused with exit status 1, as is a step that fails.");
    app->add_option("FILE", a->in, "The object file, or - for standard input")->required();
    app->add_option("-o,--output", a->out, "Write the dump to OUT (- for standard output)")->type_name("OUT");
    add_quiet_flag(*app, a->quiet);
    add_step_options(*app, a->steps);
    return {app, [a] { return run_dump(*a); }};
}
