// The library's per-surface smoothing, step for step, so that every sum is
// taken in the same order and gives the same bits: polygons in order, each
// corner the average of its own face normal and those of the other polygons
// at its point within its surface's angle (in link order: polygon, then
// corner), a result every polygon there took part in passed on to their
// corners still without one.
#include "meshbuild/corner_normals.h"

#include <cmath>

namespace vz::meshbuild {
namespace {

using Vec = CornerNormals::Vec;

// The library's constants for these tests.
constexpr double kZeroLength = 1.1920928955078125e-07;
constexpr double kPi = 3.14159265359;
// Points of more links than this are smoothed through the library's grid.
constexpr uint32_t kTestedLinks = 64;

bool is_zero(const Vec &v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

Vec face_normal(const Polygon &p) { return CornerNormals::face(p); }

double angle_between(const Vec &a, const Vec &b) {
    if (is_zero(a) || is_zero(b)) return 0.0;
    const double d = a.x * b.x + a.y * b.y + a.z * b.z;
    if (d >= 1.0) return 0.0;
    if (d < -1.0) return kPi;
    return std::acos(d);
}

Vec average_direction(Vec v, int32_t count) {
    v.x /= count, v.y /= count, v.z /= count;
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(length > kZeroLength)) return Vec{0, 0, 0};
    return Vec{v.x / length, v.y / length, v.z / length};
}

struct Smoothing {
    bool noNormals = false, smoothed = false;
    double angle = 0.0;
};

bool has_corners(const Polygon &p) { return p.vertexCount > 0 && p.points; }

}  // namespace

Vec CornerNormals::face(const Polygon &p) {
    const Vec n{p.normal[0], p.normal[1], p.normal[2]};
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) return Vec{0, 0, 0};
    return n;
}

