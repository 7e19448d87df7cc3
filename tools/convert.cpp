// vedizavo convert: loads an object file, runs the chosen post-processing
// steps and saves the object in either version.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "export_cmd.h"
#include "files.h"
#include "steps.h"

namespace {

// Turns the arguments of one convert call into a saved file. The options fill a shared
// ConvertArguments during parsing, and the returned closure later passes it to run_convert. That
// hands glTF and OBJ targets to run_export; for LWO2 and LWOB it refuses bad names and paths
// first, then loads, runs the steps, checks the layer, lists what LWOB drops, saves to a temporary
// file and moves or copies that to OUT. The database's current layer and polygon type are shared
// state that the listing changes, so the layer is chosen again before the save.
struct ConvertArguments {
    std::string in;
    std::string out;
    // Empty when --to was not given; OUT's extension then decides between an export and an object
    // file.
    std::string to;
    // -1 means that no layer was asked for, and LWOB then takes layer 0. The option's check
    // refuses negative numbers, so -1 cannot come from the user.
    int layer = -1;
    bool force = false;
    bool quiet = false;
    StepChoices steps;
    ExportChoices exports;
};

// Takes the bytes from the highest down, so 0x46414345 gives "FACE". A byte outside printable
// ASCII becomes '?', which keeps control characters out of the messages. The result has four
// characters and is also what warn_lwob_losses compares.
std::string id_text(uint32_t id) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = static_cast<char>((id >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

// Inside this namespace it hides the plural of commands.h, so the calls in warn_lwob_losses come
// here. Just 1 takes the singular: 0 gives "0 points".
std::string plural(int64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A dot counts only after the last slash: "v1.lwo/cube" has no extension, while "cube.LWO" passes
// because the comparison is made in lower case.
bool has_object_extension(const std::string &path) {
    size_t dot = path.find_last_of('.');
    size_t separator = path.find_last_of('/');
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return false;
    std::string extension = path.substr(dot);
    // tolower is undefined for negative values other than EOF, and a plain char above 0x7F may be
    // negative, hence the cast to unsigned char.
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".lwo" || extension == ".lwob" || extension == ".lw";
}

// A version-1 file holds one layer's points and its faces, patches and
// curves with their surfaces. Names on stderr what else the object has.
void warn_lwob_losses(ObjectDatabase *db, int32_t kept) {
    ObjectDatabaseOperations &op = db->operations;
    std::vector<std::string> lost;
    int32_t layers = 0;
    for (Layer *layer = op.GetNextLayer(db, nullptr); layer; layer = op.GetNextLayer(db, layer)) {
        ++layers;
        op.SetCurrentLayer(db, layer->index);
        char where[64];
        std::snprintf(where, sizeof where, "layer %d", static_cast<int>(layer->index));
        // A layer that is not written is lost whole, so one line with its totals is enough, for
        // example: layer 1 "Wheel" (8 points, 6 polygons). Its polygons are added up over the
        // types, each selected before it is counted.
        if (layer->index != kept) {
            int32_t polygons = 0;
            for (uint32_t type = op.GetNextPolygonType(db, 0); type; type = op.GetNextPolygonType(db, type)) {
                op.SelectPolygonType(db, type);
                polygons += op.GetPolygonCount(db);
            }
            lost.push_back(std::string(where) + " \"" + layer->name + "\" (" +
                           plural(op.GetPointCount(db), "point", "points") + ", " +
                           plural(polygons, "polygon", "polygons") + ")");
            continue;
        }
        for (uint32_t type = op.GetNextPolygonType(db, 0); type; type = op.GetNextPolygonType(db, type)) {
            op.SelectPolygonType(db, type);
            const std::string typeText = id_text(type);
            if (typeText != "FACE" && typeText != "PTCH" && typeText != "CURV" && op.GetPolygonCount(db) > 0)
                lost.push_back(plural(op.GetPolygonCount(db), (typeText + " polygon").c_str(),
                                      (typeText + " polygons").c_str()));
            // The tag maps are walked while this polygon type is selected, so each is reported
            // with the type it belongs to. SURF is passed over because LWOB keeps the surfaces.
            for (PolygonTagMap *m = op.GetNextPolygonTagMap(db, nullptr, 0); m; m = op.GetNextPolygonTagMap(db, m, 0))
                if (id_text(m->type) != "SURF")
                    lost.push_back("polygon tag map " + id_text(m->type) + " on " + typeText + " (" +
                                   plural(m->entryCount, "polygon", "polygons") + ")");
        }
        for (Vmap *m = op.GetNextVmap(db, nullptr, 0); m; m = op.GetNextVmap(db, m, 0))
            lost.push_back("vertex map " + id_text(m->type) + " \"" + m->name + "\" (" +
                           plural(m->entryCount, "value", "values") + ")");
        for (Vmad *m = op.GetNextVmad(db, nullptr, 0); m; m = op.GetNextVmad(db, m, 0)) {
            // An entry can chain several values, so entryCount alone could be too low: two entries
            // with chains of 3 and 1 values count as 4. Without an entries array the count stays
            // 0.
            int64_t values = 0;
            for (int32_t i = 0; i < m->entryCount && m->entries; ++i)
                for (const VmadValue *v = m->entries[i].first; v; v = v->next) ++values;
            lost.push_back("per-polygon vertex map " + id_text(m->type) + " \"" + m->name + "\" (" +
                           plural(values, "value", "values") + ")");
        }
    }
    if (lost.empty()) return;
    std::fprintf(stderr, "vedizavo convert: warning: LWOB holds one layer without maps; writing layer %d drops:\n",
                 static_cast<int>(kept));
    for (const std::string &what : lost) std::fprintf(stderr, "  %s\n", what.c_str());
    if (layers > 1) std::fprintf(stderr, "  (use --layer N to write another layer)\n");
}

int refuse(int status, const std::string &message) {
    std::fprintf(stderr, "vedizavo convert: %s\n", message.c_str());
    return status;
}

int run_convert(const ConvertArguments &a) {
    // Must come before the checks below, which know only object file names and would refuse
    // OUT.glb. The request borrows a.steps by pointer, which is valid because a outlives the call.
    if (export_requested(a.out, a.to))
        return run_export({a.in, a.out, a.to, a.layer, a.force, a.quiet, &a.steps}, a.exports);
    // An empty --to gives 2 as well, so LWO2 is written even to a name ending in .lwob unless --to
    // lwob is given.
    int32_t format = (a.to == "lwob" || a.to == "LWOB") ? 1 : 2;
    bool toStdout = a.out == "-";
    // Refused before anything is read: a wrong name, an input about to be
    // overwritten, a folder that cannot take OUT.
    if (!toStdout && a.to.empty() && !has_object_extension(a.out))
        return refuse(2, a.out + ": not an object file name (.lwo, .lwob, .lw); give --to lwo2 or --to lwob to write it anyway");
    if (a.layer >= 0 && format != 1) return refuse(2, "--layer chooses the layer of an LWOB file; give --to lwob");
    if (!toStdout) {
        // Standard input has no path that could be compared with OUT, so it skips this test.
        if (!a.force && a.in != "-" && same_file(a.in, a.out))
            return refuse(2, a.out + " is the input file; use --force to write over it");
        std::string problem = output_problem(a.out);
        if (!problem.empty()) return refuse(1, a.out + ": " + problem);
    }
    ObjectDatabase *db = load_any(a.in.c_str());
    if (!db) return 1;
    ObjectDatabaseOperations &op = db->operations;
    // The order matters: keep_corner_values runs only once the steps have succeeded, and only for
    // LWO2, since LWOB has no vertex maps to hold the results.
    if (run_steps(db, a.steps, "convert") != 0 || (format == 2 && keep_corner_values(db, a.steps, "convert") != 0)) {
        DestroyDatabase(&db);
        return 1;
    }
    const int32_t kept = a.layer >= 0 ? a.layer : 0;
    // The number of layers is known only after loading. With 2 layers, 0 and 1 pass and 2 is
    // refused. The count is copied first because op refers into the database and must not be used
    // after DestroyDatabase.
    if (kept >= op.GetLayerCount(db)) {
        int32_t count = op.GetLayerCount(db);
        DestroyDatabase(&db);
        return refuse(2, "--layer " + std::to_string(kept) + ": the object has " + std::to_string(count) +
                             " layer(s), numbered from 0");
    }
    if (format == 1) warn_lwob_losses(db, kept);
    // warn_lwob_losses can leave another layer current, so the layer to write has to be set after
    // it.
    op.SetCurrentLayer(db, kept);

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
        // The error detail is stored in the database, so the message is printed before the
        // database is destroyed.
        std::fprintf(stderr, "vedizavo convert: %s: %s (%s)\n", a.out.c_str(), op.GetErrorText(db), db->errorDetail);
        std::remove(temporary.c_str());
        DestroyDatabase(&db);
        return 1;
    }
    DestroyDatabase(&db);
    const char *version = format == 1 ? "LWOB" : "LWO2";
    const char *inName = a.in == "-" ? "standard input" : a.in.c_str();
    if (toStdout) {
        // The temporary file goes whether or not the copy worked. Standard output carries the
        // object's bytes here, so the summary below is sent to stderr.
        bool copied = copy_to_standard_output("convert", temporary);
        std::remove(temporary.c_str());
        if (!copied) return 1;
        if (!a.quiet) std::fprintf(stderr, "%s -> standard output (%s)\n", inName, version);
        return 0;
    }
    if (!replace_file(temporary, a.out)) {
        // errno is read for the message before remove is called, which could change it.
        std::fprintf(stderr, "vedizavo convert: %s: cannot rename the written file into place: %s\n", a.out.c_str(),
                     std::strerror(errno));
        std::remove(temporary.c_str());
        return 1;
    }
    if (!a.quiet) std::printf("%s -> %s (%s)\n", inName, a.out.c_str(), version);
    return 0;
}

}  // namespace

// Parsing happens after this function has returned, and the options write into *a by reference.
// The closure's copy of the shared pointer keeps the arguments alive until then and through the
// run.
Command add_convert_command(CLI::App &program) {
    auto a = std::make_shared<ConvertArguments>();
    CLI::App *app = program.add_subcommand("convert", "Load an object file and save it as LWO2, LWOB, glTF or OBJ");
    app->footer(
        "Loads IN (object format LWO2, else LWOB; - reads standard input), runs the\n"
        "post-processing options given, and saves the object as OUT (- writes standard\n"
        "output) in the requested version. OUT is written under a temporary name beside\n"
        "it and renamed when complete, so a failed save leaves no OUT. OUT must end in\n"
        ".lwo, .lwob or .lw unless --to is given, and may be IN only with --force.\n"
        "LWOB holds one layer (the first, or --layer N) and no vertex maps or tag maps\n"
        "other than surfaces: what is dropped is named on stderr.\n"
        "\n"
        "Per-corner results of the steps go into LWO2 output as discontinuous maps\n"
        "(VMAD), one value per polygon corner: texture coordinates (--project,\n"
        "--morla) as \"TXUV\" maps named after channel and texture layer (\"COLR.0\",\n"
        "u and v; w is dropped), colours (--vertex-colors, --morla) as the \"RGBA\"\n"
        "map \"Vertex Color\". Not kept: vertex normals (--normals, --morla), edges,\n"
        "meshes, materials (--materials, --time) and the texture layers --morla gives\n"
        "the surfaces; LWOB output keeps none of the per-corner results.\n"
        "\n"
        "OUT.glb (binary glTF, images inside), OUT.gltf (with OUT.bin and the images\n"
        "beside it) and OUT.obj (with OUT.mtl and the images) hold the object as\n"
        "viewers open it: layers as nodes at their pivots, triangles, lines and\n"
        "points per surface, normals, texture coordinates of the colour image,\n"
        "vertex colours and materials at --time (docs/gltf.md). --layer N writes one\n"
        "layer. What has no place there is listed on stderr.");
    app->add_option("IN", a->in, "The object file, or - for standard input")->required();
    app->add_option("OUT", a->out, "The file to write, or - for standard output")->required();
    app->add_option("--layer", a->layer, "With LWOB, glTF or OBJ output: the layer to write (its index, from 0)")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    app->add_flag("--force", a->force, "Write OUT even when it is the input file");
    add_quiet_flag(*app, a->quiet);
    // Just these spellings pass: "Lwob" is refused while parsing, which is why run_convert
    // compares with two spellings only.
    app->add_option("--to", a->to, "Version to write (default lwo2)")
        ->type_name("lwo2|lwob|glb|gltf|obj")
        ->check(CLI::IsMember({"lwo2", "LWO2", "lwob", "LWOB", "glb", "gltf", "obj"}));
    add_step_options(*app, a->steps);
    add_export_options(*app, a->exports);
    return {app, [a] { return run_convert(*a); }};
}
