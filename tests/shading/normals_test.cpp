#include "shading/shading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>
#include <vector>

#include "support/mesh_fixture.h"
#include "support/alloc_sweep.h"

using namespace mesh_test;
using vz::kNormalsIgnoreAngle;
using vz::kNormalsPerPoint;
using vz::kNormalsShare;

namespace {

class NormalsTest : public MeshTest {
protected:
    // The cube on one surface with the given smoothing angle.
    void smooth_cube(double degrees) {
        surface("Cube", smoothing(degrees));
        cube("Cube");
    }

    // Every corner's normal equals its polygon's face normal.
    void expect_face_normals() {
        each_polygon([&](int32_t i, const Polygon &p) {
            ASSERT_NE(p.normals, nullptr) << i;
            for (int32_t k = 0; k < p.vertexCount; ++k) {
                const Normal &n = normal_at(i, k);
                EXPECT_NEAR(n.x, p.normal[0], 1e-12);
                EXPECT_NEAR(n.y, p.normal[1], 1e-12);
                EXPECT_NEAR(n.z, p.normal[2], 1e-12);
            }
        });
    }

    // Every corner's normal points from the centre through its point
    // (polygons from `first` on are not looked at).
    void expect_radial(double cx, double cy, double cz, double minimumCosine, int32_t first = INT32_MAX) {
        each_polygon([&](int32_t i, const Polygon &p) {
            if (i >= first) return;
            ASSERT_NE(p.normals, nullptr) << i;
            for (int32_t k = 0; k < p.vertexCount; ++k) {
                const Point &q = *op->GetPoint(db, p.points[k]);
                const double d[3] = {q.x - cx, q.y - cy, q.z - cz};
                const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                const Normal &n = normal_at(i, k);
                EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0, 1e-12);
                EXPECT_GT((n.x * d[0] + n.y * d[1] + n.z * d[2]) / length, minimumCosine)
                    << "polygon " << i << " corner " << k;
            }
        });
    }

    // Failing each allocation in turn (up to tries): the call reports 1 and
    // the database stays consistent (every polygon has a whole list or none),
    // until one is left that succeeds.
    void expect_failures_reported(uint32_t flags, long tries) {
        bool succeeded = false;
        for (long n = 0; n < tries && !succeeded; ++n) {
            DbError rc = alloc_sweep::failing_at(n, [&] { return op->ComputeNormals(db, flags); });
            char message[256];
            ASSERT_TRUE(vz::check_database(db, message, sizeof message)) << message;
            if (rc == DB_OK) {
                succeeded = true;
            } else {
                EXPECT_EQ(rc, DB_ERR_MEMORY) << "allocation " << n;
                EXPECT_EQ(db->lastError, DB_ERR_MEMORY);
                db->lastError = DB_OK;
            }
        }
        EXPECT_TRUE(succeeded) << flags;
    }

    size_t distinct_corner_normals() {
        std::set<int32_t> used;
        each_polygon([&](int32_t, const Polygon &p) {
            for (int32_t k = 0; k < p.vertexCount; ++k) used.insert(p.normals[k]);
        });
        return used.size();
    }
};

// -- The cube: faces at 90 degrees to each other

struct CubeCase {
    const char *name;
    double degrees;
    uint32_t flags;
    int32_t normals;  // in the pool
    bool radial;      // else every corner has its face normal
};

class CubeNormals : public NormalsTest, public ::testing::WithParamInterface<CubeCase> {};

TEST_P(CubeNormals, SmoothOnlyWithinTheAngle) {
    const CubeCase &c = GetParam();
    smooth_cube(c.degrees);
    ASSERT_EQ(op->ComputeNormals(db, c.flags), DB_OK);
    EXPECT_EQ(op->GetNormalCount(db), c.normals);
    EXPECT_EQ(distinct_corner_normals(), static_cast<size_t>(c.normals));
    if (c.radial)
        expect_radial(0, 0, 0, 1.0 - 1e-12);
    else
        expect_face_normals();
}

