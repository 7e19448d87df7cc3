/*
 * Tests vz::lwob_write by building small object databases, writing them to a scratch directory and
 * judging the bytes on disk. Expected bytes are either assembled by hand with IffBuilder or taken
 * apart again with walk_chunks and words_of. The later tests also feed the output back through
 * vz::lwob_read and compare points, polygon sets and surfaces with the source database. The last
 * test covers the 16-bit limits, where a refused write must leave an existing file as it was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/db_fixture.h"
#include "core/growable.h"
#include "api/operations.h"
#include "objio/readers.h"
#include "objio/writers.h"
#include "support/writer_files.h"
#include "support/iff_builder.h"

namespace {

// A version-1 "COLR" sub-chunk: 4 colour bytes.
const std::vector<uint8_t> kColour = {'C', 'O', 'L', 'R', 0, 4, 0xC8, 0x64, 0x32, 0};

// GoogleTest builds a new fixture for each test, so no surfaces, layers or scratch files carry
// over from one test to the next.
class LwobWriteTest : public DbTest {
protected:
    // The base set-up runs first because db is used here. A failed directory check is fatal, so
    // the test body does not run without a place to write.
    void SetUp() override {
        DbTest::SetUp();
        ASSERT_TRUE(dir.ok());
        db->format = 1;
    }
    void add_surface(const char *name, const std::vector<uint8_t> &body = kColour) {
        op->AddSurface(db, name);
        op->SetSurfaceData(db, name, static_cast<int32_t>(body.size()), body.data());
    }
    // Checks both the returned code and the database's lastError, then hands back whatever the
    // file now holds. It uses EXPECT because GoogleTest's ASSERT macros need a function returning
    // void.
    std::vector<uint8_t> write(ObjectDatabase *from, const std::string &name, DbError expected = DB_OK) {
        std::string path = dir.file(name);
        EXPECT_EQ(vz::lwob_write(from, path.c_str()), expected) << from->errorDetail;
        EXPECT_EQ(from->lastError, expected);
        return read_file(path);
    }
    ScratchDir dir;
};


// Reads the chunk body as big-endian 16-bit words, so the bytes 01 02 become 0x0102. The bound i +
// 1 < size drops an odd last byte instead of reading past the chunk.
std::vector<uint16_t> words_of(const std::vector<uint8_t> &bytes, const WrittenChunk &chunk) {
    std::vector<uint16_t> words;
    for (size_t i = 0; i + 1 < chunk.size; i += 2)
        words.push_back(static_cast<uint16_t>((bytes[chunk.body + i] << 8) | bytes[chunk.body + i + 1]));
    return words;
}

TEST_F(LwobWriteTest, OneSurfaceNoGeometryLayout) {
    add_surface("Surface");  // 7 characters: the terminator makes the name even
    std::vector<uint8_t> bytes = write(db, "one_surface.lwo");
    IffBuilder expected;
    // The FORM size counts everything after itself: 4 for LWOB, 16 for SRFS, 8 for the empty PNTS
    // and 26 for SURF, 54 in all.
    expected.id("FORM").u4(54).id("LWOB");
    expected.id("SRFS").u4(8).s0("Surface");
    expected.id("PNTS").u4(0);
    // 18 is the 8-byte name plus the 10 bytes of kColour.
    expected.id("SURF").u4(18).s0("Surface").raw(kColour);
    EXPECT_EQ(bytes, expected.bytes);
}

// Each expected list is the vertex count, the point numbers, then the surface number counted from
// 1, so "C" gives 3. Only the curve has its flags word at the end. A face naming an unknown
// surface is expected to come out with surface 1.
TEST_F(LwobWriteTest, PolygonWordsPerSet) {
    struct Case {
        const char *name;
        uint32_t type;
        const char *surface;
        uint16_t flags;
        const char *chunk;
        std::vector<uint16_t> words;
    };
    const Case cases[] = {
        {"face on the first surface", VZ_ID_FACE, "A", 0, "POLS", {3, 0, 1, 2, 1}},
        {"face on the third surface", VZ_ID_FACE, "C", 0, "POLS", {3, 0, 1, 2, 3}},
        {"face on an unknown surface", VZ_ID_FACE, "Nope", 0, "POLS", {3, 0, 1, 2, 1}},
        {"patch", VZ_ID_PTCH, "B", 0, "PCHS", {3, 0, 1, 2, 2}},
        {"curve with its flags word", VZ_ID_CURV, "A", 0x0102, "CRVS", {3, 0, 1, 2, 1, 0x0102}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own database, so its polygon is number 0 and its set is the only one
        // filled.
        ObjectDatabase *one = CreateDatabase(0);
        one->format = 1;
        for (const char *name : {"A", "B", "C"}) one->operations.AddSurface(one, name);
        one->operations.AddLayer(one, "L");
        for (int i = 0; i < 3; ++i) {
            const double p[3] = {static_cast<double>(i), 0, 0};
            one->operations.AddPoint(one, p);
        }
        one->operations.SelectPolygonType(one, c.type);
        const int32_t tri[3] = {0, 1, 2};
        one->operations.AddPolygon(one, 3, tri, c.surface);
        // GetPolygon follows the selected type, so this must come after SelectPolygonType and
        // AddPolygon.
        one->operations.GetPolygon(one, 0)->flags = c.flags;
        std::vector<uint8_t> bytes = write(one, "words.lwo");
        // Whichever type was selected before the call, the layer is on the face set after writing.
        EXPECT_EQ(one->currentLayer->activeType, VZ_ID_FACE);
        // Destroyed before the ASSERT below, which would leave the function and leak it. The bytes
        // are already a separate copy.
        DestroyDatabase(&one);
        std::vector<WrittenChunk> chunks;
        ASSERT_TRUE(walk_chunks(bytes, "LWOB", &chunks));
        std::string order;
        for (const WrittenChunk &chunk : chunks) order += chunk.id + " ";
        EXPECT_EQ(order, std::string("SRFS PNTS ") + c.chunk + " SURF SURF SURF ");
        // Index 2 is the polygon chunk, which follows SRFS and PNTS.
        EXPECT_EQ(words_of(bytes, chunks[2]), c.words);
    }
}

TEST_F(LwobWriteTest, OnlyTheCurrentLayerIsWritten) {
    add_surface("S");
    op->AddLayer(db, "first");
    make_grid(2, 2, "S");
    op->AddLayer(db, "second");
    add_point(5, 6, 7);
    add_point(-1, 0.5, 2);
    // Layers count from 0, so 1 selects "second", the one holding just the two loose points.
    op->SetCurrentLayer(db, 1);
    std::vector<uint8_t> bytes = write(db, "second.lwo");
    std::vector<WrittenChunk> chunks;
    ASSERT_TRUE(walk_chunks(bytes, "LWOB", &chunks));
    ASSERT_EQ(chunks.size(), 3u);  // SRFS PNTS SURF: the first layer's faces stay out
    IffBuilder points;
    points.vec(5, 6, 7).vec(-1, 0.5f, 2);
    EXPECT_EQ(chunks[1].id, "PNTS");
    EXPECT_EQ(chunk_body(bytes, chunks[1]), points.bytes);
}

TEST_F(LwobWriteTest, RoundTripThroughTheReaderRewritesIdentically) {
    // An object of every set a version-1 file holds, and the sample file.
    add_surface("Wood");
    // This body differs from kColour in content and length (8 bytes against 10), so mixing up the
    // two surfaces' data would show.
    add_surface("Iron", {'F', 'L', 'A', 'G', 0, 2, 0, 4});
    op->AddLayer(db, "L");
    make_grid(3, 2, "Iron");
    op->SelectPolygonType(db, VZ_ID_PTCH);
    const int32_t tri[3] = {0, 4, 2};
    op->AddPolygon(db, 3, tri, "Wood");
    op->SelectPolygonType(db, VZ_ID_CURV);
    const int32_t curve[3] = {5, 1, 3};
    op->AddPolygon(db, 3, curve, "Iron");
    // Sets the flags of the curve, because CURV is still the selected type. It has to stay above
    // the switch back to FACE.
    op->GetPolygon(db, 0)->flags = 0x8001;
    op->SelectPolygonType(db, VZ_ID_FACE);

    OtherDb sample;
    std::string samplePath = std::string(VEDIZAVO_TEST_DATA) + "/small_v1.lwo";
    ASSERT_EQ(vz::LoadObject(sample.db, samplePath.c_str(), 1, nullptr), DB_OK);

    for (ObjectDatabase *original : {db, sample.db}) {
        SCOPED_TRACE(original == db ? "built" : "small_v1.lwo");
        std::vector<uint8_t> first = write(original, "first.lwo");
        OtherDb back;
        ASSERT_EQ(vz::lwob_read(back.db, dir.file("first.lwo").c_str(), 0), DB_OK) << back.db->errorDetail;
        expect_same_points(original->currentLayer, back.db->currentLayer);
        expect_same_polygon_sets(original->currentLayer, back.db->currentLayer, original, back.db);
        // Fatal on a mismatch, since the loop indexes both surface arrays by the original's count.
        ASSERT_EQ(original->surfaceCount, back.db->surfaceCount);
        for (int32_t s = 0; s < original->surfaceCount; ++s) {
            EXPECT_STREQ(original->surfaces[s].name, back.db->surfaces[s].name);
            EXPECT_EQ(raw_bytes(original->surfaces[s].data, original->surfaces[s].dataLength),
                      raw_bytes(back.db->surfaces[s].data, back.db->surfaces[s].dataLength));
        }
        // Comparing whole files also covers chunk order and sizes, which the field checks above do
        // not look at.
        EXPECT_EQ(write(back.db, "second.lwo"), first);
    }
}

// Values the words cannot hold (or the reader would take for something else)
// are refused before the file is opened; the limits themselves are written.
TEST_F(LwobWriteTest, RefusesWhatDoesNotFitAndKeepsTheOldFile) {
    struct Case {
        const char *name;
        std::function<void(ObjectDatabase *)> build;
        DbError rc;
        const char *detail;
    };
    auto points = [](ObjectDatabase *d, int n) {
        for (int i = 0; i < n; ++i) {
            const double p[3] = {static_cast<double>(i), 0, 0};
            d->operations.AddPoint(d, p);
        }
    };
    // Corners cycle through points 0, 1, 2 and the final one is replaced by last, so count 3 with
    // last 9 gives 0, 1, 9. count must be at least 1, because back() needs an element. FACE is
    // selected again afterwards.
    auto polygon = [](ObjectDatabase *d, uint32_t type, int32_t count, int32_t last, const char *surface) {
        std::vector<int32_t> corners(static_cast<size_t>(count), 0);
        for (size_t i = 0; i < corners.size(); ++i) corners[i] = static_cast<int32_t>(i % 3);
        corners.back() = last;
        d->operations.SelectPolygonType(d, type);
        d->operations.AddPolygon(d, count, corners.data(), surface);
        d->operations.SelectPolygonType(d, VZ_ID_FACE);
    };
    const Case cases[] = {
        {"point 65535 fits",
         [&](ObjectDatabase *d) { points(d, 0x10000); polygon(d, VZ_ID_FACE, 3, 0xFFFF, "S"); }, DB_OK, ""},
        {"point 65536",
         [&](ObjectDatabase *d) { points(d, 0x10001); polygon(d, VZ_ID_FACE, 3, 0x10000, "S"); },
         DB_ERR_BAD_POLYGON, "FACE polygon 0 names point 65536; at most 65535 fit"},
        {"point outside the layer",
         [&](ObjectDatabase *d) { points(d, 3); polygon(d, VZ_ID_PTCH, 3, 9, "S"); }, DB_ERR_BAD_POLYGON,
         "PTCH polygon 0 names point 9; the layer has 3"},
        {"32767 face vertices fit",
         [&](ObjectDatabase *d) { points(d, 3); polygon(d, VZ_ID_FACE, 0x7FFF, 0, "S"); }, DB_OK, ""},
        {"32768 face vertices",
         [&](ObjectDatabase *d) { points(d, 3); polygon(d, VZ_ID_FACE, 0x8000, 0, "S"); }, DB_ERR_BAD_POLYGON,
         "FACE polygon 0 has 32768 vertices; at most 32767 fit"},
        {"65536 curve vertices",
         [&](ObjectDatabase *d) { points(d, 3); polygon(d, VZ_ID_CURV, 0x10000, 0, "S"); }, DB_ERR_BAD_POLYGON,
         "CURV polygon 0 has 65536 vertices; at most 65535 fit"},
        {"surface number 32768",
         [&](ObjectDatabase *d) {
             // Filled directly: adding 32768 names one by one searches the list each time.
             ASSERT_TRUE(vz::set_capacity(d->surfaces, d->surfaceCapacity, 0x8000));
             // "S" already holds index 0, so filling starts at 1 and the names run from s1 to
             // s32767. The last has index 32767 and therefore number 32768 in the file, one over
             // the limit.
             for (int32_t i = d->surfaceCount; i < 0x8000; ++i) {
                 SurfaceEntry &entry = d->surfaces[i];
                 // Clears data and dataLength too, so the new entries own no surface data.
                 std::memset(&entry, 0, sizeof entry);
                 entry.index = i;
                 std::snprintf(entry.name, sizeof entry.name, "s%d", i);
             }
             // The count is raised before the polygon is added, so that "s32767" is among the
             // surfaces when it is named.
             d->surfaceCount = 0x8000;
             points(d, 3);
             polygon(d, VZ_ID_FACE, 3, 2, "s32767");
         },
         DB_ERR_BAD_POLYGON, "FACE polygon 0 has surface number 32768; at most 32767 fit"},
        {"faces without any surface",
         [&](ObjectDatabase *d) {
             // Removes the "S" that the loop below adds for each case.
             d->operations.FreeSurfaces(d);
             points(d, 3);
             polygon(d, VZ_ID_FACE, 3, 2, nullptr);
         },
         DB_ERR_BAD_POLYGON, "FACE polygons need a surface and the object has none"},
    };
    std::string path = dir.file("keep.lwo");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ObjectDatabase *one = CreateDatabase(0);
        one->format = 1;
        one->operations.AddSurface(one, "S");
        one->operations.AddLayer(one, "L");
        c.build(one);
        // Written anew for each case, because a case that succeeds replaces the text with an
        // object.
        ASSERT_TRUE(write_text_file(path, "keep me"));
        EXPECT_EQ(vz::lwob_write(one, path.c_str()), c.rc) << one->errorDetail;
        EXPECT_EQ(one->lastError, c.rc);
        std::vector<uint8_t> bytes = read_file(path);
        if (c.rc != DB_OK) {
            // Matches a part of the message, so other text around the expected detail is allowed.
            EXPECT_NE(std::string(one->errorDetail).find(c.detail), std::string::npos) << one->errorDetail;
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep me");
        } else {
            // What is written at the limit reads back as it was.
            OtherDb back;
            EXPECT_EQ(vz::lwob_read(back.db, path.c_str(), 0), DB_OK) << back.db->errorDetail;
            expect_same_polygon_sets(one->currentLayer, back.db->currentLayer, one, back.db);
        }
        DestroyDatabase(&one);
    }
}

}  // namespace
