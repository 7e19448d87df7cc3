/*
 * Checks how texture layers on a surface become texture coordinates at polygon corners. The
 * fixture gives each test a fresh surface to hang layers on; a test sets up the layer, adds
 * polygons and then projects, since the layer's fields are read at projection time. Results come
 * back by two routes: ProjectPolygonMaps fills an array for one polygon and returns an error for
 * it, while ProjectMaps stores lists in the database, which the helpers follow from polygon to
 * list to index to record. A polygon that cannot be projected shows up as an error on the first
 * route and as a missing list on the second.
 */
#include "shading/shading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "support/mesh_fixture.h"
#include "support/alloc_sweep.h"

using namespace mesh_test;
using vz::kProjectMorla;
using vz::kProjectShare;
using vz::kProjectShift;

namespace {

// Channels are single bits: ProjectMaps takes several joined with |, while looking up a list takes
// one at a time.
constexpr uint16_t kColr = 1, kDiff = 2;

struct UV {
    double u, v;
};

// Shares one surface and the read-back helpers among the tests, so a test only has to describe its
// layers and polygons.
class ProjectionTest : public MeshTest {
protected:
    void SetUp() override {
        // The base set-up must run first, because surface() adds to the database it prepares.
        MeshTest::SetUp();
        skin = surface("Skin");
    }

    // The texture coordinates polygon i got for (channel, layer).
    std::vector<UV> coordinates(int32_t i, uint16_t channel = kColr, uint16_t layer = 0) {
        std::vector<UV> out;
        const MapIndexList *list = op->FindPolygonMapList(db, i, channel, layer);
        // No list gives an empty vector, so a size check in the caller tells a polygon without
        // coordinates from one with wrong values.
        if (!list) return out;
        for (int32_t k = 0; k < poly(i).vertexCount; ++k) {
            const Map *m = op->GetMap(db, list->indices[k]);
            EXPECT_NE(m, nullptr);
            // Stopping here leaves the vector shorter than the polygon, which a caller comparing
            // sizes also notices.
            if (!m) return out;
            EXPECT_EQ(m->w, 1.0);
            out.push_back(UV{m->u, m->v});
        }
        return out;
    }

    // Compares the list on the first colour layer only; other channels and layers are read through
    // coordinates() or FindPolygonMapList directly.
    void expect_coordinates(int32_t i, const std::vector<UV> &wanted, double tolerance = 1e-9) {
        const std::vector<UV> got = coordinates(i);
        // The sizes must agree before the loop, which indexes got by the length of wanted.
        ASSERT_EQ(got.size(), wanted.size()) << "polygon " << i;
        for (size_t k = 0; k < wanted.size(); ++k) {
            EXPECT_NEAR(got[k].u, wanted[k].u, tolerance) << "polygon " << i << " corner " << k;
            EXPECT_NEAR(got[k].v, wanted[k].v, tolerance) << "polygon " << i << " corner " << k;
        }
    }

