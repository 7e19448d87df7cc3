/*
 * Checks the life of a database handle and the memory pool that comes with it. The first tests use
 * the fixture's handle to look at the operation table, the error text, the log and cloning; later
 * ones create and destroy their own handles and pools. Reading the error text clears the recorded
 * error, so a test has to read it once and in the right place. A clone works on the original's
 * lists, so it must be destroyed without freeing them.
 */
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/db_fixture.h"
#include "objdb/db_internal.h"
#include "support/alloc_sweep.h"

using HandleTest = DbTest;

TEST_F(HandleTest, FreshHandleIsEmptyWithEveryBuiltSlotFilled) {
    EXPECT_EQ(op->GetLayerCount(db), 0);
    EXPECT_EQ(op->GetNextLayer(db, nullptr), nullptr);
    EXPECT_STREQ(op->GetErrorText(db), "no error");
    EXPECT_STREQ(op->GetVersion(db), "1.0b19");
    EXPECT_EQ(db->flags, 0u);
    EXPECT_EQ(db->logStream, nullptr);
    EXPECT_EQ(db->time, 0.0);
    ASSERT_NE(db->memcon, nullptr);
    EXPECT_EQ(db->memcon->logEnabled, 0);
    EXPECT_EQ(db->operations.reserved95, nullptr);
    // Spot checks across the table: slot order matters to C callers.
    auto slots = reinterpret_cast<void *const *>(&db->operations);
    // The table is read as a plain array of pointers, so a member added in the middle shifts the
    // later ones and breaks these positions.
    EXPECT_EQ(slots[0], reinterpret_cast<void *>(db->operations.AddLayer));
    EXPECT_EQ(slots[27], reinterpret_cast<void *>(db->operations.AddPolygon));
    EXPECT_EQ(slots[96], reinterpret_cast<void *>(db->operations.FreeEdges));
    EXPECT_EQ(slots[154], reinterpret_cast<void *>(db->operations.GetVersion));
    // The comparisons above would also hold for two null pointers, so the first and last of them
    // are checked for being filled.
    EXPECT_NE(slots[0], nullptr);
    EXPECT_NE(slots[154], nullptr);
}

TEST_F(HandleTest, ErrorTextResetsTheLastError) {
    const char *expected[] = {"no error",          "memory error",         "file open error",     "disk full",
                              "unknown type",      "file read error",      "file write error",    "bad file format",
                              "function param error", "object database error", "tim file open failed",
                              "bad polygon data",  "bad number of point",  "uv texture not found"};
    for (int code = 0; code < 14; ++code) {
        db->lastError = code;
        EXPECT_STREQ(op->GetErrorText(db), expected[code]) << code;
        // The first call has set the code back to 0, so asking twice gives the real text only
        // once.
        EXPECT_STREQ(op->GetErrorText(db), "no error");
    }
    db->lastError = 99;  // not a code of the table: still a safe text
    EXPECT_NE(op->GetErrorText(db), nullptr);
    EXPECT_EQ(db->lastError, 0);
}

TEST_F(HandleTest, RecordedParamErrorShowsOnce) {
    op->AddLayer(db, "a");
    op->AddPoint(db, std::array<double, 3>{0, 0, 0}.data());
    EXPECT_EQ(op->AllocPolygonUserData(db, 8), DB_ERR_DATABASE);  // a layer without polygons records 9
    // Code 9 picks the tenth text of the table, as counting starts at 0 with "no error".
    EXPECT_STREQ(op->GetErrorText(db), "object database error");
    EXPECT_STREQ(op->GetErrorText(db), "no error");
}

TEST_F(HandleTest, LogPrintfWritesTheTextNotAFormat) {
    EXPECT_EQ(op->LogPrintf(db, "nothing %d\n", 1), 0);  // no stream: does nothing
    FILE *log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    db->logStream = log;
    // A formatted argument holding % signs must come out as it is.
    EXPECT_EQ(op->LogPrintf(db, "??? UNKNOWN ChunkBuff %d [%s]\n", 12, "%s%n%x"), 0);
    std::string longText(5000, 'x');
    op->LogPrintf(db, "%s", longText.c_str());  // cut to the buffer, never past it
    // C requires a repositioning call between writing to a stream and reading from it.
    std::rewind(log);
    char line[8192] = {};
    ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
    EXPECT_STREQ(line, "??? UNKNOWN ChunkBuff 12 [%s%n%x]\n");
    ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
    // The 5000 characters are cut to 4095, which with the terminator makes 4096. The line buffer
    // here holds 8192, so the cut is not made by the reading side.
    EXPECT_EQ(std::strlen(line), 4095u);
    // The handle must let go of the stream before it is closed, or a later log call would write to
    // a closed file.
    db->logStream = nullptr;
    std::fclose(log);
}

