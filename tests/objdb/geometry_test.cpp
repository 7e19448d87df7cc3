/*
 * Checks how a layer stores points and polygons: array growth, computed normals, the tie between
 * polygons and surfaces, and the lists kept per polygon corner. The tests call the operation table
 * on one handle and then read layer and polygon fields directly. Points come before polygons,
 * which name them by index. A polygon's surface is recorded through the tag list, while its
 * surface number is a separate link that relinking brings up to date.
 */
#include <cmath>
#include <vector>

#include "support/db_fixture.h"
#include "objdb/db_internal.h"
#include "support/alloc_sweep.h"

class GeometryTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        layer = op->AddLayer(db, "geo");
        op->SelectPolygonType(db, VZ_ID_FACE);
    }
    // The array starts at 9 so that a call which reports DB_OK without writing anything shows up
    // as 9, 9, 9 and cannot pass for a zero normal.
    std::vector<double> normal_of(int32_t polygon) {
        double n[3] = {9, 9, 9};
        EXPECT_EQ(op->GetPolygonNormal(db, polygon, n), DB_OK);
        return {n[0], n[1], n[2]};
    }
    Layer *layer = nullptr;
};

TEST_F(GeometryTest, PointsGrowInStepsAndKeepTheirValues) {
    EXPECT_EQ(add_point(1, 2, 3), 0);
    Point *p = op->GetPoint(db, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->edgeNo, -1);
    EXPECT_EQ(p->userData, nullptr);
    EXPECT_EQ(op->GetPoint(db, 1), nullptr);
    EXPECT_EQ(op->GetPoint(db, -1), nullptr);
    for (int i = 1; i < 1024; ++i) add_point(i, -i, 0.5 * i);
    EXPECT_EQ(layer->pointCapacity, 1024);
    // The points at indexes 0 to 1023 fill the first block exactly, so this one forces the growth
    // to 2048.
    EXPECT_EQ(add_point(1024, -1024, 512), 1024);
    EXPECT_EQ(layer->pointCapacity, 2048);
    // Points are fetched again by index because growth may move the array. Index 0 is left out
    // since it holds 1, 2, 3 and not the pattern. Halves are exact in a double, so plain equality
    // works.
    for (int i = 1; i <= 1024; ++i) {
        Point *q = op->GetPoint(db, i);
        ASSERT_TRUE(q->x == i && q->y == -i && q->z == 0.5 * i) << i;
    }
    EXPECT_EQ(op->GetPointCount(db), 1025);
}

