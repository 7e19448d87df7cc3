/*
 * Runs the operations that rewrite a whole layer at once: sorting polygons, sorting surfaces, and
 * translating or scaling points. Every test starts from the fixture's one layer of four points
 * with the FACE set selected. The sort tests then check that data tied to an item by its index,
 * such as tags and surface numbers, follows the item to its new place.
 */
#include <vector>

#include "support/db_fixture.h"
#include "objdb/db_internal.h"

class WholeObjectTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        op->AddLayer(db, "w");
        // The points are (0,0), (1,1), (2,0) and (3,1), so x runs from 0 to 3.
        for (int i = 0; i < 4; ++i) add_point(i, i % 2, 0);
        op->SelectPolygonType(db, VZ_ID_FACE);
    }
};

TEST_F(WholeObjectTest, SortPolygonsByCornersThenSurface) {
    op->AddSurface(db, "S0");
    op->AddSurface(db, "S1");
    op->AddSurface(db, "S2");
    const int32_t quad[4] = {0, 1, 2, 3};
    const int32_t tri[3] = {0, 1, 2};
    op->AddPolygon(db, 4, quad, "S1");
    op->AddPolygon(db, 3, tri, "S2");
    op->AddPolygon(db, 3, tri, "S0");
    // Tags the quad while it is still polygon 0; its four corners sort it last, so the tag must
    // turn up at index 2.
    op->SetPolygonTag(db, 0, VZ_ID4('P', 'A', 'R', 'T'), "Arm");
    EXPECT_EQ(op->SortPolygons(db), DB_OK);
    std::vector<std::pair<int, int>> order;
    for (int i = 0; i < 3; ++i) {
        Polygon *p = op->GetPolygon(db, i);
        EXPECT_EQ(p->index, i);
        order.push_back({p->vertexCount, p->surfaceNumber});
    }
    // Corner count decides first and surface number breaks the tie: (4,1), (3,2), (3,0) becomes
    // (3,0), (3,2), (4,1).
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{3, 0}, {3, 2}, {4, 1}}));
    PolygonTagMap *part = op->GetNextPolygonTagMap(db, nullptr, VZ_ID4('P', 'A', 'R', 'T'));
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(op->GetPolygonTag(db, part, 2)->text, "Arm");
    EXPECT_EQ(op->GetPolygonTag(db, part, 0), nullptr);
    EXPECT_STREQ(vz::polygon_surface_name(db, op->GetPolygon(db, 2)), "S1");
    // The surface names are read through a tag map too, so its entries must be reordered with the
    // polygons.
    PolygonTagMap *surf = op->GetNextPolygonTagMap(db, nullptr, VZ_ID_SURF);
    EXPECT_STREQ(op->GetPolygonTag(db, surf, 0)->text, "S0");
}

TEST_F(WholeObjectTest, SortSurfacesBySignedBytes) {
    op->AddSurface(db, "B");
    op->AddSurface(db, "A");
    op->AddSurface(db, "\xC3\xA9t\xC3\xA9");  // bytes above 127 sort first
    op->AddSurface(db, "AB");
    const int32_t tri[3] = {0, 1, 2};
    op->AddPolygon(db, 3, tri, "B");
    EXPECT_EQ(op->GetPolygon(db, 0)->surfaceNumber, 0);
    EXPECT_EQ(op->SortSurfaces(db), DB_OK);
    // As a signed byte 0xC3 is -61, below 'A' at 65; "A" precedes "AB" as its prefix.
    const char *expected[] = {"\xC3\xA9t\xC3\xA9", "A", "AB", "B"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(op->GetSurface(db, i)->name, expected[i]);
        EXPECT_EQ(op->GetSurface(db, i)->index, i);
    }
    // "B" moved from 0 to 3, and the polygon's stored number must be remapped with it.
    EXPECT_EQ(op->GetPolygon(db, 0)->surfaceNumber, 3);
}

TEST_F(WholeObjectTest, TranslateAndScaleMovePointsOnly) {
    op->ComputeLayerBounds(db);
    EXPECT_EQ(op->TranslatePoints(db, 1, 0, 0), DB_OK);
    double bounds[6];
    op->GetLayerBounds(db, bounds);
    EXPECT_EQ(bounds[0], 0);  // stored bounds untouched until recomputed
    op->ComputeLayerBounds(db);
    op->GetLayerBounds(db, bounds);
    EXPECT_EQ(bounds[0], 1);
    // Index 3 holds the largest x: 3 + 1.
    EXPECT_EQ(bounds[3], 4);
    EXPECT_EQ(op->ScalePoints(db, 2, -1, 1), DB_OK);
    // Point 3 went from (3,1) to (4,1), then scaling about the origin gives (8,-1).
    EXPECT_EQ(op->GetPoint(db, 3)->x, 8);
    EXPECT_EQ(op->GetPoint(db, 3)->y, -1);
}
