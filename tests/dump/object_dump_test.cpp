// DumpObject on small databases whose whole dump is written by hand from the
// format lines, on broken databases, and on every object file at hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dump/dump.h"
#include "support/dump_capture.h"
#include "core/alloc.h"
#include "objdb/check.h"
#include "support/subchunk_builder.h"
#include "support/alloc_sweep.h"

namespace {

using subchunk_test::Body;

// The leading newline belongs to the dump itself: this banner is the first thing written, so the
// tests below match it from position 0.
const std::string kBanner = "\n++++++++++++++++++ LWO2 FILE DUMP ++++++++++++++++++++\n";
// Precedes a layer's block only; an object with NLAYR [0] goes straight from that line to NSURF,
// as the surface and clip tests below expect.
const std::string kLayerBanner = "\n**************  L A Y E R  I N F O  ******************\n";

// Polygons are listed by type, with FACE first and then these four in this order. A type with no
// polygons still prints its heading and both counts, but without the blank line that follows a
// list with entries. Tests that only add faces append this text after the FACE part.
std::string empty_types_after_face() {
    std::string out;
    for (const char *type : {"CURV", "PTCH", "MBAL", "BONE"})
        out += std::string("NEW POLS CHUNK TYPE [") + type + "]\n\nNPOLS      [0]\nNPTAG      [0]\n";
    return out;
}

// The text from the first occurrence of `from` up to (not including) `to`.
std::string between(const std::string &text, const std::string &from, const std::string &to) {
    // The search for `to` begins behind the whole of `from`, so an end marker that also occurs
    // inside the start marker cannot cut the text short. If `to` is missing, the rest of the text
    // is returned. If `from` is missing, the result is a message naming it, which then shows up in
    // the failed comparison.
    size_t a = text.find(from);
    if (a == std::string::npos) return "<" + from + " not found>";
    size_t b = text.find(to, a + from.size());
    return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// Tests fill the `db` of the base fixture through its operations table, change fields by hand
// where no operation fits, and compare what dump() returns with text written out in the test.
class ObjectDumpTest : public subchunk_test::LoggedDbTest {
protected:
    // DumpObject writes to a FILE, so capture hands it one and gives back what was written as a
    // string. Each call makes a fresh dump, so a test can dump before and after a change.
    std::string dump() {
        return dump_test::capture([&](FILE *f) { db->operations.DumpObject(db, f); });
    }
    ObjectDatabaseOperations &op() { return db->operations; }
    // Puts the points on the x axis at 0, 1, ... n-1, which makes the expected lines easy to
    // derive: 7 points give a bounding box from x = 0 to x = 6.
    void add_points(int n) {
        for (int i = 0; i < n; ++i) {
            const double p[3] = {static_cast<double>(i), 0, 0};
            op().AddPoint(db, p);
        }
    }
};

// The triangle uses points 4, 5 and 6 of seven, so its corner numbers differ from the positions 0,
// 1, 2 within the polygon. A dump that printed positions instead of point numbers would fail.
TEST_F(ObjectDumpTest, TriangleWithANamedSurface) {
    db->format = 2;
    op().AddLayer(db, "tri");
    add_points(7);
    op().AddSurface(db, "Skin");
    const int32_t corners[3] = {4, 5, 6};
    ASSERT_EQ(op().AddPolygon(db, 3, corners, "Skin"), 0);
    // Set by hand although the layer has no edges (numEdges [0]): the dump prints the number as
    // stored. A polygon that is left alone prints EDGE_NO<-1>, as the next test shows.
    op().GetPolygon(db, 0)->edgeNo = 0;
    op().ComputeLayerBounds(db);
    const std::string expected = kBanner +
                                 "NAME       []\n"
                                 "TYPE       [LWO2]\n"
                                 "NLAYR      [1]\n" +
                                 kLayerBanner +
                                 "Layer      [0][tri]\n"
                                 "parent_no  [-1]\n"
                                 "pivot      [0.000000,0.000000,0.000000]\n"
                                 "numPnts    [7]\n"
                                 "numNorms   [0]\n"
                                 "numMaps    [0]\n"
                                 "numCols    [0]\n"
                                 "numEdges   [0]\n"
                                 "numVMaps   [0]\n"
                                 "numVMads   [0]\n"
                                 "bbox <0.000000,0.000000,0.000000> <6.000000,0.000000,0.000000>\n"
                                 "\n"
                                 "PNTS [0] <0.000000,0.000000,0.000000> EDGE_NO <-1>\n"
                                 "PNTS [1] <1.000000,0.000000,0.000000> EDGE_NO <-1>\n"
                                 "PNTS [2] <2.000000,0.000000,0.000000> EDGE_NO <-1>\n"
                                 "PNTS [3] <3.000000,0.000000,0.000000> EDGE_NO <-1>\n"
                                 "PNTS [4] <4.000000,0.000000,0.000000> EDGE_NO <-1>\n"
                                 "PNTS [5] <5.000000,0.000000,0.000000> EDGE_NO <-1>\n"
                                 "PNTS [6] <6.000000,0.000000,0.000000> EDGE_NO <-1>\n"
                                 "\n"
                                 "NEW POLS CHUNK TYPE [FACE]\n\n"
                                 "NPOLS      [1]\n"
                                 "POLS [3] SURF<Skin> SURF_NO<0> EDGE_NO<0> FLAG<0x0000> PNTS<4,5,6>\n"
                                 "\n"
                                 "NPTAG      [1]\n"
                                 "PTAG [0] TYPE<SURF> NPOL<1>\n"
                                 "POLID <0> TAG<0>\n"
                                 "\n" +
                                 empty_types_after_face() +
                                 "NSURF      [1]\n"
                                 "SURF [Skin] SIZE <0> INDEX <0>\n"
                                 "\n"
                                 "NTAGS      [1]\n"
                                 "TAGS  NAME[Skin] FLAGS[0] TYPE[SURF]\n"
                                 "\n";
    EXPECT_EQ(dump(), expected);
}

// Corner pools, per-corner lists, hand-made edges and vertex maps of
// dimension 2, 3 and 0.
TEST_F(ObjectDumpTest, PoolsCornerListsEdgesAndMaps) {
    db->format = 2;
    Layer *layer = op().AddLayer(db, "maps");
    add_points(3);
    const double n[3] = {0, 0, 1};
    op().AddNormal(db, n);
    op().AddMap(db, 0.5, 0.25, 0);
    op().AddColor(db, 1.0f, 0.0f, 0.5f, 1.0f);
    const int32_t corners[3] = {0, 1, 2};
    const int32_t zeros[3] = {0, 0, 0};
    // Without a surface name the polygon gets no tag, so SURF<> is empty, NPTAG is 0 and the dump
    // ends after NSURF [0], with no tag list.
    ASSERT_EQ(op().AddPolygon(db, 3, corners, nullptr), 0);
    op().SetPolygonNormalIndices(db, 0, 3, zeros);
    op().SetPolygonColorIndices(db, 0, 3, zeros);
    // SetPolygonMapIndices takes no channel, so it writes to the list selected last; the select
    // has to come first each time. Channel 1 with layer 0 is printed as MAPS[COLR][0], and channel
    // 0x100 with layer 1 further down as MAPS[0x0100][1], in hex because it has no name.
    ASSERT_NE(op().SelectPolygonMapList(db, 0, 1, 0), nullptr);
    op().SetPolygonMapIndices(db, 0, 3, zeros);
    // A channel bit beyond the named ones.
    ASSERT_NE(op().SelectPolygonMapList(db, 0, 0x100, 1), nullptr);
    op().SetPolygonMapIndices(db, 0, 3, zeros);

    // Taken from the library's allocator because the layer holds the block from here on; the test
    // does not free it itself.
    auto *edges = static_cast<Edge *>(vz::mem_calloc(3 * sizeof(Edge)));
    ASSERT_NE(edges, nullptr);
    // The values stand in the order the dump prints them: p0, p1, pol_R, pol_L, edge_R, edge_L.
    // The three edges run round polygon 0 as 0-1, 1-2, 2-0, edge_R names the next one, and -1
    // marks the open left side.
    edges[0] = Edge{0, 1, 0, -1, 1, -1};
    edges[1] = Edge{1, 2, 0, -1, 2, -1};
    edges[2] = Edge{2, 0, 0, -1, 0, -1};
    layer->edges = edges;
    // Count and capacity must both match the block of three edges allocated above: the count is
    // what gets listed, and a larger capacity would promise room that is not there.
    layer->edgeCount = layer->edgeCapacity = 3;

    // Only points 0 and 2 receive a value, so the map reports NPNT<2> and its lines skip point 1.
    // Entries are listed by point number, not by position in the map.
    int32_t uv = op().AddVmap(db, VZ_ID_TXUV, "uv", 2);
    const float a[2] = {0.0f, 0.0f}, b[2] = {1.0f, 0.5f};
    op().SetVmapValue(db, uv, 0, a);
    op().SetVmapValue(db, uv, 2, b);
    int32_t morph = op().AddVmap(db, VZ_ID4('M', 'O', 'R', 'F'), "shift", 3);
    const float c[3] = {0.1f, 0.2f, 0.3f};
    op().SetVmapValue(db, morph, 1, c);
    int32_t pick = op().AddVmap(db, VZ_ID4('P', 'I', 'C', 'K'), "sel", 0);
    // A map of dimension 0 has no values to pass, hence the null pointer. The point still becomes
    // a member of the map and prints as PNTID <1> with empty brackets.
    op().SetVmapValue(db, pick, 1, nullptr);
    int32_t uvd = op().AddVmad(db, VZ_ID_TXUV, "uvd", 2);
    const float d[2] = {0.75f, 0.25f};
    // Unlike a VMAP value, this one belongs to a point within one polygon: point 1 of polygon 0,
    // printed as PNTID <1> POLID <0>.
    op().SetVmadValue(db, uvd, 1, 0, d);
    op().ComputeLayerBounds(db);

    // The number formats differ by section and are part of what is checked: points, normals and
    // map values have six decimals, while a colour is printed in short form, as in <1,0,0.5,1>.
    const std::string expected =
        kBanner +
        "NAME       []\n"
        "TYPE       [LWO2]\n"
        "NLAYR      [1]\n" +
        kLayerBanner +
        "Layer      [0][maps]\n"
        "parent_no  [-1]\n"
        "pivot      [0.000000,0.000000,0.000000]\n"
        "numPnts    [3]\n"
        "numNorms   [1]\n"
        "numMaps    [1]\n"
        "numCols    [1]\n"
        "numEdges   [3]\n"
        "numVMaps   [3]\n"
        "numVMads   [1]\n"
        "bbox <0.000000,0.000000,0.000000> <2.000000,0.000000,0.000000>\n"
        "\n"
        "PNTS [0] <0.000000,0.000000,0.000000> EDGE_NO <-1>\n"
        "PNTS [1] <1.000000,0.000000,0.000000> EDGE_NO <-1>\n"
        "PNTS [2] <2.000000,0.000000,0.000000> EDGE_NO <-1>\n"
        "\n"
        "NORMS [0] <0.000000,0.000000,1.000000>\n"
        "\n"
        "EDGES [0] p0<0> p1<1> pol_R<0> pol_L<-1> edge_R<1> edge_L<-1>\n"
        "EDGES [1] p0<1> p1<2> pol_R<0> pol_L<-1> edge_R<2> edge_L<-1>\n"
        "EDGES [2] p0<2> p1<0> pol_R<0> pol_L<-1> edge_R<0> edge_L<-1>\n"
        "\n"
        "MAPS [0] <0.500000,0.250000,0.000000>\n"
        "\n"
        "COLORS [0] <1,0,0.5,1>\n"
        "\n"
        "VMAP [0] TYPE<TXUV> NAME<uv> DIM<2> NPNT<2>\n"
        "PNTID <0> <0.000000, 0.000000>\n"
        "PNTID <2> <1.000000, 0.500000>\n"
        "\n"
        "VMAP [1] TYPE<MORF> NAME<shift> DIM<3> NPNT<1>\n"
        "PNTID <1> <0.100000, 0.200000, 0.300000>\n"
        "\n"
        "VMAP [2] TYPE<PICK> NAME<sel> DIM<0> NPNT<1>\n"
        "PNTID <1> <>\n"
        "\n"
        "VMAD [0] TYPE<TXUV> NAME<uvd> DIM<2> NPNT<1>\n"
        "PNTID <1> POLID <0> <0.750000, 0.250000>\n"
        "\n"
        "NEW POLS CHUNK TYPE [FACE]\n\n"
        "NPOLS      [1]\n"
        "POLS [3] SURF<> SURF_NO<0> EDGE_NO<-1> FLAG<0x0000> PNTS<0,1,2> NORMALS<0,0,0> COLORS<0,0,0>"
        " MAPS[COLR][0]<0,0,0> MAPS[0x0100][1]<0,0,0>\n"
        "\n"
        "NPTAG      [0]\n" +
        empty_types_after_face() + "NSURF      [0]\n";
    EXPECT_EQ(dump(), expected);
}

// The searched text runs on to NPTAG, so it covers the closing bracket of the empty PNTS<> list as
// well as the line end and blank line after it.
TEST_F(ObjectDumpTest, PolygonWithoutCornersStillClosesItsList) {
    op().AddLayer(db, "empty");
    ASSERT_EQ(op().AddPolygon(db, 0, nullptr, nullptr), 0);
    EXPECT_NE(dump().find("NPOLS      [1]\nPOLS [0] SURF<> SURF_NO<0> EDGE_NO<-1> FLAG<0x0000> PNTS<>\n\nNPTAG"),
              std::string::npos);
}

// Meshes are built by another part of the library; here they are laid into
// the layer's storage by hand.
TEST_F(ObjectDumpTest, MeshOfNineNodesBreaksBeforeNodesZeroAndEight) {
    db->format = 2;
    Layer *layer = op().AddLayer(db, "mesh");
    add_points(3);
    op().AddSurface(db, "Skin");
    // Room for 16 meshes of which two are used, so the dump has to stop at meshCount and not at
    // meshCapacity.
    auto *meshes = static_cast<Mesh *>(vz::mem_calloc(16 * sizeof(Mesh)));
    ASSERT_NE(meshes, nullptr);
    layer->meshes = meshes;
    layer->meshCapacity = 16;
    layer->meshCount = 2;
    // The fields are key, surface number, type and node count. This one prints as TYPE [0] KEY
    // [0x00000102] with surface 0, which is Skin. The node pointer is filled in once the nodes
    // exist.
    meshes[0] = Mesh{0x102, 0, 0, 9, nullptr};
    // A mesh's nodes live in one block that starts with its first node.
    auto *nodes = static_cast<MeshNode *>(vz::mem_calloc(9 * sizeof(MeshNode)));
    ASSERT_NE(nodes, nullptr);
    // Node i holds i % 3 twice and i / 3 third, and prints as <i / 3,i % 3>: node 5 gives <1,2>.
    // The links form a chain with null at both ends, so nine nodes are reached from the first by
    // following next.
    for (int32_t i = 0; i < 9; ++i)
        nodes[i] = MeshNode{i % 3, i % 3, i / 3, i < 8 ? &nodes[i + 1] : nullptr, i > 0 ? &nodes[i - 1] : nullptr};
    meshes[0].nodes = nodes;
    // A point list whose surface number names no surface.
    meshes[1] = Mesh{0x03, 7, 3, 1, nullptr};
    // The single node below holds three different numbers, 0, 2 and 5, and prints as <5,0>. That
    // settles which fields are shown, third and then first, which the nodes of the first mesh
    // leave open because their first two fields are equal.
    meshes[1].nodes = static_cast<MeshNode *>(vz::mem_calloc(sizeof(MeshNode)));
    ASSERT_NE(meshes[1].nodes, nullptr);
    *meshes[1].nodes = MeshNode{0, 2, 5, nullptr, nullptr};

    // A line break comes before each eighth node, counted from 0, so nine nodes fill one line and
    // put <2,2> on a second. The cut at NEW POLS keeps the blank line that closes the mesh list.
    EXPECT_EQ(between(dump(), "MESH [0]", "NEW POLS"),
              "MESH [0] TYPE [0] KEY [0x00000102] SURF <Skin> NODES [9] "
              "\n\t<0,0> <0,1> <0,2> <1,0> <1,1> <1,2> <2,0> <2,1> "
              "\n\t<2,2> \n"
              "MESH [1] TYPE [3] KEY [0x00000003] SURF <> NODES [1] \n\t<5,0> \n"
              "\n");
}

// Each sub-chunk has a 6-byte header, a 4-byte id and a 2-byte length. COLR holds three floats and
// a 2-byte index, 14 bytes, and DIFF a float and an index, 6 bytes. Together that is 20 + 12 = 32,
// the SIZE <32> expected below.
Body colour_and_diffuse() {
    return Body()
        .sub("COLR", Body().f4(1).f4(0).f4(0).vx(0))
        .sub("DIFF", Body().f4(1).vx(0));
}

// The zeroed block means every field not set here prints as 0 or as an empty text, which the
// expected dump relies on. The caller owns the result and its texture layer, and releases both
// with free_hand_made_material.
Material *hand_made_material(const char *surface) {
    auto *m = static_cast<Material *>(vz::mem_calloc(sizeof(Material)));
    std::snprintf(m->surfaceName, sizeof m->surfaceName, "%s", surface);
    m->type = 2;
    m->flags = 0x21;
    m->time = 0.5;
    const float red[4] = {1, 0, 0, 1};
    std::memcpy(m->surfaceColor, red, sizeof red);
    std::memcpy(m->diffuseColor, red, sizeof red);
    m->specularColor[3] = 1;
    m->shininessColor[0] = 51.2f;
    m->emissionColor[3] = 1;
    m->diffuseIntensity = 1;
    m->refractiveIndex = 1;
    // Prints as 1.56207, since the short number format drops trailing zeros.
    m->smoothingAngle = 1.5620700f;
    std::snprintf(m->reflectionImage, sizeof m->reflectionImage, "sky.tga");
    std::snprintf(m->vertexColorName, sizeof m->vertexColorName, "Colors");
    m->vertexColorType = VZ_ID4('R', 'G', 'B', 'A');
    auto *t = static_cast<TextureLayer *>(vz::mem_calloc(sizeof(TextureLayer)));
    // The same channel value that the polygon map lists use; it prints as COLR.
    t->channel = 1;
    t->projection = 5;
    t->axis = 2;
    t->opacity = 1;
    t->size[0] = t->size[1] = t->size[2] = 1;
    t->amplitude = t->wrapWidthAmount = t->wrapHeightAmount = 1;
    t->wrapWidth = t->wrapHeight = 1;
    std::snprintf(t->imageName, sizeof t->imageName, "wood.tga");
    std::snprintf(t->uvMapName, sizeof t->uvMapName, "Texture");
    // The layers form a linked list with a separate count, and both have to be set. The zeroed
    // next pointer ends the list after this one.
    m->textureLayers = t;
    m->textureLayerCount = 1;
    return m;
}

// Takes the material off the entry before freeing it, so the database is never left pointing at
// freed memory when it is torn down. The next pointer is read before its layer is freed.
void free_hand_made_material(SurfaceEntry *entry) {
    Material *m = entry->material;
    entry->material = nullptr;
    for (TextureLayer *t = m->textureLayers; t;) {
        TextureLayer *next = t->next;
        vz::mem_free(t);
        t = next;
    }
    vz::mem_free(m);
}

// Red has both raw data and a material, Plain has neither. The dump therefore shows parsed
// sub-chunks and the material block for the first and a bare SURF line for the second.
TEST_F(ObjectDumpTest, Version2SurfaceWithItsCachedMaterial) {
    db->format = 2;
    op().AddSurface(db, "Red");
    Body body = colour_and_diffuse();
    ASSERT_EQ(op().SetSurfaceData(db, "Red", static_cast<int32_t>(body.size()), body.bytes.data()), DB_OK);
    op().AddSurface(db, "Plain");
    SurfaceEntry *entry = op().FindSurface(db, "Red");
    entry->material = hand_made_material("Red");
    const std::string text = dump();
    // The text is already captured, so the material can go before the comparison; a failing check
    // then leaves nothing behind.
    free_hand_made_material(entry);
    EXPECT_EQ(text.substr(text.find("NSURF")),
              "NSURF      [2]\n"
              "SURF [Red] SIZE <32> INDEX <0>\n"
              "[COLR] (14) <1.000000,0.000000,0.000000> <0>\n"
              "[DIFF] (6) <1.000000> <0>\n"
              "\n"
              "******   MATERIAL INFO  ******\n\n"
              "\tSURFACE NAME       [Red]\n"
              "\tMATERIAL TYPE      [2]\n"
              "\tMATERIAL FLAG      [0x0021]\n"
              "\tANIMATION TIME     [0.5]\n"
              "\tSURFACE COLOR      [1,0,0,1]\n"
              "\tDIFFUSE COLOR      [1,0,0,1]\n"
              "\tSPECULAR COLOR     [0,0,0,1]\n"
              "\tSHININESS COLOR    [51.2,0,0,0]\n"
              "\tEMISSION COLOR     [0,0,0,1]\n"
              "\tDIFFUSE INTENSITY  [1]\n"
              "\tSPECULAR INTENSITY [0]\n"
              "\tLUMINOSITY         [0]\n"
              "\tREFLECTION LEVEL   [0]\n"
              "\tREFRACTIVE INDEX   [1]\n"
              "\tSMOOTHING ANGLE    [1.56207]\n"
              "\tTRANSPARENCY       [0]\n"
              "\tCOLOR HIGHLIGHTS   [0]\n"
              "\tREFLECTION IMAGE   [sky.tga]\n"
              "\tVERTEX COLOR NAME  [Colors]\n"
              "\tVERTEX COLOR TYPE  [RGBA]\n"
              "\tMORLA FILE NAME    []\n"
              "\n"
              "\tTEXTURE MAP CHANNEL TYPE [COLR]\n"
              "\tTEXTURE IMAGE LAYER      [0]\n"
              "\tPROJECTION TYPE          [5]\n"
              "\tTEXTURE AXIS             [2]\n"
              "\tTEXTURE OPACITY          [1.000000]\n"
              "\tTEXTURE BLEND MODE       [0]\n"
              "\tTEXTURE NEGATIVE         [0]\n"
              "\tTEXTURE SIZE             [1,1,1]\n"
              "\tTEXTURE CENTER           [0,0,0]\n"
              "\tTEXTURE ROTATION         [0,0,0]\n"
              "\tTEXTURE AMPLITUDE        [1]\n"
              "\tIMAGE WRAP WIDTH AMOUNT  [1]\n"
              "\tIMAGE WRAP HEIGHT AMOUNT [1]\n"
              "\tWRAP OPTIONS             [1,1]\n"
              "\tTEXTURE IMAGE NAME       [wood.tga]\n"
              "\tTEXTURE ALPHA IMAGE      []\n"
              "\tTEXTURE REFERENCE OBJECT []\n"
              "\tTXUV VMAP NAME           [Texture]\n"
              "\n"
              "\n"
              "SURF [Plain] SIZE <0> INDEX <1>\n"
              "\n");
}

// COLR here is four bytes, where version 2 has three floats and an index. The database's format
// decides how the same id is read. The sizes add up as (6 + 4) + (6 + 2) = 18.
TEST_F(ObjectDumpTest, Version1SurfaceIsParsedAsVersion1) {
    db->format = 1;
    op().AddSurface(db, "Wood");
    Body body = Body().sub("COLR", Body().u1(200).u1(150).u1(100).u1(0)).sub("FLAG", Body().u2(4));
    ASSERT_EQ(op().SetSurfaceData(db, "Wood", static_cast<int32_t>(body.size()), body.bytes.data()), DB_OK);
    EXPECT_EQ(dump(), kBanner +
                          "NAME       []\n"
                          "TYPE       [LWOB]\n"
                          "NLAYR      [0]\n"
                          "NSURF      [1]\n"
                          "SURF [Wood] SIZE <18> INDEX <0>\n"
                          "[COLR] (4) <200,150,100,0>\n"
                          "[FLAG] (2) <4>\n"
                          "\n");
}

TEST_F(ObjectDumpTest, ClipsOfEveryKindAndEnvelopesWithAndWithoutSpan) {
    db->format = 2;
    // The stored name and the path inside the data are separate, and the dump prints both: the
    // name on the CLIP line, the path in the sub-chunk. Texts take a terminator and are padded to
    // even length, so the 18 characters of D:images/brick.tga occupy 20 bytes.
    struct {
        uint32_t id;
        const char *name;
        Body body;
    } clips[] = {
        {1, "D:\\images\\brick.tga", Body().sub("STIL", Body().s0("D:images/brick.tga"))},
        {2, "D:\\pics\\wall (sequence)",
         Body().sub("ISEQ", Body().u1(4).u1(0).u2(0).u2(0).u2(1).u2(1).s0("D:pics/wall").s0(".tga"))},
        {3, "D:\\anim\\walk.avi", Body().sub("ANIM", Body().s0("D:anim/walk.avi").s0("AVI"))},
        {4, "", Body().sub("XREF", Body().u4(1).s0("brick"))},
    };
    for (auto &c : clips) {
        // AddClip returns the position in the list, which the two setters take. The id passed in,
        // 1 to 4, is what appears as CLIP INDEX.
        int32_t at = op().AddClip(db, c.id);
        ASSERT_GE(at, 0);
        op().SetClipData(db, at, static_cast<int32_t>(c.body.size()), c.body.bytes.data());
        op().SetClipName(db, at, c.name);
    }
    // With a SPAN the envelope is 14 + 14 = 28 bytes. The one below has only its KEY, 14 bytes,
    // and the dump still writes a SPAN line for it, with size 0 and empty brackets.
    Body spanned = Body().sub("KEY ", Body().f4(0).f4(1)).sub("SPAN", Body().id("STEP").f4(0.5f));
    Body bare = Body().sub("KEY ", Body().f4(1).f4(2));
    op().SetEnvelopeData(db, op().AddEnvelope(db, 1), static_cast<int32_t>(spanned.size()), spanned.bytes.data());
    op().SetEnvelopeData(db, op().AddEnvelope(db, 2), static_cast<int32_t>(bare.size()), bare.bytes.data());
    EXPECT_EQ(dump(), kBanner +
                          "NAME       []\n"
                          "TYPE       [LWO2]\n"
                          "NLAYR      [0]\n"
                          "NSURF      [0]\n"
                          "NCLIP      [4]\n"
                          "CLIP INDEX[1] SIZE[26] NAME <D:\\images\\brick.tga>\n"
                          "[STIL] (20) <D:images/brick.tga>\n"
                          "CLIP INDEX[2] SIZE[34] NAME <D:\\pics\\wall (sequence)>\n"
                          "[ISEQ] (28) <4> <0> <0> <0> <1> <1> <D:pics/wall> <.tga>\n"
                          "CLIP INDEX[3] SIZE[26] NAME <D:\\anim\\walk.avi>\n"
                          "[ANIM] (20) <D:anim/walk.avi> <AVI>\n"
                          "CLIP INDEX[4] SIZE[16] NAME <>\n"
                          "[XREF] (10) <1> <brick>\n"
                          "\n"
                          "NENVL      [2]\n"
                          "ENVELOPE INDEX[1] SIZE[28]\n"
                          "[KEY ] (8) <0.000000> <1.000000>\n"
                          "[SPAN] (8) <STEP> <0.500000>\n"
                          "ENVELOPE INDEX[2] SIZE[14]\n"
                          "[KEY ] (8) <1.000000> <2.000000>\n"
                          "[SPAN] (0) <>\n"
                          "\n");
}

// Layer 0 is made current although b was added last. The dump has to visit both layers, so finding
// layer 1 in the text while currentLayer is unchanged shows that the visit leaves no trace.
TEST_F(ObjectDumpTest, NullStreamWritesNothingAndCurrentLayerStays) {
    op().AddLayer(db, "a");
    op().AddLayer(db, "b");
    op().SetCurrentLayer(db, 0);
    Layer *current = db->currentLayer;
    op().DumpObject(db, nullptr);
    // Called directly, since without a database there is no operations table to go through.
    vz::DumpObject(nullptr, stdout);
    EXPECT_EQ(db->currentLayer, current);
    std::string text = dump();
    EXPECT_EQ(db->currentLayer, current);
    EXPECT_NE(text.find("Layer      [1][b]"), std::string::npos);
}

TEST_F(ObjectDumpTest, ObjectReadFromAVersion1FileStartsWithTheSameBanner) {
    ASSERT_EQ(op().LoadObject(db, VEDIZAVO_TEST_DATA "/small_v1.lwo", 1, nullptr), DB_OK);
    std::string text = dump();
    // rfind with position 0 only matches at the very start, so this checks a prefix. The path
    // given to LoadObject is printed as NAME, and format 1 as LWOB.
    EXPECT_EQ(text.rfind(kBanner + "NAME       [" VEDIZAVO_TEST_DATA "/small_v1.lwo]\nTYPE       [LWOB]\n", 0), 0u)
        << text.substr(0, 200);
}

// Every reference and text of the database broken at once: the dump stays
// inside the database and ends.
TEST(ObjectDumpBroken, BadIndicesMissingDataAndUnterminatedTextsStayInBounds) {
    // The database is first filled with valid content through its operations, then damaged field
    // by field, dumped, and repaired before it is destroyed.
    ObjectDatabase *db = CreateDatabase(0);
    ASSERT_NE(db, nullptr);
    ObjectDatabaseOperations &op = db->operations;
    // Neither 1 nor 2, so the dump has to fall back to TYPE [UNKNOWN].
    db->format = 7;
    Layer *layer = op.AddLayer(db, "x");
    for (int i = 0; i < 3; ++i) {
        const double p[3] = {0, 0, 0};
        op.AddPoint(db, p);
    }
    op.AddSurface(db, "S");
    const int32_t corners[3] = {0, 1, 2};
    op.AddPolygon(db, 3, corners, "S");
    int32_t vmap = op.AddVmap(db, VZ_ID_TXUV, "uv", 2);
    const float uv[2] = {0, 0};
    op.SetVmapValue(db, vmap, 0, uv);
    op.AddClip(db, 1);
    auto *meshes = static_cast<Mesh *>(vz::mem_calloc(16 * sizeof(Mesh)));
    ASSERT_NE(meshes, nullptr);
    // Two nodes closed into a ring, in a mesh that claims five nodes and a
    // surface that does not exist.
    meshes[0] = Mesh{0, 12345, 0, 5, nullptr};
    auto *first = static_cast<MeshNode *>(vz::mem_calloc(2 * sizeof(MeshNode)));
    ASSERT_NE(first, nullptr);
    MeshNode *second = first + 1;
    first->next = second;
    second->next = first;
    meshes[0].nodes = first;
    layer->meshes = meshes;
    layer->meshCount = 1;
    layer->meshCapacity = 16;

    // These fills leave no terminator in the whole array, so printing has to be limited by the
    // array's size. Reading on to the next zero byte would run into the fields behind it.
    std::memset(db->fileName, 'f', sizeof db->fileName);
    std::memset(layer->name, 'l', sizeof layer->name);
    std::memset(db->tags[0].text, 't', VZ_TEXT_SIZE);
    std::memset(db->surfaces[0].name, 's', VZ_TEXT_SIZE);
    std::memset(db->clips[0].name, 'c', VZ_TEXT_SIZE);
    std::memset(layer->vmaps[0].name, 'v', VZ_TEXT_SIZE);
    // A negative dimension must count as no values: the expected line is PNTID <0> with empty
    // brackets, although a pair was stored for the point.
    layer->vmaps[0].dimension = -3;
    Polygon *polygon = op.GetPolygon(db, 0);
    // No surface has this number, so the name prints empty; SURF_NO is a separate field and still
    // shows 0.
    polygon->surfaceName = 999;
    int32_t saved_length = db->surfaces[0].dataLength;
    db->surfaces[0].dataLength = 40;  // with no data behind it
    Material *m = static_cast<Material *>(vz::mem_calloc(sizeof(Material)));
    ASSERT_NE(m, nullptr);
    // Every text loses its terminator and every number becomes a row of 0x6D bytes. The layer
    // pointer would be garbage too, so it is set to null right after, while the layer count stays
    // wrong.
    std::memset(m, 'm', sizeof *m);
    m->textureLayers = nullptr;
    db->surfaces[0].material = m;

    std::string text = dump_test::capture([&](FILE *f) { op.DumpObject(db, f); });
    // The brackets on both sides make the length exact: 255 characters for the file name, 256 for
    // the other texts.
    EXPECT_NE(text.find("NAME       [" + std::string(255, 'f') + "]\n"), std::string::npos);
    EXPECT_NE(text.find("TYPE       [UNKNOWN]\n"), std::string::npos);
    EXPECT_NE(text.find("Layer      [0][" + std::string(256, 'l') + "]\n"), std::string::npos);
    EXPECT_NE(text.find("SURF<> SURF_NO<0>"), std::string::npos);
    // The ring never reaches a null next pointer and the mesh claims five nodes, yet just the two
    // real ones may be printed: the walk has to end when it comes back to the first.
    EXPECT_NE(text.find("SURF <> NODES [5] \n\t<0,0> <0,0> \n"), std::string::npos);
    EXPECT_NE(text.find("DIM<-3> NPNT<1>\nPNTID <0> <>\n"), std::string::npos);
    EXPECT_NE(text.find("SURF [" + std::string(256, 's') + "] SIZE <40> INDEX <0>\n"), std::string::npos);
    EXPECT_NE(text.find("\tSURFACE NAME       [" + std::string(256, 'm') + "]\n"), std::string::npos);
    EXPECT_NE(text.find("TAGS  NAME[" + std::string(256, 't') + "]"), std::string::npos);
    EXPECT_NE(text.find("NAME <" + std::string(256, 'c') + ">\n"), std::string::npos);

    // A stream that fails every write is given up on without harm.
    if (FILE *full = std::fopen("/dev/full", "w")) {
        // Opening /dev/full works but writing to it fails for lack of space. Where the device does
        // not exist the step is skipped.
        op.DumpObject(db, full);
        std::fclose(full);
    }

    // From here the damage is undone so that DestroyDatabase meets a consistent object: the
    // material is freed and unhooked, the data length matches its data again, the texts end, and
    // the node ring is opened back into a chain.
    vz::mem_free(m);
    db->surfaces[0].material = nullptr;
    db->surfaces[0].dataLength = saved_length;
    db->fileName[0] = '\0';
    layer->name[0] = '\0';
    db->tags[0].text[0] = '\0';
    db->surfaces[0].name[0] = '\0';
    db->clips[0].name[0] = '\0';
    layer->vmaps[0].name[0] = '\0';
    second->next = nullptr;
    polygon->surfaceName = -1;
    DestroyDatabase(&db);
}

// -- Every object at hand, dumped under the sanitizers, with allocation
// failures on the smallest.

std::vector<std::filesystem::path> object_files() {
    namespace fs = std::filesystem;
    // Only files directly inside each folder are taken, without the scripts and text files kept
    // beside them.
    std::vector<fs::path> files;
    const fs::path data = VEDIZAVO_TEST_DATA;
    for (const fs::path &folder : {data, data / "../../examples", data / "../../fuzz/corpus/lwo2",
                                   data / "../../fuzz/corpus/lwob", data / "../../fuzz/corpus/lwo2_write", data / "../../fuzz/corpus/dump"}) {
        // With an error code a folder that cannot be opened gives an empty range instead of an
        // exception, so a missing corpus folder is passed over.
        std::error_code error;
        for (const auto &entry : fs::directory_iterator(folder, error))
            if (entry.is_regular_file() && entry.path().extension() != ".py" && entry.path().extension() != ".txt")
                files.push_back(entry.path());
    }
    return files;
}

// Tries version 2 and then version 1, each in a new database so that nothing from a failed load
// remains. The caller owns the result, which is null only if no database could be created.
ObjectDatabase *load_either(const std::string &path) {
    for (int32_t format : {2, 1}) {
        ObjectDatabase *db = CreateDatabase(0);
        if (!db) return nullptr;
        DbError rc = db->operations.LoadObject(db, path.c_str(), format, nullptr);
        // The version 1 attempt is returned even if loading failed, so files that neither reader
        // accepts are still dumped with whatever the database holds.
        if (rc == DB_OK || format == 1) return db;
        DestroyDatabase(&db);
    }
    return nullptr;
}

TEST(ObjectDumpSweep, EveryObjectFileDumpsCleanly) {
    std::vector<std::filesystem::path> files = object_files();
    // Missing folders are skipped silently, so without this lower limit a wrong data path would
    // let the test pass on no files at all.
    ASSERT_GE(files.size(), 10u);
    for (const auto &file : files) {
        SCOPED_TRACE(file.string());
        ObjectDatabase *db = load_either(file.string());
        ASSERT_NE(db, nullptr);
        // The operation may be unset. Where it exists, asking for each surface's material first
        // lets the dump also cover the material block, which is printed for a cached material.
        if (db->operations.GetMaterial)
            for (int32_t i = 0; i < db->operations.GetSurfaceCount(db); ++i) db->operations.GetMaterial(db, i);
        std::string text = dump_test::capture([&](FILE *f) { db->operations.DumpObject(db, f); });
        EXPECT_EQ(text.rfind(kBanner, 0), 0u);
        EXPECT_NE(text.find("NSURF      ["), std::string::npos);
        char message[256];
        // Checked after the dump, so it also shows that dumping left the database consistent.
        EXPECT_TRUE(vz::check_database(db, message, sizeof message)) << message;
        DestroyDatabase(&db);
    }
}

TEST(ObjectDumpSweep, FailedAllocationsLeaveTheDumpWhole) {
    // Loaded before any allocation is made to fail, so the failures hit the dump alone.
    ObjectDatabase *db = load_either(VEDIZAVO_TEST_DATA "/small_v1.lwo");
    ASSERT_NE(db, nullptr);
    // The dump without failures is the yardstick: a run with a failed allocation may lose lines
    // but must not grow beyond it.
    const std::string whole = dump_test::capture([&](FILE *f) { db->operations.DumpObject(db, f); });
    for (long ordinal = 0; ordinal < 64; ++ordinal) {
        std::string text = alloc_sweep::failing_at(
            ordinal, [&] { return dump_test::capture([&](FILE *f) { db->operations.DumpObject(db, f); }); });
        // A surface or clip that could not be parsed loses its sub-chunk
        // lines, nothing else.
        EXPECT_EQ(text.rfind(kBanner, 0), 0u);
        EXPECT_LE(text.size(), whole.size());
    }
    char message[256];
    // All 64 runs used this one database, so damage done by any of them would still be there to
    // find.
    EXPECT_TRUE(vz::check_database(db, message, sizeof message)) << message;
    DestroyDatabase(&db);
}

}  // namespace
