// SaveGltf: build the mesh, write it in memory, then put every file in place
// under a temporary name beside it and rename it, the main file last.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "objdb/failure.h"
#include "meshbuild/build_mesh.h"
#include "vedizavo/export.h"

namespace {

using namespace vz;

std::string folder_of(const std::string &path) {
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

std::string base_of(const std::string &path) {
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string real_folder(const std::string &path) {
    char resolved[PATH_MAX];
    return ::realpath(folder_of(path).c_str(), resolved) ? std::string(resolved) : std::string();
}

DbError fail(ObjectDatabase *db, DbError code, const std::string &detail) {
    return vz::record_failure(db, code, "%s", detail.c_str());
}

bool write_all(int fd, const std::vector<uint8_t> &bytes, const std::vector<uint8_t> &tail) {
    for (const std::vector<uint8_t> *part : {&bytes, &tail}) {
        size_t done = 0;
        while (done < part->size()) {
            ssize_t n = ::write(fd, part->data() + done, part->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
    }
    return true;
}

// Writes a file complete or not at all: a new or regular file through a
// temporary beside it and a rename; a device, FIFO or link is written through.
DbError put_file(ObjectDatabase *db, const std::string &path, const std::vector<uint8_t> &bytes,
                 const std::vector<uint8_t> &tail = {}) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) return fail(db, DB_ERR_FILE_OPEN, path + ": is a folder");
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return fail(db, DB_ERR_FILE_OPEN, path + ": " + std::strerror(errno));
        bool ok = write_all(fd, bytes, tail);
        ok = (::close(fd) == 0) && ok;
        return ok ? DB_OK : fail(db, DB_ERR_FILE_WRITE, path + ": " + std::strerror(errno));
    }
    std::string temporary = folder_of(path) + "/." + base_of(path) + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return fail(db, DB_ERR_FILE_OPEN, path + ": cannot create a file beside it: " + std::strerror(errno));
    // mkstemp makes the file private; give it the permissions a new file gets.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    bool ok = write_all(fd, bytes, tail);
    const int writeErrno = errno;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(name.data());
        return fail(db, writeErrno == ENOSPC ? DB_ERR_DISK_FULL : DB_ERR_FILE_WRITE,
                    path + ": " + std::strerror(writeErrno));
    }
    if (::rename(name.data(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(name.data());
        return fail(db, DB_ERR_FILE_WRITE, path + ": cannot rename the written file into place: " + std::strerror(e));
    }
    return DB_OK;
}

void note(const ExportOptions &options, const std::string &text) {
    if (options.notes) std::fprintf(options.notes, "%s\n", text.c_str());
}

DbError save(ObjectDatabase *db, const char *path, const ExportOptions &options) {
    meshbuild::BuildOptions build;
    build.time = options.time;
    build.layer = options.layer;
    build.normals = options.normals != 0;
    build.optimize = options.optimize != 0;
    build.objectPath.assign(db->fileName, strnlen(db->fileName, sizeof db->fileName));
    if (options.contentFolder) build.contentDir = options.contentFolder;
    meshbuild::BuiltMesh mesh;
    std::string error;
    if (!meshbuild::build_mesh(db, build, mesh, error))
        return fail(db, error.rfind("out of memory", 0) == 0 ? DB_ERR_MEMORY : DB_ERR_PARAM, error);
    for (const std::string &n : mesh.notes) note(options, "note: " + n);
    for (const auto &m : mesh.materials)
        if (!m.dropped.empty()) {
            std::string list;
            for (const std::string &d : m.dropped) list += (list.empty() ? "" : "; ") + d;
            note(options, "note: surface \"" + m.name + "\": dropped: " + list);
        }

    const std::string out = path;
    exporter::WriteSettings settings;
    settings.format = options.format == VZ_EXPORT_GLB    ? exporter::Format::Glb
                      : options.format == VZ_EXPORT_GLTF ? exporter::Format::Gltf
                                                         : exporter::Format::Obj;
    settings.embedImages = options.embedImages != 0;
    std::string base = base_of(out);
    size_t dot = base.find_last_of('.');
    settings.stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    settings.sourceName = base_of(build.objectPath);
    // Files beside the output that are read by this export keep their names.
    const std::string outFolder = real_folder(out);
    std::vector<std::string> inputs = {build.objectPath};
    for (const auto &image : mesh.images)
        if (!image.path.empty()) inputs.push_back(image.path);
    settings.avoid.push_back(base);
    for (const std::string &input : inputs)
        if (!input.empty() && !outFolder.empty() && real_folder(input) == outFolder) settings.avoid.push_back(base_of(input));

    exporter::Written written;
    const bool ok = settings.format == exporter::Format::Obj ? exporter::write_obj(mesh, settings, written, error)
                                                             : exporter::write_gltf(mesh, settings, written, error);
    if (!ok) return fail(db, DB_ERR_FILE_WRITE, out + ": " + error);
    for (const std::string &w : written.warnings) note(options, w);
    mesh = meshbuild::BuiltMesh{};
    const std::string folder = folder_of(out);
    for (const exporter::SideFile &side : written.side) {
        DbError rc = put_file(db, folder + "/" + side.name, side.bytes);
        if (rc != DB_OK) return rc;
    }
    return put_file(db, out, written.main, written.tail);
}

}  // namespace

extern "C" void InitExportOptions(ExportOptions *options) {
    if (!options) return;
    std::memset(options, 0, sizeof *options);
    options->format = VZ_EXPORT_GLB;
    options->normals = 1;
    options->optimize = 1;
    options->layer = -1;
}

extern "C" DbError SaveGltf(ObjectDatabase *db, const char *path, const ExportOptions *options) {
    if (!db) return DB_ERR_PARAM;
    ExportOptions defaults;
    InitExportOptions(&defaults);
    const ExportOptions &o = options ? *options : defaults;
    if (!path || !*path) return fail(db, DB_ERR_PARAM, "SaveGltf: no output path");
    if (o.format < VZ_EXPORT_GLB || o.format > VZ_EXPORT_OBJ)
        return fail(db, DB_ERR_PARAM, "SaveGltf: unknown format " + std::to_string(o.format));
    try {
        return save(db, path, o);
    } catch (const std::bad_alloc &) {
        return fail(db, DB_ERR_MEMORY, std::string(path) + ": out of memory while exporting");
    } catch (const std::length_error &) {
        return fail(db, DB_ERR_MEMORY, std::string(path) + ": out of memory while exporting");
    } catch (const std::exception &e) {
        return fail(db, DB_ERR_DATABASE, std::string(path) + ": " + e.what());
    }
}
