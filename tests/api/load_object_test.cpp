#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "support/sample_object.h"
#include "support/writer_files.h"
#include "support/alloc_sweep.h"

namespace {

// -- Post-processing steps replaced in the handle's table

struct ScriptedFailure {
    const char *step;
    int32_t layer;
    DbError code;
    const char *detail;  // what the step writes into errorDetail, or null
};

// The fakes are plain function pointers, so their script lives here.
struct StepScript {
    std::vector<ScriptedFailure> failures;
    std::vector<std::string> calls;  // "step@layer" in call order
} g_script;

DbError scripted_step(ObjectDatabase *db, const char *name) {
    const int32_t layer = db->currentLayer->index;
    g_script.calls.push_back(std::string(name) + "@" + std::to_string(layer));
    for (const ScriptedFailure &f : g_script.failures) {
        if (std::string(f.step) != name || f.layer != layer) continue;
        if (f.detail) std::snprintf(db->errorDetail, sizeof db->errorDetail, "%s", f.detail);
        db->lastError = f.code;
        return f.code;
    }
    // Like the builders, a step that succeeds clears the last error.
    db->lastError = DB_OK;
    return DB_OK;
}

DbError fake_project(ObjectDatabase *db, uint16_t, int32_t, uint32_t) { return scripted_step(db, "ProjectMaps"); }
DbError fake_normals(ObjectDatabase *db, uint32_t) { return scripted_step(db, "ComputeNormals"); }
DbError fake_colors(ObjectDatabase *db, uint32_t) { return scripted_step(db, "LoadVertexColorFile"); }
DbError fake_triangulate(ObjectDatabase *db, uint32_t) { return scripted_step(db, "TriangulatePolygons"); }
DbError fake_sort(ObjectDatabase *db) { return scripted_step(db, "SortPolygons"); }
DbError fake_edges(ObjectDatabase *db) { return scripted_step(db, "BuildEdges"); }

const char *const kStepOrder[] = {"ProjectMaps",         "ComputeNormals", "LoadVertexColorFile",
                                  "TriangulatePolygons", "SortPolygons",   "BuildEdges"};

LoadOptions every_step() {
    LoadOptions options{};
    options.flags = VZ_LOAD_PROJECT | VZ_LOAD_NORMALS | VZ_LOAD_VERTEX_COLORS | VZ_LOAD_TRIANGULATE | VZ_LOAD_SORT |
                    VZ_LOAD_EDGES;
    options.channelMask = 1;
    options.textureLayerCount = 1;
    return options;
}

class LoadObjectSteps : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        OtherDb source;
        build_sample_object(source.db, 3);
        ASSERT_EQ(source.db->operations.SaveObject(source.db, path.c_str(), VZ_FORMAT_LWO2, 0), DB_OK);
    }
    void TearDown() override { g_script = {}; }

    ScratchDir dir;
    std::string path = dir.file("three_layers.lwo");
};