    int32_t skin = 0;
};

// -- Each projection at known points

struct PointCase {
    const char *name;
    int16_t projection;
    uint16_t axis;
    float size[3];
    float center[3];
    float rotation[3];  // heading, pitch, bank
    float wrap[2];
    double point[3];
    double u, v;
};

class ProjectionAtPoint : public ProjectionTest, public ::testing::WithParamInterface<PointCase> {};

// A polygon of one corner at the point: what ProjectPolygonMaps gives it.
TEST_P(ProjectionAtPoint, GivesTheHandComputedCoordinates) {
    // With a single corner there is no neighbour to stay close to, so the seam handling depends on
    // this corner's value alone.
    const PointCase &c = GetParam();
    TextureLayer *t = texture(skin, kColr, c.projection, c.axis);
    for (int i = 0; i < 3; ++i) {
        t->size[i] = c.size[i];
        t->center[i] = c.center[i];
        t->rotation[i] = c.rotation[i];
    }
    t->wrapWidthAmount = c.wrap[0];
    t->wrapHeightAmount = c.wrap[1];
    const int32_t p = polygon_at({{c.point[0], c.point[1], c.point[2]}}, "Skin");
    CornerResult r{};
    ASSERT_EQ(op->ProjectPolygonMaps(db, t, 0, p, &r), DB_OK);
    EXPECT_EQ(r.point, poly(p).points[0]);
    // Angles come in single precision: cos(pi / 2) is then about 4e-8.
    EXPECT_NEAR(r.u, c.u, 1e-7);
    EXPECT_NEAR(r.v, c.v, 1e-7);
    EXPECT_EQ(r.w, 1.0);
}

// Held as a float because the layer's rotation is given in floats; the rounding is why the test
// allows 1e-7.
constexpr float kQuarter = static_cast<float>(kPi / 2);

INSTANTIATE_TEST_SUITE_P(
    Projections, ProjectionAtPoint,
    ::testing::Values(
        PointCase{"PlanarZCorner", 0, 2, {2, 2, 2}, {}, {}, {1, 1}, {1, -1, 0}, 1.0, 0.0},
        PointCase{"PlanarZOrigin", 0, 2, {2, 2, 2}, {}, {}, {1, 1}, {0, 0, 0}, 0.5, 0.5},
        PointCase{"PlanarX", 0, 0, {1, 2, 4}, {}, {}, {1, 1}, {9, 0.5, -1}, 0.25, 0.75},
        PointCase{"PlanarY", 0, 1, {2, 1, 4}, {}, {}, {1, 1}, {1, 9, 1}, 1.0, 0.75},
        PointCase{"PlanarCentre", 0, 2, {1, 1, 1}, {1, 1, 1}, {}, {1, 1}, {1.25, 0.5, 7}, 0.75, 0.0},
        PointCase{"PlanarHeading", 0, 2, {2, 2, 2}, {}, {kQuarter, 0, 0}, {1, 1}, {0, 0, 1}, 1.0, 0.5},
        PointCase{"PlanarPitch", 0, 2, {2, 2, 2}, {}, {0, kQuarter, 0}, {1, 1}, {0, 0, 1}, 0.5, 1.0},
        PointCase{"PlanarBank", 0, 2, {2, 2, 2}, {}, {0, 0, kQuarter}, {1, 1}, {1, 0, 0}, 0.5, 0.0},
        PointCase{"CylinderY", 1, 1, {1, 2, 1}, {}, {}, {1, 1}, {1, 0.5, 0}, 0.75, 0.75},
        PointCase{"CylinderYBack", 1, 1, {1, 2, 1}, {}, {}, {1, 1}, {0, -1, -1}, 0.5, 0.0},
        // u = 1.25 reaches the seam; alone, the corner is taken back to 0.25.
        PointCase{"CylinderYPastSeam", 1, 1, {1, 2, 1}, {}, {}, {1, 1}, {-1, 0, 0}, 0.25, 0.5},
        PointCase{"CylinderX", 1, 0, {4, 1, 1}, {}, {}, {1, 1}, {2, 0, -1}, 0.75, 1.0},
        PointCase{"CylinderXUp", 1, 0, {4, 1, 1}, {}, {}, {1, 1}, {0, 1, 0}, 0.5, 0.5},
        PointCase{"CylinderZ", 1, 2, {1, 1, 4}, {}, {}, {1, 1}, {1, 0, 3}, 0.75, 1.25},
        PointCase{"CylinderWrapped", 1, 1, {1, 1, 1}, {}, {}, {3, 1}, {0, 0, -1}, 1.5, 0.5},
        PointCase{"SphereY", 2, 1, {1, 1, 1}, {}, {}, {1, 1}, {0, 0, -1}, 0.5, 0.5},
        PointCase{"SphereYUp45", 2, 1, {1, 1, 1}, {}, {}, {1, 1}, {0, 1, -1}, 0.5, 0.75},
        PointCase{"SphereYSide", 2, 1, {1, 1, 1}, {}, {}, {1, 1}, {1, 0, 0}, 0.75, 0.5},
        PointCase{"SphereX", 2, 0, {1, 1, 1}, {}, {}, {1, 1}, {1, 0, -1}, 0.75, 0.75},
        PointCase{"SphereZ", 2, 2, {1, 1, 1}, {}, {}, {1, 1}, {0, 1, 0}, 0.5, 0.5},
        PointCase{"SphereZUp45", 2, 2, {1, 1, 1}, {}, {}, {1, 1}, {0, 1, 1}, 0.5, 0.75},
        // v = 1 - 0.5 x 0.5 = 0.75 reaches the wrap height 0.5 and is taken back.
        PointCase{"SphereWrapped", 2, 1, {1, 1, 1}, {}, {}, {2, 0.5}, {1, 0, 0}, 1.5, 0.25}),
    [](const ::testing::TestParamInfo<PointCase> &param) { return std::string(param.param.name); });

TEST_F(ProjectionTest, PlacementMatrixMovesThePointsFirst) {
    TextureLayer *t = texture(skin, kColr, 0, 2);
    t->size[0] = t->size[1] = t->size[2] = 2;
    // Points are multiplied as rows, so the fourth row holds the move. (0.5, 0, 0) becomes (1, 1,
    // 0), and with size 2 both coordinates are 1 / 2 + 0.5 = 1.
    t->transform[0][0] = 2.0;  // x doubled
    t->transform[3][1] = 1.0;  // then y moved by 1
    const int32_t p = polygon_at({{0.5, 0, 0}}, "Skin");
    CornerResult r{};
    ASSERT_EQ(op->ProjectPolygonMaps(db, t, 0, p, &r), DB_OK);
    EXPECT_NEAR(r.u, 1.0, 1e-12);
    EXPECT_NEAR(r.v, 1.0, 1e-12);
}

// -- Whole polygons through ProjectMaps

TEST_F(ProjectionTest, CubicProjectsEachFaceAlongItsNormal) {
    TextureLayer *t = texture(skin, kColr, 3);
    // The cube's corners lie at -1 and +1, so size 2 maps them to exactly 0 and 1.
    t->size[0] = t->size[1] = t->size[2] = 2;
    cube("Skin");
    ASSERT_EQ(op->ProjectMaps(db, kColr, 1, 0), DB_OK);
    expect_coordinates(4, {{0, 0}, {0, 1}, {1, 1}, {1, 0}});  // x = +1: (z, y)
    expect_coordinates(3, {{0, 0}, {0, 1}, {1, 1}, {1, 0}});  // y = +1: (x, z)
    expect_coordinates(1, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});  // z = +1: (x, y)
    expect_coordinates(0, {{0, 0}, {0, 1}, {1, 1}, {1, 0}});  // z = -1: (x, y)
    // The projection leaves the first colour layer selected.
    each_polygon([&](int32_t i, const Polygon &p) {
        ASSERT_NE(op->FindPolygonMapList(db, i, kColr, 0), nullptr);
        EXPECT_EQ(p.maps, op->FindPolygonMapList(db, i, kColr, 0)->indices);
    });
    EXPECT_EQ(material(skin)->currentTextureLayer, t);
    // Without sharing every corner has its own record: 6 faces x 4 corners.
    EXPECT_EQ(op->GetMapCount(db), 24);
}