INSTANTIATE_TEST_SUITE_P(
    Cube, CubeNormals,
    ::testing::Values(CubeCase{"Below90Shared", 89.5, kNormalsShare, 24, false},
                      CubeCase{"Below90", 89.5, 0, 24, false},
                      CubeCase{"Above90Shared", 90.5, kNormalsShare, 8, true},
                      // Every polygon at a point took part: its corners there take the same normal.
                      CubeCase{"Above90", 90.5, 0, 8, true},
                      CubeCase{"AngleIgnored", 89.5, kNormalsIgnoreAngle | kNormalsShare, 8, true},
                      CubeCase{"AngleIgnoredZero", 0.0, kNormalsIgnoreAngle, 8, true}),
    [](const ::testing::TestParamInfo<CubeCase> &param) { return std::string(param.param.name); });

TEST_F(NormalsTest, PointModeGivesNormalIndexEqualToPointIndex) {
    surface("Cube");  // not smoothed: the point mode does not ask
    cube("Cube");
    ASSERT_EQ(op->ComputeNormals(db, kNormalsPerPoint | kNormalsShare), DB_OK);
    ASSERT_EQ(op->GetNormalCount(db), 8);
    each_polygon([&](int32_t, const Polygon &p) {
        for (int32_t k = 0; k < p.vertexCount; ++k) EXPECT_EQ(p.normals[k], p.points[k]);
    });
    expect_radial(0, 0, 0, 1.0 - 1e-12);
}

TEST_F(NormalsTest, UnsmoothedSurfaceGivesEachPolygonOneNormal) {
    surface("Flat", colour(1, 0, 0));
    cube("Flat");
    for (uint32_t flags : {0u, kNormalsShare}) {
        ASSERT_EQ(op->ComputeNormals(db, flags), DB_OK);
        EXPECT_EQ(op->GetNormalCount(db), 6);
        each_polygon([&](int32_t, const Polygon &p) {
            for (int32_t k = 1; k < p.vertexCount; ++k) EXPECT_EQ(p.normals[k], p.normals[0]);
        });
        expect_face_normals();
    }
}

TEST_F(NormalsTest, CoplanarTrianglesShareTheNormalsOfTheirCommonEdge) {
    surface("Smooth", smoothing(89.5));
    for (auto p : {std::make_tuple(0, 0, 0), std::make_tuple(1, 0, 0), std::make_tuple(0, 1, 0), std::make_tuple(1, 1, 0)})
        add_point(std::get<0>(p), std::get<1>(p), std::get<2>(p));
    polygon({0, 1, 2}, "Smooth");
    polygon({1, 3, 2}, "Smooth");
    ASSERT_EQ(op->ComputeNormals(db, kNormalsShare), DB_OK);
    EXPECT_EQ(op->GetNormalCount(db), 4);
    EXPECT_EQ(poly(1).normals[0], poly(0).normals[1]);  // point 1
    EXPECT_EQ(poly(1).normals[2], poly(0).normals[2]);  // point 2
    expect_face_normals();
}

// A UV sphere: quads between rings, triangle fans at the poles, centre off
// the origin. Smoothed normals point away from the centre.
TEST_F(NormalsTest, SmoothSphereNormalsPointAwayFromTheCentre) {
    surface("Ball", smoothing(89.5));
    const double c[3] = {1.0, -2.0, 3.0}, r = 2.5;
    const int rings = 16, segments = 32;
    const int32_t top = add_point(c[0], c[1] + r, c[2]);
    for (int i = 1; i < rings; ++i) {
        const double theta = kPi * i / rings;
        for (int j = 0; j < segments; ++j) {
            const double phi = 2 * kPi * j / segments;
            add_point(c[0] + r * std::sin(theta) * std::cos(phi), c[1] + r * std::cos(theta),
                      c[2] + r * std::sin(theta) * std::sin(phi));
        }
    }
    const int32_t bottom = add_point(c[0], c[1] - r, c[2]);
    auto ring = [&](int i, int j) { return 1 + (i - 1) * segments + (j % segments); };
    // Corners in this order give outward face normals.
    for (int j = 0; j < segments; ++j) {
        polygon({top, ring(1, j + 1), ring(1, j)}, "Ball");
        for (int i = 1; i + 1 < rings; ++i) polygon({ring(i, j), ring(i, j + 1), ring(i + 1, j + 1), ring(i + 1, j)}, "Ball");
        polygon({bottom, ring(rings - 1, j), ring(rings - 1, j + 1)}, "Ball");
    }
    each_polygon([&](int32_t i, const Polygon &p) {
        const Point &q = *op->GetPoint(db, p.points[0]);
        ASSERT_GT(p.normal[0] * (q.x - c[0]) + p.normal[1] * (q.y - c[1]) + p.normal[2] * (q.z - c[2]), 0.0) << i;
    });
    for (uint32_t flags : {0u, kNormalsShare}) {
        ASSERT_EQ(op->ComputeNormals(db, flags), DB_OK);
        expect_radial(c[0], c[1], c[2], 0.995);
    }
    ASSERT_EQ(op->ComputeNormals(db, kNormalsPerPoint), DB_OK);
    expect_radial(c[0], c[1], c[2], 0.995);
}

