/*
 * Tests the per-corner attribute records of an object database: colours, normals and texture
 * coordinates kept in pools and named by index from polygon corners. The fixture gives each test a
 * layer, and the tests then build a few polygons and call the database through the op table.
 * Records are reached in two steps: an add or find-or-add call returns an index, and a separate
 * set call stores indices on a polygon. Several expectations are literal indices, so they depend
 * on the exact order of the earlier adds in the same test.
 */
#include <vector>

#include "support/db_fixture.h"
#include "objdb/db_internal.h"

class CornersTest : public DbTest {
protected:
    // The base SetUp runs first because AddLayer uses the op and db that DbTest supplies.
    void SetUp() override {
        DbTest::SetUp();
        op->AddLayer(db, "corners");
    }
};

TEST_F(CornersTest, ColorBytesScale) {
    int32_t i = op->AddColorBytes(db, 255, 0, 128, 255);
    Color *c = op->GetColor(db, i);
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(c->r, 1.0f);
    EXPECT_EQ(c->g, 0.0f);
    // Bytes are scaled by 1/255, so 128 becomes 128 / 255 = 0.50196, not 0.5.
    EXPECT_NEAR(c->b, 0.50196, 1e-5);
    EXPECT_FLOAT_EQ(c->a, 1.0f);
    // Only record 0 exists, so index 1 is past the end and yields null.
    EXPECT_EQ(op->GetColor(db, 1), nullptr);
}

TEST_F(CornersTest, ChannelNames) {
    struct {
        uint32_t value;
        const char *name;
    } cases[] = {{0, "NONE"}, {1, "COLR"}, {2, "DIFF"}, {4, "LUMI"}, {8, "SPEC"}, {16, "REFL"},
                 {32, "TRAN"}, {64, "BUMP"}, {128, "TRNL"}, {0x30, "REFL"}, {0x100, "NONE"}};
    for (const auto &c : cases) EXPECT_STREQ(vz::channel_name(c.value), c.name) << c.value;
}

TEST_F(CornersTest, MapListsSelectAndFind) {
    make_grid(2, 2);
    MapIndexList *colr = op->SelectPolygonMapList(db, 0, 1, 0);
    ASSERT_NE(colr, nullptr);
    // Selecting the same pair again returns the existing list instead of chaining a duplicate.
    EXPECT_EQ(op->SelectPolygonMapList(db, 0, 1, 0), colr);
    EXPECT_EQ(colr->next, nullptr);
    MapIndexList *diff = op->SelectPolygonMapList(db, 0, 2, 1);
    EXPECT_EQ(colr->next, diff);
    // The polygon's maps pointer follows the selection: it aliases the index array of the list
    // selected last.
    EXPECT_EQ(op->GetPolygon(db, 0)->maps, diff->indices);
    EXPECT_EQ(op->FindPolygonMapList(db, 0, 1, 0), colr);
    EXPECT_EQ(op->GetPolygon(db, 0)->maps, diff->indices);  // finding does not select
    EXPECT_EQ(op->FindPolygonMapList(db, 0, 4, 0), nullptr);
    // The 2 by 2 point grid holds a single quad, so polygon 1 does not exist.
    EXPECT_EQ(op->SelectPolygonMapList(db, 1, 1, 0), nullptr);

    const int32_t indices[4] = {0, 0, 0, 0};
    op->AddMap(db, 0, 0, 0);
    EXPECT_EQ(op->SetPolygonMapIndices(db, 0, 4, indices), DB_OK);
    // The count must equal the polygon's corner count, which is 4 here.
    EXPECT_EQ(op->SetPolygonMapIndices(db, 0, 3, indices), DB_ERR_PARAM);
    // Releasing the pool also drops the lists and the selection of the polygons, so no index to a
    // freed record remains.
    EXPECT_EQ(op->FreeMaps(db), DB_OK);
    EXPECT_EQ(op->GetPolygon(db, 0)->maps, nullptr);
    EXPECT_EQ(op->GetPolygon(db, 0)->mapLists, nullptr);
    EXPECT_EQ(op->SetPolygonMapIndices(db, 0, 4, indices), DB_ERR_PARAM);  // nothing selected
    EXPECT_EQ(op->GetMapCount(db), 0);
}