// A cylinder of eight segments, 45 degrees each, along y. u runs 1 - a / 360
// for the angle a from +z towards +x; the seam lies where u reaches 1.
TEST_F(ProjectionTest, CylinderSeamIsSplitWhereTheCoordinatesJump) {
    TextureLayer *t = texture(skin, kColr, 1, 1);
    // Only the height along the axis needs a size here: y = -1 and 1 become v = 0 and 1.
    t->size[1] = 2;
    const double s = std::sqrt(0.5);
    const double around[8][2] = {{0, 1}, {s, s}, {1, 0}, {s, -s}, {0, -1}, {-s, -s}, {-1, 0}, {-s, s}};
    // Even point numbers form the lower ring and odd ones the upper, which the indices 2 * k and 2
    // * k + 1 below depend on.
    for (const auto &a : around) add_point(a[0], -1, a[1]), add_point(a[0], 1, a[1]);
    for (int k = 0; k < 8; ++k) {
        // The remainder joins the eighth quad back to the first two points, so the seam runs along
        // a shared edge.
        const int32_t j = (k + 1) % 8;
        polygon({2 * k, 2 * j, 2 * j + 1, 2 * k + 1}, "Skin");
    }
    ASSERT_EQ(op->ProjectMaps(db, kColr, 1, 0), DB_OK);
    // The seam is settled for each polygon separately. The edge at angle 0 therefore has u = 1 in
    // quad 0 and u = 0 in quad 7, although both use the same two points, and no quad spans more
    // than 0.125.
    const double u[8][2] = {
        {1.0, 0.875},  // 0 .. 45: the corner at the seam stays at 1 beside 0.875
        {0.875, 0.75}, {0.75, 0.625}, {0.625, 0.5}, {0.5, 0.375},
        {0.375, 0.25},  // 225 .. 270: 1.25 taken back to 0.25
        {0.25, 0.125},  // 270 .. 315: 1.25 and 1.125 taken back
        {0.125, 0.0},   // 315 .. 360: 1.125 and 1 taken back (same spread)
    };
    for (int k = 0; k < 8; ++k)
        expect_coordinates(k, {{u[k][0], 0}, {u[k][1], 0}, {u[k][1], 1}, {u[k][0], 1}});
}