// Zero-area polygons, polygons of one or two corners and points at infinity
// or NaN never make a normal that is not a number.
TEST_F(NormalsTest, DegeneratePolygonsNeverGiveNaN) {
    surface("Smooth", smoothing(89.5));
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (auto p : {std::make_tuple(0.0, 0.0, 0.0), std::make_tuple(1.0, 0.0, 0.0), std::make_tuple(0.0, 1.0, 0.0),
                   std::make_tuple(2.0, 0.0, 0.0), std::make_tuple(inf, 0.0, 0.0), std::make_tuple(nan, 1.0, 0.0)})
        add_point(std::get<0>(p), std::get<1>(p), std::get<2>(p));
    polygon({0, 1, 2}, "Smooth");     // a proper triangle
    polygon({0, 1, 3}, "Smooth");     // collinear
    polygon({1, 1, 1}, "Smooth");     // one point three times
    polygon({0, 1}, "Smooth");        // a line
    polygon({2}, "Smooth");           // a point
    polygon({0, 4, 2}, "Smooth");     // through infinity
    polygon({1, 5, 2, 0}, "Smooth");  // through NaN
    polygon({0, 1, 0, 1}, "Smooth");  // a back-and-forth quad
    const uint32_t modes[] = {0, kNormalsShare, kNormalsIgnoreAngle, kNormalsPerPoint};
    for (uint32_t flags : modes) {
        ASSERT_EQ(op->ComputeNormals(db, flags), DB_OK) << flags;
        for (int32_t n = 0; n < op->GetNormalCount(db); ++n) {
            const Normal &v = *op->GetNormal(db, n);
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) << flags << " normal " << n;
        }
        each_polygon([&](int32_t i, const Polygon &p) { EXPECT_NE(p.normals, nullptr) << flags << " polygon " << i; });
    }
}

// A flat polygon visited first keeps its face normal even though a smoothed
// neighbour takes every polygon at the shared points into its average.
TEST_F(NormalsTest, SmoothNeighbourDoesNotOverwriteAFlatPolygon) {
    surface("Flat");
    surface("Smooth", smoothing(89.5));
    add_point(0, 0, 0), add_point(1, 0, 0), add_point(1, 1, 0), add_point(0, 1, 0);
    const double fold = radians(30);
    add_point(2, 0, std::sin(fold)), add_point(2, 1, std::sin(fold));
    polygon({0, 1, 2, 3}, "Flat");
    polygon({1, 4, 5, 2}, "Smooth");
    ASSERT_EQ(op->ComputeNormals(db, 0), DB_OK);
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(normal_at(0, k).z, 1.0) << k;
    }
    // The smoothed polygon averages both faces at the shared points (1 and
    // 2) and keeps its own face normal at the others.
    const Polygon &smooth = poly(1);
    const double sum[3] = {smooth.normal[0], smooth.normal[1], smooth.normal[2] + 1.0};
    const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    for (int32_t k : {0, 3}) {
        EXPECT_NEAR(normal_at(1, k).x, sum[0] / length, 1e-12) << k;
        EXPECT_NEAR(normal_at(1, k).z, sum[2] / length, 1e-12) << k;
    }
    for (int32_t k : {1, 2}) {
        EXPECT_NEAR(normal_at(1, k).x, smooth.normal[0], 1e-12) << k;
        EXPECT_NEAR(normal_at(1, k).z, smooth.normal[2], 1e-12) << k;
    }
}

