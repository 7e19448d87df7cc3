// The handle's own operations: cloning, error texts, log and version.
#include <cstdarg>
#include <cstdio>

#include "core/alloc.h"
#include "objdb/db_internal.h"
#include "objdb/failure.h"

namespace vz {
namespace {

constexpr const char *kErrorTexts[] = {
    "no error",          "memory error",         "file open error",     "disk full",
    "unknown type",      "file read error",      "file write error",    "bad file format",
    "function param error", "object database error", "tim file open failed", "bad polygon data",
    "bad number of point",  "uv texture not found",
};
constexpr int32_t kErrorTextCount = static_cast<int32_t>(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]));

}  // namespace

ObjectDatabase *CloneDatabase(ObjectDatabase *db) {
    if (!db) return nullptr;
    auto *copy = static_cast<ObjectDatabase *>(mem_calloc(sizeof(ObjectDatabase)));
    if (!copy) return nullptr;
    *copy = *db;
    copy->flags |= 1u;
    return copy;
}

const char *GetErrorText(ObjectDatabase *db) {
    if (!db) return kErrorTexts[0];
    int32_t code = db->lastError;
    record_failure(db, 0);
    // A code outside the table has no text of its own; keep the caller safe.
    if (code < 0 || code >= kErrorTextCount) return "unknown error";
    return kErrorTexts[code];
}

int LogPrintf(ObjectDatabase *db, const char *format, ...) {
    if (!db || !db->logStream || !format) return 0;
    // One buffer per call, so handles on different threads share nothing.
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::fputs(buffer, db->logStream);
    return std::fflush(db->logStream);
}

const char *GetVersion(ObjectDatabase *) { return "1.0b19"; }

}  // namespace vz