TEST_F(ProjectionTest, CylinderPolygonAcrossTheSeamContinuesPastIt) {
    texture(skin, kColr, 1, 1);
    // The corners lie 10 degrees either side of the seam. Taking the first back from 1.028 to
    // 0.028 would spread the triangle over 0.94 of the texture instead of 0.056, so it must stay
    // above 1.
    const double a = radians(10);
    polygon_at({{-std::sin(a), 0, std::cos(a)}, {std::sin(a), 0, std::cos(a)}, {std::sin(a), 1, std::cos(a)}},
               "Skin");
    ASSERT_EQ(op->ProjectMaps(db, kColr, 1, 0), DB_OK);
    const std::vector<UV> got = coordinates(0);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NEAR(got[0].u, 1.0 + 10.0 / 360, 1e-9);  // just past the seam
    EXPECT_NEAR(got[1].u, 1.0 - 10.0 / 360, 1e-9);  // just before it
}

TEST_F(ProjectionTest, SphericalPoleCornerFollowsItsPolygon) {
    texture(skin, kColr, 2, 1);
    // A triangle from the pole down to 45 degrees below it.
    polygon_at({{0, 1, 0}, {0, std::sqrt(0.5), -std::sqrt(0.5)}, {std::sqrt(0.5), std::sqrt(0.5), 0}}, "Skin");
    ASSERT_EQ(op->ProjectMaps(db, kColr, 1, 0), DB_OK);
    const std::vector<UV> got = coordinates(0);
    ASSERT_EQ(got.size(), 3u);
    // A lone corner at v = 1 would count as having reached the wrap height; its neighbours at 0.75
    // keep it from being taken back to 0. The pole lies on the axis and has no angle around it, so
    // its u is not checked.
    EXPECT_NEAR(got[0].v, 1.0, 1e-9);  // the pole keeps v = 1 beside 0.75
    EXPECT_NEAR(got[1].v, 0.75, 1e-9);
    EXPECT_NEAR(got[1].u, 0.5, 1e-9);
    EXPECT_NEAR(got[2].u, 0.75, 1e-9);
}

TEST_F(ProjectionTest, PolygonTagOverridesTheProjection) {
    texture(skin, kColr, 0);
    make_grid(3, 2, "Skin");  // two quads
    op->SetPolygonTag(db, 0, VZ_ID_TXUV, "0 0 1 0 1 1 0 1");
    // Corner 0 takes (0.25, 0.5) and corner 1 takes (7, 0), the word reading as 0. The 9 has no
    // partner, so it is dropped and corners 2 and 3 fall back to the projection.
    op->SetPolygonTag(db, 1, VZ_ID_TXUV, "0.25 0.5\t7 x 9");  // two pairs, the second with a word
    ASSERT_EQ(op->ProjectMaps(db, kColr, 1, 0), DB_OK);
    // A tolerance of 0 asks for the tag's numbers exactly.
    expect_coordinates(0, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0.0);
    const std::vector<UV> got = coordinates(1);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].u, 0.25);
    EXPECT_EQ(got[0].v, 0.5);
    EXPECT_EQ(got[1].u, 7.0);
    EXPECT_EQ(got[1].v, 0.0);
    // Corner 2 of quad 1 is the grid point (2, 1), hence 2 / 1 + 0.5 and 1 / 1 + 0.5.
    EXPECT_NEAR(got[2].u, 2.5, 1e-12);  // projected: planar z, size 1
    EXPECT_NEAR(got[2].v, 1.5, 1e-12);
}