// FindOrAddMap must give the same answers with and without point links.
TEST_F(CornersTest, FindOrAddMapTolerance) {
    for (bool links : {false, true}) {
        // Starting from a new layer makes the record indices begin at 0 again in both rounds.
        op->FreeLayers(db);
        op->AddLayer(db, "l");
        make_grid(3, 2);  // quads 0 and 1 share points 1 and 4
        if (links) {
            ASSERT_EQ(op->BuildPointLinks(db), DB_OK);
        }
        for (int p = 0; p < 2; ++p) op->SelectPolygonMapList(db, p, 1, 0);
        // Taking slot 0 with 9, 9, 9 keeps the untouched corners from matching the 0.5 values
        // searched for below.
        op->AddMap(db, 9, 9, 9);  // fresh lists name map 0
        int32_t first = op->FindOrAddMap(db, 1, 0.5, 0.5, 0);
        EXPECT_EQ(first, 1);
        const int32_t quad0[4] = {0, first, 0, 0};
        // FindOrAddMap only returns an index, so the record must be stored on the corner before
        // the next search can find it there.
        op->SetPolygonMapIndices(db, 0, 4, quad0);  // corner 1 of quad 0 is point 1
        EXPECT_EQ(op->FindOrAddMap(db, 1, 0.5, 0.5 + 1e-8, 0), first) << links;
        EXPECT_NE(op->FindOrAddMap(db, 1, 0.5, 0.5001, 0), first) << links;
        // Another point with the same value does not match.
        EXPECT_NE(op->FindOrAddMap(db, 2, 0.5, 0.5, 0), first) << links;
        // Only the selected list is searched.
        op->SelectPolygonMapList(db, 0, 2, 0);
        // The record is still named by the first list of quad 0, but the newly selected list hides
        // it.
        EXPECT_NE(op->FindOrAddMap(db, 1, 0.5, 0.5, 0), first) << links;
        op->FreeMaps(db);
    }
}

TEST_F(CornersTest, FindOrAddNormalAndColorLookOnlyAtThePoint) {
    make_grid(3, 2);
    const double up[3] = {0, 0, 1};
    int32_t n0 = op->AddNormal(db, up);
    const int32_t normals[4] = {n0, n0, n0, n0};
    op->SetPolygonNormalIndices(db, 0, 4, normals);  // quad 0: points 0, 1, 4, 3
    const double close[3] = {0, 1e-8, 1};
    EXPECT_EQ(op->FindOrAddNormal(db, 1, close), n0);
    // The value equals record 0, yet a second record is added, because the search covers only
    // corners at the given point.
    EXPECT_EQ(op->FindOrAddNormal(db, 2, up), 1);  // point 2 is not a corner of quad 0
    const double far[3] = {0, 1e-6, 1};
    // A difference of 1e-6 is outside the tolerance, while the 1e-8 above was inside it.
    EXPECT_EQ(op->FindOrAddNormal(db, 1, far), 2);

    int32_t c0 = op->AddColor(db, 0.25f, 0.5f, 0.75f, 1);
    const int32_t colors[4] = {c0, c0, c0, c0};
    op->SetPolygonColorIndices(db, 1, 4, colors);  // quad 1: points 1, 2, 5, 4
    EXPECT_EQ(op->FindOrAddColor(db, 2, 0.25f, 0.5f, 0.75f, 1), c0);
    // Point 0 is not a corner of quad 1, the only polygon with colours, so the equal value becomes
    // record 1.
    EXPECT_EQ(op->FindOrAddColor(db, 0, 0.25f, 0.5f, 0.75f, 1), 1);
    EXPECT_EQ(op->FindOrAddColor(db, 2, 0.25f, 0.5f, 0.76f, 1), 2);
    EXPECT_EQ(op->FreeNormals(db), DB_OK);
    EXPECT_EQ(op->GetPolygon(db, 0)->normals, nullptr);
    EXPECT_EQ(op->FreeColors(db), DB_OK);
    EXPECT_EQ(op->GetPolygon(db, 1)->colors, nullptr);
}

