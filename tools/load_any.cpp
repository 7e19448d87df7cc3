// Loading an object file of either version for the commands.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "files.h"

namespace {

void report(std::string *error, const std::string &message) {
    if (error)
        *error = message;
    else
        std::fprintf(stderr, "vedizavo: %s\n", message.c_str());
}

}  // namespace

std::string readable_detail(const std::string &detail) {
    // The text readers' form: "LINE[n] text".
    if (detail.rfind("LINE[", 0) == 0) {
        size_t close = detail.find("] ");
        if (close != std::string::npos) return "line " + detail.substr(5, close - 5) + ": " + detail.substr(close + 2);
    }
    size_t open = detail.find(" ["), close = detail.find("] {"), colon = detail.find("}: ");
    if (open == std::string::npos || close == std::string::npos || colon == std::string::npos || open > close ||
        close > colon)
        return detail;
    return detail.substr(colon + 3) + " (at byte " + detail.substr(open + 2, close - open - 2) + ")";
}

namespace {

// Later versions of the format, and another program's form of it, are
// named: they are IFF objects this library does not read.
std::string later_version(const char *path) {
    FILE *file = std::fopen(path, "rb");
    if (!file) return {};
    unsigned char head[12] = {};
    size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (got < sizeof head || std::memcmp(head, "FORM", 4) != 0) return {};
    if (std::memcmp(head + 8, "LWO3", 4) == 0) return "an LWO3 object: this version is not supported; save it as LWO2";
    if (std::memcmp(head + 8, "LXOB", 4) == 0)
        return "an LXOB object (another program's form of the format): it is not supported; save it as LWO2";
    return {};
}

ObjectDatabase *load_file(const char *path, const char *shown, std::string *error) {
    const std::string later = later_version(path);
    if (!later.empty()) {
        report(error, std::string(shown) + ": " + later);
        return nullptr;
    }
    std::string firstDetail;
    for (int32_t format : {2, 1}) {
        ObjectDatabase *db = CreateDatabase(0);
        if (!db) {
            report(error, "out of memory");
            return nullptr;
        }
        DbError rc = db->operations.LoadObject(db, path, format, nullptr);
        if (rc == DB_OK) return db;
        std::string detail = db->errorDetail;
        std::string text = db->operations.GetErrorText(db);
        DestroyDatabase(&db);
        // Only "not this format" sends us on to the other reader.
        if (rc == DB_ERR_UNKNOWN_TYPE) {
            if (firstDetail.empty()) firstDetail = detail;
            continue;
        }
        report(error, std::string(shown) + ": " + text + (detail.empty() ? "" : ": " + readable_detail(detail)));
        return nullptr;
    }
    report(error, std::string(shown) + ": not an object file (neither an LWO2 nor an LWOB form)" +
                      (firstDetail.empty() ? "" : ": " + readable_detail(firstDetail)));
    return nullptr;
}

}  // namespace

ObjectDatabase *load_any(const char *path, std::string *error) {
    if (std::strcmp(path, "-") != 0) {
        // The system's reason, once, before the readers try either format.
        std::string problem = input_problem(path);
        if (!problem.empty()) {
            report(error, std::string(path) + ": " + problem);
            return nullptr;
        }
        return load_file(path, path, error);
    }
    // The readers take a file name: standard input goes through a temporary
    // file, which is gone again once the object is read.
    std::string spooled = spool_standard_input("load");
    if (spooled.empty()) {
        report(error, "standard input could not be read");
        return nullptr;
    }
    ObjectDatabase *db = load_file(spooled.c_str(), "standard input", error);
    std::remove(spooled.c_str());
    return db;
}
