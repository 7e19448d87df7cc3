/*
 * These tests feed version-1 object files, built byte by byte in memory, to the stream reader and
 * then inspect the database it filled. A test composes a FORM with the builder, passes it to the
 * fixture's load, and queries the result through the operations table. Polygon queries answer for
 * the selected polygon type, so a test selects the type before counting or fetching. The database
 * is checked for consistency after damaged input as well as good input, because a failed load may
 * leave behind what was read before the error.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "objdb/check.h"
#include "objdb/db_internal.h"
#include "objio/readers.h"
#include "support/iff_builder.h"

namespace {

// Point i is (i, i % 3, 0), so eight points run from x = 0 to x = 7 while y cycles through 0, 1,
// 2. The open FORM is left open for the caller to end.
IffBuilder &points(IffBuilder &b, int n) {
    b.begin("PNTS");
    for (int i = 0; i < n; ++i) b.vec(static_cast<float>(i), static_cast<float>(i % 3), 0);
    return b.end();
}

// Counts, corners, surface numbers and flags all go in as plain 16-bit words with no checking, so
// a case can stop in mid-polygon or name a surface that does not exist.
IffBuilder &words(IffBuilder &b, const char *chunk, std::vector<uint16_t> values) {
    b.begin(chunk);
    for (uint16_t v : values) b.u2(v);
    return b.end();
}

class LwobReadTest : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    // The consistency check runs on whichever database is current when the test ends, so it has to
    // come before the destruction. Tests that call fresh() in a loop must check the earlier
    // databases themselves.
    void TearDown() override {
        char message[256];
        EXPECT_TRUE(vz::check_database(db, message, sizeof message)) << message;
        close_log();
        DestroyDatabase(&db);
    }
    // Replaces the database with an empty one. Pointers taken from the old one become invalid,
    // including op, which points into the database and is therefore set again here.
    void fresh() {
        if (db) {
            close_log();
            DestroyDatabase(&db);
        }
        db = CreateDatabase(0);
        op = &db->operations;
    }
    // The log stream is opened by the test, so the fixture closes it. Clearing the pointer makes a
    // second call harmless and leaves no closed stream in the database.
    void close_log() {
        if (db && db->logStream) std::fclose(db->logStream);
        if (db) db->logStream = nullptr;
    }
    DbError load(IffBuilder &b) {
        // The stream reads straight from this copy, so the copy must outlive it; the file is
        // closed before the function returns.
        std::vector<uint8_t> exact(b.bytes);
        FILE *file = fmemopen(exact.data(), exact.size(), "rb");
        DbError rc = vz::lwob_read_stream(db, file, "memory.lwo", 0);
        std::fclose(file);
        return rc;
    }
    // Rewinding moves the shared file position, so call this once loading is over. Lines longer
    // than the buffer arrive in pieces and are joined again by the appending.
    std::string log_text() {
        std::string text;
        std::rewind(db->logStream);
        char line[512];
        while (std::fgets(line, sizeof line, db->logStream)) text += line;
        return text;
    }
    // The index counts within the selected polygon type: after selecting patches, 0 means the
    // first patch and not the first face.
    const char *surface_of(int32_t polygon) { return vz::polygon_surface_name(db, op->GetPolygon(db, polygon)); }
    ObjectDatabase *db = nullptr;
    ObjectDatabaseOperations *op = nullptr;
};

TEST_F(LwobReadTest, PolygonsDetailsPatchesAndCurves) {
    // The stream has to be in place before load, since the chunk lines checked at the end are
    // written during reading.
    db->logStream = std::tmpfile();
    IffBuilder b;
    b.begin("FORM").id("LWOB");
    points(b, 8);
    b.begin("SRFS").s0("Body").s0("Trim").end();
    // A triangle with details, then a quad whose extra corner word (7) exceeds
    // the surface count, then a plain triangle.
    words(b, "POLS", {3, 0, 1, 2, 0xFFFF, 1, 3, 3, 4, 5, 1, 2, 0, 1, 7, 2, 3, 0, 1, 2, 1});
    words(b, "PCHS", {4, 0, 1, 2, 3, 2});
    // A curve carries one word more than a face: after surface 1 comes the flags word, 3.
    words(b, "CRVS", {2, 0, 5, 1, 0x0003});
    b.begin("SURF").s0("Trim").begin("COLR", true).u1(200).u1(100).u1(50).u1(0).end().end();
    b.begin("SURF").s0("Undeclared").begin("COLR", true).u4(0).end().end();
    b.begin("DESC").u4(0).end();
    b.end();
    ASSERT_EQ(load(b), DB_OK);
    EXPECT_EQ(db->format, 1);
    ASSERT_EQ(op->GetLayerCount(db), 1);
    EXPECT_STREQ(op->GetLayer(db, 0)->name, "memory.lwo");
    EXPECT_EQ(op->GetPointCount(db), 8);

    op->SelectPolygonType(db, VZ_ID_FACE);
    ASSERT_EQ(op->GetPolygonCount(db), 4);
    EXPECT_EQ(op->GetPolygon(db, 0)->vertexCount, 3);
    EXPECT_STREQ(surface_of(0), "Body");
    EXPECT_EQ(op->GetPolygon(db, 1)->points[2], 5);  // the detail triangle 3, 4, 5
    EXPECT_STREQ(surface_of(1), "Body");
    Polygon *extra = op->GetPolygon(db, 2);
    ASSERT_EQ(extra->vertexCount, 3);  // 0, 1 and the word 7
    EXPECT_EQ(extra->points[2], 7);
    EXPECT_STREQ(surface_of(2), "Trim");
    // Surface words in the file count from 1 while surfaceNumber counts from 0, so the word 2 is
    // stored as 1.
    EXPECT_EQ(extra->surfaceNumber, 1);
    EXPECT_STREQ(surface_of(3), "Body");
    op->SelectPolygonType(db, VZ_ID_PTCH);
    ASSERT_EQ(op->GetPolygonCount(db), 1);
    EXPECT_STREQ(surface_of(0), "Trim");
    op->SelectPolygonType(db, VZ_ID_CURV);
    ASSERT_EQ(op->GetPolygonCount(db), 1);
    EXPECT_STREQ(surface_of(0), "Body");
    EXPECT_EQ(op->GetPolygon(db, 0)->flags, 3);

    // The SURF chunk for "Undeclared" adds no surface; the two names from SRFS remain the whole
    // list.
    EXPECT_EQ(op->GetSurfaceCount(db), 2);
    // The stored data excludes the name: 4 bytes of id, 2 of size and 4 of colour make 10.
    EXPECT_EQ(op->FindSurface(db, "Trim")->dataLength, 10);
    EXPECT_EQ(op->FindSurface(db, "Body")->dataLength, 0);
    std::string log = log_text();
    for (const char *chunk : {"PNTS", "SRFS", "POLS", "PCHS", "CRVS", "SURF", "DESC"})
        EXPECT_NE(log.find(std::string("CHUNK <") + chunk + ">\n"), std::string::npos) << chunk;
}

TEST_F(LwobReadTest, SurfaceImagesBecomeClips) {
    IffBuilder b;
    b.begin("FORM").id("LWOB");
    points(b, 3);
    b.begin("SRFS").s0("Wood").end();
    words(b, "POLS", {3, 0, 1, 2, 1});
    b.begin("SURF").s0("Wood");
    b.begin("CTEX", true).s0("Planar Image Map").end();
    b.begin("TIMG", true).s0("images/wood.iff").end();
    b.end().end();
    ASSERT_EQ(load(b), DB_OK);
    ASSERT_EQ(op->GetClipCount(db), 1);
    // The clip is made from the image name in the texture sub-chunks, and it must be findable by
    // the name it was given.
    EXPECT_NE(op->GetClip(db, 0)->dataLength, 0);
    EXPECT_NE(op->FindClipIdByName(db, op->GetClip(db, 0)->name), 0u);
}

TEST_F(LwobReadTest, RefusalsAndDamage) {
    struct Case {
        const char *what;
        // A plain function pointer is enough because the builders below capture nothing.
        void (*build)(IffBuilder &);
        DbError expected;
        int faces;
    } cases[] = {
        {"polygons before any surface", [](IffBuilder &b) { points(b, 3); words(b, "POLS", {3, 0, 1, 2, 1}); },
         DB_ERR_BAD_FORMAT, 0},
        {"vertex count of 0x8000",
         [](IffBuilder &b) {
             points(b, 3);
             b.begin("SRFS").s0("S").end();
             // 0x8000 is one above the largest face vertex count, 32767. The triangle before it
             // has already been added, hence one face despite the error.
             words(b, "POLS", {3, 0, 1, 2, 1, 0x8000, 0, 1});
         },
         DB_ERR_BAD_POLYGON, 1},
        {"point outside the object",
         [](IffBuilder &b) {
             points(b, 3);
             b.begin("SRFS").s0("S").end();
             words(b, "POLS", {3, 0, 1, 1, 1, 3, 0, 1, 2, 1});  // the word 1 ends the first polygon early
         },
         DB_OK, 2},
        {"surface numbers 0 and beyond the list",
         [](IffBuilder &b) {
             points(b, 3);
             b.begin("SRFS").s0("S").end();
             // 0xFFFE is -2 as a signed word, so a detail count follows, here 0. Neither surface
             // number exists in a list of one, yet both polygons are kept.
             words(b, "POLS", {3, 0, 1, 2, 0, 3, 0, 1, 2, 0xFFFE, 0});
         },
         DB_OK, 2},
        {"polygon cut by the chunk end",
         [](IffBuilder &b) {
             points(b, 3);
             b.begin("SRFS").s0("S").end();
             words(b, "POLS", {3, 0, 1});
         },
         DB_ERR_BAD_POLYGON, 0},
        {"curve cut by the chunk end",
         [](IffBuilder &b) {
             points(b, 3);
             b.begin("SRFS").s0("S").end();
             // The count promises nine corners but only two words follow, so the curve is refused
             // whole.
             words(b, "CRVS", {9, 0, 1});
         },
         DB_ERR_BAD_POLYGON, 0},
    };
    for (const Case &c : cases) {
        fresh();
        IffBuilder b;
        b.begin("FORM").id("LWOB");
        c.build(b);
        b.end();
        EXPECT_EQ(load(b), c.expected) << c.what;
        char message[256];
        EXPECT_TRUE(vz::check_database(db, message, sizeof message)) << c.what << ": " << message;
        op->SelectPolygonType(db, VZ_ID_FACE);
        EXPECT_EQ(op->GetPolygonCount(db), c.faces) << c.what;
    }
}

TEST_F(LwobReadTest, OtherFormsAndShortFiles) {
    IffBuilder lwo2;
    lwo2.begin("FORM").id("LWO2").end();
    EXPECT_EQ(load(lwo2), DB_ERR_UNKNOWN_TYPE);
    EXPECT_EQ(op->GetLayerCount(db), 0);

    // The FORM claims more than the file holds: what came first stays.
    fresh();
    IffBuilder longer;
    longer.begin("FORM").id("LWOB");
    points(longer, 3);
    longer.begin("SRFS").s0("S").end();
    longer.end();
    // Byte 7 is the low byte of the big-endian FORM size. The size is 58 (4 + 44 + 10), so adding
    // 40 gives 98 without a carry.
    longer.bytes[7] += 40;
    EXPECT_EQ(load(longer), DB_ERR_FILE_READ);
    EXPECT_EQ(op->GetPointCount(db), 3);
    EXPECT_EQ(op->GetSurfaceCount(db), 1);
}

TEST_F(LwobReadTest, TruncationAndPatchSweeps) {
    IffBuilder b;
    b.begin("FORM").id("LWOB");
    points(b, 4);
    b.begin("SRFS").s0("A").s0("B").end();
    // The list mixes a plain triangle with a quad that has one detail, so the sweeps below also
    // cut and alter the detail words.
    words(b, "POLS", {3, 0, 1, 2, 1, 4, 0, 1, 2, 3, 0xFFFF, 1, 3, 1, 2, 3, 2});
    words(b, "CRVS", {2, 0, 3, 2, 1});
    b.begin("SURF").s0("A").begin("CTEX", true).s0("Planar Image Map").end();
    b.begin("TIMG", true).s0("wood.iff").end().begin("TAMP", true).f4(1).end().end();
    b.end();
    const std::vector<uint8_t> bytes = b.bytes;
    char message[256];
    // Prefixes start at one byte because fmemopen refuses an empty buffer on some systems. The
    // return code is ignored: a cut may or may not be an error, but the database must stay
    // consistent.
    for (size_t n = 1; n <= bytes.size(); ++n) {
        fresh();
        IffBuilder cut;
        cut.bytes.assign(bytes.begin(), bytes.begin() + static_cast<long>(n));
        load(cut);
        ASSERT_TRUE(vz::check_database(db, message, sizeof message)) << "prefix " << n << ": " << message;
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
        // The cast wraps 0xFF + 1 round to 0. Adding one turns a count or index into its
        // neighbour, while 0x00 and 0xFF give extreme values.
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(bytes[at] + 1)}) {
            fresh();
            IffBuilder patched;
            patched.bytes = bytes;
            patched.bytes[at] = value;
            load(patched);
            ASSERT_TRUE(vz::check_database(db, message, sizeof message)) << "byte " << at << ": " << message;
        }
    }
}

TEST_F(LwobReadTest, LoadObjectReadsBothVersions) {
    IffBuilder b;
    b.begin("FORM").id("LWOB");
    points(b, 3);
    b.begin("SRFS").s0("S").end();
    words(b, "POLS", {3, 0, 1, 2, 1});
    b.end();
    std::string path = testing::TempDir() + "vz_v1.lwo";
    ASSERT_TRUE(b.save(path));
    // The third argument picks the reader. A refused attempt must leave the database usable, since
    // the same one is loaded again below.
    EXPECT_EQ(op->LoadObject(db, path.c_str(), 2, nullptr), DB_ERR_UNKNOWN_TYPE);
    EXPECT_EQ(op->GetLayerCount(db), 0);  // the version-2 reader adds nothing
    EXPECT_EQ(op->LoadObject(db, path.c_str(), 1, nullptr), DB_OK);
    EXPECT_EQ(op->GetLayerCount(db), 1);
    EXPECT_EQ(db->currentLayer, op->GetLayer(db, 0));
    std::remove(path.c_str());
}

}  // namespace

// -- The allowance of surface records

TEST_F(LwobReadTest, SurfaceNamesOfAnyLengthLoadUpToTheFreePart) {
    IffBuilder b;
    b.begin("FORM").id("LWOB").begin("SRFS");
    // 1800 distinct names of one to three characters, and repeats.
    std::vector<std::string> names;
    for (int i = 0; i < 1800; ++i) {
        // The characters act as base-94 digits starting at '!': i = 93 gives "~", and i = 94 gives
        // "!" followed by a double quote. From 940 on, the added 'x' lengthens names that already
        // differ.
        std::string name(1, static_cast<char>(33 + i % 94));
        if (i >= 94) name += static_cast<char>(33 + i / 94 % 94);
        if (i >= 94 * 10) name += 'x';
        names.push_back(name);
        b.s0(name);
    }
    // Repeats make the chunk longer but must add no record, so the count stays at 1800.
    for (int i = 0; i < 1000; ++i) b.s0(names[0]);
    b.end().end();
    ASSERT_EQ(load(b), DB_OK) << db->errorDetail;
    ASSERT_EQ(db->surfaceCount, 1800);
    // Order matters as well as content, because polygons refer to surfaces by position.
    for (int i = 0; i < 1800; ++i) ASSERT_EQ(db->surfaces[i].name, names[static_cast<size_t>(i)]) << i;
}

TEST_F(LwobReadTest, AFloodOfShortSurfaceNamesIsRefused) {
    IffBuilder b;
    b.begin("FORM").id("LWOB").begin("SRFS");
    // Three base-94 digits keep all 100000 names distinct. Each takes 4 bytes with its terminator,
    // 400000 in all; at 40 bytes of records per chunk byte that allows 16000000, or 160 for each
    // name.
    for (int i = 0; i < 100000; ++i)
        b.s0({static_cast<char>(33 + i % 94), static_cast<char>(33 + i / 94 % 94), static_cast<char>(33 + i / 8836 % 94)});
    b.end().end();
    EXPECT_EQ(load(b), DB_ERR_MEMORY);
    EXPECT_NE(std::strstr(db->errorDetail, "the surfaces would pass 40 bytes per byte of SRFS chunks"), nullptr)
        << db->errorDetail;
}