TEST_F(NormalsTest, SurfaceWithoutNormalsLeavesItsPolygonsWithoutAList) {
    surface("Cube", smoothing(90.5));
    surface("Bare", smoothing(90.5));
    cube("Cube");
    cube("Bare", 0);  // the same points again
    op->GetSurface(db, 1)->flags |= 1u;
    ASSERT_EQ(op->ComputeNormals(db, kNormalsShare), DB_OK);
    each_polygon([&](int32_t i, const Polygon &p) {
        EXPECT_EQ(p.normals != nullptr, i < 6) << i;
    });
    // The skipped polygons still count among the neighbours.
    expect_radial(0, 0, 0, 1.0 - 1e-12, 6);
}

TEST_F(NormalsTest, PolygonWithoutASurfaceIsFlat) {
    cube(nullptr);
    ASSERT_EQ(op->ComputeNormals(db, kNormalsShare), DB_OK);
    EXPECT_EQ(op->GetNormalCount(db), 6);
    expect_face_normals();
}

TEST_F(NormalsTest, EarlierFailureIsKeptButNotReported) {
    smooth_cube(89.5);
    db->lastError = DB_ERR_BAD_FORMAT;
    EXPECT_EQ(op->ComputeNormals(db, 0), DB_OK);
    EXPECT_EQ(db->lastError, DB_ERR_BAD_FORMAT);
}

TEST_F(NormalsTest, ComputingAgainReplacesTheNormals) {
    smooth_cube(89.5);
    ASSERT_EQ(op->ComputeNormals(db, 0), DB_OK);
    ASSERT_EQ(op->ComputeNormals(db, kNormalsPerPoint), DB_OK);
    EXPECT_EQ(op->GetNormalCount(db), 8);
    // The links were the call's own.
    EXPECT_EQ(op->GetPoint(db, 0)->userData, nullptr);
}

TEST_F(NormalsTest, EmptyLayerAndMissingLayer) {
    EXPECT_EQ(op->ComputeNormals(db, 0), DB_OK);
    add_point(0, 0, 0);
    EXPECT_EQ(op->ComputeNormals(db, kNormalsPerPoint), DB_OK);
    db->currentLayer = nullptr;
    EXPECT_EQ(op->ComputeNormals(db, 0), DB_ERR_PARAM);
    db->currentLayer = db->firstLayer;
}

// Failing each allocation in turn: the call reports 1, and the database
// stays consistent (every polygon has a whole list or none).
TEST_F(NormalsTest, EveryAllocationFailureIsReported) {
    smooth_cube(89.5);
    surface("Flat");
    cube("Flat", 0);
    for (uint32_t flags : {0u, kNormalsShare, kNormalsPerPoint}) expect_failures_reported(flags, 400);
}

// With links built, FindOrAddNormal visits only the point's corners and
// finds what the scan over the whole set finds.
TEST_F(NormalsTest, FindOrAddNormalWithLinksFindsWhatTheScanFinds) {
    surface("Smooth", smoothing(40));
    // A bumpy 4 x 4 grid, so that the corners at a point differ.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) add_point(x, y, ((x * 7 + y * 3) % 4) * 0.3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) polygon({y * 4 + x, y * 4 + x + 1, y * 4 + x + 5, y * 4 + x + 4}, "Smooth");
    ASSERT_EQ(op->ComputeNormals(db, 0), DB_OK);
    const int32_t pool = op->GetNormalCount(db);
    for (int32_t q = 0; q < op->GetPointCount(db); ++q) {
        for (int32_t n = 0; n < pool; ++n) {
            const Normal v = *op->GetNormal(db, n);
            const double wanted[3] = {v.x, v.y, v.z};
            const int32_t before = op->GetNormalCount(db);
            const int32_t scanned = op->FindOrAddNormal(db, q, wanted);
            ASSERT_EQ(op->BuildPointLinks(db), DB_OK);
            const int32_t linked = op->FindOrAddNormal(db, q, wanted);
            op->FreePointLinks(db);
            EXPECT_EQ(scanned < before, linked < before) << q << " " << n;
            if (scanned < before) {
                EXPECT_EQ(scanned, linked) << q << " " << n;
            }
        }
    }
}

}  // namespace