// At a point of many corners the normals, colours and texture coordinates
// added there are shared
// through a table: a value within the tolerance of one added at the point
// gets its record (the first such), others a new one, and other points
// share nothing; a pool released starts the table again.
TEST_F(CornersTest, BusyPointSharesWithinTheTolerance) {
    // All 200 triangles use the same three points, giving each point 200 corners. No polygon is
    // ever given attribute indices here, so a match can only come from what was added at the
    // point.
    for (int i = 0; i < 3; ++i) add_point(i, 0, 0);
    for (int i = 0; i < 200; ++i) {
        const int32_t points[3] = {0, 1, 2};
        ASSERT_GE(op->AddPolygon(db, 3, points, nullptr), 0);
    }
    ASSERT_EQ(op->BuildPointLinks(db), DB_OK);
    // Offsets below are multiples of this step: 0.75 of it still matches, 1.5 does not.
    const float e = 1.1920928955078125e-07f;
    const int32_t red = op->FindOrAddColor(db, 0, 1.0f, 0, 0, 1);
    EXPECT_EQ(op->FindOrAddColor(db, 0, 1.0f, 0, 0, 1), red);
    EXPECT_EQ(op->FindOrAddColor(db, 0, 1.0f - e / 2, e / 2, 0, 1), red);
    const int32_t next = op->FindOrAddColor(db, 0, 1.0f, 0.001f, 0, 1);
    EXPECT_NE(next, red);
    EXPECT_EQ(op->FindOrAddColor(db, 0, 1.0f, 0.001f, 0, 1), next);
    EXPECT_NE(op->FindOrAddColor(db, 0, 1.0f, 0, 0, 1 - 4 * e), red);
    // A value within the tolerance of two records gets the first.
    const int32_t between = op->FindOrAddColor(db, 0, 0.125f, 0, 0, 1);
    const int32_t above = op->FindOrAddColor(db, 0, 0.125f + 1.5f * e, 0, 0, 1);
    EXPECT_NE(above, between);
    EXPECT_EQ(op->FindOrAddColor(db, 0, 0.125f + 0.75f * e, 0, 0, 1), between);
    const double up[3] = {0, 0, 1}, nearly[3] = {0, 1e-9, 1}, side[3] = {1, 0, 0};
    const int32_t n = op->FindOrAddNormal(db, 0, up);
    EXPECT_EQ(op->FindOrAddNormal(db, 0, nearly), n);
    EXPECT_NE(op->FindOrAddNormal(db, 0, side), n);
    const double m = 1.1920928955078125e-07;
    const int32_t uv = op->FindOrAddMap(db, 0, 0.5, 0.25, 1);
    EXPECT_EQ(op->FindOrAddMap(db, 0, 0.5 + m / 2, 0.25 - m / 2, 1), uv);
    const int32_t beside = op->FindOrAddMap(db, 0, 0.5 + 1.5 * m, 0.25, 1);
    EXPECT_NE(beside, uv);
    // Again 0.75 m from both uv and beside, so the first record added is returned.
    EXPECT_EQ(op->FindOrAddMap(db, 0, 0.5 + 0.75 * m, 0.25, 1), uv);
    EXPECT_NE(op->FindOrAddMap(db, 1, 0.5, 0.25, 1), uv);
    ASSERT_EQ(op->FreeMaps(db), DB_OK);
    // This is the value that beside held. Index 0 shows that it was added to the emptied pool and
    // not answered from a stale table entry.
    EXPECT_EQ(op->FindOrAddMap(db, 0, 0.5 + 1.5 * m, 0.25, 1), 0);
    // Not a value and not at this point: nothing shared.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN compares unequal even to itself, so each call adds another record.
    const int32_t odd = op->FindOrAddColor(db, 0, nan, 0, 0, 1);
    EXPECT_NE(op->FindOrAddColor(db, 0, nan, 0, 0, 1), odd);
    EXPECT_NE(op->FindOrAddColor(db, 1, 1.0f, 0, 0, 1), red);
    ASSERT_EQ(op->FreeColors(db), DB_OK);
    // The same value gave next earlier; after the release it is record 0 of a new pool.
    EXPECT_EQ(op->FindOrAddColor(db, 0, 1.0f, 0.001f, 0, 1), 0);
    op->FreePointLinks(db);
}

TEST_F(CornersTest, PoolsGrowAndRefuseBadIndices) {
    // Record 1024 is the first that does not fit in 1024 slots, so the last add needs the larger
    // capacity checked below.
    for (int i = 0; i < 1025; ++i) op->AddMap(db, i, 0, 0);
    EXPECT_EQ(db->currentLayer->mapCapacity, 2048);
    EXPECT_EQ(op->GetMap(db, 1024)->u, 1024);
    // Index 1025 equals the record count, one past the last valid index.
    EXPECT_EQ(op->SetMap(db, 1025, 0, 0, 0), DB_ERR_PARAM);
    EXPECT_EQ(op->SetMap(db, 3, 7, 8, 9), DB_OK);
    EXPECT_EQ(op->GetMap(db, 3)->w, 9);
    EXPECT_EQ(op->GetNormal(db, 0), nullptr);
    // Makes the first allocation for the normal pool fail: AddNormal must report -1 and leave the
    // count at 0. The setting goes back to -1 straight after, so that later allocations are not
    // affected.
    vz::mem_test_fail_at(0);
    EXPECT_EQ(op->AddNormal(db, std::vector<double>{1, 0, 0}.data()), -1);
    vz::mem_test_fail_at(-1);
    EXPECT_EQ(op->GetNormalCount(db), 0);
}
