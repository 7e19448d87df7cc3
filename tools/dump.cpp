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
    bool force = false;
    std::string in;
    std::string out;
    StepChoices steps;
};

int refuse(int status, const std::string &message) {
    std::fprintf(stderr, "vedizavo dump: %s\n", message.c_str());
    return status;
}

int run_dump(const DumpArguments &a) {
    // Standard output unless OUT is given; OUT is checked before the work.
    OutputFile out;
    std::string error;
    const std::string target = a.out.empty() ? "-" : a.out;
    const std::string input = same_file_as_any_input(target, files_read(a.in));
    if (!a.force && !input.empty())
        return refuse(2, a.out + " is " + (input == a.in ? std::string("the input file") : "the file " + input + " beside it") +
                             "; use --force to write over it");
    if (!out.open(target, error)) return refuse(1, out.shown() + ": " + error);
    ObjectDatabase *db = load_any(a.in.c_str());
    if (!db) return 1;
    ObjectDatabaseOperations &op = db->operations;
    int status = run_steps(db, a.steps, "dump", a.quiet);
    if (status != 0) {
        DestroyDatabase(&db);
        return status;
    }
    // The name the user gave, not that of the temporary copy of standard input.
    if (a.in == "-") std::snprintf(db->fileName, sizeof db->fileName, "-");
    FILE *stream = out.stream();
    if (!stream) {
        DestroyDatabase(&db);
        return refuse(1, out.shown() + ": " + std::strerror(errno));
    }
    op.DumpObject(db, stream);
    DestroyDatabase(&db);
    if (!out.commit(error)) return refuse(1, out.shown() + ": " + error);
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
        "Layer steps run for every layer. A step that fails ends the run with exit\n"
        "status 1. OUT is never the input file unless --force is given.");
    app->add_option("FILE", a->in, "The object file, or - for standard input")->required();
    app->add_option("-o,--output", a->out, "Write the dump to OUT (- for standard output)")->type_name("OUT");
    app->add_flag("--force", a->force, "Write OUT even when it is the input file");
    add_quiet_flag(*app, a->quiet);
    add_step_options(*app, a->steps);
    return {app, [a] { return run_dump(*a); }};
}