namespace {

// The corner normals as the computation defines them, testing every link of
// every corner: what the grouped search at busy points must reproduce bit
// for bit. angleOf gives each polygon's smoothing angle (negative: flat).
std::vector<std::vector<std::array<double, 3>>> reference_normals(ObjectDatabase *db, ObjectDatabaseOperations *op,
                                                                 const std::vector<double> &angleOf, bool ignoreAngle) {
    const int32_t n = op->GetPolygonCount(db);
    struct Link {
        int32_t polygon, corner;
    };
    std::vector<std::vector<Link>> links(static_cast<size_t>(op->GetPointCount(db)));
    auto face = [&](int32_t i) {
        const Polygon *p = op->GetPolygon(db, i);
        std::array<double, 3> v{p->normal[0], p->normal[1], p->normal[2]};
        for (double c : v)
            if (!std::isfinite(c)) return std::array<double, 3>{0, 0, 0};
        return v;
    };
    for (int32_t i = 0; i < n; ++i) {
        const Polygon *p = op->GetPolygon(db, i);
        for (int32_t k = 0; k < p->vertexCount; ++k) links[static_cast<size_t>(p->points[k])].push_back({i, k});
    }
    auto angle_between = [](const std::array<double, 3> &a, const std::array<double, 3> &b) {
        if ((a[0] == 0 && a[1] == 0 && a[2] == 0) || (b[0] == 0 && b[1] == 0 && b[2] == 0)) return 0.0;
        double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        if (d >= 1.0) return 0.0;
        if (d < -1.0) return 3.14159265359;
        return std::acos(d);
    };
    std::vector<std::vector<std::array<double, 3>>> out(static_cast<size_t>(n));
    std::vector<std::vector<bool>> set(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        out[i].resize(static_cast<size_t>(op->GetPolygon(db, i)->vertexCount));
        set[i].assign(out[i].size(), false);
    }
    for (int32_t i = 0; i < n; ++i) {
        const Polygon *p = op->GetPolygon(db, i);
        const std::array<double, 3> own = face(i);
        if (angleOf[static_cast<size_t>(i)] < 0) {
            for (int32_t k = 0; k < p->vertexCount; ++k) out[i][k] = own, set[i][k] = true;
            continue;
        }
        for (int32_t k = 0; k < p->vertexCount; ++k) {
            if (set[i][k]) continue;
            const auto &at = links[static_cast<size_t>(p->points[k])];
            std::array<double, 3> sum = own;
            int32_t count = 1;
            for (const Link &l : at) {
                if (l.polygon == i) continue;
                const auto other = face(l.polygon);
                if (!ignoreAngle && angle_between(other, own) >= angleOf[static_cast<size_t>(i)]) continue;
                for (int c = 0; c < 3; ++c) sum[c] += other[c];
                ++count;
            }
            for (double &c : sum) c /= count;
            const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
            std::array<double, 3> result{0, 0, 0};
            if (length > 1.1920928955078125e-07) result = {sum[0] / length, sum[1] / length, sum[2] / length};
            out[i][k] = result, set[i][k] = true;
            if (count != static_cast<int32_t>(at.size())) continue;
            for (const Link &l : at)
                if (l.polygon != i && !set[l.polygon][l.corner]) out[l.polygon][l.corner] = result, set[l.polygon][l.corner] = true;
        }
    }
    return out;
}

// A busy point: many triangles around one centre whose normals repeat,
// face both ways, spread over the sphere or vanish, on surfaces of three
// smoothing angles and a flat one, and one polygon that meets the centre
// three times. Every corner gets what testing each link gives, exactly.
TEST_F(NormalsTest, BusyPointGivesWhatTestingEveryLinkGives) {
    // The materials keep their angles as floats.
    const double angles[] = {static_cast<float>(radians(20)), static_cast<float>(radians(60)), static_cast<float>(radians(120))};
    surface("A", smoothing(20));
    surface("B", smoothing(60));
    surface("C", smoothing(120));
    surface("Flat");
    const char *names[] = {"A", "B", "C", "Flat"};
    const int32_t centre = add_point(0, 0, 0);
    std::vector<double> angleOf;
    uint32_t state = 12345;
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 8; };
    for (int32_t t = 0; t < 900; ++t) {
        const double a = (next() % 360) * 3.14159265358979 / 180, b = (next() % 90) * 0.02 - 0.9;
        // Every third triangle repeats the one before, wound the other way
        // every other time; a few are degenerate.
        double x1 = std::cos(a), y1 = std::sin(a), z1 = b, x2 = std::cos(a + 0.5), y2 = std::sin(a + 0.5), z2 = -b;
        if (t % 37 == 0) x2 = x1, y2 = y1, z2 = z1;
        const int32_t p1 = add_point(x1, y1, z1), p2 = add_point(x2, y2, z2);
        const int32_t s = static_cast<int32_t>(next() % 4);
        polygon({centre, p1, p2}, names[s]);
        angleOf.push_back(s == 3 ? -1 : angles[s]);
        if (t % 3 == 0) {
            polygon(t % 2 ? std::vector<int32_t>{centre, p2, p1} : std::vector<int32_t>{centre, p1, p2}, names[s]);
            angleOf.push_back(s == 3 ? -1 : angles[s]);
        }
    }
    const int32_t far1 = add_point(0, 0, 5), far2 = add_point(1, 0, 5);
    polygon({centre, far1, far2, centre, far2, far1, centre, far1, 2}, "B");
    angleOf.push_back(angles[1]);
    for (uint32_t flags : {0u, kNormalsIgnoreAngle, kNormalsShare}) {
        ASSERT_EQ(op->ComputeNormals(db, flags), DB_OK);
        const auto expected = reference_normals(db, op, angleOf, flags & kNormalsIgnoreAngle);
        each_polygon([&](int32_t i, const Polygon &p) {
            ASSERT_NE(p.normals, nullptr) << i;
            for (int32_t k = 0; k < p.vertexCount; ++k) {
                const Normal &got = normal_at(i, k);
                const auto &want = expected[static_cast<size_t>(i)][static_cast<size_t>(k)];
                // Shared normals may be an equal one within the tolerance.
                const double tolerance = flags & kNormalsShare ? 1.2e-7 : 0.0;
                ASSERT_NEAR(got.x, want[0], tolerance) << flags << " polygon " << i << " corner " << k;
                ASSERT_NEAR(got.y, want[1], tolerance) << flags << " polygon " << i << " corner " << k;
                ASSERT_NEAR(got.z, want[2], tolerance) << flags << " polygon " << i << " corner " << k;
            }
        });
    }
}