TEST_F(GeometryTest, PolygonNormals) {
    add_point(0, 0, 0);
    add_point(1, 0, 0);
    add_point(0, 1, 0);
    add_point(2, 0, 0);
    const int32_t triangle[3] = {0, 1, 2};
    const int32_t edge[2] = {0, 1};
    const int32_t collinear[3] = {0, 1, 3};
    const int32_t outside[3] = {0, 1, 77};  // not checked on add; must not be read
    EXPECT_EQ(op->AddPolygon(db, 3, triangle, nullptr), 0);
    EXPECT_EQ(op->AddPolygon(db, 2, edge, nullptr), 1);
    EXPECT_EQ(op->AddPolygon(db, 3, collinear, nullptr), 2);
    EXPECT_EQ(op->AddPolygon(db, 3, outside, nullptr), 3);
    EXPECT_EQ(normal_of(0), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(normal_of(1), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(normal_of(2), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(normal_of(3), (std::vector<double>{0, 0, 0}));
    double out[3];
    EXPECT_EQ(op->GetPolygonNormal(db, 4, out), DB_ERR_PARAM);

    // A zero normal is computed again on request, once the points allow it.
    op->GetPoint(db, 3)->y = 1;
    // Point 3 is now (2,1,0), so the edges (1,0,0) and (2,1,0) from point 0 have the cross product
    // (0,0,1). Before, all three points lay on the x axis and the product was zero.
    EXPECT_EQ(normal_of(2), (std::vector<double>{0, 0, 1}));
    Polygon *p = op->GetPolygon(db, 0);
    EXPECT_EQ(p->index, 0);
    EXPECT_EQ(p->edgeNo, -1);
    EXPECT_EQ(p->surfaceName, -1);
    EXPECT_EQ(op->GetPolygonVertexTotal(db), 11);
    op->SetPolygonVertices(db, 3, 3, triangle);  // leave only points the layer has
}

TEST_F(GeometryTest, SurfacesFollowTagsAndRelink) {
    for (int i = 0; i < 3; ++i) add_point(i, i % 2, 0);
    const int32_t tri[3] = {0, 1, 2};
    op->AddSurface(db, "First");
    EXPECT_EQ(op->AddPolygon(db, 3, tri, "Later"), 0);
    EXPECT_EQ(op->AddPolygon(db, 3, tri, "First"), 1);
    EXPECT_EQ(op->AddPolygon(db, 3, tri, nullptr), 2);
    // No surface is called Later yet, so the number falls back to 0, which is also the number of
    // First. Only the tag tells the two cases apart.
    EXPECT_EQ(op->GetPolygon(db, 0)->surfaceNumber, 0);
    EXPECT_STREQ(vz::polygon_surface_name(db, op->GetPolygon(db, 0)), "Later");
    EXPECT_EQ(op->CountPolygonsWithSurface(db, "Later"), 1);
    // Polygon 0 has surface number 0 as well but is not counted here, so counting goes by the tag.
    EXPECT_EQ(op->CountPolygonsWithSurface(db, "First"), 1);

    op->AddSurface(db, "Later");
    EXPECT_EQ(op->RelinkPolygonSurfaces(db), DB_OK);
    EXPECT_EQ(op->GetPolygon(db, 0)->surfaceNumber, 1);
    EXPECT_EQ(op->GetPolygon(db, 2)->surfaceNumber, 0);
    EXPECT_EQ(db->currentLayer->activeType, VZ_ID_FACE);

    EXPECT_EQ(op->SetPolygonSurface(db, 2, "Later"), DB_OK);
    EXPECT_EQ(op->GetPolygon(db, 2)->surfaceNumber, 1);
    EXPECT_EQ(op->CountPolygonsWithSurface(db, "Later"), 2);
    EXPECT_EQ(op->SetPolygonSurface(db, 3, "Later"), DB_ERR_PARAM);
    // Three polygons carry two different surface names by now, so a result of 1 counts neither
    // polygons nor names.
    EXPECT_EQ(op->CountPolygonTagMaps(db, VZ_ID_SURF), 1);
}

TEST_F(GeometryTest, SurfaceNameSurvivesTagListGrowth) {
    for (int i = 0; i < 3; ++i) add_point(i, i % 2, 0);
    const int32_t tri[3] = {0, 1, 2};
    op->AddPolygon(db, 3, tri, "Kept");
    int32_t before = db->tagCapacity;
    // Tags of type 0 are appended even when the text is already there, so 500 equal ones push the
    // list past its first capacity.
    for (int i = 0; i < 500; ++i) op->AddTag(db, "filler", 0);
    EXPECT_GT(db->tagCapacity, before);
    EXPECT_STREQ(vz::polygon_surface_name(db, op->GetPolygon(db, 0)), "Kept");
    EXPECT_EQ(op->CountPolygonsWithSurface(db, "Kept"), 1);
    // Renaming the surface renames the tag, and the polygon follows.
    op->AddSurface(db, "Kept");
    EXPECT_EQ(op->RenameSurface(db, "Kept", "Renamed"), DB_OK);
    EXPECT_EQ(op->CountPolygonsWithSurface(db, "Renamed"), 1);
}

TEST_F(GeometryTest, CornerListsMatchTheVertexCount) {
    for (int i = 0; i < 4; ++i) add_point(i, i % 2, i / 2);
    const int32_t tri[3] = {0, 1, 2};
    op->AddPolygon(db, 3, tri, nullptr);
    const int32_t normals[3] = {0, 1, 2};
    const int32_t four[4] = {3, 2, 1, 0};
    EXPECT_EQ(op->SetPolygonNormalIndices(db, 0, 3, normals), DB_OK);
    EXPECT_EQ(op->SetPolygonNormalIndices(db, 0, 4, four), DB_ERR_PARAM);
    EXPECT_EQ(op->GetPolygon(db, 0)->normals[2], 2);  // previous list kept
    EXPECT_EQ(op->SetPolygonColorIndices(db, 0, 3, normals), DB_OK);
    EXPECT_EQ(op->SetPolygonColorIndices(db, 1, 3, normals), DB_ERR_PARAM);
    ASSERT_NE(op->SelectPolygonMapList(db, 0, 1, 0), nullptr);

    // Growing the corner count keeps every per-corner list as long as the
    // polygon, so walking the corners never leaves them.
    EXPECT_EQ(op->SetPolygonVertices(db, 0, 4, four), DB_OK);
    Polygon *p = op->GetPolygon(db, 0);
    EXPECT_EQ(p->vertexCount, 4);
    EXPECT_EQ(p->points[3], 0);
    EXPECT_EQ(p->normals[2], 2);
    EXPECT_EQ(p->normals[3], 0);
    EXPECT_EQ(p->colors[3], 0);
    // The four indexes fit now that the polygon has four corners. The normals call above was
    // refused with this same list while it had three.
    EXPECT_EQ(op->SetPolygonMapIndices(db, 0, 4, four), DB_OK);
    EXPECT_EQ(p->maps[3], 0);
    EXPECT_EQ(op->SetPolygonVertices(db, 0, 2, four), DB_OK);
    EXPECT_EQ(p->vertexCount, 2);
    EXPECT_EQ(op->SetPolygonVertices(db, 5, 2, four), DB_ERR_PARAM);
    // The lists above name pool entries that were never added.
    op->FreeColors(db);
    op->FreeNormals(db);
    op->FreeMaps(db);
}

TEST_F(GeometryTest, PolygonsBeforeAnyTypeGoToFace) {
    Layer *fresh = op->AddLayer(db, "fresh");
    add_point(0, 0, 0);
    const int32_t one[1] = {0};
    EXPECT_EQ(op->AddPolygon(db, 1, one, nullptr), 0);
    EXPECT_EQ(fresh->activeType, VZ_ID_FACE);
    // Leaving FACE stores its polygons and coming back loads them, so a count of 1 shows that the
    // polygon really went into the FACE set.
    op->SelectPolygonType(db, VZ_ID_CURV);
    op->SelectPolygonType(db, VZ_ID_FACE);
    EXPECT_EQ(op->GetPolygonCount(db), 1);
}

TEST_F(GeometryTest, BadArgumentsAreRefused) {
    EXPECT_EQ(op->AddPolygon(db, -1, nullptr, nullptr), -1);
    EXPECT_EQ(op->AddPolygon(db, 3, nullptr, nullptr), -1);
    EXPECT_EQ(op->GetPolygon(db, 0), nullptr);
    EXPECT_EQ(op->AddPoint(db, nullptr), -1);
    EXPECT_EQ(op->GetPolygonCount(db), 0);
}

TEST_F(GeometryTest, FreePointsReleasesCornerListsButKeepsCounts) {
    make_grid(3, 3);
    EXPECT_EQ(op->FreePoints(db), DB_OK);
    EXPECT_EQ(op->GetPointCount(db), 0);
    EXPECT_EQ(layer->pointCapacity, 0);
    EXPECT_EQ(op->GetPolygon(db, 0)->points, nullptr);
    // The count still says 4 while the list is gone, so code that walks corners after this call
    // has to look at the pointer and not only at the count.
    EXPECT_EQ(op->GetPolygon(db, 0)->vertexCount, 4);
    EXPECT_EQ(op->FreePolygons(db), DB_OK);
    EXPECT_EQ(op->GetPolygonCount(db), 0);
}

TEST_F(GeometryTest, FailedGrowthLeavesArraysAsTheyWere) {
    for (int i = 0; i < 1024; ++i) add_point(i, 0, 0);
    vz::mem_test_fail_at(0);
    EXPECT_EQ(add_point(1, 1, 1), -1);
    EXPECT_EQ(layer->pointCapacity, 1024);
    EXPECT_EQ(op->GetPointCount(db), 1024);
    // A failed point growth shows only in the returned -1; no error is recorded on the handle.
    EXPECT_EQ(db->lastError, 0);
    EXPECT_EQ(op->GetPoint(db, 1023)->x, 1023);

    const int32_t tri[3] = {0, 1, 2};
    // Each round makes a later allocation fail. A round may end with no polygon, with a polygon
    // lacking its tag, or with both in place, which ends the loop. Untagged polygons stay in the
    // layer, so the count is read again each time, and the error is cleared so that it belongs to
    // this round.
    for (long n = 0;; ++n) {
        int32_t before = op->GetPolygonCount(db);
        db->lastError = 0;
        int32_t index = alloc_sweep::failing_at(n, [&] { return op->AddPolygon(db, 3, tri, "Skin"); });
        if (index < 0) {
            EXPECT_EQ(op->GetPolygonCount(db), before) << n;
        } else if (op->GetPolygon(db, index)->surfaceName < 0) {
            EXPECT_EQ(db->lastError, DB_ERR_MEMORY) << n;  // added, but the tag could not be recorded
        } else {
            break;
        }
        ASSERT_LT(n, 20);
    }
    EXPECT_GE(op->CountPolygonsWithSurface(db, "Skin"), 1);
}
