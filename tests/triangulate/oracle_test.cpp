// Geometry oracles on generated outlines: the triangles of a simple polygon
// are n - 2, face its way and tile it exactly (their areas add up to its
// area). The fast self-crossing test and left-edge search run beside their
// plain forms and must agree with them.
#include <map>
#include <random>
#include <string>

#include "tri_fixture.h"

namespace {

struct Shape {
    std::string name;
    Outline outline;
    double area;  // of the region, holes taken out
};

// A square with a square hole, joined to it by a cut: the cut's two copies
// run between the same two points.
Shape holed(int extra) {
    Outline o{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    // Outer corner (0,0) to hole corner (1,1), round the hole clockwise,
    // back to (1,1) and out to (0,0).
    Outline out{{0, 0}};
    for (int i = 0; i < extra; ++i) out.push_back({4.0 * (i + 1) / (extra + 1), 0});
    out.push_back({4, 0});
    out.push_back({4, 4});
    out.push_back({0, 4});
    out.push_back({0, 0});
    out.push_back({1, 1});
    out.push_back({1, 3});
    out.push_back({3, 3});
    out.push_back({3, 1});
    out.push_back({1, 1});
    (void)o;
    return {"holed" + std::to_string(extra), out, 16.0 - 4.0};
}

Outline random_star(std::mt19937 &rng, int n) {
    std::uniform_real_distribution<double> radius(0.2, 1.0);
    Outline o;
    for (int i = 0; i < n; ++i) {
        double a = 2 * M_PI * i / n, r = radius(rng);
        o.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return o;
}

std::vector<Shape> simple_shapes() {
    std::vector<Shape> shapes;
    auto add = [&](std::string name, Outline o) {
        double a = std::fabs(shapes::area(o));
        shapes.push_back({std::move(name), std::move(o), a});
    };
    add("L", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
    add("U", {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}});
    add("star5", shapes::star(5, 0.4, 1.0));
    add("star40", shapes::star(40, 0.7, 1.0));
    add("deep star", shapes::star(50, 0.05, 1.0));
    add("spiral", shapes::spiral(200, 3));
    add("comb", shapes::comb(12));
    add("comb turned", shapes::rotate(shapes::comb(20), 0.5));
    add("comb on its side", shapes::rotate(shapes::comb(20), M_PI / 2));
    add("comb upside down", shapes::rotate(shapes::comb(20), M_PI));
    add("level teeth", shapes::comb(25, 1.0, 0.5));
    add("staircase", [] {
        Outline o{{0, 0}};
        for (int i = 0; i < 10; ++i) {
            o.push_back({i + 1.0, i * 1.0});
            o.push_back({i + 1.0, i + 1.0});
        }
        o.push_back({0, 10});
        return o;
    }());
    std::mt19937 rng(7);
    for (int i = 0; i < 6; ++i) add("random star " + std::to_string(i), random_star(rng, 8 + 7 * i));
    for (int extra : {0, 3}) shapes.push_back(holed(extra));
    return shapes;
}

}  // namespace

class OracleTest : public TriTest {
protected:
    void check_shape(const Shape &s, const Outline &o) {
        const int32_t before = op->GetPolygonCount(db);
        int32_t p;
        if (s.name.rfind("holed", 0) == 0) {
            // The cut's copies share their points.
            std::vector<int32_t> ids;
            std::map<std::pair<double, double>, int32_t> seen;
            for (auto q : o) {
                auto key = std::make_pair(q[0], q[1]);
                if (!seen.count(key)) {
                    Vec3 v = place(q);
                    seen[key] = add_point(v.x, v.y, v.z);
                }
                ids.push_back(seen[key]);
            }
            p = add_polygon(ids);
        } else {
            p = add_outline(o);
        }
        Vec3 facing = vector_area(p);
        ASSERT_EQ(op->TriangulatePolygon(db, p, 0), DB_OK);
        expect_tiling(pieces(p, before + 1), s.area, facing, o.size() - 2);
    }
};

TEST_F(OracleTest, SimpleOutlinesTileExactly) {
    vz::tri_test_verify(true);
    for (const Shape &s : simple_shapes()) {
        for (bool tilted : {false, true}) {
            tilt = tilted;
            for (size_t start : {size_t{0}, size_t{1}, s.outline.size() / 2}) {
                if (s.name.rfind("holed", 0) == 0 && start != 0) continue;  // keep the cut where it is
                SCOPED_TRACE(s.name + (tilted ? " tilted" : "") + " from corner " + std::to_string(start));
                check_shape(s, shapes::rolled(s.outline, start));
                if (s.name.rfind("holed", 0) != 0) check_shape(s, shapes::reversed(shapes::rolled(s.outline, start)));
            }
        }
    }
    EXPECT_EQ(vz::tri_test_mismatches(), 0);
    vz::tri_test_verify(false);
}

TEST_F(OracleTest, LargeOutlinesTileExactly) {
    vz::tri_test_verify(true);
    const Shape large[] = {
        {"star 1023", shapes::star(512, 0.5, 1.0), 0},
        {"comb 1024", shapes::comb(256), 0},
        {"spiral 2000", shapes::spiral(2000, 6), 0},
        {"turned comb 2000", shapes::rotate(shapes::comb(500), 0.3), 0},
    };
    for (const Shape &s : large) {
        SCOPED_TRACE(s.name);
        Outline o = s.outline;
        if (s.name == "star 1023") o.pop_back();  // 1023 corners, two outer ones side by side
        Shape t{s.name, o, std::fabs(shapes::area(o))};
        check_shape(t, o);
    }
    EXPECT_EQ(vz::tri_test_mismatches(), 0);
    vz::tri_test_verify(false);
}

TEST_F(OracleTest, CrossingOutlinesGiveTheirCornerCountLessTwo) {
    // Random outlines cross themselves in many ways; each still becomes
    // n - 2 triangles whose signed areas add up to the outline's.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Outline o = shapes::star(40, 0.5, 1.0);
        // Pull a few corners across the outline.
        for (int k = 0; k < 1 + round % 4; ++k) {
            size_t i = static_cast<size_t>(rng() % o.size());
            o[i] = {coordinate(rng), coordinate(rng)};
        }
        if (round % 2) o = shapes::rotate(o, 0.1 * round);
        const int32_t before = op->GetPolygonCount(db);
        const int32_t p = add_outline(o);
        const double signed_area = 0.5 * vector_area(p).z;
        ASSERT_EQ(op->TriangulatePolygon(db, p, 0), DB_OK);
        double sum = 0;
        const auto made = pieces(p, before + 1);
        EXPECT_EQ(made.size(), o.size() - 2);
        for (int32_t t : made) {
            EXPECT_EQ(op->GetPolygon(db, t)->vertexCount, 3);
            sum += 0.5 * vector_area(t).z;
        }
        EXPECT_NEAR(sum, signed_area, 1e-12);
    }
}

// -- Generated outlines of 8 to 10^4 corners in random planes

namespace {

// A polygon in space: its corners (as point indices into `where`) and the
// outline's area.
struct Placed {
    std::vector<std::array<double, 3>> where;
    std::vector<int32_t> corners;
};

// A square of `outer` corners with a square hole of `inner` corners, joined
// by a cut walked twice; the cut's ends are shared points.
Placed keyhole(int outer, int inner) {
    Placed k;
    auto at = [&](double x, double y) {
        k.where.push_back({x, y, 0});
        return static_cast<int32_t>(k.where.size() - 1);
    };
    auto square = [&](double lo, double hi, int count, bool clockwise, std::vector<int32_t> &out) {
        // count corners round the square from (lo, lo), spread over its sides.
        for (int i = 0; i < count; ++i) {
            double t = 4.0 * i / count, side = std::floor(t), f = t - side;
            double x, y;
            if (side == 0) x = lo + f * (hi - lo), y = lo;
            else if (side == 1) x = hi, y = lo + f * (hi - lo);
            else if (side == 2) x = hi - f * (hi - lo), y = hi;
            else x = lo, y = hi - f * (hi - lo);
            if (clockwise) std::swap(x, y);
            out.push_back(at(x, y));
        }
    };
    std::vector<int32_t> ring, hole;
    square(0, 4, outer, false, ring);
    square(1, 3, inner, true, hole);
    k.corners = ring;
    k.corners.push_back(ring[0]);
    k.corners.insert(k.corners.end(), hole.begin(), hole.end());
    k.corners.push_back(hole[0]);
    return k;
}

Placed plain(const Outline &o) {
    Placed p;
    for (auto q : o) {
        p.where.push_back({q[0], q[1], 0});
        p.corners.push_back(static_cast<int32_t>(p.where.size() - 1));
    }
    return p;
}

// Every edge split at its middle: corners in line.
Outline with_midpoints(const Outline &o) {
    Outline r;
    for (size_t i = 0; i < o.size(); ++i) {
        auto a = o[i], b = o[(i + 1) % o.size()];
        r.push_back(a);
        r.push_back({0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1])});
    }
    return r;
}

