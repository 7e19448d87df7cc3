// vedizavo convert: loads an object file and saves it in either version.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"

namespace {

constexpr const char *kUsage =
    "usage: vedizavo convert IN OUT [--to lwo2|lwob]\n"
    "\n"
    "Loads IN (object format LWO2, else LWOB) and saves it as OUT in the\n"
    "requested version (default lwo2). OUT is written under a temporary name\n"
    "beside it and renamed when complete, so a failed save leaves no OUT.\n"
    "LWOB holds one layer: the first layer is written.\n";

// An empty file with a fresh name in OUT's folder, given the permissions a
// newly created OUT would get; its name, or "" on failure.
std::string make_temporary_beside(const std::string &out) {
    std::string name = out + ".tmp-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) return {};
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return name;
}

}  // namespace

int command_convert(int argc, char **argv) {
    if (wants_help(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const char *in = nullptr;
    const char *out = nullptr;
    int32_t format = 2;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--to" && i + 1 < argc) {
            std::string_view to = argv[++i];
            if (to == "lwo2" || to == "LWO2") {
                format = 2;
            } else if (to == "lwob" || to == "LWOB") {
                format = 1;
            } else {
                std::fprintf(stderr, "vedizavo convert: unknown version '%s' (lwo2 or lwob)\n", argv[i]);
                return 2;
            }
        } else if (!arg.starts_with("--") && !in) {
            in = argv[i];
        } else if (!arg.starts_with("--") && !out) {
            out = argv[i];
        } else {
            std::fprintf(stderr, "vedizavo convert: unexpected argument '%s'\n\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (!in || !out) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    ObjectDatabase *db = load_any(in);
    if (!db) return 1;
    ObjectDatabaseOperations &op = db->operations;
    op.SetCurrentLayer(db, 0);

    std::string temporary = make_temporary_beside(out);
    if (temporary.empty()) {
        std::fprintf(stderr, "vedizavo: %s: cannot create a file beside it: %s\n", out, std::strerror(errno));
        DestroyDatabase(&db);
        return 1;
    }
    DbError rc = op.SaveObject(db, temporary.c_str(), format, 0);
    if (rc != DB_OK) {
        std::fprintf(stderr, "vedizavo: %s: %s (%s)\n", out, op.GetErrorText(db), db->errorDetail);
        std::remove(temporary.c_str());
        DestroyDatabase(&db);
        return 1;
    }
    DestroyDatabase(&db);
    if (std::rename(temporary.c_str(), out) != 0) {
        std::fprintf(stderr, "vedizavo: %s: cannot rename the written file into place: %s\n", out,
                     std::strerror(errno));
        std::remove(temporary.c_str());
        return 1;
    }
    std::printf("%s -> %s (%s)\n", in, out, format == 1 ? "LWOB" : "LWO2");
    return 0;
}