bool corner_normals(ObjectDatabase *db, CornerNormals &out) {
    out = CornerNormals{};
    const Layer *layer = db ? db->currentLayer : nullptr;
    if (!layer) return false;
    ObjectDatabaseOperations &op = db->operations;
    const int32_t polygonCount = std::max(layer->polygonCount, 0);
    const size_t pointCount = layer->points ? static_cast<size_t>(std::max(layer->pointCount, 0)) : 0;
    const Polygon *polygons = layer->polygons;

    std::vector<Smoothing> surfaces(static_cast<size_t>(std::max(db->surfaceCount, 0)));
    for (size_t s = 0; s < surfaces.size(); ++s) {
        const int32_t at = static_cast<int32_t>(s);
        if (const SurfaceEntry *surface = op.GetSurface(db, at)) surfaces[s].noNormals = (surface->flags & 1u) != 0;
        if (const Material *m = op.GetMaterial ? op.GetMaterial(db, at) : nullptr) {
            surfaces[s].smoothed = (m->flags & 0x0001) != 0;
            surfaces[s].angle = static_cast<double>(m->smoothingAngle);
        }
    }
    static const Smoothing kFlat;
    auto smoothing_of = [&](const Polygon &p) -> const Smoothing & {
        return p.surfaceNumber >= 0 && static_cast<size_t>(p.surfaceNumber) < surfaces.size()
                   ? surfaces[static_cast<size_t>(p.surfaceNumber)]
                   : kFlat;
    };

    // Without a smoothed polygon (none at all without a smoothed surface) no
    // corner looks at its neighbours: the links, and every per-corner
    // record, are not needed.
    bool smoothing = false, anySmoothed = false;
    for (const Smoothing &s : surfaces) anySmoothed = anySmoothed || (s.smoothed && !s.noNormals);
    for (int32_t i = 0; anySmoothed && i < polygonCount && !smoothing; ++i) {
        const Smoothing &s = smoothing_of(polygons[i]);
        smoothing = has_corners(polygons[i]) && s.smoothed && !s.noNormals;
    }
    if (!smoothing) {
        out.flat = true;
        out.noNormals.resize(surfaces.size());
        for (size_t s = 0; s < surfaces.size(); ++s) out.noNormals[s] = surfaces[s].noNormals;
        return true;
    }

    // The point links, as the library builds them: every corner naming a
    // point of the layer, in polygon and corner order.
    ScratchVector<uint32_t> linkStart(pointCount + 1, 0);
    out.first.resize(static_cast<size_t>(polygonCount) + 1);
    uint32_t corners = 0;
    for (int32_t i = 0; i < polygonCount; ++i) {
        const Polygon &p = polygons[i];
        out.first[static_cast<size_t>(i)] = corners;
        if (!p.points || p.vertexCount <= 0) continue;
        corners += static_cast<uint32_t>(p.vertexCount);
        for (int32_t k = 0; k < p.vertexCount; ++k)
            if (p.points[k] >= 0 && static_cast<size_t>(p.points[k]) < pointCount) ++linkStart[static_cast<size_t>(p.points[k]) + 1];
    }
    out.first[static_cast<size_t>(polygonCount)] = corners;
    for (size_t q = 0; q < pointCount; ++q) {
        if (linkStart[q + 1] > kTestedLinks) {
            out = CornerNormals{};
            return false;
        }
        linkStart[q + 1] += linkStart[q];
    }
    ScratchVector<int32_t> linkPolygon(linkStart[pointCount]), linkCorner(linkStart[pointCount]);
    {
        ScratchVector<uint32_t> fill(linkStart.begin(), linkStart.end() - 1);
        for (int32_t i = 0; i < polygonCount; ++i) {
            const Polygon &p = polygons[i];
            if (!p.points || p.vertexCount <= 0) continue;
            for (int32_t k = 0; k < p.vertexCount; ++k) {
                if (p.points[k] < 0 || static_cast<size_t>(p.points[k]) >= pointCount) continue;
                const uint32_t l = fill[static_cast<size_t>(p.points[k])]++;
                linkPolygon[l] = i;
                linkCorner[l] = k;
            }
        }
    }

    out.index.assign(corners, -1);
    out.values.reserve(corners);
    auto add = [&](const Vec &n) {
        out.values.push_back(n);
        return static_cast<int32_t>(out.values.size() - 1);
    };
    for (int32_t i = 0; i < polygonCount; ++i) {
        const Polygon &p = polygons[i];
        if (!has_corners(p)) continue;
        const Smoothing &s = smoothing_of(p);
        if (s.noNormals) continue;
        int32_t *own = &out.index[out.first[static_cast<size_t>(i)]];
        if (!s.smoothed) {
            const int32_t v = add(face_normal(p));
            for (int32_t k = 0; k < p.vertexCount; ++k) own[k] = v;
            continue;
        }
        const Vec mine = face_normal(p);
        for (int32_t k = 0; k < p.vertexCount; ++k) {
            if (own[k] >= 0) continue;
            const int32_t q = p.points[k];
            const bool linked = q >= 0 && static_cast<size_t>(q) < pointCount;
            const uint32_t begin = linked ? linkStart[static_cast<size_t>(q)] : 0;
            const uint32_t end = linked ? linkStart[static_cast<size_t>(q) + 1] : 0;
            Vec sum = mine;
            int32_t count = 1;
            for (uint32_t l = begin; l < end; ++l) {
                if (linkPolygon[l] == i) continue;
                const Vec other = face_normal(polygons[linkPolygon[l]]);
                if (angle_between(other, mine) >= s.angle) continue;
                sum.x += other.x, sum.y += other.y, sum.z += other.z;
                ++count;
            }
            const int32_t v = add(average_direction(sum, count));
            own[k] = v;
            if (static_cast<uint32_t>(count) != end - begin) continue;
            for (uint32_t l = begin; l < end; ++l) {
                if (linkPolygon[l] == i) continue;
                int32_t &corner = out.index[out.first[static_cast<size_t>(linkPolygon[l])] + static_cast<uint32_t>(linkCorner[l])];
                if (corner < 0 && !smoothing_of(polygons[linkPolygon[l]]).noNormals) corner = v;
            }
        }
    }
    return true;
}

}  // namespace vz::meshbuild