// Failing each allocation in turn at a busy point: the call reports 1 and
// the database stays whole.
TEST_F(NormalsTest, BusyPointReportsEveryAllocationFailure) {
    surface("S", smoothing(30));
    const int32_t centre = add_point(0, 0, 0);
    for (int32_t t = 0; t < 200; ++t) {
        const double a = t * 0.7;
        const int32_t p1 = add_point(std::cos(a), std::sin(a), (t % 7) * 0.1), p2 = add_point(std::cos(a + 0.4), std::sin(a + 0.4), 0);
        polygon(t % 3 ? std::vector<int32_t>{centre, p1, p2} : std::vector<int32_t>{centre, p2, p1}, "S");
    }
    for (uint32_t flags : {0u, kNormalsShare}) expect_failures_reported(flags, 2000);
}

TEST_F(NormalsTest, PointModeWithoutPolygonsGivesEachPointAZeroNormal) {
    for (int i = 0; i < 5; ++i) add_point(i, 0, 0);
    ASSERT_EQ(op->ComputeNormals(db, kNormalsPerPoint), DB_OK);
    ASSERT_EQ(op->GetNormalCount(db), 5);
    for (int32_t i = 0; i < 5; ++i) {
        const Normal *n = op->GetNormal(db, i);
        EXPECT_EQ(n->x, 0.0);
        EXPECT_EQ(n->y, 0.0);
        EXPECT_EQ(n->z, 0.0);
    }
    EXPECT_EQ(op->GetPoint(db, 0)->userData, nullptr);
}

}  // namespace
