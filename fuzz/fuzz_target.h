// One fuzz target per source file fuzz/<name>_fuzz.cpp:
//
//     VZ_FUZZ_TARGET(name) { ... use data and size ...; return 0; }
//
// Built as a libFuzzer binary (VEDIZAVO_LIBFUZZER defined) the body becomes
// LLVMFuzzerTestOneInput; otherwise it is registered under its name in the
// replay executable, which runs the seed corpora as tests. A target reports
// a broken invariant with VZ_FUZZ_CHECK, which aborts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "material/curve.h"
#include "objdb/check.h"
#include "vedizavo/objdb.h"

#if defined(VEDIZAVO_LIBFUZZER)
#define VZ_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
#else
namespace vz::fuzz {
using TargetFunction = int (*)(const uint8_t *data, size_t size);
struct Registration {
    Registration(const char *name, TargetFunction function);
};
}  // namespace vz::fuzz
#define VZ_FUZZ_TARGET(name)                                                                \
    static int vz_fuzz_target_##name(const uint8_t *data, size_t size);                      \
    static const ::vz::fuzz::Registration vz_fuzz_registration_##name(#name, vz_fuzz_target_##name); \
    static int vz_fuzz_target_##name(const uint8_t *data, size_t size)
#endif

#define VZ_FUZZ_CHECK(condition)                                                                      \
    do {                                                                                              \
        if (!(condition)) {                                                                           \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                             \
        }                                                                                             \
    } while (0)

namespace vz::fuzz {

// Log lines of the shared handle for one input: "??? " complaints and
// "PACK ERROR" lines are counted instead of written.
inline int g_complaints = 0;
inline int g_pack_errors = 0;

inline int count_log(ObjectDatabase *, const char *format, ...) {
    if (std::strncmp(format, "??? ", 4) == 0) ++g_complaints;
    if (std::strstr(format, "PACK ERROR")) ++g_pack_errors;
    return 0;
}

// Counts from zero while it lives, then gives the handle its own log
// operation back for the other targets.
class LogCounter {
public:
    explicit LogCounter(ObjectDatabase *db) : db_(db), saved_(db->operations.LogPrintf) {
        db->operations.LogPrintf = count_log;
        g_complaints = 0;
        g_pack_errors = 0;
    }
    LogCounter(const LogCounter &) = delete;
    LogCounter &operator=(const LogCounter &) = delete;
    ~LogCounter() { db_->operations.LogPrintf = saved_; }

private:
    ObjectDatabase *db_;
    decltype(ObjectDatabaseOperations::LogPrintf) saved_;
};

// Runs an object reader on the input as a memory file; false when there is
// nothing to read.
inline bool read_from_memory(ObjectDatabase *db, const uint8_t *data, size_t size,
                             DbError (*read_stream)(ObjectDatabase *, FILE *, const char *, uint32_t)) {
    if (size == 0) return false;
    FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!file) return false;
    read_stream(db, file, "fuzz.lwo", 0);
    std::fclose(file);
    return true;
}

// The database for one input, empty when it is handed out; its invariants
// are checked when the input is done. One handle serves the whole run and is
// emptied after every input, since creating a handle (with its accounting
// pool) costs more than most inputs.
class FuzzDatabase {
public:
    FuzzDatabase() : db_(shared()) { VZ_FUZZ_CHECK(db_ != nullptr); }
    FuzzDatabase(const FuzzDatabase &) = delete;
    FuzzDatabase &operator=(const FuzzDatabase &) = delete;
    ~FuzzDatabase() {
        char message[256];
        if (!vz::check_database(db_, message, sizeof message)) {
            std::fprintf(stderr, "database invariant broken: %s\n", message);
            std::abort();
        }
        empty(db_);
    }
    ObjectDatabase *get() const { return db_; }

private:
    static ObjectDatabase *shared() {
        static ObjectDatabase *db = CreateDatabase(0);
        return db;
    }
    // Back to the state of a new handle: content released, fields cleared.
    static void empty(ObjectDatabase *db) {
        ObjectDatabaseOperations &op = db->operations;
        op.FreeLayers(db);
        op.FreeSurfaces(db);
        op.FreeClips(db);
        op.FreeEnvelopes(db);
        op.FreeTags(db);
        vz::curve_cache_release(db);
        if (db->memcon && db->memcon->count > 0) {
            MemconRelease(&db->memcon);
            db->memcon = MemconCreate();
            VZ_FUZZ_CHECK(db->memcon != nullptr);
        }
        MemconPool *memcon = db->memcon;
        ObjectDatabaseOperations operations = db->operations;
        std::memset(db, 0, sizeof *db);
        db->memcon = memcon;
        db->operations = operations;
    }

    ObjectDatabase *db_;
};

}  // namespace vz::fuzz
