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

TEST_F(OracleTest, CrossingOutlinesAgreeWithThePairwiseTest) {
    // Random outlines cross themselves in many ways; both tests must find
    // the same (the fast one runs from 65 edges on).
    vz::tri_test_verify(true);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
    for (int round = 0; round < 40; ++round) {
        Outline o = shapes::star(40, 0.5, 1.0);
        // Pull a few corners across the outline.
        for (int k = 0; k < round % 4; ++k) {
            size_t i = static_cast<size_t>(rng() % o.size());
            o[i] = {coordinate(rng), coordinate(rng)};
        }
        add_outline(round % 2 ? shapes::rotate(o, 0.1 * round) : o);
    }
    EXPECT_EQ(op->TriangulatePolygons(db, 0), DB_OK);
    EXPECT_EQ(vz::tri_test_mismatches(), 0);
    vz::tri_test_verify(false);
}