TEST_F(HandleTest, CloneSharesContentAndLeavesTheOriginalUsable) {
    op->AddLayer(db, "base");
    add_point(1, 2, 3);
    op->AddSurface(db, "Skin");
    ObjectDatabase *clone = op->CloneDatabase(db);
    ASSERT_NE(clone, nullptr);
    // Bit 0 of the flags marks a clone, which does not own the lists it points to.
    EXPECT_EQ(clone->flags & 1u, 1u);
    EXPECT_EQ(clone->firstLayer, db->firstLayer);
    EXPECT_EQ(clone->operations.GetPointCount(clone), 1);
    DestroyDatabase(&clone);
    EXPECT_EQ(clone, nullptr);
    EXPECT_EQ(op->GetPointCount(db), 1);
    EXPECT_STREQ(op->GetSurface(db, 0)->name, "Skin");
    // Adding a point after the clone is gone shows that the shared array was not freed with it.
    add_point(4, 5, 6);
    EXPECT_EQ(op->GetPointCount(db), 2);
}

TEST(Handle, DestroyNullIsHarmless) {
    ObjectDatabase *db = nullptr;
    DestroyDatabase(&db);
    EXPECT_EQ(db, nullptr);
    DestroyDatabase(nullptr);
}

TEST(Handle, CreationFailsCleanlyWhenMemoryRunsOut) {
    for (long n = 0;; ++n) {
        ObjectDatabase *db = alloc_sweep::failing_at(n, [&] { return CreateDatabase(7); });
        if (db) {
            // The 7 passed in is binary 111 and comes back as 110: the clone bit is dropped, since
            // a handle carrying it would not free its own content.
            EXPECT_EQ(db->flags, 6u);  // never born a clone: it owns what it holds
            DestroyDatabase(&db);
            break;
        }
        // Creation must succeed by the time ten allocations are let through, which also keeps the
        // loop from running on forever.
        ASSERT_LT(n, 10);
    }
}

TEST(Memcon, AccountsAllocationsAndReleasesWhatIsLeft) {
    MemconPool *pool = MemconCreate();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->allocate(pool, 0), nullptr);
    EXPECT_EQ(pool->count, 0);
    auto *a = static_cast<unsigned char *>(pool->allocate(pool, 100));
    void *b = pool->allocate(pool, 50);
    ASSERT_TRUE(a && b);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(a[i], 0);
    EXPECT_EQ(pool->count, 2);
    EXPECT_EQ(pool->totalSize, 150);
    a = static_cast<unsigned char *>(pool->reallocate(pool, a, 300));
    EXPECT_EQ(pool->count, 2);
    // The old size is taken off before the new one is added: 150 - 100 + 300 = 350.
    EXPECT_EQ(pool->totalSize, 350);
    EXPECT_EQ(pool->addresses[0], a);
    EXPECT_EQ(pool->sizes[0], 300);
    pool->release(pool, a);
    EXPECT_EQ(pool->totalSize, 50);
    // Releasing empties the entry but does not remove it, so the count is the number of entries
    // used so far and b keeps position 1.
    EXPECT_EQ(pool->count, 2);
    EXPECT_EQ(pool->addresses[0], nullptr);
    int stranger = 0;
    pool->release(pool, &stranger);  // not registered: left alone
    pool->release(pool, nullptr);
    MemconRelease(&pool);  // frees b
    EXPECT_EQ(pool, nullptr);
    // The pointer is null after the first release, and releasing it again must do nothing.
    MemconRelease(&pool);
}

TEST(Memcon, StopsRegisteringAfter32767Blocks) {
    MemconPool *pool = MemconCreate();
    ASSERT_NE(pool, nullptr);
    for (int i = 0; i < 32767; ++i) ASSERT_NE(pool->allocate(pool, 1), nullptr);
    EXPECT_EQ(pool->count, 32767);
    void *extra = pool->allocate(pool, 8);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(pool->count, 32767);
    // The total still grows for a block that has no entry, here to 32775, so it can be more than
    // the registered sizes add up to.
    EXPECT_EQ(pool->totalSize, 32767 + 8);
    vz::mem_free(extra);  // unregistered, so the pool will not free it
    MemconRelease(&pool);
}

TEST(Memcon, WritesTheReportOnlyWhenEnabled) {
    // A report left by an earlier run would make the check for a missing file fail.
    std::remove("MEMCON.LOG");
    MemconPool *pool = MemconCreate();
    pool->allocate(pool, 10);
    MemconRelease(&pool);
    EXPECT_EQ(std::fopen("MEMCON.LOG", "r"), nullptr);

    pool = MemconCreate();
    pool->logEnabled = 1;
    void *first = pool->allocate(pool, 100);
    pool->allocate(pool, 50);
    pool->release(pool, first);
    MemconRelease(&pool);
    FILE *log = std::fopen("MEMCON.LOG", "r");
    ASSERT_NE(log, nullptr);
    char line[256];
    ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
    EXPECT_STREQ(line, "MEMCON: ALLOC COUNT = 2, TOTAL SIZE = 50\n");
    ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
    // The address differs between runs, so only the start of the line is compared; rfind with
    // position 0 matches at the beginning or not at all. The 1 is the entry of the second block.
    EXPECT_EQ(std::string(line).rfind("MEMCON: FREE MEM(1) SIZE = 50 ADDR = <0x", 0), 0u) << line;
    // The released block gets no line of its own, although the count of 2 in the first line
    // includes it.
    EXPECT_EQ(std::fgets(line, sizeof line, log), nullptr);
    std::fclose(log);
    std::remove("MEMCON.LOG");
}
