// A database with one layer and helpers to build outlines and to check what
// a triangulation made of them.
#pragma once
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "support/db_fixture.h"
#include "triangulate/triangulate.h"

using Outline = std::vector<std::array<double, 2>>;

struct Vec3 {
    double x, y, z;
};

inline Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 cross3(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double dot3(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double length3(Vec3 a) { return std::sqrt(dot3(a, a)); }

// Generated outlines, counter-clockwise in the xy plane unless stated.
namespace shapes {

inline Outline star(int spikes, double inner, double outer) {
    Outline o;
    for (int i = 0; i < 2 * spikes; ++i) {
        double a = M_PI * i / spikes, r = i % 2 ? inner : outer;
        o.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return o;
}

inline double area(const Outline &o) {
    double a = 0;
    for (size_t i = 0; i < o.size(); ++i) {
        auto p = o[i], q = o[(i + 1) % o.size()];
        a += p[0] * q[1] - p[1] * q[0];
    }
    return 0.5 * a;
}

inline Outline ccw(Outline o) { return area(o) < 0 ? Outline(o.rbegin(), o.rend()) : o; }

// A band wound `turns` times around the origin, n corners in all.
inline Outline spiral(int n, double turns) {
    int half = n / 2;
    Outline o;
    for (int i = 0; i < half; ++i) {
        double t = turns * 2 * M_PI * i / (half - 1), r = 1.0 + t;
        o.push_back({r * std::cos(t), r * std::sin(t)});
    }
    for (int i = half - 1; i >= 0; --i) {
        double t = turns * 2 * M_PI * i / (half - 1), r = 1.0 + t + 0.5 * M_PI;
        o.push_back({r * std::cos(t), r * std::sin(t)});
    }
    return ccw(o);
}

// `teeth` teeth of height 1 and the given width on a bar along x, pointing
// up; 4 * teeth corners.
inline Outline comb(int teeth, double pitch = 1.0, double width = 0.5) {
    const double end = (teeth - 1) * pitch + width;
    Outline o{{0, -1}, {end, -1}};
    for (int i = teeth - 1; i >= 0; --i) {
        double x = i * pitch;
        if (i != teeth - 1) o.push_back({x + width, 0});
        o.push_back({x + width, 1});
        o.push_back({x, 1});
        if (i != 0) o.push_back({x, 0});
    }
    return o;
}

inline Outline rotate(const Outline &o, double angle) {
    Outline r;
    for (auto p : o)
        r.push_back({p[0] * std::cos(angle) - p[1] * std::sin(angle), p[0] * std::sin(angle) + p[1] * std::cos(angle)});
    return r;
}

inline Outline reversed(const Outline &o) { return Outline(o.rbegin(), o.rend()); }

// Starts the outline at corner k.
inline Outline rolled(const Outline &o, size_t k) {
    Outline r;
    for (size_t i = 0; i < o.size(); ++i) r.push_back(o[(i + k) % o.size()]);
    return r;
}

}  // namespace shapes

class TriTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        ASSERT_NE(op->AddLayer(db, "t"), nullptr);
        op->SelectPolygonType(db, VZ_ID_FACE);
    }

    // Where a 2D outline point lands in space: the xy plane, or a tilted
    // plane when tilt is set.
    Vec3 place(std::array<double, 2> p) const {
        if (!tilt) return {p[0], p[1], 0.0};
        // Rows of a rotation: x' along (1,1,0)/sqrt2, y' along (-1,1,2)/sqrt6.
        const double s2 = std::sqrt(2.0), s6 = std::sqrt(6.0);
        return {p[0] / s2 - p[1] / s6 + 3, p[0] / s2 + p[1] / s6 - 1, 2 * p[1] / s6 + 5};
    }

    // Points for the outline (a fresh point per corner) and one polygon.
    int32_t add_outline(const Outline &o, const char *surface = "S") {
        std::vector<int32_t> ids;
        for (auto p : o) {
            Vec3 v = place(p);
            ids.push_back(add_point(v.x, v.y, v.z));
        }
        return op->AddPolygon(db, static_cast<int32_t>(ids.size()), ids.data(), surface);
    }

    // One polygon over existing points.
    int32_t add_polygon(std::vector<int32_t> ids, const char *surface = "S") {
        return op->AddPolygon(db, static_cast<int32_t>(ids.size()), ids.data(), surface);
    }

    Vec3 point(int32_t i) const {
        const Point *p = op->GetPoint(db, i);
        return {p->x, p->y, p->z};
    }

    std::vector<int32_t> corners(int32_t polygon) const {
        const Polygon *p = op->GetPolygon(db, polygon);
        return std::vector<int32_t>(p->points, p->points + p->vertexCount);
    }

    // Twice the vector area of a polygon (Newell).
    Vec3 vector_area(int32_t polygon) const {
        Vec3 n{0, 0, 0};
        auto c = corners(polygon);
        for (size_t k = 0; k < c.size(); ++k) {
            Vec3 a = point(c[k]), b = point(c[(k + 1) % c.size()]);
            n.x += (a.y - b.y) * (a.z + b.z);
            n.y += (a.z - b.z) * (a.x + b.x);
            n.z += (a.x - b.x) * (a.y + b.y);
        }
        return n;
    }

    // The polygons that polygon index became: itself and every polygon
    // appended from `appendedFrom` on.
    std::vector<int32_t> pieces(int32_t index, int32_t appendedFrom) const {
        std::vector<int32_t> out{index};
        for (int32_t i = appendedFrom; i < op->GetPolygonCount(db); ++i) out.push_back(i);
        return out;
    }

    // Checks that the pieces are triangles that tile an outline of the
    // given area without overlap, each facing along `facing`.
    void expect_tiling(const std::vector<int32_t> &pieces, double area, Vec3 facing, size_t triangles) {
        EXPECT_EQ(pieces.size(), triangles);
        double sum = 0.0;
        for (int32_t p : pieces) {
            EXPECT_EQ(op->GetPolygon(db, p)->vertexCount, 3) << "piece " << p;
            Vec3 n = vector_area(p);
            sum += 0.5 * length3(n);
            EXPECT_GE(dot3(n, facing), -1e-9 * length3(facing)) << "piece " << p << " faces the other way";
        }
        EXPECT_NEAR(sum, area, 1e-9 * std::max(1.0, area));
    }

    bool tilt = false;
};
