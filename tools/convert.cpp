// vedizavo convert: loads an object file, runs the chosen post-processing
// steps and saves the object in either version.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "commands.h"
#include "files.h"
#include "steps.h"

namespace {

// Arguments are bound to a shared ConvertArguments while parsing, and the closure handed back
// passes them to run_convert. There the database is loaded, changed by the steps, saved to a
// temporary file and destroyed, after which only that file matters. It is then either renamed to
// OUT or copied to standard output. Each failure after loading frees the database, and each one
// after the temporary file exists also removes that file.
struct ConvertArguments {
    std::string in;
    std::string out;
    std::string to = "lwo2";
    StepChoices steps;
};

int run_convert(const ConvertArguments &a) {
    // The parser admits just four spellings of the version, so whatever is not one of the two LWOB
    // ones means LWO2: "LWOB" gives 1, the default "lwo2" gives 2.
    int32_t format = (a.to == "lwob" || a.to == "LWOB") ? 1 : 2;
    bool toStdout = a.out == "-";
    ObjectDatabase *db = load_any(a.in.c_str());
    if (!db) return 1;
    ObjectDatabaseOperations &op = db->operations;
    // Corner values are kept only for LWO2 and only after the steps succeeded, since the || stops
    // at the first failure. No output file exists yet, so freeing the database is the whole
    // cleanup.
    if (run_steps(db, a.steps, "convert") != 0 || (format == 2 && keep_corner_values(db, a.steps, "convert") != 0)) {
        DestroyDatabase(&db);
        return 1;
    }
    op.SetCurrentLayer(db, 0);

    // Saved under a temporary name (beside OUT, or in the temporary folder for
    // standard output) and moved or copied when complete.
    std::string temporary = make_temporary(toStdout ? std::string() : a.out);
    if (temporary.empty()) {
        std::fprintf(stderr, "vedizavo convert: %s: cannot create a file beside it: %s\n", a.out.c_str(),
                     std::strerror(errno));
        DestroyDatabase(&db);
        return 1;
    }
    DbError rc = op.SaveObject(db, temporary.c_str(), format, 0);
    if (rc != DB_OK) {
        // The error text and detail are read from the database, so this must come before
        // DestroyDatabase.
        std::fprintf(stderr, "vedizavo convert: %s: %s (%s)\n", a.out.c_str(), op.GetErrorText(db), db->errorDetail);
        std::remove(temporary.c_str());
        DestroyDatabase(&db);
        return 1;
    }
    DestroyDatabase(&db);
    const char *version = format == 1 ? "LWOB" : "LWO2";
    const char *inName = a.in == "-" ? "standard input" : a.in.c_str();
    if (toStdout) {
        bool copied = copy_to_standard_output("convert", temporary);
        std::remove(temporary.c_str());
        if (!copied) return 1;
        // The summary goes to stderr here because stdout carries the object's bytes.
        std::fprintf(stderr, "%s -> standard output (%s)\n", inName, version);
        return 0;
    }
    // The temporary file lies in OUT's own folder, so this is a rename within one folder that
    // replaces an existing OUT only now.
    if (std::rename(temporary.c_str(), a.out.c_str()) != 0) {
        std::fprintf(stderr, "vedizavo convert: %s: cannot rename the written file into place: %s\n", a.out.c_str(),
                     std::strerror(errno));
        std::remove(temporary.c_str());
        return 1;
    }
    std::printf("%s -> %s (%s)\n", inName, a.out.c_str(), version);
    return 0;
}

}  // namespace

Command add_convert_command(CLI::App &program) {
    auto a = std::make_shared<ConvertArguments>();
    CLI::App *app = program.add_subcommand("convert", "Load an object file and save it as LWO2 or LWOB");
    app->footer(
        "Loads IN (object format LWO2, else LWOB; - reads standard input), runs the\n"
        "post-processing options given, and saves the object as OUT (- writes standard\n"
        "output) in the requested version. OUT is written under a temporary name beside\n"
        "it and renamed when complete, so a failed save leaves no OUT. LWOB holds one\n"
        "layer: the first layer is written.\n"
        "\n"
        "Per-corner results of the steps go into LWO2 output as discontinuous maps\n"
        "(VMAD), one value per polygon corner: texture coordinates (--project,\n"
        "--morla) as \"TXUV\" maps named after channel and texture layer (\"COLR.0\",\n"
        "u and v; w is dropped), colours (--vertex-colors, --morla) as the \"RGBA\"\n"
        "map \"Vertex Color\". Not kept: vertex normals (--normals, --morla), edges,\n"
        "meshes, materials (--materials, --time) and the texture layers --morla gives\n"
        "the surfaces; LWOB output keeps none of the per-corner results.");
    app->add_option("IN", a->in, "The object file, or - for standard input")->required();
    app->add_option("OUT", a->out, "The file to write, or - for standard output")->required();
    app->add_option("--to", a->to, "Version to write (default lwo2)")
        ->type_name("lwo2|lwob")
        ->check(CLI::IsMember({"lwo2", "LWO2", "lwob", "LWOB"}));
    add_step_options(*app, a->steps);
    // The closure shares ownership of the arguments: the options write into them during parsing,
    // after this function has returned.
    return {app, [a] { return run_convert(*a); }};
}