Outline l_shape(int perSide) {
    const double c[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    Outline o;
    for (int s = 0; s < 6; ++s)
        for (int i = 0; i < perSide; ++i) {
            double t = static_cast<double>(i) / perSide;
            o.push_back({c[s][0] + t * (c[(s + 1) % 6][0] - c[s][0]), c[s][1] + t * (c[(s + 1) % 6][1] - c[s][1])});
        }
    return o;
}

// Teeth of a U: a bar with two arms, the arms' inner sides stepped.
Outline u_shape(int steps) {
    Outline o{{0, 0}, {3, 0}, {3, 3}, {2, 3}};
    for (int i = 0; i < steps; ++i) {
        double y = 3.0 - 2.0 * (i + 1) / (steps + 1);
        o.push_back({2.0 - 0.1 * (i % 2), y});
    }
    o.push_back({2, 1});
    o.push_back({1, 1});
    for (int i = 0; i < steps; ++i) o.push_back({1.0 + 0.1 * (i % 2), 1.0 + 2.0 * (i + 1) / (steps + 1)});
    o.push_back({1, 3});
    o.push_back({0, 3});
    return o;
}

struct Generated {
    std::string name;
    Placed polygon;
};

std::vector<Generated> generated(std::mt19937 &rng) {
    std::vector<Generated> out;
    for (int n : {8, 13, 64, 257, 1000, 10000}) {
        const std::string size = " " + std::to_string(n);
        out.push_back({"random star" + size, plain(random_star(rng, n))});
        out.push_back({"comb" + size, plain(shapes::comb(std::max(2, n / 4)))});
        out.push_back({"turned comb" + size, plain(shapes::rotate(shapes::comb(std::max(2, n / 4)), 0.3))});
        out.push_back({"spiral" + size, plain(shapes::spiral(std::max(8, n), 1 + n / 400))});
        out.push_back({"L" + size, plain(l_shape(std::max(1, n / 6)))});
        out.push_back({"U" + size, plain(u_shape(std::max(0, (n - 8) / 2)))});
        out.push_back({"keyhole" + size, keyhole(std::max(4, n / 2), std::max(4, n / 2 - 2))});
        out.push_back({"comb with corners in line" + size, plain(with_midpoints(shapes::comb(std::max(2, n / 8))))});
        out.push_back({"sliver star" + size, plain(shapes::star(std::max(4, n / 2), 1e-4, 1.0))});
        // Every third corner given twice in a row: the clean-up drops the copies.
        Placed repeated = plain(random_star(rng, n));
        std::vector<int32_t> twice;
        for (size_t i = 0; i < repeated.corners.size(); ++i) {
            twice.push_back(repeated.corners[i]);
            if (i % 3 == 1) twice.push_back(repeated.corners[i]);
        }
        repeated.corners = twice;
        out.push_back({"star with repeated corners" + size, repeated});
    }
    return out;
}

// A random rotation (from a random unit quaternion).
std::array<double, 9> random_rotation(std::mt19937 &rng) {
    std::normal_distribution<double> g;
    double q[4] = {g(rng), g(rng), g(rng), g(rng)};
    double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double &c : q) c /= l;
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
            2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
            2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

}  // namespace

