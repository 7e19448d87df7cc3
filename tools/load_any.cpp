// Loading an object file of either version for the commands.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "files.h"

namespace {

ObjectDatabase *load_file(const char *path, const char *shown) {
    std::string firstDetail;
    for (int32_t format : {2, 1}) {
        ObjectDatabase *db = CreateDatabase(0);
        if (!db) {
            std::fputs("vedizavo: memory error\n", stderr);
            return nullptr;
        }
        DbError rc = db->operations.LoadObject(db, path, format, nullptr);
        if (rc == DB_OK) return db;
        std::string detail = db->errorDetail;
        std::string text = db->operations.GetErrorText(db);
        DestroyDatabase(&db);
        // Only "not this format" sends us on to the other reader.
        if (format == 2 && rc == DB_ERR_UNKNOWN_TYPE) {
            firstDetail = detail;
            continue;
        }
        std::fprintf(stderr, "vedizavo: %s: %s (%s)\n", shown, text.c_str(), detail.c_str());
        return nullptr;
    }
    std::fprintf(stderr, "vedizavo: %s: unknown type (%s)\n", shown,
                 firstDetail.empty() ? "neither an LWO2 nor an LWOB object" : firstDetail.c_str());
    return nullptr;
}

}  // namespace

ObjectDatabase *load_any(const char *path) {
    if (std::strcmp(path, "-") != 0) return load_file(path, path);
    // The readers take a file name: standard input goes through a temporary
    // file, which is gone again once the object is read.
    std::string spooled = spool_standard_input("load");
    if (spooled.empty()) return nullptr;
    ObjectDatabase *db = load_file(spooled.c_str(), "standard input");
    std::remove(spooled.c_str());
    return db;
}
