/*
 * Writes objects with the LWO2 writer and checks the files in two ways: byte for byte against
 * bodies built by hand with IffBuilder, and by loading a file back, comparing the objects and
 * writing again, which must give identical bytes. Lwo2WriteTest supplies a rich sample object and
 * a helper that writes and reads back the bytes, while walk_chunks and find_chunk locate single
 * chunks in them. SaveObjectTest then runs the LWO2 and LWOB writers through the same failures: a
 * full device, a path that cannot be opened and refused allocations. Its last test checks which
 * writer SaveObject picks for a format number.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/db_fixture.h"
#include "api/operations.h"
#include "objio/readers.h"
#include "objio/writers.h"
#include "support/writer_files.h"
#include "support/iff_builder.h"
#include "core/ids.h"
#include "support/alloc_sweep.h"

namespace {

using vz::ids::kPart;
using vz::ids::kWght;

// Encodes one subchunk, header included, as the raw bytes that SetSurfaceData, SetClipData and
// SetEnvelopeData are given. end() must come after fill, since the size is known only then.
std::vector<uint8_t> subchunk_bytes(const char *id, const std::function<void(IffBuilder &)> &fill) {
    IffBuilder b;
    b.begin(id, true);
    fill(b);
    b.end();
    return b.bytes;
}

class Lwo2WriteTest : public DbTest {
protected:
    // The base SetUp comes first. A failed ASSERT here keeps the test body from running, so no
    // test writes without its scratch directory.
    void SetUp() override {
        DbTest::SetUp();
        ASSERT_TRUE(dir.ok());
    }

    // Two layers with every record a version-2 file carries: tags of two
    // types, faces with flags, a curve and a patch, tag maps, vertex maps, a
    // discontinuous map with two polygons on one point, a clip, an envelope and
    // two surfaces with version-2 bodies.
    void build_rich_object() {
        db->format = 2;
        op->AddSurface(db, "Skin");
        op->AddSurface(db, "Bone");
        std::vector<uint8_t> skin = subchunk_bytes("COLR", [](IffBuilder &b) { b.f4(1).f4(0.5f).f4(0.25f).vx(0); });
        std::vector<uint8_t> bone = subchunk_bytes("DIFF", [](IffBuilder &b) { b.f4(0.75f).vx(0); });
        op->SetSurfaceData(db, "Skin", static_cast<int32_t>(skin.size()), skin.data());
        op->SetSurfaceData(db, "Bone", static_cast<int32_t>(bone.size()), bone.data());

        Layer *base = op->AddLayer(db, "Base");
        const double pivot[3] = {1, 2, 3};
        op->SetLayerPivot(db, pivot);
        add_point(0, 0, 0);
        add_point(1, 0, 0);
        add_point(1, 1, 0.5);
        add_point(0, 1, -0.25);
        add_point(2, -1, 0);
        add_point(0.125, 3, 7);
        op->SelectPolygonType(db, VZ_ID_FACE);
        const int32_t quad[4] = {0, 1, 2, 3};
        const int32_t tri[3] = {0, 1, 4};
        op->AddPolygon(db, 4, quad, "Skin");
        op->AddPolygon(db, 3, tri, "Bone");
        // The 3 flag bits go above the 10 bits of the vertex count: 3 << 10 | 3 gives the 0x0C03
        // that the order test expects.
        op->GetPolygon(db, 1)->flags = 3;
        op->SetPolygonTag(db, 1, kPart, "Arm");
        int32_t uv = op->AddVmad(db, VZ_ID_TXUV, "uv", 2);
        const float a[2] = {0.5f, 0.25f}, b[2] = {0.75f, 1}, c[2] = {0, 0.125f};
        // The arguments after the map are point, then polygon. Entries are set for point 2, then
        // 0, then 2 again, so that a writer which kept this order would fail: the file must list
        // point 0 first, and point 2 with polygon 1 before polygon 0.
        op->SetVmadValue(db, uv, 2, 1, a);
        op->SetVmadValue(db, uv, 0, 1, b);
        op->SetVmadValue(db, uv, 2, 0, c);  // second polygon on point 2
        // Polygon indices count within the selected type, so the curve is polygon 0 again, and its
        // flags are set on GetPolygon(db, 0) before the faces are selected once more.
        op->SelectPolygonType(db, VZ_ID_CURV);
        const int32_t curve[2] = {0, 5};
        op->AddPolygon(db, 2, curve, "Skin");
        op->GetPolygon(db, 0)->flags = 2;
        op->SelectPolygonType(db, VZ_ID_FACE);
        int32_t map = op->AddVmap(db, VZ_ID_TXUV, "uv", 2);
        op->SetVmapValue(db, map, 0, a);
        op->SetVmapValue(db, map, 3, b);
        int32_t weight = op->AddVmap(db, kWght, "weight", 1);
        op->SetVmapValue(db, weight, 4, c);
        EXPECT_EQ(base->number, 0);

        Layer *arm = op->AddLayer(db, "Arm");
        // Zero is the number of the "Base" layer, checked just above, so this layer names it as
        // its parent and its "LAYR" carries the parent field.
        arm->parent = 0;
        arm->flags = 1;
        add_point(0, 0, 1);
        add_point(1, 0, 1);
        add_point(0, 1, 1);
        op->SelectPolygonType(db, VZ_ID_FACE);
        const int32_t tri2[3] = {0, 1, 2};
        op->AddPolygon(db, 3, tri2, "Bone");
        op->SelectPolygonType(db, VZ_ID_PTCH);
        op->AddPolygon(db, 3, tri2, "Skin");
        op->SelectPolygonType(db, VZ_ID_FACE);

        std::vector<uint8_t> still = subchunk_bytes("STIL", [](IffBuilder &sub) { sub.s0("images/wood.png"); });
        // AddClip runs first, as an argument, and its result tells SetClipData which clip receives
        // the bytes; the envelope below works the same way.
        op->SetClipData(db, op->AddClip(db, 5), static_cast<int32_t>(still.size()), still.data());
        std::vector<uint8_t> type = subchunk_bytes("TYPE", [](IffBuilder &sub) { sub.u2(0x0201); });
        op->SetEnvelopeData(db, op->AddEnvelope(db, 3), static_cast<int32_t>(type.size()), type.data());
        // Goes back to the first layer, so the check that the writer leaves the last layer current
        // does not pass merely because of how the object was built.
        op->SetCurrentLayer(db, 0);
    }

    // Checks the return code and lastError, then returns whatever the file holds. The checks do
    // not stop the test, so after a failure the caller still goes on with these bytes. Using a
    // name twice in one test overwrites the earlier file.
    std::vector<uint8_t> write(ObjectDatabase *from, const std::string &name, DbError expected = DB_OK) {
        std::string path = dir.file(name);
        EXPECT_EQ(vz::lwo2_write(from, path.c_str()), expected) << from->errorDetail;
        EXPECT_EQ(from->lastError, expected);
        return read_file(path);
    }

    ScratchDir dir;
};


// Returns the first chunk with this ID and, if type is given, with a body that starts with those
// four bytes; null if there is none. With two layers in the file, a search for "BBOX" therefore
// finds that of the first. The pointer leads into chunks and holds only as long as that vector is
// left unchanged.
const WrittenChunk *find_chunk(const std::vector<WrittenChunk> &chunks, const std::vector<uint8_t> &bytes,
                               const char *id, const char *type = nullptr) {
    for (const WrittenChunk &chunk : chunks) {
        if (chunk.id != id) continue;
        // The size is tested first, so a body shorter than an ID, such as an empty "TAGS", is not
        // compared beyond its end.
        if (!type || (chunk.size >= 4 && std::memcmp(bytes.data() + chunk.body, type, 4) == 0)) return &chunk;
    }
    return nullptr;
}

TEST_F(Lwo2WriteTest, EmptyDatabaseIsFormAndEmptyTags) {
    std::vector<uint8_t> bytes = write(db, "empty.lwo");
    IffBuilder expected;
    // The FORM size counts the form type and the empty chunk's header, 4 + 8 = 12, but not the 8
    // bytes of the FORM header itself.
    expected.id("FORM").u4(12).id("LWO2").id("TAGS").u4(0);
    EXPECT_EQ(bytes, expected.bytes);
}

TEST_F(Lwo2WriteTest, LayerParentFieldOnlyForAParent) {
    // A parent of -1 means none and adds no field, while 0 is a real parent and must be written.
    // The fixed part takes 2 + 2 + 12 bytes and "L" with its terminator 2, which makes 18; a
    // parent adds 2 more.
    struct Case {
        int32_t parent;
        std::vector<uint8_t> tail;  // after the name
    };
    for (const Case &c : {Case{-1, {}}, Case{0, {0, 0}}, Case{7, {0, 7}}}) {
        SCOPED_TRACE(c.parent);
        ObjectDatabase *one = CreateDatabase(0);
        Layer *layer = one->operations.AddLayer(one, "L");
        layer->parent = c.parent;
        layer->number = 2;
        layer->flags = 1;
        std::vector<uint8_t> bytes = write(one, "layer.lwo");
        DestroyDatabase(&one);
        std::vector<WrittenChunk> chunks;
        ASSERT_TRUE(walk_chunks(bytes, "LWO2", &chunks));
        const WrittenChunk *layr = find_chunk(chunks, bytes, "LAYR");
        ASSERT_NE(layr, nullptr);
        IffBuilder body;
        body.u2(2).u2(1).vec(0, 0, 0).s0("L").raw(c.tail);
        EXPECT_EQ(chunk_body(bytes, *layr), body.bytes);
        EXPECT_EQ(layr->size, 18u + c.tail.size());
    }
}

TEST_F(Lwo2WriteTest, ChunksInOrderWithConsistentSizes) {
    build_rich_object();
    std::vector<uint8_t> bytes = write(db, "rich.lwo");
    std::vector<WrittenChunk> chunks;
    ASSERT_TRUE(walk_chunks(bytes, "LWO2", &chunks));
    std::string order;
    for (const WrittenChunk &chunk : chunks) {
        order += chunk.id;
        // The bodies of these four start with a type ID, which joins the chunk ID in the string,
        // as in "POLS:FACE". That makes the order of the polygon sets and their maps visible.
        if (chunk.id == "POLS" || chunk.id == "PTAG" || chunk.id == "VMAP" || chunk.id == "VMAD")
            order += ":" + std::string(reinterpret_cast<const char *>(bytes.data() + chunk.body), 4);
        order += " ";
    }
    EXPECT_EQ(order,
              "TAGS LAYR PNTS BBOX VMAP:TXUV VMAP:WGHT POLS:FACE PTAG:SURF PTAG:PART VMAD:TXUV POLS:CURV PTAG:SURF "
              "LAYR PNTS BBOX POLS:FACE PTAG:SURF POLS:PTCH PTAG:SURF CLIP ENVL SURF SURF ");
    // The box is recomputed from the points.
    const WrittenChunk *bbox = find_chunk(chunks, bytes, "BBOX");
    IffBuilder box;
    // Each corner takes its coordinates from different points: the lowest y, -1, comes from point
    // 4 and the lowest z, -0.25, from point 3, while 3 and 7 both come from point 5.
    box.vec(0, -1, -0.25f).vec(2, 3, 7);
    EXPECT_EQ(chunk_body(bytes, *bbox), box.bytes);
    // Faces carry their flags in the high 6 bits of the vertex count.
    const WrittenChunk *faces = find_chunk(chunks, bytes, "POLS", "FACE");
    IffBuilder pols;
    pols.id("FACE").u2(4).u2(0).u2(1).u2(2).u2(3).u2(0x0C03).u2(0).u2(1).u2(4);
    EXPECT_EQ(chunk_body(bytes, *faces), pols.bytes);
    // Points in ascending order, each with its polygons in the order given.
    const WrittenChunk *vmad = find_chunk(chunks, bytes, "VMAD");
    IffBuilder values;
    values.id("TXUV").u2(2).s0("uv").u2(0).u2(1).f4(0.75f).f4(1);
    values.u2(2).u2(1).f4(0.5f).f4(0.25f).u2(2).u2(0).f4(0).f4(0.125f);
    EXPECT_EQ(chunk_body(bytes, *vmad), values.bytes);
    // The writer leaves the last layer current with its faces selected.
    EXPECT_EQ(db->currentLayer, db->firstLayer->next);
    EXPECT_EQ(db->currentLayer->activeType, VZ_ID_FACE);
}

// A reader files a tag map under the type of the "POLS" before it, so a set
// with maps but no polygons needs an empty "POLS" for them to come back in it.
TEST_F(Lwo2WriteTest, EmptySetWithMapsWritesAnEmptyPolygonChunk) {
    op->AddLayer(db, "L");
    make_grid(2, 2);
    op->SelectPolygonType(db, VZ_ID_CURV);
    // Creates the tag map without tagging anything, so the curve set ends up with a map but no
    // polygons.
    ASSERT_GE(op->AddPolygonTagMap(db, kPart), 0);
    op->SelectPolygonType(db, VZ_ID_PTCH);  // neither polygons nor maps: nothing written
    op->SelectPolygonType(db, VZ_ID_FACE);
    std::vector<uint8_t> bytes = write(db, "empty_set.lwo");
    std::vector<WrittenChunk> chunks;
    ASSERT_TRUE(walk_chunks(bytes, "LWO2", &chunks));
    EXPECT_NE(find_chunk(chunks, bytes, "POLS", "FACE"), nullptr);
    EXPECT_EQ(find_chunk(chunks, bytes, "POLS", "PTCH"), nullptr);
    const WrittenChunk *curves = find_chunk(chunks, bytes, "POLS", "CURV");
    const WrittenChunk *ptag = find_chunk(chunks, bytes, "PTAG", "PART");
    ASSERT_NE(curves, nullptr);
    ASSERT_NE(ptag, nullptr);
    // Four bytes are the type ID alone, so both chunks are there but hold no entries.
    EXPECT_EQ(curves->size, 4u);
    EXPECT_EQ(ptag->size, 4u);
    // The order matters as much as the presence: behind the "POLS" of another type the map would
    // be filed under that type.
    EXPECT_LT(curves->body, ptag->body);

    OtherDb back;
    ASSERT_EQ(back.db->operations.LoadObject(back.db, dir.file("empty_set.lwo").c_str(), 2, nullptr), DB_OK);
    back.db->operations.SelectPolygonType(back.db, VZ_ID_CURV);
    ASSERT_EQ(back.db->currentLayer->tagMapCount, 1);
    EXPECT_EQ(back.db->currentLayer->tagMaps[0].type, kPart);
    back.db->operations.SelectPolygonType(back.db, VZ_ID_FACE);
    EXPECT_EQ(write(back.db, "again.lwo"), bytes);
}

// An empty tag map and an empty discontinuous map in different sets (what a
// cut "POLS" of another type leaves) keep their sets through a rewrite.
TEST_F(Lwo2WriteTest, MapsOfPolygonlessSetsRewriteIdentically) {
    IffBuilder b;
    b.begin("FORM").id("LWO2");
    b.begin("TAGS").end();
    b.begin("LAYR").u2(0).u2(0).vec(0, 0, 0).s0("").end();
    b.begin("PNTS").vec(0, 0, 0).end();
    b.begin("POLS").id("PTCH").end();
    b.begin("PTAG").id("SURF").end();
    b.begin("POLS").id("FACE").end();
    b.begin("VMAD").id("TXUV").u2(2).s0("uv").end();
    b.end();
    const std::string input = dir.file("input.lwo");
    ASSERT_TRUE(b.save(input));
    OtherDb original, back;
    ASSERT_EQ(vz::LoadObject(original.db, input.c_str(), 2, nullptr), DB_OK) << original.db->errorDetail;
    std::vector<uint8_t> first = write(original.db, "first.lwo");
    ASSERT_EQ(vz::LoadObject(back.db, dir.file("first.lwo").c_str(), 2, nullptr), DB_OK);
    EXPECT_EQ(write(back.db, "second.lwo"), first);
}

// An index below 0xFF00 takes two bytes; from 0xFF00 on it takes four, with 0xFF as the first. The
// chunk sizes depend on this, so the test puts point and polygon indices on both sides of the
// limit.
TEST_F(Lwo2WriteTest, LongIndicesAreFourBytesAndCountedSo) {
    op->AddLayer(db, "L");
    // Gives 0x10001 points, so that 0x10000, which does not fit in 16 bits at all, is a valid
    // index.
    for (int i = 0; i <= 0x10000; ++i) add_point(i, 0, 0);
    op->SelectPolygonType(db, VZ_ID_FACE);
    const int32_t small[3] = {0, 1, 2};
    // Exactly 0xFF00 short triangles come first, so the next polygon gets index 0xFF00, the first
    // that needs four bytes in "PTAG" and "VMAD".
    for (int i = 0; i < 0xFF00; ++i) op->AddPolygon(db, 3, small, nullptr);
    // The corners are the last two-byte index, the first four-byte index and one beyond 16 bits.
    const int32_t wide[3] = {0xFEFF, 0xFF00, 0x10000};
    ASSERT_EQ(op->AddPolygon(db, 3, wide, nullptr), 0xFF00);
    op->SetPolygonTag(db, 0xFF00, kPart, "x");
    const float one = 1;
    op->SetVmapValue(db, op->AddVmap(db, kWght, "w", 1), 0xFF00, &one);
    op->SetVmadValue(db, op->AddVmad(db, kWght, "m", 1), 0x10000, 0xFF00, &one);

    std::vector<uint8_t> bytes = write(db, "wide.lwo");
    std::vector<WrittenChunk> chunks;
    ASSERT_TRUE(walk_chunks(bytes, "LWO2", &chunks));
    const WrittenChunk *pols = find_chunk(chunks, bytes, "POLS", "FACE");
    ASSERT_NE(pols, nullptr);
    // The type ID takes 4 bytes and a short triangle 2 + 3 * 2 = 8. The wide one takes 2 + 2 + 4 +
    // 4 = 12, which are the bytes compared next.
    EXPECT_EQ(pols->size, 4u + 0xFF00u * 8u + 12u);
    const std::vector<uint8_t> tail(bytes.begin() + static_cast<long>(pols->body + pols->size - 12),
                                    bytes.begin() + static_cast<long>(pols->body + pols->size));
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x00, 0x03, 0xFE, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x01, 0x00, 0x00}));

    struct Expected {
        const char *id;
        std::vector<uint8_t> body;
    };
    IffBuilder ptag, vmap, vmad;
    ptag.id("PART").vx(0xFF00).u2(0);
    vmap.id("WGHT").u2(1).s0("w").vx(0xFF00).f4(1);
    vmad.id("WGHT").u2(1).s0("m").vx(0x10000).vx(0xFF00).f4(1);
    for (const Expected &e : {Expected{"PTAG", ptag.bytes}, Expected{"VMAP", vmap.bytes}, Expected{"VMAD", vmad.bytes}}) {
        SCOPED_TRACE(e.id);
        // Tag maps are looked up by "PART" and both kinds of vertex map by "WGHT", which the first
        // letter of the chunk ID tells apart.
        const WrittenChunk *chunk = find_chunk(chunks, bytes, e.id, e.id[0] == 'P' ? "PART" : "WGHT");
        ASSERT_NE(chunk, nullptr);
        EXPECT_EQ(chunk_body(bytes, *chunk), e.body);
    }
}

// The check sums the sizes of the first polygon sets for the writer; the sets
// after them are counted by the writer itself. Both must give the sizes the
// bytes have, whether indices take two bytes or four.
TEST_F(Lwo2WriteTest, PolygonChunkSizesHoldPastTheSetsTheCheckSums) {
    // Fourteen layers with a face set and a curve set apiece give the 28 polygon chunks counted
    // below.
    for (int l = 0; l < 14; ++l) {
        op->AddLayer(db, nullptr)->number = l;
        // Every third layer has 0xFF02 points, so its last index, 0xFF01, takes four bytes. A face
        // there needs 2 + 2 + 2 + 4 + 2 = 12 bytes instead of 10.
        const int points = l % 3 == 2 ? 0xFF02 : 5;
        for (int i = 0; i < points; ++i) add_point(i, l, 0);
        const int32_t far = points - 1;
        const int32_t face[4] = {0, 1, far, 2}, curve[3] = {far, 3, 4};
        op->SelectPolygonType(db, VZ_ID_FACE);
        // Layer l gets l + 1 faces, so face sets differ in size and a size taken from the wrong
        // layer would show.
        for (int k = 0; k <= l; ++k) op->AddPolygon(db, 4, face, nullptr);
        op->SelectPolygonType(db, VZ_ID_CURV);
        op->AddPolygon(db, 3, curve, nullptr);
        op->SelectPolygonType(db, VZ_ID_FACE);
    }
    std::vector<uint8_t> first = write(db, "sets.lwo");
    std::vector<WrittenChunk> chunks;
    ASSERT_TRUE(walk_chunks(first, "LWO2", &chunks));
    size_t polygonChunks = 0;
    for (const WrittenChunk &chunk : chunks) polygonChunks += chunk.id == "POLS";
    EXPECT_EQ(polygonChunks, 28u);
    OtherDb back;
    ASSERT_EQ(back.db->operations.LoadObject(back.db, dir.file("sets.lwo").c_str(), 2, nullptr), DB_OK)
        << back.db->errorDetail;
    expect_same_object(db, back.db);
    EXPECT_EQ(write(back.db, "again.lwo"), first);
}

TEST_F(Lwo2WriteTest, RoundTripKeepsEveryRecordAndRewritesIdentically) {
    build_rich_object();
    std::vector<uint8_t> first = write(db, "first.lwo");
    OtherDb back;
    ASSERT_EQ(back.db->operations.LoadObject(back.db, dir.file("first.lwo").c_str(), 2, nullptr), DB_OK)
        << back.db->errorDetail;
    expect_same_object(db, back.db);
    // Tags get back the types of the maps that use them; bounds come from BBOX.
    for (int32_t t = 0; t < db->tagCount; ++t) EXPECT_EQ(db->tags[t].type, back.db->tags[t].type) << t;
    for (int a = 0; a < 3; ++a) {
        // Bounds are kept as doubles but stored as 32-bit floats, so the originals are narrowed
        // before the comparison.
        EXPECT_EQ(static_cast<float>(db->firstLayer->boundsMin[a]), back.db->firstLayer->boundsMin[a]);
        EXPECT_EQ(static_cast<float>(db->firstLayer->boundsMax[a]), back.db->firstLayer->boundsMax[a]);
    }
    EXPECT_EQ(write(back.db, "second.lwo"), first);
}

TEST_F(Lwo2WriteTest, SampleFilesRewriteIdentically) {
    for (const char *name : {"two_layers.lwo"}) {
        SCOPED_TRACE(name);
        OtherDb original, back;
        std::string sample = std::string(VEDIZAVO_TEST_DATA) + "/" + name;
        ASSERT_EQ(vz::LoadObject(original.db, sample.c_str(), 2, nullptr), DB_OK);
        // The first write is compared with the sample as an object, since its bytes need not match
        // the sample's. Only the second write must match the first byte for byte.
        std::vector<uint8_t> first = write(original.db, "first.lwo");
        ASSERT_EQ(vz::LoadObject(back.db, dir.file("first.lwo").c_str(), 2, nullptr), DB_OK);
        expect_same_object(original.db, back.db);
        EXPECT_EQ(write(back.db, "second.lwo"), first);
    }
}

// Polygons the format cannot hold are refused before the file is opened.
TEST_F(Lwo2WriteTest, RefusesWhatDoesNotFitAndKeepsTheOldFile) {
    struct Case {
        const char *name;
        std::function<void(ObjectDatabase *)> build;
        const char *detail;
    };
    const Case cases[] = {
        {"1500 vertices",
         [](ObjectDatabase *d) {
             // The corners repeat points 0, 1 and 2, all valid, so only the count is at fault. The
             // base triangle is polygon 0, which makes this one polygon 1. The count has 10 bits,
             // hence the limit of 1023.
             std::vector<int32_t> corners(1500);
             for (size_t i = 0; i < corners.size(); ++i) corners[i] = static_cast<int32_t>(i % 3);
             d->operations.AddPolygon(d, 1500, corners.data(), nullptr);
         },
         "FACE polygon 1 has 1500 vertices; at most 1023 fit"},
        {"seventh flag bit",
         [](ObjectDatabase *d) { d->operations.GetPolygon(d, 0)->flags = 0x40; },
         "FACE polygon 0 has flags 0x40; at most 6 bits fit"},
        {"point outside the layer",
         [](ObjectDatabase *d) {
             const int32_t tri[3] = {0, 1, 7};
             d->operations.AddPolygon(d, 3, tri, nullptr);
         },
         "FACE polygon 1 names point 7; the layer has 3"},
        {"curve flags word",
         [](ObjectDatabase *d) {
             // The faulty curve is added to another set and the faces are selected again, so the
             // writer must also check sets that are not selected.
             d->operations.SelectPolygonType(d, VZ_ID_CURV);
             const int32_t line[2] = {0, 1};
             d->operations.AddPolygon(d, 2, line, nullptr);
             // The low six bits hold a flag value that would fit; a check that masked the flags
             // first would miss the bit above them.
             d->operations.GetPolygon(d, 0)->flags = 0x0101;
             d->operations.SelectPolygonType(d, VZ_ID_FACE);
         },
         "CURV polygon 0 has flags 0x101; at most 6 bits fit"},
        {"layer number beyond a word", [](ObjectDatabase *d) { d->firstLayer->number = 70000; },
         "layer 0 has number 70000; at most 65535 fits"},
        // Map entries are first checked all at once; the first fault is named.
        {"vertex map entry past the layer",
         [](ObjectDatabase *d) {
             const float uv[2] = {0, 1};
             const int32_t map = d->operations.AddVmap(d, VZ_ID_TXUV, "uv", 2);
             for (int32_t p = 0; p < 3; ++p) d->operations.SetVmapValue(d, map, p, uv);
             // The entries are spoiled directly in the arrays after being set in the regular way.
             // Two are wrong here, and the message must name point 9, which comes first in the
             // map, and not the -4 after it.
             d->currentLayer->vmaps[0].entryPoints[1] = 9;
             d->currentLayer->vmaps[0].entryPoints[2] = -4;
         },
         "vertex map uv names point 9; the layer has 3"},
        {"negative vertex map entry",
         [](ObjectDatabase *d) {
             const float uv[2] = {0, 1};
             const int32_t map = d->operations.AddVmap(d, VZ_ID_TXUV, "uv", 2);
             for (int32_t p = 0; p < 3; ++p) d->operations.SetVmapValue(d, map, p, uv);
             d->currentLayer->vmaps[0].entryPoints[2] = -4;
         },
         "vertex map uv names point -4; the layer has 3"},
        {"tag map entry past the set",
         [](ObjectDatabase *d) {
             d->operations.SetPolygonTag(d, 0, VZ_ID_SURF, "S");
             // The layer has a single polygon, so 0 is the only valid index. The next case leaves
             // the polygon alone and spoils the tag index in the same way.
             d->currentLayer->tagMaps[0].entryPolygons[0] = 5;
         },
         "FACE tag map 0 names polygon 5; the layer has 1"},
        {"tag map entry naming no tag",
         [](ObjectDatabase *d) {
             d->operations.SetPolygonTag(d, 0, VZ_ID_SURF, "S");
             d->currentLayer->tagMaps[0].entryTags[0] = 99;
         },
         "FACE tag map 0 names tag 99; the object has 1"},
    };
    std::string path = dir.file("keep.lwo");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ObjectDatabase *one = CreateDatabase(0);
        one->operations.AddLayer(one, "L");
        for (int i = 0; i < 3; ++i) {
            const double p[3] = {static_cast<double>(i), 0, 0};
            one->operations.AddPoint(one, p);
        }
        const int32_t tri[3] = {0, 1, 2};
        one->operations.AddPolygon(one, 3, tri, nullptr);
        // Spoils an object that is valid up to here, with three points and one triangle, so the
        // refusal can come only from the case itself.
        c.build(one);
        // The old content is put back for each case. Opening the file for writing would truncate
        // it, so finding the text afterwards shows that the check came before the open.
        ASSERT_TRUE(write_text_file(path, "keep me"));
        EXPECT_EQ(vz::lwo2_write(one, path.c_str()), DB_ERR_BAD_POLYGON);
        EXPECT_EQ(one->lastError, DB_ERR_BAD_POLYGON);
        EXPECT_NE(std::string(one->errorDetail).find(c.detail), std::string::npos) << one->errorDetail;
        std::vector<uint8_t> kept = read_file(path);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
        DestroyDatabase(&one);
    }
}

// -- Failures shared by both writers, and SaveObject

using Writer = DbError (*)(ObjectDatabase *, const char *);
struct NamedWriter {
    const char *name;
    Writer write;
};
const NamedWriter kWriters[] = {{"LWO2", vz::lwo2_write}, {"LWOB", vz::lwob_write}};

class SaveObjectTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        ASSERT_TRUE(dir.ok());
    }
    ScratchDir dir;
};

TEST_F(SaveObjectTest, WriteFailuresAreReported) {
    // Writes to /dev/full, a Linux device, fail for lack of space although opening it succeeds.
    // Systems without it skip the test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    op->AddLayer(db, "L");
    struct Case {
        const char *name;
        // A total to grow the layer to, not a number to add. Points are not removed between cases,
        // so the cases must stand in ascending order.
        int points;  // 0: the few bytes fail only at the final flush
    };
    // 200,000 points fill more than one output block: the first goes to the
    // file on the pass's second thread, where there is one.
    for (const Case &c : {Case{"at the flush", 0}, Case{"in the middle", 20000}, Case{"in a handed-over block", 200000}}) {
        while (op->GetPointCount(db) < c.points) add_point(1, 2, 3);
        // Both writers run on the same database, so a failed write must leave it fit for the next
        // one.
        for (const NamedWriter &w : kWriters) {
            SCOPED_TRACE(std::string(w.name) + " " + c.name);
            EXPECT_EQ(w.write(db, "/dev/full"), DB_ERR_FILE_WRITE);
            EXPECT_EQ(db->lastError, DB_ERR_FILE_WRITE);
            EXPECT_STREQ(db->errorDetail, "/dev/full");
        }
    }
}

TEST_F(SaveObjectTest, UnopenablePathIsError2WithThePath) {
    // The directory "missing" is not created, so the file cannot be opened for writing.
    std::string path = dir.file("missing/object.lwo");
    for (const NamedWriter &w : kWriters) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(w.write(db, path.c_str()), DB_ERR_FILE_OPEN);
        EXPECT_EQ(db->lastError, DB_ERR_FILE_OPEN);
        EXPECT_EQ(std::string(db->errorDetail), path);
    }
}

TEST_F(SaveObjectTest, OutOfMemoryWritesNoFileAndLeaksNothing) {
    db->format = 2;
    op->AddSurface(db, "S");
    // A complete subchunk of 6 bytes: the ID and a two-byte size of zero.
    const uint8_t body[6] = {'D', 'I', 'F', 'F', 0, 0};
    op->SetSurfaceData(db, "S", 6, body);
    op->AddLayer(db, "L");
    make_grid(3, 3, "S");
    for (const NamedWriter &w : kWriters) {
        SCOPED_TRACE(w.name);
        // One path per writer: the file left by the first writer's success would otherwise break
        // the second's check that no file exists.
        std::string path = dir.file(std::string(w.name) + ".lwo");
        // The lambda runs the write with allocation k failing. It returns true once the write
        // succeeds; until then the code must be DB_ERR_MEMORY and no file may have appeared, so
        // the memory has to be obtained before the file is opened.
        const bool written = alloc_sweep::sweep(64, [&](long k) {
            DbError rc = alloc_sweep::failing_at(k, [&] { return w.write(db, path.c_str()); });
            if (rc == DB_OK) return true;
            EXPECT_EQ(rc, DB_ERR_MEMORY) << "failing allocation " << k;
            EXPECT_EQ(access(path.c_str(), F_OK), -1) << "failing allocation " << k;
            return false;
        });
        EXPECT_TRUE(written);
    }
}

// Only 1 and 2 name a writer. The numbers on either side of them, and a negative one, must be
// refused as a bad parameter without creating a file.
TEST_F(SaveObjectTest, FormatSelectsTheWriter) {
    op->AddLayer(db, "L");
    struct Case {
        int32_t format;
        DbError rc;
        const char *formType;  // nullptr: no file
    };
    for (const Case &c : {Case{1, DB_OK, "LWOB"}, Case{2, DB_OK, "LWO2"}, Case{0, DB_ERR_PARAM, nullptr},
                          Case{3, DB_ERR_PARAM, nullptr}, Case{-1, DB_ERR_PARAM, nullptr}}) {
        SCOPED_TRACE(c.format);
        // The format is part of the name, so a file saved by an earlier case cannot be taken for
        // one from a refused format.
        std::string path = dir.file("format" + std::to_string(c.format) + ".lwo");
        EXPECT_EQ(op->SaveObject(db, path.c_str(), c.format, 0), c.rc);
        EXPECT_EQ(db->lastError, c.rc);
        std::vector<uint8_t> bytes = read_file(path);
        if (!c.formType) {
            EXPECT_EQ(access(path.c_str(), F_OK), -1);
            continue;
        }
        std::vector<WrittenChunk> chunks;
        // The form type in the file tells which writer ran, which the return code alone would not
        // show.
        EXPECT_TRUE(walk_chunks(bytes, c.formType, &chunks));
    }
}

}  // namespace