class GeneratedOracle : public TriTest {
protected:
    // Twice the vector area of corners c about their first point.
    Vec3 centred_area(const std::vector<int32_t> &c) const {
        Vec3 o = point(c[0]), n{0, 0, 0};
        for (size_t k = 0; k < c.size(); ++k) {
            Vec3 a = sub(point(c[k]), o), b = sub(point(c[(k + 1) % c.size()]), o);
            Vec3 x = cross3(a, b);
            n = {n.x + x.x, n.y + x.y, n.z + x.z};
        }
        return n;
    }
};

TEST_F(GeneratedOracle, SimpleOutlinesInAnyPlaneBecomeCornerCountLessTwoTrianglesKeepingTheirArea) {
    vz::tri_test_verify(true);
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), exponent(-3.0, 3.0);
    for (const Generated &g : generated(rng)) {
        for (bool reverse : {false, true}) {
            for (int plane = 0; plane < 2; ++plane) {
                SCOPED_TRACE(g.name + (reverse ? " reversed" : "") + " plane " + std::to_string(plane));
                // Plane 0: as drawn; plane 1: turned, scaled by 10^-3..10^3,
                // moved up to 10^4 away and, for random stars, lifted out of plane
                // by 10^-4 of their size.
                const auto r = random_rotation(rng);
                const double scale = plane ? std::pow(10.0, exponent(rng)) : 1.0;
                const Vec3 offset = plane ? Vec3{1e4 * unit(rng), 1e4 * unit(rng), 1e4 * unit(rng)} : Vec3{0, 0, 0};
                const bool lift = plane && g.name.rfind("random star", 0) == 0;
                std::vector<int32_t> ids;
                for (auto q : g.polygon.where) {
                    double x = q[0] * scale, y = q[1] * scale, z = lift ? 1e-4 * scale * unit(rng) : 0.0;
                    if (plane) {
                        double rx = r[0] * x + r[1] * y + r[2] * z, ry = r[3] * x + r[4] * y + r[5] * z;
                        double rz = r[6] * x + r[7] * y + r[8] * z;
                        x = rx + offset.x, y = ry + offset.y, z = rz + offset.z;
                    }
                    ids.push_back(add_point(x, y, z));
                }
                std::vector<int32_t> corners;
                for (int32_t c : g.polygon.corners) corners.push_back(ids[static_cast<size_t>(c)]);
                if (reverse) std::reverse(corners.begin(), corners.end());
                const int32_t before = op->GetPolygonCount(db);
                const int32_t p = add_polygon(corners);
                const Vec3 whole = centred_area(corners);
                const double length = length3(whole);
                const Vec3 facing{whole.x / length, whole.y / length, whole.z / length};
                ASSERT_EQ(op->TriangulatePolygon(db, p, 0), DB_OK);
                EXPECT_EQ(std::string(db->errorDetail).find("ear clipping"), std::string::npos)
                    << "a simple polygon left to the fallback";
                const auto made = pieces(p, before + 1);
                size_t distinct = 0;
                for (size_t k = 0; k < corners.size(); ++k) distinct += corners[k] != corners[(k + 1) % corners.size()];
                ASSERT_EQ(made.size(), distinct - 2);
                double sum = 0, flat = 0;
                for (int32_t t : made) {
                    ASSERT_EQ(op->GetPolygon(db, t)->vertexCount, 3);
                    const double a = dot3(centred_area(this->corners(t)), facing);
                    // The slack is the rounding of the corners in space: the
                    // triangles along a keyhole's cut have no area.
                    EXPECT_GE(a, -1e-10 * length) << "triangle " << t << " wound against the polygon";
                    if (std::fabs(a) <= 1e-12 * length) ++flat;
                    sum += a;
                }
                EXPECT_NEAR(sum, length, 1e-9 * length);
                // Corners stay exactly in line only in the plane they were drawn in.
                if (plane == 0 && (g.name.find("in line") != std::string::npos || g.name.rfind("L ", 0) == 0)) {
                    EXPECT_EQ(flat, 0) << "triangles of no area";
                }
            }
        }
    }
    EXPECT_EQ(vz::tri_test_mismatches(), 0);
    vz::tri_test_verify(false);
}

