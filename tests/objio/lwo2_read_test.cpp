/*
 * Feeds hand-built LWO2 byte streams to the reader and compares the resulting database with what
 * the bytes say, for whole, damaged, truncated and oversized input. IffBuilder assembles a FORM,
 * the fixture's load() passes its bytes to lwo2_read_stream through a memory file, and the tests
 * then query the handle through op. Two tests also go through files on disk with LoadObject. op
 * points into db, so a test that replaces db must set op again before using it. TearDown checks
 * the handle that is left; the damage and sweep tests, which go through many handles, also check
 * inside their loops.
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
#include "core/ids.h"

namespace {

// An object as another program would write it: tags, two layers given in
// reverse number order, every polygon kind the reader keeps, maps, surfaces
// (one with a source name), a clip, an envelope and a chunk this reader skips.
IffBuilder typical_object() {
    // The true passed to begin() selects the subchunk form, whose size field has two bytes instead
    // of four. vx() writes an index in two bytes below 0xFF00 and in four from there on.
    IffBuilder b;
    b.begin("FORM").id("LWO2");
    b.begin("TAGS").s0("Default").s0("Skin").s0("Arm").end();
    b.begin("LAYR").u2(2).u2(1).vec(1, 2, 3).s0("Upper").u2(1).end();  // parent number 1
    b.begin("PNTS").vec(0, 0, 0).vec(1, 0, 0).vec(1, 1, 0).end();
    b.begin("POLS").id("FACE").u2(3).vx(0).vx(1).vx(2).end();
    b.begin("LAYR").u2(1).u2(0).vec(0, 0, 0).s0("Base").end();
    b.begin("PNTS").vec(0, 0, 0).vec(1, 0, 0).vec(1, 1, 0).vec(0, 1, 0).end();
    b.begin("BBOX").vec(0, 0, 0).vec(1, 1, 0).end();
    b.begin("ICON").u4(1).u4(2).u2(3).end();  // 10 bytes nobody here reads
    // The count word holds flags in its high 6 bits and the vertex count in the low 10: 0x0C03 >>
    // 10 is 3 and 0x0C03 & 0x3FF is 3, a triangle with flags 3. The quad before it has a plain 4,
    // so its flags are 0.
    b.begin("POLS").id("FACE").u2(4).vx(0).vx(1).vx(2).vx(3).u2(0x0C03).vx(0).vx(1).vx(2).end();
    // Pairs of polygon and tag number: polygon 0 gets tag 1 (Skin) and polygon 1 gets tag 0
    // (Default). The crossed order shows that tags are not merely handed out in polygon order.
    b.begin("PTAG").id("SURF").vx(0).u2(1).vx(1).u2(0).end();
    b.begin("PTAG").id("PART").vx(1).u2(2).end();
    b.begin("POLS").id("CURV").u2(2).vx(0).vx(3).end();
    b.begin("VMAP").id("TXUV").u2(2).s0("uv").vx(0).f4(0).f4(0).vx(2).f4(1).f4(1).end();
    // Makes FACE the latest type again, since the VMAD below is filed under the last POLS and that
    // was CURV. The numbering must not move either: the VMAD names polygon 1, which is the
    // triangle only while numbers still count from the first FACE chunk.
    b.begin("POLS").id("FACE").end();  // an empty set of the same type changes nothing
    b.begin("VMAD").id("TXUV").u2(2).s0("uv").vx(2).vx(1).f4(0.5f).f4(0.25f).end();
    b.begin("SURF").s0("Default").s0("").begin("COLR", true).f4(1).f4(0.5f).f4(0).vx(0).end().end();
    b.begin("SURF").s0("Skin").s0("Default").begin("COLR", true).f4(1).f4(0.5f).f4(0).vx(0).end().end();
    b.begin("CLIP").u4(5).begin("STIL", true).s0("images/wood.png").end().end();
    b.begin("ENVL").u2(3).begin("TYPE", true).u2(0x0201).end().end();
    b.end();
    return b;
}

// Gives a test an empty database and checks it for consistency at the end, so a load that returns
// an error must still leave a handle that passes check_database.
class Lwo2ReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = CreateDatabase(0);
        ASSERT_NE(db, nullptr);
        op = &db->operations;
    }
    void TearDown() override {
        char message[256];
        EXPECT_TRUE(vz::check_database(db, message, sizeof message)) << message;
        // The log stream belongs to the test that opened it. It is closed and cleared first, so
        // that DestroyDatabase does not receive a pointer to a closed stream.
        if (db->logStream) std::fclose(db->logStream);
        db->logStream = nullptr;
        DestroyDatabase(&db);
    }
    // Loads bytes from an exact-size heap copy through a memory stream.
    DbError load(const std::vector<uint8_t> &bytes) {
        // fmemopen may refuse a size of 0, so empty input goes to a path that cannot be opened.
        // load({}) therefore tests the open failure and not an empty file.
        if (bytes.empty()) return vz::lwo2_read(db, "/nonexistent/empty.lwo", 0);
        // fmemopen takes a non-const buffer while bytes is const. The copy has to outlive the
        // stream, which is closed before the vector goes out of scope.
        std::vector<uint8_t> exact(bytes);
        FILE *file = fmemopen(exact.data(), exact.size(), "rb");
        EXPECT_NE(file, nullptr);
        DbError rc = vz::lwo2_read_stream(db, file, "memory.lwo", 0);
        std::fclose(file);
        return rc;
    }
    // The rewind also serves the change from writing to reading, for which C requires a
    // positioning call on the same stream. Because it starts from the beginning, a second call
    // returns the same text.
    std::string log_text() {
        std::string text;
        std::rewind(db->logStream);
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, db->logStream)) text += buffer;
        return text;
    }
    ObjectDatabase *db = nullptr;
    ObjectDatabaseOperations *op = nullptr;
};

TEST_F(Lwo2ReadTest, LoadsEveryChunkOfATypicalObject) {
    // Set before the load, since the skipped ICON chunk is reported while reading and log_text()
    // needs a stream to rewind.
    db->logStream = std::tmpfile();
    ASSERT_EQ(load(typical_object().bytes), DB_OK);
    EXPECT_EQ(db->format, 2);
    EXPECT_STREQ(db->fileName, "memory.lwo");
    ASSERT_EQ(op->GetLayerCount(db), 2);

    // Sorted by number: "Base" (1) first, "Upper" (2) second.
    Layer *base = op->GetLayer(db, 0);
    Layer *upper = op->GetLayer(db, 1);
    EXPECT_STREQ(base->name, "Base");
    EXPECT_EQ(base->number, 1);
    EXPECT_EQ(base->parent, -1);
    EXPECT_STREQ(upper->name, "Upper");
    EXPECT_EQ(upper->index, 1);
    // A parent is kept as a layer number and not as an index: 1 is the number of Base, which
    // stands at index 0.
    EXPECT_EQ(upper->parent, 1);
    EXPECT_EQ(upper->flags, 1u);
    EXPECT_EQ(upper->pivot[2], 3.0);
    EXPECT_EQ(db->currentLayer, base);
    EXPECT_EQ(base->boundsMax[1], 1.0);

    // The counts are those of the current layer, here Base with four points; Upper has three.
    EXPECT_EQ(op->GetPointCount(db), 4);
    EXPECT_EQ(op->GetPoint(db, 2)->y, 1.0);
    op->SelectPolygonType(db, VZ_ID_FACE);
    ASSERT_EQ(op->GetPolygonCount(db), 2);
    Polygon *quad = op->GetPolygon(db, 0);
    Polygon *tri = op->GetPolygon(db, 1);
    EXPECT_EQ(quad->vertexCount, 4);
    EXPECT_EQ(tri->vertexCount, 3);
    EXPECT_EQ(tri->flags, 3);  // header 0x0C03
    EXPECT_STREQ(vz::polygon_surface_name(db, quad), "Skin");
    EXPECT_STREQ(vz::polygon_surface_name(db, tri), "Default");
    // Surface numbers index the database's surface list, here in the order of the SURF chunks:
    // Default 0, Skin 1. In this sample they equal the tag numbers, so the next test takes the two
    // orders apart.
    EXPECT_EQ(quad->surfaceNumber, 1);
    EXPECT_EQ(tri->surfaceNumber, 0);
    PolygonTagMap *part = op->GetNextPolygonTagMap(db, nullptr, VZ_ID4('P', 'A', 'R', 'T'));
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(op->GetPolygonTag(db, part, 1)->text, "Arm");
    EXPECT_EQ(op->GetPolygonTag(db, part, 0), nullptr);
    // A tag takes its type from the PTAG chunk that refers to it: tag 2 is used in a PART map, tag
    // 0 in a SURF map.
    EXPECT_EQ(op->GetTag(db, 2)->type, VZ_ID4('P', 'A', 'R', 'T'));
    EXPECT_EQ(op->GetTag(db, 0)->type, VZ_ID_SURF);
    op->SelectPolygonType(db, VZ_ID_CURV);
    ASSERT_EQ(op->GetPolygonCount(db), 1);
    EXPECT_EQ(op->GetPolygon(db, 0)->points[1], 3);

    Vmap *uv = op->FindVmap(db, VZ_ID_TXUV, "uv");
    ASSERT_NE(uv, nullptr);
    // Entries exist for points 0 and 2. A point without an entry gives a null pointer and not a
    // zero value, so callers must test it before indexing.
    EXPECT_EQ(uv->entryCount, 2);
    EXPECT_EQ(op->GetVmapValue(db, uv, 2)[0], 1.0f);
    EXPECT_EQ(op->GetVmapValue(db, uv, 1), nullptr);
    Vmad *seam = op->FindVmad(db, VZ_ID_TXUV, "uv");
    ASSERT_NE(seam, nullptr);
    EXPECT_EQ(seam->polygonType, VZ_ID_FACE);  // the last POLS before it
    EXPECT_EQ(op->GetVmadValue(db, seam, 2, 1)[1], 0.25f);

    ASSERT_EQ(op->GetSurfaceCount(db), 2);
    SurfaceEntry *first = op->GetSurface(db, 0);
    SurfaceEntry *second = op->GetSurface(db, 1);
    // The body keeps its COLR header: 4 bytes of id, 2 of size, 12 for the three floats and 2 for
    // the index after them.
    ASSERT_EQ(first->dataLength, 20);
    // The source name is read and dropped: both bodies are the same.
    ASSERT_EQ(second->dataLength, first->dataLength);
    EXPECT_EQ(std::memcmp(first->data, second->data, 20), 0);
    ASSERT_EQ(op->GetClipCount(db), 1);
    EXPECT_EQ(op->GetClip(db, 0)->id, 5u);
    EXPECT_GT(op->GetClip(db, 0)->dataLength, 0);
    EXPECT_NE(op->GetClip(db, 0)->name[0], '\0');
    ASSERT_EQ(op->GetEnvelopeCount(db), 1);
    EXPECT_EQ(op->GetEnvelope(db, 0)->index, 3);
    // The envelope's index is stored apart, so the data is the TYPE subchunk alone: 4 + 2 + 2 = 8
    // bytes.
    EXPECT_EQ(op->GetEnvelope(db, 0)->dataLength, 8);

    EXPECT_NE(log_text().find("ICON [10]\n"), std::string::npos) << log_text();
}

TEST_F(Lwo2ReadTest, SurfaceNumbersHoldWhenLoadingIntoAHandleWithContent) {
    // A layer and surfaces already there, in another order than the file's:
    // the polygons' numbers still name their surfaces.
    op->AddSurface(db, "Skin");
    op->AddLayer(db, "before");
    ASSERT_EQ(load(typical_object().bytes), DB_OK);
    ASSERT_EQ(op->GetSurfaceCount(db), 2);
    const int32_t skin = op->FindSurface(db, "Skin")->index, fallback = op->FindSurface(db, "Default")->index;
    ASSERT_EQ(skin, 0);
    ASSERT_EQ(fallback, 1);
    // Looked up by name, because with a layer already present the index of Base may differ from
    // the one it has in an empty handle.
    Layer *base = nullptr;
    for (Layer *layer = op->GetNextLayer(db, nullptr); layer; layer = op->GetNextLayer(db, layer))
        if (std::strcmp(layer->name, "Base") == 0) base = layer;
    ASSERT_NE(base, nullptr);
    // In an empty handle this quad has surface number 1 and here it has 0, while its surface is
    // Skin both times.
    EXPECT_EQ(base->typeSlots[0].polygons[0].surfaceNumber, skin);
    EXPECT_EQ(base->typeSlots[0].polygons[1].surfaceNumber, fallback);
}

TEST_F(Lwo2ReadTest, RefusesOtherFormsWithoutTouchingTheDatabase) {
    op->AddLayer(db, "kept");
    IffBuilder lwob;
    // A well-formed file of the other form type. The chunk inside would add a point if the reader
    // went on past the form type.
    lwob.begin("FORM").id("LWOB").begin("PNTS").vec(0, 0, 0).end().end();
    EXPECT_EQ(load(lwob.bytes), DB_ERR_UNKNOWN_TYPE);
    EXPECT_EQ(db->lastError, DB_ERR_UNKNOWN_TYPE);
    IffBuilder notForm;
    // The reverse case: the type LWO2 is right but the outer id is not FORM. Both have to match.
    notForm.id("CAT ").u4(4).id("LWO2");
    EXPECT_EQ(load(notForm.bytes), DB_ERR_UNKNOWN_TYPE);
    EXPECT_EQ(op->GetLayerCount(db), 1);
    EXPECT_EQ(db->format, 0);
    EXPECT_EQ(load({}), DB_ERR_FILE_OPEN);
    EXPECT_STREQ(db->errorDetail, "/nonexistent/empty.lwo");
}

TEST_F(Lwo2ReadTest, LongPolygonsWithBothIndexWidths) {
    // One polygon with 1023 vertices, the most that the low 10 bits of the count word hold, over
    // 0xFF10 points, enough to need both index forms.
    IffBuilder b;
    b.begin("FORM").id("LWO2").begin("LAYR").u2(0).u2(0).vec(0, 0, 0).s0("").end();
    b.begin("PNTS");
    for (int i = 0; i < 0xFF10; ++i) b.vec(static_cast<float>(i), 0, 0);
    b.end();
    b.begin("POLS").id("FACE").u2(0x3FF);
    // The first 0x200 indices are k itself, the rest run through 0xFF00 to 0xFF0F, the last point.
    // Index 3 is forced into the four-byte form and must still read as 3. At k = 0x200, k % 16 is
    // 0, so the index is 0xFF00, the first that needs four bytes.
    for (uint32_t k = 0; k < 0x3FF; ++k) b.vx(k < 0x200 ? k : 0xFF00 + (k % 16), k == 3);
    b.end().end();
    ASSERT_EQ(load(b.bytes), DB_OK);
    op->SelectPolygonType(db, VZ_ID_FACE);
    ASSERT_EQ(op->GetPolygonCount(db), 1);
    Polygon *p = op->GetPolygon(db, 0);
    EXPECT_EQ(p->vertexCount, 0x3FF);
    EXPECT_EQ(p->points[3], 3);
    EXPECT_EQ(p->points[0x200], 0xFF00);
    EXPECT_EQ(p->flags, 0);
}

// Damage the reader must refuse or skip, with what stays loaded.
TEST_F(Lwo2ReadTest, DamagedChunksAreRefusedAndTheRestKept) {
    // build adds chunks to an open LWO2 form, expected is the code of the load, and polygons is
    // the FACE count in the current layer afterwards. An error code does not imply an empty
    // result: the second case reports a bad polygon and keeps two good ones.
    struct Case {
        const char *what;
        void (*build)(IffBuilder &);
        DbError expected;
        int polygons;
    } cases[] = {
        // Kept in an implicit layer 0, which sorts before the named one.
        {"chunks before any layer",
         [](IffBuilder &b) {
             b.begin("PNTS").vec(0, 0, 0).end().begin("POLS").id("FACE").u2(1).vx(0).end();
             b.begin("VMAP").id("TXUV").u2(2).s0("uv").vx(0).f4(0).f4(0).end();
             // Has number 0 like the implicit layer. The polygon is counted in the current layer,
             // so the expected 1 would be 0 if this one came first.
             b.begin("LAYR").u2(0).u2(0).vec(0, 0, 0).s0("late").end();
         },
         DB_OK, 1},
        {"polygon naming a point the layer lacks",
         [](IffBuilder &b) {
             b.begin("LAYR").u2(0).u2(0).vec(0, 0, 0).s0("").end().begin("PNTS").vec(0, 0, 0).vec(1, 0, 0).end();
             // Three polygons, of which the second names point 9 in a layer of two points. It is
             // dropped, reading goes on behind it and the third is kept.
             b.begin("POLS").id("FACE").u2(2).vx(0).vx(1).u2(2).vx(0).vx(9).u2(1).vx(1).end();
         },
         DB_ERR_BAD_POLYGON, 2},
        {"polygon cut by its chunk end",
         [](IffBuilder &b) {
             b.begin("LAYR").u2(0).u2(0).vec(0, 0, 0).s0("").end().begin("PNTS").vec(0, 0, 0).end();
             // The second polygon announces five vertices but the chunk ends after one index, so
             // just the polygon before it remains.
             b.begin("POLS").id("FACE").u2(1).vx(0).u2(5).vx(0).end();
         },
         DB_ERR_BAD_POLYGON, 1},
        {"tag and map entries outside their tables",
         [](IffBuilder &b) {
             b.begin("TAGS").s0("Only").end();
             b.begin("LAYR").u2(0).u2(0).vec(0, 0, 0).s0("").end().begin("PNTS").vec(0, 0, 0).end();
             b.begin("POLS").id("FACE").u2(1).vx(0).end();
             // Tag 7 and polygon 40000 do not exist; the third pair is good. Stray entries are
             // passed over with DB_OK, unlike a bad polygon, which is reported.
             b.begin("PTAG").id("SURF").vx(0).u2(7).vx(40000).u2(0).vx(0).u2(0).end();
             // Point 3 is outside the one-point layer. The entry after it is valid and spells
             // index 0 in the four-byte form.
             b.begin("VMAP").id("WGHT").u2(1).s0("w").vx(3).f4(1).vx(0, true).f4(2).end();
             b.begin("VMAD").id("TXUV").u2(2).s0("uv").vx(0).vx(8).f4(0).f4(0).end();
         },
         DB_OK, 1},
        {"text without terminator",
         [](IffBuilder &b) { b.begin("TAGS").u1('a').u1('b').u1('c').end(); },
         DB_OK, 0},
        {"chunk running past the FORM",
         [](IffBuilder &b) {
             b.begin("LAYR").u2(0).u2(0).vec(0, 0, 0).s0("").end();
             // The stated size goes far past the 12 bytes present and past the end of the FORM.
             // That is a format error, while a file that ends before its FORM does gives
             // DB_ERR_FILE_READ in the truncation test.
             b.id("PNTS").u4(0x7FFFFFF0).vec(0, 0, 0);
         },
         DB_ERR_BAD_FORMAT, 0},
    };
    for (const Case &c : cases) {
        // A fresh handle keeps the contents of one case out of the counts of the next. The
        // operations table lies inside the handle, so op has to follow.
        DestroyDatabase(&db);
        db = CreateDatabase(0);
        op = &db->operations;
        IffBuilder b;
        b.begin("FORM").id("LWO2");
        c.build(b);
        b.end();
        EXPECT_EQ(load(b.bytes), c.expected) << c.what;
        // TearDown sees just the last handle, so the earlier ones are checked here.
        char message[256];
        EXPECT_TRUE(vz::check_database(db, message, sizeof message)) << c.what << ": " << message;
        // The case with a bare TAGS chunk has no layer, and then there is no polygon set to select
        // or count.
        if (db->layerCount > 0) {
            op->SelectPolygonType(db, VZ_ID_FACE);
            EXPECT_EQ(op->GetPolygonCount(db), c.polygons) << c.what;
        }
    }
}

// A second "POLS" of a type is appended to the set; the "PTAG" and "VMAD"
// entries after it number that chunk's polygons from 0.
TEST_F(Lwo2ReadTest, EntriesAfterASecondPolygonChunkNameItsPolygons) {
    struct Case {
        const char *what;
        void (*second)(IffBuilder &);  // the second FACE chunk: two triangles, the last on 1, 2, 3
        DbError expected;
    } cases[] = {
        {"two triangles", [](IffBuilder &b) { b.u2(3).vx(0).vx(1).vx(3).u2(3).vx(1).vx(2).vx(3); }, DB_OK},
        // The refused polygon takes no place: the entries still find the last one.
        {"first one refused", [](IffBuilder &b) { b.u2(3).vx(0).vx(1).vx(9).u2(3).vx(1).vx(2).vx(3); },
         DB_ERR_BAD_POLYGON},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DestroyDatabase(&db);
        db = CreateDatabase(0);
        op = &db->operations;
        IffBuilder b;
        b.begin("FORM").id("LWO2");
        b.begin("TAGS").s0("First").s0("Second").end();
        b.begin("LAYR").u2(0).u2(0).vec(0, 0, 0).s0("").end();
        b.begin("PNTS").vec(0, 0, 0).vec(1, 0, 0).vec(1, 1, 0).vec(0, 1, 0).end();
        b.begin("POLS").id("FACE").u2(3).vx(0).vx(1).vx(2).end();
        b.begin("PTAG").id("SURF").vx(0).u2(0).end();
        b.begin("VMAD").id("TXUV").u2(2).s0("uv").vx(0).vx(0).f4(0.5f).f4(0.5f).end();
        b.begin("POLS").id("FACE");
        c.second(b);
        b.end();
        // Numbers count within the second chunk, whose polygons follow the single one of the
        // first. With both triangles kept, 1 becomes index 1 + 1 = 2 and 0 becomes index 1. With
        // the first refused, it still has number 0 in the file but no place in the set, so 1 lands
        // at index 1 and the entry for 0 must be dropped.
        b.begin("PTAG").id("SURF").vx(1).u2(1).vx(0).u2(1).end();
        b.begin("VMAD").id("TXUV").u2(2).s0("seam").vx(3).vx(1).f4(0.25f).f4(0.75f).vx(2).vx(5).f4(0).f4(0).end();
        b.end();
        ASSERT_EQ(load(b.bytes), c.expected);

        op->SelectPolygonType(db, VZ_ID_FACE);
        // This is 2 when both triangles were kept and 1 when the first was refused.
        const int32_t last = op->GetPolygonCount(db) - 1;  // the triangle on 1, 2, 3
        ASSERT_EQ(op->GetPolygon(db, last)->points[2], 3);
        // An entry applied without the offset of the second chunk would have given this polygon
        // the tag Second.
        EXPECT_STREQ(vz::polygon_surface_name(db, op->GetPolygon(db, 0)), "First");
        EXPECT_STREQ(vz::polygon_surface_name(db, op->GetPolygon(db, last)), "Second");
        if (last == 2) {
            EXPECT_STREQ(vz::polygon_surface_name(db, op->GetPolygon(db, 1)), "Second");
        }
        Vmad *uv = op->FindVmad(db, vz::ids::kTxuv, "uv");
        Vmad *second = op->FindVmad(db, vz::ids::kTxuv, "seam");
        ASSERT_NE(uv, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(op->GetVmadValue(db, uv, 0, 0)[0], 0.5f);
        ASSERT_NE(op->GetVmadValue(db, second, 3, last), nullptr);
        EXPECT_EQ(op->GetVmadValue(db, second, 3, last)[1], 0.75f);
        EXPECT_EQ(op->GetVmadValue(db, second, 3, 0), nullptr);  // not the first chunk's triangle
        EXPECT_EQ(second->entryCount, 1);  // polygon 5 of a chunk of two is ignored
    }
}

TEST_F(Lwo2ReadTest, TruncatedFileKeepsWhatCameBefore) {
    std::vector<uint8_t> bytes = typical_object().bytes;
    // Cut inside the second layer's PNTS: the first layer is complete.
    IffBuilder head;
    // head repeats the start of the object through the LAYR of Upper, and just its length is used.
    // The cut lies further on, past the PNTS (8 + 36 bytes) and the POLS of Upper.
    head.begin("FORM").id("LWO2");
    head.begin("TAGS").s0("Default").s0("Skin").s0("Arm").end();
    head.begin("LAYR").u2(2).u2(1).vec(1, 2, 3).s0("Upper").u2(1).end();
    size_t cut = head.bytes.size() + 8 + 36 + 8 + 14 + 8 + 4;
    bytes.resize(cut);
    // resize leaves the size in the FORM header as it was, so the file ends before the form does
    // and the result is a read error.
    EXPECT_EQ(load(bytes), DB_ERR_FILE_READ);
    ASSERT_GE(op->GetLayerCount(db), 1);
    EXPECT_STREQ(op->GetLayer(db, 0)->name, "Upper");
    EXPECT_EQ(op->GetPointCount(db), 3);
    EXPECT_EQ(op->GetTagCount(db), 3);
    EXPECT_NE(std::string(db->errorDetail).find("TRUNCATED"), std::string::npos);
}

// Every prefix and many single-byte patches of a real object load without
// leaving the buffers and leave a consistent database.
TEST_F(Lwo2ReadTest, TruncationAndPatchSweeps) {
    const std::vector<uint8_t> bytes = typical_object().bytes;
    char message[256];
    // Starts at 1, since load() sends empty input elsewhere. The code returned by load is ignored
    // because the sweep asks for consistency alone; the last n is the whole object.
    for (size_t n = 1; n <= bytes.size(); ++n) {
        DestroyDatabase(&db);
        db = CreateDatabase(0);
        load(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)));
        ASSERT_TRUE(vz::check_database(db, message, sizeof message)) << "prefix " << n << ": " << message;
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
        // For a byte of 0xFF the third value wraps to 0x00 through the cast. Some patches leave
        // the object readable, so no particular result code is expected.
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(bytes[at] + 1)}) {
            std::vector<uint8_t> patched(bytes);
            patched[at] = value;
            DestroyDatabase(&db);
            db = CreateDatabase(0);
            load(patched);
            ASSERT_TRUE(vz::check_database(db, message, sizeof message))
                << "byte " << at << " = " << int(value) << ": " << message;
        }
    }
    // op has pointed into a destroyed handle since the first turn of the loops, which do without
    // it. Here it becomes valid again.
    DestroyDatabase(&db);
    db = CreateDatabase(0);
    op = &db->operations;
}

TEST_F(Lwo2ReadTest, LoadObjectRunsTheReaderAndLeavesLayerZeroCurrent) {
    std::string path = testing::TempDir() + "vz_typical.lwo";
    ASSERT_TRUE(typical_object().save(path));
    LoadOptions options{};
    options.channelMask = 1;
    options.textureLayerCount = 1;
    // Goes through the operations table with a format number, 2 for LWO2, where most tests hand
    // the bytes to the reader directly.
    EXPECT_EQ(op->LoadObject(db, path.c_str(), 2, &options), DB_OK);
    EXPECT_EQ(db->currentLayer, op->GetLayer(db, 0));
    EXPECT_STREQ(db->fileName, path.c_str());
    EXPECT_EQ(op->GetLayerCount(db), 2);
    ObjectDatabase *other = CreateDatabase(0);
    // An unknown format number and the number of the other format are both refused for this LWO2
    // file.
    EXPECT_NE(other->operations.LoadObject(other, path.c_str(), 7, nullptr), DB_OK);
    EXPECT_NE(other->operations.LoadObject(other, path.c_str(), 1, nullptr), DB_OK);
    // The failed loads share one handle, so the error text read next must be that of the latest
    // failure.
    EXPECT_EQ(other->operations.LoadObject(other, (path + ".missing").c_str(), 2, nullptr), DB_ERR_FILE_OPEN);
    EXPECT_STREQ(other->operations.GetErrorText(other), "file open error");
    DestroyDatabase(&other);
    std::remove(path.c_str());
}

}  // namespace

namespace {

// A six-face box as some programs write it: points and polygons with no
// "LAYR" before them. They land in an implicit layer 0 with everything else.
std::vector<uint8_t> box_without_layer() {
    IffBuilder b;
    b.begin("FORM").id("LWO2");
    b.begin("TAGS").s0("Default").end();
    b.begin("PNTS");
    // The bits of i are the coordinates: bit 0 is x, bit 1 is y, bit 2 is z, so point 5 is (1, 0,
    // 1). The four corners of a face below agree in one bit, as 1, 3, 7, 5 do in x = 1.
    for (int i = 0; i < 8; ++i) b.vec(static_cast<float>(i & 1), static_cast<float>((i >> 1) & 1), static_cast<float>(i >> 2));
    b.end();
    b.begin("BBOX").vec(0, 0, 0).vec(1, 1, 1).end();
    const uint16_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    b.begin("POLS").id("FACE");
    for (const auto &f : faces) b.u2(4).vx(f[0]).vx(f[1]).vx(f[2]).vx(f[3]);
    b.end();
    b.begin("PTAG").id("SURF");
    for (uint16_t i = 0; i < 6; ++i) b.vx(i).u2(0);
    b.end();
    b.begin("SURF").s0("Default").s0("").end();
    b.end();
    return b.bytes;
}

}  // namespace

TEST_F(Lwo2ReadTest, GeometryBeforeAnyLayerGoesToAnImplicitLayerZero) {
    ASSERT_EQ(load(box_without_layer()), DB_OK) << db->errorDetail;
    ASSERT_EQ(db->layerCount, 1);
    Layer *layer = op->GetLayer(db, 0);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->number, 0);
    // No parent is -1, since 0 is a valid layer number.
    EXPECT_EQ(layer->parent, -1);
    EXPECT_EQ(layer->pointCount, 8);
    EXPECT_DOUBLE_EQ(layer->boundsMax[2], 1.0);
    op->SelectPolygonType(db, VZ_ID_FACE);
    ASSERT_EQ(op->GetPolygonCount(db), 6);
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(op->GetPolygon(db, i)->vertexCount, 4);
        EXPECT_EQ(op->GetPolygon(db, i)->surfaceNumber, 0);
    }
    // Written back, the layer has its "LAYR" and reads the same.
    const std::string path = ::testing::TempDir() + "box_with_layer.lwo";
    ASSERT_EQ(op->SaveObject(db, path.c_str(), 2, 0), DB_OK);
    ObjectDatabase *again = CreateDatabase(0);
    ASSERT_EQ(again->operations.LoadObject(again, path.c_str(), 2, nullptr), DB_OK);
    EXPECT_EQ(again->layerCount, 1);
    again->operations.SelectPolygonType(again, VZ_ID_FACE);
    EXPECT_EQ(again->operations.GetPolygonCount(again), 6);
    DestroyDatabase(&again);
    std::remove(path.c_str());
}

// -- The allowance of tag records

// Each name of a "TAGS" chunk is a 260-byte record; a chunk whose records
// would pass the allowance is refused whole, and what came before it stays.
TEST_F(Lwo2ReadTest, TagNamesOfAnyLengthLoadUpToTheFreePartAndOrdinaryNamesBeyond) {
    std::vector<std::string> names;
    // 4000 names of 0, 1 or 2 characters in turn, which cost far more memory than file space: a
    // one-character name is 2 bytes in the file and 260 as a record. The 60000 after them are
    // ordinary: "Part 12345" takes at least 11 bytes, so under 24 record bytes per byte.
    for (int i = 0; i < 4000; ++i) names.push_back(i % 3 == 0 ? "" : std::string(static_cast<size_t>(i % 3), 'a'));
    for (int i = 0; i < 60000; ++i) names.push_back("Part " + std::to_string(i));
    IffBuilder b;
    b.begin("FORM").id("LWO2");
    b.begin("TAGS");
    for (const std::string &name : names) b.s0(name);
    b.end().end();
    ASSERT_EQ(load(b.bytes), DB_OK) << db->errorDetail;
    ASSERT_EQ(db->tagCount, static_cast<int32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(db->tags[i].text, names[i]) << i;
}

TEST_F(Lwo2ReadTest, AFloodOfTinyTagNamesIsRefusedAndWhatCameBeforeStays) {
    IffBuilder b;
    b.begin("FORM").id("LWO2");
    b.begin("TAGS").s0("Default").s0("Skin").end();
    b.begin("TAGS");
    // 100000 names of 2 bytes make a chunk of 200000 bytes. At 40 bytes per byte that earns
    // 8,000,000 bytes, while the records would need 100000 * 260 = 26,000,000.
    for (int i = 0; i < 100000; ++i) b.s0("a");
    b.end();
    b.begin("LAYR").u2(0).u2(0).vec(0, 0, 0).s0("").end();
    b.begin("PNTS").vec(0, 0, 0).end();
    b.begin("POLS").id("FACE").u2(1).vx(0).end();
    // Refers to a tag of the first TAGS chunk, which has to be intact for the polygon to get its
    // surface.
    b.begin("PTAG").id("SURF").vx(0).u2(1).end();
    b.end();
    EXPECT_EQ(load(b.bytes), DB_ERR_MEMORY);
    EXPECT_NE(std::strstr(db->errorDetail, "{TAGS 200000}: 100000 names: their tags would pass 40 bytes per byte of TAGS"),
              nullptr)
        << db->errorDetail;
    ASSERT_EQ(db->tagCount, 2);
    EXPECT_STREQ(db->tags[1].text, "Skin");
    // The chunks after it are still read.
    ASSERT_EQ(op->GetPolygonCount(db), 1);
    EXPECT_STREQ(vz::polygon_surface_name(db, op->GetPolygon(db, 0)), "Skin");
}
