// The worked examples, the flags, the clean-up of repeated corners, what the
// triangles inherit, and outlines that are not simple polygons.
#include <algorithm>
#include <cstring>
#include <map>

#include "objdb/db_internal.h"
#include "tri_fixture.h"
#include "triangulate/tri_work.h"
#include "support/alloc_sweep.h"

namespace {

// Convex and counter-clockwise, with an area of 7.5. Its five corners make 5 - 2 = 3 triangles.
const Outline kPentagon{{0, 0}, {2, 0}, {3, 1.5}, {1, 3}, {-1, 1.5}};
// Area 3 with one reflex corner, (1,1) at index 3. The tests that roll the outline by 3 rely on
// that index.
const Outline kLHexagon{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
// A 3 by 3 square less a 1 by 2 notch, so the area is 7. The reflex corners are (2,1) and (1,1),
// at indices 4 and 5; eight corners make six triangles.
const Outline kU{{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};

}  // namespace

// Adds nothing to the fixture; each test gets a fresh database whose point and polygon indices
// start at 0, which the literal indices below depend on.
class TriangulateTest : public TriTest {};

// Pins the order of the output as well as its shape: the first two triangles are appended as
// polygons 1 and 2, and the last one overwrites record 0, so indices held by callers still name a
// piece of their polygon.
TEST_F(TriangulateTest, ConvexPentagonBecomesAFanFromCornerZero) {
    int32_t p = add_outline(kPentagon);
    ASSERT_EQ(op->TriangulatePolygons(db, 0), DB_OK);
    ASSERT_EQ(op->GetPolygonCount(db), 3);
    EXPECT_EQ(corners(1), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(corners(2), (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(corners(p), (std::vector<int32_t>{0, 3, 4}));
}

// The calls build on each other. The pentagon adds two records, taking the count from 2 to 4;
// splitting the quad then appends record 4, which makes 5 the first index out of range.
TEST_F(TriangulateTest, FlagsKeepQuadsAndConvexPolygons) {
    add_outline(kPentagon);
    add_outline({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    EXPECT_EQ(op->TriangulatePolygons(db, 2), DB_OK);  // both convex: left alone
    EXPECT_EQ(op->GetPolygonCount(db), 2);
    EXPECT_EQ(op->GetPolygon(db, 0)->vertexCount, 5);
    EXPECT_EQ(op->TriangulatePolygons(db, 1), DB_OK);  // the quad stays, the pentagon goes
    EXPECT_EQ(op->GetPolygonCount(db), 4);
    EXPECT_EQ(op->GetPolygon(db, 1)->vertexCount, 4);
    EXPECT_EQ(op->TriangulatePolygon(db, 1, 0), DB_OK);  // flag 0 splits the quad
    // The pentagon used points 0 to 4, so the quad owns 5 to 8. The split runs along 5 to 7, and
    // its last triangle takes the quad's own record.
    EXPECT_EQ(corners(1), (std::vector<int32_t>{5, 7, 8}));
    EXPECT_EQ(corners(4), (std::vector<int32_t>{5, 6, 7}));
    EXPECT_EQ(op->TriangulatePolygon(db, 5, 0), DB_ERR_PARAM);
    EXPECT_EQ(op->TriangulatePolygon(db, -1, 0), DB_ERR_PARAM);
}

TEST_F(TriangulateTest, RepeatedCornersGoFirst) {
    for (int i = 0; i < 4; ++i) add_point(i % 3 == 0 ? 0 : 1, i < 2 ? 0 : 1, 0);
    // Point 4 has its own index but lies 1e-9 from point 1, so it is dropped only if the clean-up
    // compares positions and not just indices.
    const int32_t twin = add_point(1, 0, 1e-9);  // within 2^-23 of point 1
    // Last corner repeats the first: a triangle remains, not split.
    add_polygon({0, 1, 2, 0});
    // A square with one corner twice counts five corners: even with flag 1 it
    // is cleaned to four and split.
    add_polygon({0, 1, twin, 2, 3});
    ASSERT_EQ(op->TriangulatePolygon(db, 0, 0), DB_OK);
    EXPECT_EQ(corners(0), (std::vector<int32_t>{0, 1, 2}));
    ASSERT_EQ(op->TriangulatePolygon(db, 1, 1), DB_OK);
    // Two polygons were added and the cleaned square yields one extra triangle. The first polygon
    // must have added none.
    ASSERT_EQ(op->GetPolygonCount(db), 3);
    EXPECT_EQ(corners(2), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(corners(1), (std::vector<int32_t>{0, 2, 3}));
}

// The pentagon is convex, so flag 2 stops the split, yet the doubled corner 1 must still be gone
// from the stored polygon: clean-up is written back even when no triangles follow.
TEST_F(TriangulateTest, CleanupStaysWhenNothingElseHappens) {
    for (auto p : kPentagon) add_point(p[0], p[1], 0);
    add_polygon({0, 1, 1, 2, 3, 4});
    ASSERT_EQ(op->TriangulatePolygons(db, 2), DB_OK);
    EXPECT_EQ(corners(0), (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

TEST_F(TriangulateTest, LHexagonGivesFourTrianglesTheLastInItsOwnRecord) {
    int32_t p = add_outline(kLHexagon);
    Vec3 facing = vector_area(p);
    ASSERT_EQ(op->TriangulatePolygons(db, 0), DB_OK);
    // The outline is polygon 0, so appended pieces start at index 1. Six corners make four
    // triangles: three appended and one in record 0.
    expect_tiling(pieces(p, 1), 3.0, facing, 4);
}

// Runs the phases by hand to check their intermediate results, then sends the same outline through
// the database to check the final tiling.
TEST_F(TriangulateTest, UShapeMakesOneMonotoneDiagonalAndSixTriangles) {
    vz::tri::TriWork w;
    ASSERT_TRUE(w.nodes.resize(kU.size()));
    // Each phase reads its input from the work area, so the nodes must be filled before the first
    // one runs. The type starts at 0 and is read back after make_polygon_list.
    for (size_t i = 0; i < kU.size(); ++i)
        w.nodes[i] = vz::tri::TriNode{static_cast<int32_t>(i), static_cast<int32_t>(i), kU[i][0], kU[i][1], 0};
    ASSERT_TRUE(vz::tri::make_polygon_list(w));
    EXPECT_EQ(w.convex, 0);
    std::map<std::pair<double, double>, int32_t> types;
    for (size_t i = 0; i < kU.size(); ++i) types[{kU[i][0], kU[i][1]}] = w.nodes[i].type;
    // The expected types fit a sweep from high y to low, taking the smaller x first on equal y.
    // Thus (0,3) starts a part before (1,3), (2,1) comes after (1,1) and merges the two arms, and
    // (3,0) comes last.
    EXPECT_EQ((types[{0, 3}]), vz::tri::kStart);
    EXPECT_EQ((types[{2, 3}]), vz::tri::kStart);
    EXPECT_EQ((types[{2, 1}]), vz::tri::kMerge);
    EXPECT_EQ((types[{3, 0}]), vz::tri::kEnd);
    ASSERT_TRUE(vz::tri::make_monotone(w));
    ASSERT_EQ(w.diagonals.size(), 1u);
    // A set is used because the diagonal may be stored from either end. It joins the merge corner
    // to the next corner of the sweep and cuts the U into two five-cornered faces, each worth
    // three triangles.
    std::set<int32_t> ends{w.diagonals[0].a, w.diagonals[0].b};
    EXPECT_EQ(ends, (std::set<int32_t>{0, 4}));  // (0,0) and (2,1)
    ASSERT_TRUE(vz::tri::make_face_links(w));
    EXPECT_EQ(w.faces.size(), 2u);

    int32_t p = add_outline(kU);
    Vec3 facing = vector_area(p);
    ASSERT_EQ(op->TriangulatePolygons(db, 0), DB_OK);
    expect_tiling(pieces(p, 1), 7.0, facing, 6);
}

// The phases on projected nodes: triangles as sorted triples of positions.
std::multiset<std::array<double, 6>> phase_triangles(const Outline &o) {
    vz::tri::TriWork w;
    std::multiset<std::array<double, 6>> out;
    // An empty result cannot pass for success, since the caller first checks that its expected set
    // holds six triangles.
    if (!w.nodes.resize(o.size())) return out;
    for (size_t i = 0; i < o.size(); ++i)
        w.nodes[i] = vz::tri::TriNode{static_cast<int32_t>(i), static_cast<int32_t>(i), o[i][0], o[i][1], 0};
    // The order matters: the monotone pass needs the faces cut by the first diagonals, and the
    // links must be rebuilt after it so that the faces read below are the final triangles. The &&
    // chain stops at the first phase that fails.
    bool ok = vz::tri::make_polygon_list(w) && vz::tri::make_monotone(w) && vz::tri::make_face_links(w) &&
              vz::tri::triangulate_monotone_polygon(w) && vz::tri::make_face_links(w);
    EXPECT_TRUE(ok);
    for (const vz::tri::TriFace &f : w.faces) {
        EXPECT_EQ(f.edgeCount, 3);
        std::vector<std::pair<double, double>> c;
        // Walks three half-edges from the face's first one, reading the node each refers to. The
        // edge count is checked above because this loop would silently cut a larger face down to
        // three corners.
        for (int32_t i = 0, h = f.firstHalf; i < 3; ++i, h = w.next(h)) c.push_back({w.node(w.entry(h)).x, w.node(w.entry(h)).y});
        // Sorting removes the starting corner and the winding from the comparison, so a triangle
        // found in the opposite direction gives the same key. The multiset does likewise for face
        // order but still counts duplicates.
        std::sort(c.begin(), c.end());
        out.insert({c[0].first, c[0].second, c[1].first, c[1].second, c[2].first, c[2].second});
    }
    return out;
}

TEST_F(TriangulateTest, ClockwiseOutlineIsBuiltBackwardsIntoTheSameTriangles) {
    // Keeps corner 0 first and lists the rest from 7 down to 1, so the direction changes but the
    // starting corner does not.
    Outline clockwise{kU[0]};
    for (size_t i = kU.size() - 1; i > 0; --i) clockwise.push_back(kU[i]);
    auto expected = phase_triangles(kU);
    EXPECT_EQ(expected.size(), 6u);
    EXPECT_EQ(phase_triangles(clockwise), expected);
}

TEST_F(TriangulateTest, TrianglesFaceTheWayTheirPolygonFaces) {
    // Started at the reflex corner, the L's first corners give a normal that
    // points away from the side it is seen from, so its projection runs
    // clockwise and the outline is built backwards, in either direction.
    const Outline rolled = shapes::rolled(kLHexagon, 3);
    for (const Outline &o : {rolled, shapes::reversed(rolled), shapes::rolled(kU, 4)}) {
        // The database grows across the three outlines. The new polygon's index equals this count,
        // so its appended pieces begin at the count plus one.
        const int32_t before = op->GetPolygonCount(db);
        int32_t p = add_outline(o);
        Vec3 facing = vector_area(p);
        ASSERT_EQ(op->TriangulatePolygon(db, p, 0), DB_OK);
        // The reversed outline has a negative signed area, hence fabs; its facing vector flips
        // too, so the triangles are still compared with their own polygon's side.
        expect_tiling(pieces(p, before + 1), std::fabs(shapes::area(o)), facing, o.size() - 2);
    }
}

TEST_F(TriangulateTest, PolygonInTheXzPlane) {
    // Normal along y: projected to (-ny x, z).
    const Outline l = kLHexagon;
    std::vector<int32_t> ids;
    // Mapping (x, y) to (x, 0, -y) keeps the shape and its area of 3 while turning the outline
    // into the plane y = 0.
    for (auto p : l) ids.push_back(add_point(p[0], 0, -p[1]));
    int32_t p = add_polygon(ids);
    double n[3];
    op->GetPolygonNormal(db, p, n);
    // Confirms that the polygon really takes the projection along y before the result is judged.
    // Either sign is accepted.
    EXPECT_NEAR(std::fabs(n[1]), 1.0, 1e-12);
    Vec3 facing = vector_area(p);
    ASSERT_EQ(op->TriangulatePolygons(db, 0), DB_OK);
    expect_tiling(pieces(p, 1), 3.0, facing, 4);
}

TEST_F(TriangulateTest, CrossingOutlinesAreCutByEarClippingAndCounted) {
    // A bow tie: two lobes wound opposite ways. Triangles on its corners
    // cannot follow the crossing, but their signed areas add up to the
    // outline's (zero), as the lobes' do.
    add_outline({{0, 0}, {1, 1}, {1, 0}, {0, 1}});
    ASSERT_EQ(op->TriangulatePolygons(db, 0), DB_OK);
    EXPECT_STREQ(db->errorDetail, "1 polygon crossing or touching itself cut by ear clipping");
    ASSERT_EQ(op->GetPolygonCount(db), 2);
    double sum = 0;
    for (int32_t t : {0, 1}) {
        EXPECT_EQ(op->GetPolygon(db, t)->vertexCount, 3);
        // The z part of the vector area keeps its sign, so two triangles facing opposite ways
        // cancel. Unsigned areas could not show this.
        sum += 0.5 * vector_area(t).z;
    }
    EXPECT_NEAR(sum, 0.0, 1e-12);
    // Flag 2 keeps only convex polygons: a crossing outline is split.
    add_outline({{0, 0}, {2, 2}, {2, 0}, {0, 2}, {-1, 1}});
    ASSERT_EQ(op->TriangulatePolygon(db, 2, 2), DB_OK);
    EXPECT_EQ(op->GetPolygon(db, 2)->vertexCount, 3);
    // Polygon 2 has five corners, so it becomes three triangles: its own record and two appended,
    // from 3 polygons to 5.
    EXPECT_EQ(op->GetPolygonCount(db), 5);
    // A pentagram turns left at every corner but winds twice: not convex.
    add_outline({{0, 1}, {0.59, -0.81}, {-0.95, 0.31}, {0.95, 0.31}, {-0.59, -0.81}});
    // The turns all have the same sign, so a test of turn signs alone would leave this polygon
    // whole. Being split raises the count from 6 to 8.
    ASSERT_EQ(op->TriangulatePolygon(db, 5, 2), DB_OK);
    EXPECT_EQ(op->GetPolygonCount(db), 8);
}

TEST_F(TriangulateTest, FirstCornersInLineStillGiveAPlane) {
    // Corners 0, 1 and the last are in line, so the polygon's own normal is
    // zero; the outline's plane is used instead of collapsing it to a line.
    const Outline u{{1.5, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}, {0, 0}};
    int32_t p = add_outline(u);
    double n[3];
    op->GetPolygonNormal(db, p, n);
    // Guards the premise: if this normal were not exactly zero, the test would no longer reach the
    // fallback plane.
    EXPECT_EQ(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 0.0);
    Vec3 facing = vector_area(p);
    ASSERT_EQ(op->TriangulatePolygons(db, 0), DB_OK);
    // The extra corner at (1.5,0) lies on the U's bottom edge. It leaves the area at 7 but brings
    // the corners to nine and the triangles to seven.
    expect_tiling(pieces(p, 1), 7.0, facing, 7);
}

TEST_F(TriangulateTest, TrianglesInheritSurfaceTagsAndCornerEntries) {
    // Added first so that "Skin" gets number 1; a triangle left with a surface number of 0 would
    // then be noticed.
    op->AddSurface(db, "Other");
    op->AddSurface(db, "Skin");
    // The fan, the sweeps and ear clipping each write their own triangles.
    const Outline crossing{{0, 0}, {4, 0}, {4, 4}, {2, -1}, {0, 4}, {-1, 2}};
    for (const Outline *o : {&kPentagon, &kU, &crossing}) {
        SCOPED_TRACE(o->size());
        const int32_t before = op->GetPolygonCount(db);
        // Points pile up over the three outlines, so a point is turned back into a corner by
        // subtracting this. For the U it is 5, and point 9 is corner 4.
        const int32_t firstPoint = op->GetPointCount(db);
        int32_t p = add_outline(*o, "Skin");
        const int32_t n = static_cast<int32_t>(o->size());
        op->SetPolygonTag(db, p, VZ_ID4('P', 'A', 'R', 'T'), "Arm");
        op->GetPolygon(db, p)->flags = 0x14;
        std::vector<int32_t> normals, colors, uv0, uv1;
        for (int32_t k = 0; k < n; ++k) {
            // The attribute values differ from corner to corner, which gives each corner its own
            // entry to compare and exposes triangles that mix up their corners.
            const double v[3] = {0, 0, 1.0 + k};
            normals.push_back(op->AddNormal(db, v));
            colors.push_back(op->AddColor(db, 0.1f * static_cast<float>(k), 0, 0, 1));
            uv0.push_back(op->AddMap(db, k, 0, 0));
            uv1.push_back(op->AddMap(db, 0, k, 0));
        }
        ASSERT_EQ(op->SetPolygonNormalIndices(db, p, n, normals.data()), DB_OK);
        ASSERT_EQ(op->SetPolygonColorIndices(db, p, n, colors.data()), DB_OK);
        // SetPolygonMapIndices takes no channel and fills the selected list, so each selection
        // must come before its indices. Channel 1 is selected again at the end because the maps
        // check below expects the triangles to keep that selection.
        ASSERT_NE(op->SelectPolygonMapList(db, p, 1, 0), nullptr);
        ASSERT_EQ(op->SetPolygonMapIndices(db, p, n, uv0.data()), DB_OK);
        ASSERT_NE(op->SelectPolygonMapList(db, p, 2, 1), nullptr);
        ASSERT_EQ(op->SetPolygonMapIndices(db, p, n, uv1.data()), DB_OK);
        ASSERT_NE(op->SelectPolygonMapList(db, p, 1, 0), nullptr);  // channel 1 selected

        ASSERT_EQ(op->TriangulatePolygon(db, p, 0), DB_OK);
        // Confirms which path ran: only the crossing outline should mention ear clipping. It is
        // also last in the loop, so its message cannot carry over to the other two.
        EXPECT_EQ(std::strstr(db->errorDetail, "ear clipping") != nullptr, o == &crossing);
        const auto made = pieces(p, before + 1);
        ASSERT_EQ(made.size(), static_cast<size_t>(n - 2));
        PolygonTagMap *part = op->GetNextPolygonTagMap(db, nullptr, VZ_ID4('P', 'A', 'R', 'T'));
        for (int32_t t : made) {
            const Polygon *tri = op->GetPolygon(db, t);
            ASSERT_EQ(tri->vertexCount, 3);
            EXPECT_STREQ(vz::polygon_surface_name(db, tri), "Skin");
            EXPECT_EQ(tri->surfaceNumber, 1);
            EXPECT_EQ(tri->flags, 0x14);
            ASSERT_NE(op->GetPolygonTag(db, part, t), nullptr);
            EXPECT_STREQ(op->GetPolygonTag(db, part, t)->text, "Arm");
            const MapIndexList *first = op->FindPolygonMapList(db, t, 1, 0);
            const MapIndexList *second = op->FindPolygonMapList(db, t, 2, 1);
            ASSERT_TRUE(first && second);
            // The selected list must point into the triangle's own channel 1 entries, not merely
            // hold equal values.
            EXPECT_EQ(tri->maps, first->indices);
            for (int k = 0; k < 3; ++k) {
                // Points were made one per corner, so a point names its corner.
                const size_t corner = static_cast<size_t>(tri->points[k] - firstPoint);
                EXPECT_EQ(tri->normals[k], normals[corner]);
                EXPECT_EQ(tri->colors[k], colors[corner]);
                EXPECT_EQ(first->indices[k], uv0[corner]);
                EXPECT_EQ(second->indices[k], uv1[corner]);
            }
        }
    }
}

TEST_F(TriangulateTest, OutlinesThatAreNotSimplePolygonsEndSafely) {
    struct Case {
        const char *what;
        Outline outline;
    };
    // The extremes test scale as well as shape. In the huge outline, cross products reach about
    // 1e60 and their squares 1e120, beyond a float but within a double.
    const Case cases[] = {
        {"all on one spot", {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}},
        {"all in line", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1.5, 0}}},
        {"spike", {{0, 0}, {2, 0}, {2, 2}, {3, 3}, {2, 2}, {0, 2}}},
        {"back and forth", {{0, 0}, {1, 0}, {0, 0}, {1, 0}, {0, 0}, {1, 0}}},
        {"figure eight", {{0, 0}, {2, 2}, {4, 0}, {4, 4}, {2, 2}, {0, 4}}},
        {"touching corner", {{0, 0}, {4, 0}, {4, 4}, {2, 0}, {0, 4}}},
        {"zero-width slit", {{0, 0}, {4, 0}, {4, 4}, {2, 4}, {2, 1}, {2, 4}, {0, 4}}},
        {"pentagram", shapes::rolled({{0, 1}, {0.59, -0.81}, {-0.95, 0.31}, {0.95, 0.31}, {-0.59, -0.81}}, 0)},
        {"tiny", {{0, 0}, {1e-9, 0}, {1e-9, 1e-9}, {0.5e-9, 0.2e-9}, {0, 1e-9}}},
        {"huge", {{0, 0}, {1e30, 0}, {1e30, 1e30}, {0.5e30, 0.2e30}, {0, 1e30}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t p = add_outline(c.outline);
        EXPECT_EQ(op->TriangulatePolygon(db, p, 0), DB_OK);
        char message[256];
        EXPECT_TRUE(vz::check_database(db, message, sizeof message)) << message;
        // The newest outline is the last polygon before the call, so later records are its pieces.
        // Record p is not tested, since an outline such as five corners on one spot has no three
        // distinct corners to keep.
        for (int32_t i = p + 1; i < op->GetPolygonCount(db); ++i)
            EXPECT_GE(op->GetPolygon(db, i)->vertexCount, 3);
    }
}

TEST_F(TriangulateTest, OutlineTouchingItselfKeepsItsArea) {
    // A triangle and a zero-width spike from the same point. The sweeps
    // cannot split an outline that touches itself; ear clipping gives its
    // corner count less two, and the triangles keep its area.
    const int32_t o = add_point(0, 0, 0);
    add_point(64, 66, 0);
    add_point(64, 67, 0);
    add_point(-10, 5, 0);
    // Corners 0 and 3 share point o but are not neighbours, so they are not a repeat to be cleaned
    // away. All five corners count and give three triangles.
    int32_t p = add_polygon({o, o + 1, o + 2, o, o + 3});
    ASSERT_EQ(op->TriangulatePolygons(db, 0), DB_OK);
    double sum = 0;
    for (int32_t piece : pieces(p, 1)) {
        sum += 0.5 * vector_area(piece).z;
        EXPECT_EQ(op->GetPolygon(db, piece)->vertexCount, 3);
    }
    EXPECT_EQ(op->GetPolygonCount(db), 3);
    // The triangle (0,0), (64,66), (64,67) has area (64 * 67 - 66 * 64) / 2 = 32, and the spike to
    // (-10,5) and back adds nothing.
    EXPECT_NEAR(sum, 32.0, 1e-9);
}

TEST_F(TriangulateTest, NonPlanarOutlineGivesItsCornerCountLessTwo) {
    std::vector<int32_t> ids;
    for (int i = 0; i < 12; ++i) {
        // Even corners stay at height 0 while odd ones alternate between 0.3 and -0.3, so no plane
        // holds them all. The area would depend on the chosen diagonals, so only the count, 12 - 2
        // = 10, and the corner numbers are checked.
        double a = 2 * M_PI * i / 12, r = i % 2 ? 1.0 : 2.0;
        ids.push_back(add_point(r * std::cos(a), r * std::sin(a), 0.3 * std::sin(3 * a)));
    }
    int32_t p = add_polygon(ids);
    ASSERT_EQ(op->TriangulatePolygons(db, 0), DB_OK);
    EXPECT_EQ(op->GetPolygonCount(db), 10);
    for (int32_t t : pieces(p, 1)) EXPECT_EQ(op->GetPolygon(db, t)->vertexCount, 3);
}

TEST_F(TriangulateTest, PointsOutOfPlaceOrNotFiniteLeaveThePolygon) {
    for (auto p : kPentagon) add_point(p[0], p[1], 0);
    add_polygon({0, 1, 2, 3, 4});
    op->GetPolygon(db, 0)->points[2] = 99;  // as a careless caller could
    // The index is out of range for five points, so the call must refuse it and leave the polygon
    // count alone. The detail names the polygon, corner and point, while the error text stays
    // general.
    EXPECT_EQ(op->TriangulatePolygons(db, 0), DB_ERR_BAD_POLYGON);
    EXPECT_EQ(op->GetPolygonCount(db), 1);
    EXPECT_STREQ(db->errorDetail, "polygon 0 corner 2: point 99 of 5");
    EXPECT_STREQ(op->GetErrorText(db), "bad polygon data");
    // Restores the index; otherwise the calls below would fail on it and never test the
    // coordinates.
    op->GetPolygon(db, 0)->points[2] = 2;

    // Unlike a bad index, a coordinate that is not finite is no error: the call succeeds and the
    // polygon stays unsplit.
    op->GetPoint(db, 3)->x = NAN;
    EXPECT_EQ(op->TriangulatePolygons(db, 0), DB_OK);
    EXPECT_EQ(op->GetPolygonCount(db), 1);
    op->GetPoint(db, 3)->x = INFINITY;
    EXPECT_EQ(op->TriangulatePolygons(db, 0), DB_OK);
    EXPECT_EQ(op->GetPolygonCount(db), 1);
}

// A failed allocation at any point leaves every polygon either whole or
// fully split: the area of the set never changes and the database stays
// consistent.
TEST(TriangulateMemory, EveryFailureLeavesAConsistentSet) {
    // Builds the same set for each run, so allocation k falls at the same place in the work. The
    // tags, normals and map lists give the triangles attributes to inherit, which puts those
    // copies among the steps that can fail.
    auto build = [](ObjectDatabase *db) {
        ObjectDatabaseOperations *op = &db->operations;
        op->AddLayer(db, "m");
        op->SelectPolygonType(db, VZ_ID_FACE);
        op->AddSurface(db, "S");
        auto outline = [&](const Outline &o) {
            std::vector<int32_t> ids;
            for (auto p : o) {
                const double xyz[3] = {p[0], p[1], 0};
                ids.push_back(op->AddPoint(db, xyz));
            }
            int32_t p = op->AddPolygon(db, static_cast<int32_t>(ids.size()), ids.data(), "S");
            op->SetPolygonTag(db, p, VZ_ID4('P', 'A', 'R', 'T'), "P");
            std::vector<int32_t> normals;
            for (size_t k = 0; k < ids.size(); ++k) {
                const double n[3] = {0, 0, 1};
                normals.push_back(op->AddNormal(db, n));
            }
            op->SetPolygonNormalIndices(db, p, static_cast<int32_t>(ids.size()), normals.data());
            op->SelectPolygonMapList(db, p, 1, 0);
        };
        outline(kPentagon);
        outline(kU);
        // With 120 corners this is by far the largest outline and needs 118 triangles, so failures
        // also fall in the middle of a long split.
        outline(shapes::comb(30));
        outline(kLHexagon);
    };
    // Sums signed shoelace areas in the xy plane. The four outlines run counter-clockwise and
    // total 7.5 + 7 + 44.5 + 3 = 62. A lost triangle lowers the sum, and pieces stored beside
    // their unsplit polygon raise it.
    auto total_area = [](ObjectDatabase *db) {
        double sum = 0;
        for (int32_t i = 0; i < db->operations.GetPolygonCount(db); ++i) {
            const Polygon *p = db->operations.GetPolygon(db, i);
            double a = 0;
            for (int32_t k = 0; k < p->vertexCount; ++k) {
                const Point *u = db->operations.GetPoint(db, p->points[k]);
                const Point *v = db->operations.GetPoint(db, p->points[(k + 1) % p->vertexCount]);
                a += u->x * v->y - u->y * v->x;
            }
            sum += 0.5 * a;
        }
        return sum;
    };
    bool finished = false;
    // Fails a later allocation on each pass, with a new database each time so that no damage
    // carries over. The limit of 5000 keeps the loop finite if success never comes.
    for (long k = 0; k < 5000 && !finished; ++k) {
        ObjectDatabase *db = CreateDatabase(0);
        ASSERT_NE(db, nullptr);
        build(db);
        const double area = total_area(db);
        long used = 0;
        // Only the triangulation runs under the failing allocator; building the set and measuring
        // its area stay outside it.
        DbError rc = alloc_sweep::failing_at(k, [&] { return db->operations.TriangulatePolygons(db, 0); }, &used);
        ASSERT_TRUE(rc == DB_OK || rc == DB_ERR_MEMORY) << "at " << k;
        if (rc == DB_ERR_MEMORY) {
            EXPECT_EQ(db->lastError, DB_ERR_MEMORY);
        }
        EXPECT_NEAR(total_area(db), area, 1e-9) << "failing allocation " << k;
        char message[256];
        EXPECT_TRUE(vz::check_database(db, message, sizeof message)) << message;
        // Success alone is not enough, as a failed allocation might have been absorbed. The sweep
        // ends once the run used no more than k allocations: if it uses 40, it ends at k = 40.
        if (rc == DB_OK && used <= k) finished = true;
        DestroyDatabase(&db);
    }
    // Fails if the limit was reached first, which would mean that some allocations were never
    // tried.
    EXPECT_TRUE(finished);
}