TEST_F(ProjectionTest, UVTextureTakesPerPolygonValuesFirst) {
    TextureLayer *t = texture(skin, kColr, 5);
    // The layer finds its values by map name, so this must match the name given to AddVmap and
    // AddVmad below.
    std::snprintf(t->uvMapName, sizeof t->uvMapName, "%s", "Main");
    make_grid(3, 2, "Skin");
    const int32_t map = op->AddVmap(db, VZ_ID_TXUV, "Main", 2);
    for (int32_t q = 0; q < 6; ++q) {
        const float uv[2] = {static_cast<float>(q) * 0.1f, static_cast<float>(q) * 0.2f};
        if (q != 5) op->SetVmapValue(db, map, q, uv);  // point 5 (quad 1 only) has none
    }
    const int32_t mad = op->AddVmad(db, VZ_ID_TXUV, "Main", 2);
    const float seam[2] = {0.9f, 0.8f};
    // For this polygon the value replaces the (0.1, 0.2) that point 1 has in the per-point map;
    // other polygons at the point are not affected.
    op->SetVmadValue(db, mad, 1, 0, seam);  // point 1 in quad 0
    ASSERT_EQ(op->ProjectMaps(db, kColr, 1, 0), DB_OK);
    // The corners are points 0, 1, 4 and 3, so the third and fourth values come from the per-point
    // map as 4 x (0.1, 0.2) and 3 x (0.1, 0.2).
    expect_coordinates(0, {{0.0, 0.0}, {0.9f, 0.8f}, {0.4f, 0.8f}, {0.3f, 0.6f}}, 1e-7);
    // Quad 1 lacks a value at point 5: no list for it.
    EXPECT_EQ(op->FindPolygonMapList(db, 1, kColr, 0), nullptr);
    std::vector<CornerResult> out(4);
    // ProjectMaps returned DB_OK and merely left the list out; asking for the polygon directly
    // names the reason. The corners' point numbers are filled in even so.
    EXPECT_EQ(op->ProjectPolygonMaps(db, t, 0, 1, out.data()), DB_ERR_UV_MISSING);
    EXPECT_EQ(out[1].point, 2);
    EXPECT_EQ(out[2].u, 0.0);  // point 5 keeps (0, 0)
}

TEST_F(ProjectionTest, UVTextureWithoutItsMapGivesNoLists) {
    TextureLayer *t = texture(skin, kColr, 5);
    std::snprintf(t->uvMapName, sizeof t->uvMapName, "%s", "Missing");
    make_grid(3, 2, "Skin");
    op->AddVmap(db, VZ_ID_TXUV, "Other", 2);
    op->AddVmap(db, VZ_ID_TXUV, "Missing", 1);  // one value per point cannot give (u, v)
    // Neither map fits, one by name and one by size, and that is not a failure of the call: the
    // polygons are left without lists and no record is made.
    ASSERT_EQ(op->ProjectMaps(db, kColr, 1, 0), DB_OK);
    EXPECT_EQ(op->FindPolygonMapList(db, 0, kColr, 0), nullptr);
    EXPECT_EQ(op->FindPolygonMapList(db, 1, kColr, 0), nullptr);
    EXPECT_EQ(op->GetMapCount(db), 0);
}

TEST_F(ProjectionTest, SharingGivesCornersAtOnePointOneRecord) {
    texture(skin, kColr, 0);
    make_grid(4, 4, "Skin");  // 16 points, 36 corners
    ASSERT_EQ(op->ProjectMaps(db, kColr, 1, kProjectShare), DB_OK);
    EXPECT_EQ(op->GetMapCount(db), 16);
    // Holds the record first seen at each of the 16 points, -1 until one is met; every later
    // corner there must use the same one.
    std::vector<int32_t> recordOf(16, -1);
    each_polygon([&](int32_t, const Polygon &p) {
        for (int32_t k = 0; k < p.vertexCount; ++k) {
            int32_t &seen = recordOf[static_cast<size_t>(p.points[k])];
            if (seen < 0) seen = p.maps[k];
            EXPECT_EQ(p.maps[k], seen);
        }
    });
    EXPECT_EQ(op->GetPoint(db, 0)->userData, nullptr);  // the links were the call's own
    ASSERT_EQ(op->ProjectMaps(db, kColr, 1, 0), DB_OK);
    // The second call replaces the first result instead of adding to it: 9 quads x 4 corners make
    // 36, not 16 + 36.
    EXPECT_EQ(op->GetMapCount(db), 36);
}

