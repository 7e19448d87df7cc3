// vedizavo convert IN OUT.glb|OUT.gltf|OUT.obj: the object as a viewer or
// engine opens it.
#include "export_cmd.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "export/writers.h"
#include "files.h"
#include "vedizavo/export.h"

namespace {

// Writes a loaded object as glTF or OBJ for the convert command. format_of decides from --to or
// OUT's extension whether a request belongs here, and export_requested and run_export both rely on
// it, so they cannot disagree. run_export refuses bad targets before loading, then loads, runs the
// steps, checks the layer and fills ExportOptions for save_gltf. The exporter's remarks are
// collected in memory and printed afterwards, filtered by --quiet.
std::string extension_of(const std::string &path) {
    size_t dot = path.find_last_of('.');
    size_t separator = path.find_last_of('/');
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return {};
    std::string e = path.substr(dot + 1);
    for (char &c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// A given --to wins over the name: OUT.glb with --to lwo2 yields an empty string and so stays an
// object file. Empty is also the answer for "-" without --to.
std::string format_of(const std::string &out, const std::string &to) {
    std::string f = to.empty() ? extension_of(out) : to;
    for (char &c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return f == "glb" || f == "gltf" || f == "obj" ? f : std::string();
}

int refuse(int status, const std::string &message) {
    std::fprintf(stderr, "vedizavo convert: %s\n", message.c_str());
    return status;
}

}  // namespace

// The options keep references to choices, so it must outlive parsing.
void add_export_options(CLI::App &app, ExportChoices &choices) {
    app.add_flag("--no-normals", choices.noNormals, "glTF/OBJ: write no vertex normals");
    app.add_flag("--no-optimize", choices.noOptimize, "glTF/OBJ: keep the vertices in corner order (no cache or fetch optimisation)");
    app.add_flag("--embed-images", choices.embedImages, "With .gltf: store the images in the .bin instead of beside it");
    app.add_option("--content", choices.content, "glTF/OBJ: a further folder to find the surfaces' images in")
        ->type_name("DIR");
}

bool export_requested(const std::string &out, const std::string &to) { return !format_of(out, to).empty(); }

int run_export(const ExportRequest &r, const ExportChoices &choices) {
    const std::string format = format_of(r.out, r.to);
    const bool toStdout = r.out == "-";
    if (toStdout && format != "glb") return refuse(2, "only --to glb can go to standard output (.gltf and .obj have files beside them)");
    // Refused before anything is read: OUT over an input, a folder that
    // cannot take OUT. The files beside OUT and the images are checked by
    // the export, which alone knows them.
    const std::vector<std::string> inputs = files_read(r.in);
    // Holds the input that OUT would overwrite, or nothing. It may be a file read along with IN,
    // which is why the message below tells the two cases apart.
    const std::string input = same_file_as_any_input(r.out, inputs);
    if (!r.force && !input.empty())
        return refuse(2, r.out + " is " + (input == r.in ? std::string("the input file") : "the file " + input + " beside it") +
                             "; use --force to write over it");
    if (!toStdout) {
        // Opened only to learn whether OUT can be written; the probe goes out of scope before
        // loading starts.
        OutputFile probe;
        std::string problem;
        if (!probe.open(r.out, problem)) return refuse(1, r.out + ": " + problem);
    }
    ObjectDatabase *db = load_any(r.in.c_str());
    if (!db) return 1;
    // Frees the database on each return below. The messages built from its error text are complete
    // before the owner is destroyed.
    std::unique_ptr<ObjectDatabase, void (*)(ObjectDatabase *)> owner(db, [](ObjectDatabase *d) { DestroyDatabase(&d); });
    if (r.steps && run_steps(db, *r.steps, "convert", r.quiet) != 0) return 1;
    // A layer of -1, meaning none chosen, passes this test and goes on to the exporter as it is.
    if (r.layer >= db->operations.GetLayerCount(db))
        return refuse(2, "--layer " + std::to_string(r.layer) + ": the object has " +
                             std::to_string(db->operations.GetLayerCount(db)) + " layer(s), numbered from 0");

    ExportOptions options;
    InitExportOptions(&options);
    options.format = format == "glb" ? VZ_EXPORT_GLB : format == "gltf" ? VZ_EXPORT_GLTF : VZ_EXPORT_OBJ;
    options.embedImages = choices.embedImages ? 1 : 0;
    options.time = r.steps ? r.steps->settings.time : 0.0;
    options.normals = choices.noNormals ? 0 : 1;
    options.optimize = choices.noOptimize ? 0 : 1;
    options.layer = r.layer;
    options.contentFolder = choices.content.empty() ? nullptr : choices.content.c_str();
    char *noteText = nullptr;
    size_t noteSize = 0;
    // The stream's buffer and size are dependable only after a flush or close, so noteText is read
    // after the fclose below, and it must be freed here.
    options.notes = open_memstream(&noteText, &noteSize);

    // Holds borrowed pointers into inputs, ended by a null, so inputs must stay unchanged until
    // the export is done. Standard input is left out as it names no file.
    std::vector<const char *> readFiles;
    for (const std::string &file : inputs)
        if (file != "-") readFiles.push_back(file.c_str());
    readFiles.push_back(nullptr);
    options.readFiles = readFiles.data();
    options.overwriteInputs = r.force ? 1 : 0;
    bool refused = false;
    DbError rc = vz::exporter::save_gltf(db, r.out.c_str(), &options, &refused);
    if (options.notes) std::fclose(options.notes);
    // Notes (what was dropped or approximated) unless --quiet; warnings always.
    if (noteText) {
        // Goes through the text line by line, and the last line may lack its newline. With
        // --quiet, "note: a" is skipped while a line without that prefix is still printed. The
        // length is passed to printf because a line is not null-terminated.
        const char *line = noteText;
        while (*line) {
            const char *end = std::strchr(line, '\n');
            const size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
            const bool isNote = std::strncmp(line, "note: ", 6) == 0;
            if (!isNote || !r.quiet)
                std::fprintf(stderr, "vedizavo convert: %.*s\n", static_cast<int>(length), line);
            line += length + (end ? 1 : 0);
        }
        std::free(noteText);
    }
    // Tested before rc so that a refused overwrite ends with status 2, not with the 1 of a failed
    // export.
    if (refused) return refuse(2, std::string(db->errorDetail) + "; use --force to write over it");
    if (rc != DB_OK) return refuse(1, std::string(db->operations.GetErrorText(db)) + ": " + db->errorDetail);
    const char *inName = r.in == "-" ? "standard input" : r.in.c_str();
    const char *kind = format == "glb" ? "glTF binary" : format == "gltf" ? "glTF" : "OBJ";
    // Standard output is taken by the glb data, so the summary goes to stderr.
    if (toStdout) {
        if (!r.quiet) std::fprintf(stderr, "%s -> standard output (%s)\n", inName, kind);
        return 0;
    }
    if (!r.quiet) std::printf("%s -> %s (%s)\n", inName, r.out.c_str(), kind);
    return 0;
}
