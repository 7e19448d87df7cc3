// SaveGltf: build the mesh, write it in memory, then put every file in place
// as every output is written (src/output), the main file last.
#include <stdlib.h>  // realpath

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/writers.h"
#include "meshbuild/build_mesh.h"
#include "objdb/failure.h"
#include "output/output_file.h"
#include "vedizavo/export.h"

namespace {

using namespace vz;
using output::base_name_of;
using output::folder_of;

// Runs an export from the checked options to the files on disk. SaveGltf calls save_gltf, which
// checks the arguments and turns exceptions into error codes; save builds the mesh and has a
// writer make all the bytes in memory; put_files then writes them out. Errors are recorded on the
// database through fail. real_folder resolves links, so that two spellings of one folder compare
// equal, and gives an empty string when the folder cannot be resolved.
std::string real_folder(const std::string &path) {
    char resolved[PATH_MAX];
    return ::realpath(folder_of(path).c_str(), resolved) ? std::string(resolved) : std::string();
}

// The detail goes through "%s" because it can hold paths, and a percent sign in one must not be
// read as a format.
DbError fail(ObjectDatabase *db, DbError code, const std::string &detail) {
    return vz::record_failure(db, code, "%s", detail.c_str());
}

// One file of the export and the bytes it takes.
struct Piece {
    std::string path;
    // Borrowed from the Written result, which must outlive the writing. The tail is null for side
    // files.
    const std::vector<uint8_t> *bytes;
    const std::vector<uint8_t> *tail;
};

// Writes bytes and then tail without a gap. An absent or empty part is skipped, and a missing
// stream counts as a failure.
DbError write_piece(ObjectDatabase *db, output::OutputFile &file, const Piece &piece) {
    FILE *stream = file.stream();
    bool ok = stream != nullptr;
    for (const std::vector<uint8_t> *part : {piece.bytes, piece.tail})
        if (ok && part && !part->empty()) ok = std::fwrite(part->data(), 1, part->size(), stream) == part->size();
    // Flushed here, so that a full disk shows before any file is put in place.
    ok = ok && std::fflush(stream) == 0;
    if (ok) return DB_OK;
    // errno may be 0 here, for instance when there was no stream; EIO then still gives a usable
    // message.
    const int e = errno ? errno : EIO;
    return fail(db, e == ENOSPC ? DB_ERR_DISK_FULL : DB_ERR_FILE_WRITE, file.shown() + ": " + std::strerror(e));
}

// Puts every file in place as every output is written (src/output): none
// over a file the export reads unless allowed; each replaced file written
// whole under a temporary name first; then renamed in order, the main file
// last, so that a failed export leaves no main file naming missing ones. A
// FIFO or device (standard output) takes its bytes at its turn.
DbError put_files(ObjectDatabase *db, const std::vector<Piece> &pieces, const std::vector<std::string> &inputs,
                  bool overwriteInputs, bool *refused) {
    // Checked for all the pieces before the first is opened, so a refusal touches no output.
    if (!overwriteInputs)
        for (const Piece &piece : pieces) {
            const std::string input = output::same_file_as_any_input(piece.path, inputs);
            if (input.empty()) continue;
            if (refused) *refused = true;
            return fail(db, DB_ERR_FILE_OPEN, piece.path + " is the same file as " + input + ", which the export reads");
        }
    // All are opened before any is written, so a path that cannot be opened ends the export with
    // nothing replaced.
    std::vector<output::OutputFile> files(pieces.size());
    std::string error;
    for (size_t i = 0; i < pieces.size(); ++i)
        if (!files[i].open(pieces[i].path, error))
            return fail(db, DB_ERR_FILE_OPEN, files[i].shown() + ": " + error);
    // Two passes: with side files A and B and main file M, all three are written before A is
    // committed. A disk that fills up during M therefore leaves the old A and B in place.
    for (size_t i = 0; i < pieces.size(); ++i)
        if (!files[i].writes_directly())
            if (DbError rc = write_piece(db, files[i], pieces[i]); rc != DB_OK) return rc;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Bytes sent straight to their target cannot be taken back, so they wait until the pieces
        // before them are committed.
        if (files[i].writes_directly())
            if (DbError rc = write_piece(db, files[i], pieces[i]); rc != DB_OK) return rc;
        if (!files[i].commit(error)) return fail(db, DB_ERR_FILE_WRITE, files[i].shown() + ": " + error);
    }
    return DB_OK;
}

void note(const ExportOptions &options, const std::string &text) {
    if (options.notes) std::fprintf(options.notes, "%s\n", text.c_str());
}

