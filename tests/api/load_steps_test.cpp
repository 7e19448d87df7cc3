// LoadObject runs the post-processing steps its flags select, per layer, in
// their fixed order, through the operation table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mesh_fixture.h"

using namespace mesh_test;

namespace {

// The recorders are plain function pointers and carry no state of their own, so their log is
// global; each round clears it before its load.
std::vector<std::string> g_calls;

// Labels an entry with the layer that is current during the call, so the log also shows whether
// LoadObject switched layers before the step. With no current layer the suffix reads -1, which
// fails the comparison instead of dereferencing null.
std::string at(ObjectDatabase *db, const std::string &what) {
    return what + " layer " + std::to_string(db->currentLayer ? db->currentLayer->index : -1);
}

// What record_edges returns. BuildEdges is the last step, so this decides how a layer's run ends
// after record_normals has failed.
DbError g_last_result = DB_OK;

DbError record_project(ObjectDatabase *db, uint16_t mask, int32_t layers, uint32_t flags) {
    // Arguments are logged in parameter order: mask 3, 2 texture layers and flags 6 on layer 0
    // give "ProjectMaps 3 2 6 layer 0".
    g_calls.push_back(at(db, "ProjectMaps " + std::to_string(mask) + " " + std::to_string(layers) + " " +
                                 std::to_string(flags)));
    return DB_OK;
}
DbError record_normals(ObjectDatabase *db, uint32_t flags) {
    g_calls.push_back(at(db, "ComputeNormals " + std::to_string(flags)));
    return DB_ERR_MEMORY;  // a failing step does not stop the others
}
DbError record_colors(ObjectDatabase *db, uint32_t flags) {
    g_calls.push_back(at(db, "LoadVertexColorFile " + std::to_string(flags)));
    return DB_OK;
}
DbError record_triangulate(ObjectDatabase *db, uint32_t flags) {
    g_calls.push_back(at(db, "TriangulatePolygons " + std::to_string(flags)));
    return DB_OK;
}
DbError record_sort(ObjectDatabase *db) {
    g_calls.push_back(at(db, "SortPolygons"));
    return DB_OK;
}
DbError record_edges(ObjectDatabase *db) {
    g_calls.push_back(at(db, "BuildEdges"));
    return g_last_result;
}

class LoadStepsTest : public DbTest {};

TEST_F(LoadStepsTest, StepsRunPerLayerInTheirOrderThroughTheTable) {
    op->ProjectMaps = record_project;
    op->ComputeNormals = record_normals;
    op->LoadVertexColorFile = record_colors;
    op->TriangulatePolygons = record_triangulate;
    op->SortPolygons = record_sort;
    op->BuildEdges = record_edges;
    LoadOptions options{};
    // 0x3F is 1 + 2 + 4 + 8 + 16 + 32, which selects all six steps. The six arguments below differ
    // from each other, so one handed to the wrong step shows in the log.
    options.flags = 0x3F | 0x100;  // only the low 8 bits are read
    options.channelMask = 3;
    options.textureLayerCount = 2;
    options.mapFlags = 6;
    options.normalFlags = 4;
    options.colorFileArgument = 1;
    options.triangulateFlags = 9;
    for (DbError last : {DB_OK, DB_ERR_BAD_FORMAT}) {
        g_calls.clear();
        g_last_result = last;
        // Both rounds load into the same handle; dropping the old layers lets the logged indices
        // start at 0 again.
        op->FreeLayers(db);
        // The first failure (ComputeNormals on layer 0) is the result, whatever
        // the last step gives.
        EXPECT_EQ(op->LoadObject(db, VEDIZAVO_TEST_DATA "/two_layers.lwo", 2, &options), DB_ERR_MEMORY);
        std::vector<std::string> wanted;
        // Layer 0 must get all six steps before layer 1 gets its first, 12 entries in all.
        for (int layer = 0; layer < 2; ++layer) {
            const std::string suffix = " layer " + std::to_string(layer);
            wanted.push_back("ProjectMaps 3 2 6" + suffix);
            wanted.push_back("ComputeNormals 4" + suffix);
            wanted.push_back("LoadVertexColorFile 1" + suffix);
            wanted.push_back("TriangulatePolygons 9" + suffix);
            wanted.push_back("SortPolygons" + suffix);
            wanted.push_back("BuildEdges" + suffix);
        }
        EXPECT_EQ(g_calls, wanted);
        EXPECT_EQ(db->currentLayer, op->GetLayer(db, 0));
    }
    // Each flag alone runs its step alone.
    const std::pair<uint32_t, const char *> single[] = {{4, "ProjectMaps"}, {8, "ComputeNormals"},
                                                        {32, "LoadVertexColorFile"}, {2, "TriangulatePolygons"},
                                                        {1, "SortPolygons"}, {16, "BuildEdges"}};
    // The loop above leaves an error code here.
    g_last_result = DB_OK;
    for (const auto &[flag, name] : single) {
        g_calls.clear();
        op->FreeLayers(db);
        options.flags = flag;
        op->LoadObject(db, VEDIZAVO_TEST_DATA "/two_layers.lwo", 2, &options);
        // One entry for each of the file's two layers; stopping on a mismatch also keeps
        // g_calls[0] below in range.
        ASSERT_EQ(g_calls.size(), 2u) << name;
        // Searching from position 0 makes this a prefix test, needed because arguments and layer
        // follow the name.
        EXPECT_EQ(g_calls[0].rfind(name, 0), 0u) << g_calls[0];
    }
}

// The real steps on a saved cube with a smoothed, textured surface and a
// ".vcl" file beside it.
TEST_F(LoadStepsTest, LoadedObjectGetsNormalsCoordinatesAndColours) {
    ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.file("cube.lwo");
    {
        ObjectDatabase *source = CreateDatabase(0);
        ASSERT_NE(source, nullptr);
        ObjectDatabaseOperations &s = source->operations;
        source->format = 2;
        Body header;
        header.s0("\x80").sub("CHAN", Body().id("COLR"));
        Body block;
        block.sub("IMAP", header)
            .sub("TMAP", Body().sub("SIZE", Body().f4(2).f4(2).f4(2).vx(0)))
            .sub("PROJ", Body().u2(3))
            .sub("IMAG", Body().vx(1));
        // 90.5 is just above the 90 degrees between neighbouring cube faces, so their normals
        // merge at the shared points.
        const Body body = Body().append(smoothing(90.5)).sub("BLOK", block);
        s.AddSurface(source, "Crate");
        s.SetSurfaceData(source, "Crate", static_cast<int32_t>(body.size()), body.bytes.data());
        s.AddLayer(source, "cube");
        for (int32_t i = 0; i < 8; ++i) {
            // Bits 0, 1 and 2 of i pick the signs of x, y and z: i = 5 gives (1, -1, 1).
            // kCubeFaces refers to points by this numbering.
            const double p[3] = {i & 1 ? 1.0 : -1.0, i & 2 ? 1.0 : -1.0, i & 4 ? 1.0 : -1.0};
            s.AddPoint(source, p);
        }
        s.SelectPolygonType(source, VZ_ID_FACE);
        for (const auto &face : kCubeFaces) s.AddPolygon(source, 4, face, "Crate");
        ASSERT_EQ(s.SaveObject(source, path.c_str(), 2, 0), DB_OK);
        DestroyDatabase(&source);
    }
    // Every corner grey, from the file.
    std::string vcl = "VCLFILE\ncube\ngrey\n8\n24\n";
    // Each point writes a count, then one line per face that uses it. Three faces meet at a cube
    // corner, so the count is 3, and 8 points times 3 give the 24 corners of the header.
    for (int32_t q = 0; q < 8; ++q) {
        vcl += "3\n";
        for (int32_t f = 0; f < 6; ++f)
            for (int32_t k = 0; k < 4; ++k)
                if (kCubeFaces[f][k] == q) vcl += std::to_string(f) + " 128 128 128 255\n";
    }
    ASSERT_TRUE(folder.write("cube.vcl", vcl));

    LoadOptions options{};
    // Triangulation stays off, so the faces keep the four corners that the loop below visits.
    options.flags = 4 | 8 | 32;
    options.channelMask = 1;
    options.textureLayerCount = 1;
    options.mapFlags = 2;
    options.normalFlags = 4;
    options.colorFileArgument = 1;
    ASSERT_EQ(op->LoadObject(db, path.c_str(), 2, &options), DB_OK) << db->errorDetail;
    EXPECT_EQ(op->GetNormalCount(db), 8);  // smoothed across the 90 degree edges
    EXPECT_EQ(op->GetColorCount(db), 8);   // shared at each point
    EXPECT_GT(op->GetMapCount(db), 0);
    for (int32_t i = 0; i < op->GetPolygonCount(db); ++i) {
        const Polygon *p = op->GetPolygon(db, i);
        ASSERT_NE(p->normals, nullptr);
        ASSERT_NE(p->colors, nullptr);
        ASSERT_NE(p->maps, nullptr);
        for (int32_t k = 0; k < 4; ++k) {
            const Map *m = op->GetMap(db, p->maps[k]);
            // The texture size of 2 equals the cube's edge length, so one tile spans a face and
            // its corners land on 0 or 1.
            EXPECT_TRUE((m->u == 0 || m->u == 1) && (m->v == 0 || m->v == 1)) << i << " " << k;
            // The file's 0 to 255 range is scaled to 0 to 1: 128 becomes about 0.502.
            EXPECT_FLOAT_EQ(op->GetColor(db, p->colors[k])->r, 128 * 0.003921569f);
        }
    }
}

}  // namespace