TEST_F(ProjectionTest, ShiftMovesEachPolygonIntoTheUnitSquare) {
    TextureLayer *t = texture(skin, kColr, 0);
    polygon_at({{-3.3, 5, 0}, {-2.3, 5, 0}, {-2.3, 6, 0}}, "Skin");
    ASSERT_EQ(op->ProjectMaps(db, kColr, 1, kProjectShift), DB_OK);
    // Unshifted, the smallest values are u = -3.3 + 0.5 = -2.8 and v = 5.5. Adding 3 and
    // subtracting 5 brings them to 0.2 and 0.5. The whole polygon moves by the same whole numbers,
    // so its other corners may lie beyond 1.
    expect_coordinates(0, {{0.2, 0.5}, {1.2, 0.5}, {1.2, 1.5}});
    // Far from the origin the shift is one step, not one per unit.
    t->size[0] = t->size[1] = 1e-30f;
    ASSERT_EQ(op->ProjectMaps(db, kColr, 1, kProjectShift), DB_OK);
    const std::vector<UV> got = coordinates(0);
    ASSERT_EQ(got.size(), 3u);
    double smallest = got[0].u;
    for (const UV &c : got) smallest = std::fmin(smallest, c.u);
    EXPECT_GE(smallest, 0.0);
    EXPECT_LT(smallest, 1.0);
}

// Front projection needs the camera: its polygons get no coordinates.
TEST_F(ProjectionTest, FrontProjectionGivesNoList) {
    TextureLayer *front = texture(skin, kColr, 4);
    texture(skin, kColr, 0);  // a planar layer 1 on the same channel
    make_grid(2, 2, "Skin");
    // The third argument is the number of layers to project per channel. The front layer must not
    // stop the planar one behind it from getting its list.
    ASSERT_EQ(op->ProjectMaps(db, kColr, 2, 0), DB_OK);
    EXPECT_EQ(op->FindPolygonMapList(db, 0, kColr, 0), nullptr);
    EXPECT_NE(op->FindPolygonMapList(db, 0, kColr, 1), nullptr);
    CornerResult out[4];
    EXPECT_EQ(op->ProjectPolygonMaps(db, front, 0, 0, out), DB_ERR_UNKNOWN_TYPE);
    // The quad's corners are points 0, 1, 3 and 2; the point numbers are written even when the
    // projection is refused.
    EXPECT_EQ(out[3].point, 2);
    // A number that no projection has gives the same error as front projection.
    front->projection = 77;
    EXPECT_EQ(op->ProjectPolygonMaps(db, front, 0, 0, out), DB_ERR_UNKNOWN_TYPE);
}

TEST_F(ProjectionTest, EveryChannelAndLayerGetsItsListAndColourLayerZeroIsSelected) {
    // This pointer is compared after three more layers are added, so the test relies on layers
    // keeping their address.
    TextureLayer *colour0 = texture(skin, kColr, 0);
    texture(skin, kColr, 0)->size[0] = 2;
    texture(skin, kDiff, 0)->size[0] = 4;
    const int32_t other = surface("Other");
    make_grid(3, 2, "Skin");
    polygon({0, 1, 4}, "Other");  // a surface without textures
    // No layer uses the bit 0x80, and the diffuse channel has one layer although two are asked
    // for; both gaps are passed over without an error.
    ASSERT_EQ(op->ProjectMaps(db, kColr | kDiff | 0x80, 2, 0), DB_OK);
    each_polygon([&](int32_t i, const Polygon &p) {
        // Polygons 0 and 1 are the grid's quads; polygon 2 is the triangle on the surface without
        // textures.
        const bool textured = i < 2;
        EXPECT_EQ(op->FindPolygonMapList(db, i, kColr, 0) != nullptr, textured) << i;
        EXPECT_EQ(op->FindPolygonMapList(db, i, kColr, 1) != nullptr, textured) << i;
        EXPECT_EQ(op->FindPolygonMapList(db, i, kDiff, 0) != nullptr, textured) << i;
        EXPECT_EQ(op->FindPolygonMapList(db, i, kDiff, 1), nullptr) << i;
        if (textured) {
            EXPECT_EQ(p.maps, op->FindPolygonMapList(db, i, kColr, 0)->indices);
        }
    });
    EXPECT_EQ(material(skin)->currentTextureLayer, colour0);
    EXPECT_EQ(material(other)->currentTextureLayer, nullptr);
    // Quad 0's corner 1 at x = 1: u = x / size + 0.5 per layer.
    auto u_at = [&](uint16_t channel, uint16_t layer) {
        return op->GetMap(db, op->FindPolygonMapList(db, 0, channel, layer)->indices[1])->u;
    };
    EXPECT_NEAR(u_at(kColr, 0), 1.5, 1e-12);
    EXPECT_NEAR(u_at(kColr, 1), 1.0, 1e-12);
    EXPECT_NEAR(u_at(kDiff, 0), 0.75, 1e-12);
}