// Every selected step runs on every layer whatever failed before it; the
// result is the first failure, named with its step and layer.
TEST_F(LoadObjectSteps, FirstFailureIsReturnedAndEveryStepStillRuns) {
    struct Case {
        const char *name;
        std::vector<ScriptedFailure> failures;
        bool dropTriangulate;  // the slot left empty
        DbError rc;
        const char *detail;
    };
    const Case cases[] = {
        {"no failure", {}, false, DB_OK, ""},
        {"a failure followed by successes",
         {{"ComputeNormals", 2, DB_ERR_MEMORY, nullptr}},
         false,
         DB_ERR_MEMORY,
         "ComputeNormals failed on layer 2: memory error"},
        {"two failures",
         {{"ProjectMaps", 1, DB_ERR_PARAM, nullptr}, {"BuildEdges", 0, DB_ERR_DATABASE, nullptr}},
         false,
         DB_ERR_DATABASE,
         "BuildEdges failed on layer 0: object database error"},
        {"the step's own detail",
         {{"LoadVertexColorFile", 1, DB_ERR_FILE_OPEN, "/objects/three_layers.vcl"}},
         false,
         DB_ERR_FILE_OPEN,
         "LoadVertexColorFile failed on layer 1: file open error (/objects/three_layers.vcl)"},
        {"an empty slot",
         {},
         true,
         DB_ERR_PARAM,
         "TriangulatePolygons failed on layer 0: function param error (the operation is not in the table)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_script = {c.failures, {}};
        OtherDb handle;
        ObjectDatabase *db = handle.db;
        ObjectDatabaseOperations &op = db->operations;
        op.ProjectMaps = fake_project;
        op.ComputeNormals = fake_normals;
        op.LoadVertexColorFile = fake_colors;
        op.TriangulatePolygons = c.dropTriangulate ? nullptr : fake_triangulate;
        op.SortPolygons = fake_sort;
        op.BuildEdges = fake_edges;
        const LoadOptions options = every_step();

        EXPECT_EQ(op.LoadObject(db, path.c_str(), VZ_FORMAT_LWO2, &options), c.rc);
        EXPECT_EQ(db->lastError, c.rc);
        EXPECT_STREQ(db->errorDetail, c.detail);
        EXPECT_EQ(db->currentLayer, op.GetLayer(db, 0));

        std::vector<std::string> expected;
        for (int layer = 0; layer < 3; ++layer)
            for (const char *step : kStepOrder)
                if (!(c.dropTriangulate && std::string(step) == "TriangulatePolygons"))
                    expected.push_back(std::string(step) + "@" + std::to_string(layer));
        EXPECT_EQ(g_script.calls, expected);
    }
}

// Only the selected steps run, in their fixed order.
TEST_F(LoadObjectSteps, FlagsSelectTheSteps) {
    OtherDb handle;
    ObjectDatabase *db = handle.db;
    ObjectDatabaseOperations &op = db->operations;
    op.ProjectMaps = fake_project;
    op.ComputeNormals = fake_normals;
    op.LoadVertexColorFile = fake_colors;
    op.TriangulatePolygons = fake_triangulate;
    op.SortPolygons = fake_sort;
    op.BuildEdges = fake_edges;
    LoadOptions options = every_step();
    options.flags = VZ_LOAD_EDGES | VZ_LOAD_NORMALS | 0x100u;  // bits above the low 8 are not read
    EXPECT_EQ(op.LoadObject(db, path.c_str(), VZ_FORMAT_LWO2, &options), DB_OK);
    const std::vector<std::string> expected = {"ComputeNormals@0", "BuildEdges@0", "ComputeNormals@1",
                                               "BuildEdges@1",     "ComputeNormals@2", "BuildEdges@2"};
    EXPECT_EQ(g_script.calls, expected);
}

// The real sort fails through the allocation switch. A failure on layer 0 is
// followed by sorts of layers 1 and 2 that succeed; the load still fails.
TEST_F(LoadObjectSteps, AllocationFailuresInAStepFailTheLoad) {
    LoadOptions options{};
    options.flags = VZ_LOAD_SORT;
    options.channelMask = 1;
    options.textureLayerCount = 1;
    std::vector<std::string> stepFailures;
    bool reached_end = false;
    for (long k = 0; k < 4096 && !reached_end; ++k) {
        ObjectDatabase *db = CreateDatabase(0);
        ASSERT_NE(db, nullptr);
        long used = 0;
        const DbError rc = alloc_sweep::failing_at(
            k, [&] { return db->operations.LoadObject(db, path.c_str(), VZ_FORMAT_LWO2, &options); }, &used);
        const bool hit = used > k;
        reached_end = !hit;
        if (hit) {
            // The reader may report a point it could not store through the
            // polygons that then name it, so only the failure itself is asked.
            EXPECT_NE(rc, DB_OK) << "failing allocation " << k;
            EXPECT_EQ(db->lastError, rc) << "failing allocation " << k;
            const std::string detail = db->errorDetail;
            if (detail.rfind("SortPolygons failed", 0) == 0) stepFailures.push_back(detail);
        } else {
            EXPECT_EQ(rc, DB_OK) << db->errorDetail;
        }
        DestroyDatabase(&db);
    }
    EXPECT_TRUE(reached_end);
    // A sort may allocate more than once (a tag map read with short tables
    // grows first): each layer's failure counts once.
    stepFailures.erase(std::unique(stepFailures.begin(), stepFailures.end()), stepFailures.end());
    const std::vector<std::string> expected = {"SortPolygons failed on layer 0: memory error",
                                               "SortPolygons failed on layer 1: memory error",
                                               "SortPolygons failed on layer 2: memory error"};
    EXPECT_EQ(stepFailures, expected);
}

}  // namespace
