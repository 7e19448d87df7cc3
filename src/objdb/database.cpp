// The handle: creation, cloning, destruction, error texts, log and version.
#include <cstdarg>
#include <cstdio>

#include "alloc.h"
#include "db_internal.h"

namespace vz {
namespace {

constexpr const char *kErrorTexts[] = {
    "no error",          "memory error",         "file open error",     "disk full",
    "unknown type",      "file read error",      "file write error",    "bad file format",
    "function param error", "object database error", "tim file open failed", "bad polygon data",
    "bad number of point",  "uv texture not found",
};
constexpr int32_t kErrorTextCount = static_cast<int32_t>(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]));

// Shared by every handle; logging from two threads at once is not supported.
char g_log_buffer[4096];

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
    db->lastError = 0;
    // A code outside the table has no text of its own; keep the caller safe.
    if (code < 0 || code >= kErrorTextCount) return "unknown error";
    return kErrorTexts[code];
}

int LogPrintf(ObjectDatabase *db, const char *format, ...) {
    if (!db || !db->logStream || !format) return 0;
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_log_buffer, sizeof g_log_buffer, format, args);
    va_end(args);
    std::fputs(g_log_buffer, db->logStream);
    return std::fflush(db->logStream);
}

const char *GetVersion(ObjectDatabase *) { return "1.0b19"; }

}  // namespace vz

extern "C" {

ObjectDatabase *CreateDatabase(uint32_t flags) {
    MemconPool *pool = MemconCreate();
    if (!pool) return nullptr;
    auto *db = static_cast<ObjectDatabase *>(vz::mem_calloc(sizeof(ObjectDatabase)));
    if (!db) {
        MemconRelease(&pool);
        return nullptr;
    }
    db->memcon = pool;
    vz::fill_operations(&db->operations);
    // Bit 0 marks a clone that owns nothing; a new handle owns its content.
    db->flags = flags & ~1u;
    return db;
}

void DestroyDatabase(ObjectDatabase **db_ptr) {
    if (!db_ptr || !*db_ptr) return;
    ObjectDatabase *db = *db_ptr;
    if (!(db->flags & 1u)) {
        vz::FreeLayers(db);
        vz::FreeSurfaces(db);
        vz::FreeClips(db);
        vz::FreeEnvelopes(db);
        vz::FreeTags(db);
        MemconRelease(&db->memcon);
    }
    vz::mem_free(db);
    *db_ptr = nullptr;
}

}  // extern "C"