// A polygon that uses its points more than once has more corners than the
// layer has points.
TEST_F(ProjectionTest, PolygonWithMoreCornersThanPoints) {
    texture(skin, kColr, 1, 1);
    add_point(1, 0, 0), add_point(0, 1, 1), add_point(-1, 0, 0);
    polygon({0, 1, 2, 0, 1, 2, 0, 1, 2}, "Skin");
    // Sharing and shifting are switched on together in the second round, so those steps also meet
    // the repeated points.
    for (uint32_t flags : {0u, kProjectShare | kProjectShift}) {
        ASSERT_EQ(op->ProjectMaps(db, kColr, 1, flags), DB_OK);
        EXPECT_EQ(coordinates(0).size(), 9u);
    }
}

TEST_F(ProjectionTest, LargePolygon) {
    texture(skin, kColr, 2, 1);
    std::vector<std::vector<double>> ring;
    // The ring goes right round the axis and so crosses the seam; only the number of corners is
    // checked, not their values.
    for (int k = 0; k < 300; ++k) ring.push_back({std::cos(2 * kPi * k / 300), 0.2, std::sin(2 * kPi * k / 300)});
    polygon_at(ring, "Skin");
    ASSERT_EQ(op->ProjectMaps(db, kColr, 1, kProjectShare), DB_OK);
    EXPECT_EQ(coordinates(0).size(), 300u);
}

// -- The Morla file first

DbError g_morla_result = DB_OK;
// The stub keeps no state of its own, so its answer and its call count live in globals, and a test
// must set both before using it.
int g_morla_calls = 0;

// Stands in for the file reader: it leaves one record, (9, 9), on all four corners of polygon 0
// and then returns whatever result the test chose.
DbError morla_stub(ObjectDatabase *db, uint32_t) {
    ++g_morla_calls;
    // A refused file may leave some coordinates behind.
    int32_t index = db->operations.AddMap(db, 9, 9, 1);
    // Selecting comes first, because SetPolygonMapIndices is given no channel or layer and writes
    // to the list that is selected.
    db->operations.SelectPolygonMapList(db, 0, kColr, 0);
    const int32_t indices[4] = {index, index, index, index};
    db->operations.SetPolygonMapIndices(db, 0, 4, indices);
    return g_morla_result;
}

