// Every allocation failed once: for each object of tests/data and the import
// examples, allocation 0, 1, 2, ... fails in turn until the operation gets
// through. Each failure must come back as the memory error and leave a
// database the invariant checker accepts; the sanitizer build finds leaks.
// (The whole import through the stand-in host has its own sweep in
// tests/plugin/import_test.cpp.)
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/alloc.h"
#include "objdb/check.h"
#include "support/dump_capture.h"
#include "vedizavo/objdb.h"
#include "support/alloc_sweep.h"

namespace {

namespace fs = std::filesystem;

const std::string kBanner = "\n++++++++++++++++++ LWO2 FILE DUMP ++++++++++++++++++++\n";

struct ObjectFile {
    fs::path path;
    int32_t format;
};

// The objects with their format, told by the FORM type.
std::vector<ObjectFile> sweep_files() {
    std::vector<ObjectFile> files;
    const fs::path data = VEDIZAVO_TEST_DATA;
    for (const fs::path &folder : {data, data / "../../examples"}) {
        std::error_code error;
        for (const auto &entry : fs::directory_iterator(folder, error)) {
            if (!entry.is_regular_file()) continue;
            FILE *f = std::fopen(entry.path().c_str(), "rb");
            if (!f) continue;
            char head[12] = {};
            size_t got = std::fread(head, 1, sizeof head, f);
            std::fclose(f);
            if (got < 12 || std::string(head, 4) != "FORM") continue;
            const std::string type(head + 8, 4);
            if (type == "LWO2") files.push_back({entry.path(), VZ_FORMAT_LWO2});
            if (type == "LWOB") files.push_back({entry.path(), VZ_FORMAT_LWOB});
        }
    }
    return files;
}

// Runs operation with allocation k failing, for k = 0, 1, ... until one run
// makes no more than k allocations (the run that got through). Between runs
// check(ordinal, failed) looks at the outcome. Returns the runs made.
template <class Operation, class Check>
long sweep(Operation operation, Check check, long limit = 100000) {
    long k = 0;
    for (; k < limit; ++k) {
        long used = 0;
        alloc_sweep::failing_at(k, [&] { operation(); }, &used);
        const bool hit = used > k;
        check(k, hit);
        if (!hit || ::testing::Test::HasFatalFailure()) break;
    }
    EXPECT_LT(k, limit) << "the sweep did not reach a run that gets through";
    return k;
}

void expect_whole(ObjectDatabase *db, long k) {
    char message[256];
    EXPECT_TRUE(vz::check_database(db, message, sizeof message)) << "failing allocation " << k << ": " << message;
}

TEST(AllocationSweep, LoadThenSaveReportsEveryFailedAllocation) {
    const std::vector<ObjectFile> files = sweep_files();
    ASSERT_GE(files.size(), 3u);
    const std::string out = ::testing::TempDir() + "vz_sweep_" + std::to_string(::getpid()) + ".lwo";
    for (const ObjectFile &file : files) {
        SCOPED_TRACE(file.path.string());
        ObjectDatabase *db = nullptr;
        DbError loaded = DB_OK, saved = DB_OK;
        long runs = sweep(
            [&] {
                db = CreateDatabase(0);
                if (!db) return;
                loaded = db->operations.LoadObject(db, file.path.c_str(), file.format, nullptr);
                saved = loaded == DB_OK ? db->operations.SaveObject(db, out.c_str(), file.format, 0) : DB_OK;
            },
            [&](long k, bool hit) {
                if (!db) {
                    EXPECT_TRUE(hit);  // only the handle itself could not be made
                    return;
                }
                if (hit) {
                    const DbError failed = loaded != DB_OK ? loaded : saved;
                    EXPECT_EQ(failed, DB_ERR_MEMORY) << "failing allocation " << k << ": " << db->errorDetail;
                    EXPECT_EQ(db->lastError, DB_ERR_MEMORY) << "failing allocation " << k;
                } else {
                    EXPECT_EQ(loaded, DB_OK) << db->errorDetail;
                    EXPECT_EQ(saved, DB_OK) << db->errorDetail;
                }
                expect_whole(db, k);
                DestroyDatabase(&db);
            });
        EXPECT_GT(runs, 5);
    }
    std::remove(out.c_str());
}

TEST(AllocationSweep, DumpKeepsTheDatabaseWholeAtEveryFailedAllocation) {
    for (const ObjectFile &file : sweep_files()) {
        SCOPED_TRACE(file.path.string());
        ObjectDatabase *db = CreateDatabase(0);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(db->operations.LoadObject(db, file.path.c_str(), file.format, nullptr), DB_OK);
        const std::string whole = dump_test::capture([&](FILE *f) { db->operations.DumpObject(db, f); });
        std::string text;
        sweep([&] { text = dump_test::capture([&](FILE *f) { db->operations.DumpObject(db, f); }); },
              [&](long k, bool hit) {
                  // What could not be parsed loses its lines, nothing else.
                  EXPECT_EQ(text.rfind(kBanner, 0), 0u) << "failing allocation " << k;
                  EXPECT_LE(text.size(), whole.size()) << "failing allocation " << k;
                  if (!hit) {
                      EXPECT_EQ(text, whole);
                  }
                  expect_whole(db, k);
              });
        DestroyDatabase(&db);
    }
}

}  // namespace