// Expects arguments already checked by save_gltf, which also catches what is thrown here.
DbError save(ObjectDatabase *db, const char *path, const ExportOptions &options, bool *refused) {
    const std::string out = path;
    if (out == "-" && options.format != VZ_EXPORT_GLB)
        return fail(db, DB_ERR_PARAM, "only binary glTF can go to standard output: the other formats have files beside them");
    {
        // A folder that cannot take the file is said before the work.
        output::OutputFile probe;
        std::string problem;
        // The probe is never committed, and its scope ends here, before put_files opens the same
        // path again.
        if (!probe.open(out, problem)) return fail(db, DB_ERR_FILE_OPEN, probe.shown() + ": " + problem);
    }
    meshbuild::BuildOptions build;
    build.time = options.time;
    build.layer = options.layer;
    build.normals = options.normals != 0;
    build.optimize = options.optimize != 0;
    // strnlen stops at the size of the array, so a name that fills it without a closing zero is
    // not read past its end.
    build.objectPath.assign(db->fileName, strnlen(db->fileName, sizeof db->fileName));
    if (options.contentFolder) build.contentDir = options.contentFolder;
    meshbuild::BuiltMesh mesh;
    std::string error;
    // The start of the message decides the code: rewording "out of memory" in build_mesh would
    // turn DB_ERR_MEMORY into DB_ERR_PARAM.
    if (!meshbuild::build_mesh(db, build, mesh, error))
        return fail(db, error.rfind("out of memory", 0) == 0 ? DB_ERR_MEMORY : DB_ERR_PARAM, error);
    for (const std::string &n : mesh.notes) note(options, "note: " + n);
    for (const auto &m : mesh.materials)
        if (!m.dropped.empty()) {
            std::string list;
            for (const std::string &d : m.dropped) list += (list.empty() ? "" : "; ") + d;
            note(options, "note: surface \"" + m.name + "\": dropped: " + list);
        }

    exporter::WriteSettings settings;
    settings.format = options.format == VZ_EXPORT_GLB    ? exporter::Format::Glb
                      : options.format == VZ_EXPORT_GLTF ? exporter::Format::Gltf
                                                         : exporter::Format::Obj;
    settings.embedImages = options.embedImages != 0;
    std::string base = base_name_of(out);
    size_t dot = base.find_last_of('.');
    // "ship.v2.obj" gives "ship.v2". A name whose only dot comes first, such as ".obj", is kept
    // whole, as the stem would otherwise be empty.
    settings.stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    settings.sourceName = base_name_of(build.objectPath);
    // Files beside the output that are read by this export keep their names.
    const std::string outFolder = real_folder(out);
    // The list serves twice: for the names side files must avoid, and for the check in put_files.
    std::vector<std::string> inputs = {build.objectPath};
    for (const auto &image : mesh.images)
        if (!image.path.empty()) inputs.push_back(image.path);
    // readFiles may be null; otherwise a null pointer ends the list.
    for (const char *const *read = options.readFiles; read && *read; ++read) inputs.emplace_back(*read);
    // The main file's own name is avoided too: an OBJ saved as "ship.mtl" gets its library as
    // "ship-2.mtl".
    settings.avoid.push_back(base);
    // Only inputs in the output's folder can clash with a side file, so the others do not restrict
    // the names.
    for (const std::string &input : inputs)
        if (!input.empty() && !outFolder.empty() && real_folder(input) == outFolder) settings.avoid.push_back(base_name_of(input));

    exporter::Written written;
    const bool ok = settings.format == exporter::Format::Obj ? exporter::write_obj(mesh, settings, written, error)
                                                             : exporter::write_gltf(mesh, settings, written, error);
    if (!ok) return fail(db, DB_ERR_FILE_WRITE, out + ": " + error);
    for (const std::string &w : written.warnings) note(options, w);
    // The output bytes are complete in written, so the mesh's memory can go before the files are
    // written.
    mesh = meshbuild::BuiltMesh{};
    const std::string folder = folder_of(out);
    std::vector<Piece> pieces;
    // put_files keeps the order of this list, so the main file has to be added after the side
    // files.
    for (const exporter::SideFile &side : written.side) pieces.push_back({folder + "/" + side.name, &side.bytes, nullptr});
    pieces.push_back({out, &written.main, &written.tail});
    return put_files(db, pieces, inputs, options.overwriteInputs != 0, refused);
}

}  // namespace

// Fields not set here stay zero or null, which leaves the optional pointers unset. A null pointer
// is ignored.
extern "C" void InitExportOptions(ExportOptions *options) {
    if (!options) return;
    std::memset(options, 0, sizeof *options);
    options->format = VZ_EXPORT_GLB;
    options->normals = 1;
    options->optimize = 1;
    options->layer = -1;
}

namespace vz::exporter {

// A null database returns without a message, as there is nowhere to record one. refused is cleared
// first, so the caller can read it after any failure.
DbError save_gltf(ObjectDatabase *db, const char *path, const ExportOptions *options, bool *refused) {
    if (refused) *refused = false;
    if (!db) return DB_ERR_PARAM;
    ExportOptions defaults;
    InitExportOptions(&defaults);
    const ExportOptions &o = options ? *options : defaults;
    if (!path || !*path) return fail(db, DB_ERR_PARAM, "SaveGltf: no output path");
    // The range check relies on GLB being the lowest format value and OBJ the highest.
    if (o.format < VZ_EXPORT_GLB || o.format > VZ_EXPORT_OBJ)
        return fail(db, DB_ERR_PARAM, "SaveGltf: unknown format " + std::to_string(o.format));
    // Exceptions must not leave through the C function SaveGltf. length_error, thrown when a
    // container is asked to grow past its maximum, counts as lack of memory. Both special cases
    // come before std::exception, their base, which would otherwise catch them.
    try {
        return save(db, path, o, refused);
    } catch (const std::bad_alloc &) {
        return fail(db, DB_ERR_MEMORY, std::string(path) + ": out of memory while exporting");
    } catch (const std::length_error &) {
        return fail(db, DB_ERR_MEMORY, std::string(path) + ": out of memory while exporting");
    } catch (const std::exception &e) {
        return fail(db, DB_ERR_DATABASE, std::string(path) + ": " + e.what());
    }
}

}  // namespace vz::exporter

extern "C" DbError SaveGltf(ObjectDatabase *db, const char *path, const ExportOptions *options) {
    return vz::exporter::save_gltf(db, path, options, nullptr);
}