TEST_F(ProjectionTest, MorlaFileReadReplacesTheProjection) {
    texture(skin, kColr, 0);
    make_grid(2, 2, "Skin");
    op->LoadMorlaMaps = morla_stub;
    g_morla_calls = 0;
    g_morla_result = DB_OK;
    ASSERT_EQ(op->ProjectMaps(db, kColr, 1, kProjectMorla), DB_OK);
    EXPECT_EQ(g_morla_calls, 1);
    expect_coordinates(0, {{9, 9}, {9, 9}, {9, 9}, {9, 9}});
    // Only the stub's record exists, so the planar projection did not run after the file was
    // accepted.
    EXPECT_EQ(op->GetMapCount(db), 1);

    // A file that cannot be opened or read is not an error of ProjectMaps, which falls back to the
    // projection. Four records, not five, show that the one the stub left behind was discarded.
    for (DbError refusal : {DB_ERR_FILE_OPEN, DB_ERR_BAD_FORMAT}) {
        g_morla_result = refusal;
        ASSERT_EQ(op->ProjectMaps(db, kColr, 1, kProjectMorla), DB_OK);
        expect_coordinates(0, {{0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {0.5, 1.5}});
        EXPECT_EQ(op->GetMapCount(db), 4);
    }
    // One accepted call and two refused ones.
    EXPECT_EQ(g_morla_calls, 3);
    // Without the flag the file is not looked at.
    ASSERT_EQ(op->ProjectMaps(db, kColr, 1, 0), DB_OK);
    EXPECT_EQ(g_morla_calls, 3);
}

// -- A material built from a stored surface

TEST_F(ProjectionTest, TextureFromASurfaceBody) {
    // An image block on the colour channel: planar along x, size 4, centre (0, 1, 0).
    Body header;
    header.s0("\x80").sub("CHAN", Body().id("COLR"));
    const Body tmap = Body().sub("CNTR", Body().f4(0).f4(1).f4(0).vx(0)).sub("SIZE", Body().f4(4).f4(4).f4(4).vx(0));
    Body block;
    block.sub("IMAP", header).sub("TMAP", tmap).sub("PROJ", Body().u2(0)).sub("AXIS", Body().u2(0)).sub("IMAG", Body().vx(1));
    const int32_t wall = surface("Wall", Body().sub("BLOK", block));
    polygon_at({{0, 1, 0}, {0, 1, 2}, {0, 3, 2}}, "Wall");
    // Confirms that the block became a layer, so a parsing problem is not mistaken for a
    // projection problem.
    ASSERT_EQ(op->GetMaterial(db, wall)->textureLayerCount, 1u);
    ASSERT_EQ(op->ProjectMaps(db, kColr, 1, 0), DB_OK);
    // Along x the pair is (z, y). The last corner gives 2 / 4 + 0.5 = 1 and (3 - 1) / 4 + 0.5 = 1.
    expect_coordinates(0, {{0.5, 0.5}, {1.0, 0.5}, {1.0, 1.0}});
}

// -- Failures

TEST_F(ProjectionTest, EveryAllocationFailureIsReported) {
    texture(skin, kColr, 0);
    texture(skin, kDiff, 2, 1);
    make_grid(5, 5, "Skin");
    for (uint32_t flags : {0u, kProjectShare}) {
        ASSERT_EQ(op->ProjectMaps(db, kColr | kDiff, 1, flags), DB_OK);
        // The count from an undisturbed run, which the first successful run after the failures
        // must reach again.
        const int32_t wanted = op->GetMapCount(db);
        bool succeeded = false;
        // Each round fails a later allocation, until n lies past the last one and the call
        // succeeds; the limit of 400 keeps the loop finite.
        for (long n = 0; n < 400 && !succeeded; ++n) {
            DbError rc = alloc_sweep::failing_at(n, [&] { return op->ProjectMaps(db, kColr | kDiff, 1, flags); });
            char message[256];
            ASSERT_TRUE(vz::check_database(db, message, sizeof message)) << message;
            // The links hung on the points must be gone after a failed call too, not just after a
            // good one.
            EXPECT_EQ(op->GetPoint(db, 0)->userData, nullptr) << n;
            if (rc == DB_OK) {
                succeeded = true;
            } else {
                EXPECT_EQ(rc, DB_ERR_MEMORY) << "allocation " << n;
                EXPECT_EQ(db->lastError, DB_ERR_MEMORY);
                // Cleared so that the check in the next round sees that round's error and not this
                // one.
                db->lastError = DB_OK;
            }
        }
        EXPECT_TRUE(succeeded) << flags;
        EXPECT_EQ(op->GetMapCount(db), wanted);
    }
}

TEST_F(ProjectionTest, BadArguments) {
    TextureLayer *t = texture(skin, kColr, 0);
    make_grid(2, 2, "Skin");
    CornerResult out[4];
    EXPECT_EQ(op->ProjectPolygonMaps(db, nullptr, 0, 0, out), DB_ERR_PARAM);
    EXPECT_EQ(op->ProjectPolygonMaps(db, t, 0, 0, nullptr), DB_ERR_PARAM);
    // The grid has a single quad, so index 1 is the first one out of range.
    EXPECT_EQ(op->ProjectPolygonMaps(db, t, 0, 1, out), DB_ERR_PARAM);
    EXPECT_EQ(op->ProjectPolygonMaps(db, t, 0, -1, out), DB_ERR_PARAM);
    // Layer numbers are 16 bits wide in the lists; cut down to that width, 0x10000 would pass for
    // layer 0.
    EXPECT_EQ(op->ProjectChannelMaps(db, kColr, 0x10000, 0), DB_ERR_PARAM);
    EXPECT_EQ(op->ProjectChannelMaps(db, kColr, -1, 0), DB_ERR_PARAM);
    EXPECT_EQ(op->ProjectChannelMaps(db, kDiff, 0, 0), DB_OK);  // no such layer: nothing to do
    // An error recorded earlier neither makes a good call fail nor is wiped by it.
    db->lastError = DB_ERR_BAD_FORMAT;
    EXPECT_EQ(op->ProjectMaps(db, kColr, 1, 0), DB_OK);
    EXPECT_EQ(db->lastError, DB_ERR_BAD_FORMAT);
}

}  // namespace