// Fixtures of the faults that made this oracle: each gave pieces that were
// not triangles, or lost part of the area, before the sweeps took one exact
// order and orientation test.
TEST_F(GeneratedOracle, LevelCornersInATiltedPlaneKeepTheirDiagonals) {
    tilt = true;  // level corners of the comb land about 1e-16 apart
    for (int teeth : {2, 3, 250}) {
        SCOPED_TRACE(teeth);
        const int32_t before = op->GetPolygonCount(db);
        const Outline o = shapes::comb(teeth);
        const int32_t p = add_outline(o);
        Vec3 facing = vector_area(p);
        ASSERT_EQ(op->TriangulatePolygon(db, p, 0), DB_OK);
        expect_tiling(pieces(p, before + 1), std::fabs(shapes::area(o)), facing, o.size() - 2);
    }
}

TEST_F(GeneratedOracle, ClockwiseKeyholeOpensItsCutInwards) {
    for (bool reverse : {false, true}) {
        Placed k = keyhole(4, 4);
        std::vector<int32_t> ids, corners;
        for (auto q : k.where) ids.push_back(add_point(q[0], q[1], q[2]));
        for (int32_t c : k.corners) corners.push_back(ids[static_cast<size_t>(c)]);
        if (reverse) std::reverse(corners.begin(), corners.end());
        const int32_t before = op->GetPolygonCount(db);
        const int32_t p = add_polygon(corners);
        Vec3 facing = vector_area(p);
        ASSERT_EQ(op->TriangulatePolygon(db, p, 0), DB_OK);
        expect_tiling(pieces(p, before + 1), 12.0, facing, corners.size() - 2);
    }
}

TEST_F(GeneratedOracle, ConvexOutlineWithCornersInLineMakesNoFlatTriangle) {
    // The fan from corner 0 would cut (0, 1, 2) flat; the sweeps do not.
    const int32_t p = add_outline({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {1, 2}, {0, 2}});
    Vec3 facing = vector_area(p);
    ASSERT_EQ(op->TriangulatePolygons(db, 0), DB_OK);
    expect_tiling(pieces(p, 1), 4.0, facing, 4);
    for (int32_t t : pieces(p, 1)) EXPECT_GT(length3(vector_area(t)), 1e-9) << "piece " << t;
}

TEST_F(GeneratedOracle, TinyAndFarOffPolygonsKeepTheirArea) {
    struct Case {
        const char *what;
        double scale, offset;
    };
    const Case cases[] = {{"tiny", 1e-5, 0}, {"far off", 1.0, 1e7}, {"tiny and far off", 1e-3, 1e5}, {"huge", 1e12, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outline o = shapes::comb(40);
        std::vector<int32_t> ids;
        for (auto q : o) ids.push_back(add_point(c.offset + c.scale * q[0], c.offset + c.scale * q[1], 0.5 * c.offset));
        const int32_t before = op->GetPolygonCount(db);
        const int32_t p = add_polygon(ids);
        const double whole = centred_area(ids).z;
        ASSERT_EQ(op->TriangulatePolygon(db, p, 0), DB_OK);
        const auto made = pieces(p, before + 1);
        ASSERT_EQ(made.size(), o.size() - 2);
        double sum = 0;
        for (int32_t t : made) {
            const double a = centred_area(corners(t)).z;
            EXPECT_GE(a, 0.0);
            sum += a;
        }
        EXPECT_NEAR(sum, whole, 1e-9 * whole);
    }
}
