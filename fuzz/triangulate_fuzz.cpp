// Outlines built from arbitrary bytes, triangulated, then edges and meshes
// built on the result, with the status tree's left-edge search checked
// against a scan of the whole status. Every outline that is a simple
// polygon must become n - 2 triangles that keep its area and face its way;
// no triangulated polygon keeps more than three corners (four with flag 1).
//
// Input: byte 0 triangulation flags (bits 0-1; bit 2: one polygon at a time),
// byte 1 mesh flags (bits 0-1; bit 2 clears the strip flag), byte 2 maxNodes
// (mod 8), byte 3 minFanPolygons (mod 4). Then polygons, each a header byte h
// and its corners: h & 0x3F corners (0: a generated 1023-corner star), bit 6
// picks the surface, bit 7 lifts new corners out of the plane. A corner byte
// c with bit 7 reuses point (c & 0x7F) mod the point count; otherwise a new
// point at (c - 64, next byte as int8, and, when lifted, another byte / 8).
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "fuzz_target.h"
#include "triangulate/triangulate.h"

namespace {

class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const uint8_t *data_;
    size_t size_, at_ = 0;
};

bool has_side(const Polygon *p, int32_t a, int32_t b) {
    for (int32_t k = 0; k < p->vertexCount; ++k)
        if (p->points[k] == a && p->points[(k + 1) % p->vertexCount] == b) return true;
    return false;
}

bool has_point(const Polygon *p, int32_t a) {
    for (int32_t k = 0; k < p->vertexCount; ++k)
        if (p->points[k] == a) return true;
    return false;
}

void check_edges(ObjectDatabase *db) {
    ObjectDatabaseOperations &op = db->operations;
    for (int32_t e = 0; e < op.GetEdgeCount(db); ++e) {
        const Edge *edge = op.GetEdge(db, e);
        const Polygon *right = op.GetPolygon(db, edge->rightPolygon);
        VZ_FUZZ_CHECK(right && has_side(right, edge->p0, edge->p1));
        if (edge->leftPolygon >= 0) {
            const Polygon *left = op.GetPolygon(db, edge->leftPolygon);
            VZ_FUZZ_CHECK(left && has_point(left, edge->p0) && has_point(left, edge->p1));
        }
    }
}

// Every polygon with corners in exactly one mesh, every node naming its
// polygon's corner.
void check_meshes(ObjectDatabase *db) {
    ObjectDatabaseOperations &op = db->operations;
    const size_t count = static_cast<size_t>(op.GetPolygonCount(db));
    std::vector<int32_t> lastMesh(count, -1), meshes(count, 0);
    for (int32_t m = 0; m < op.GetMeshCount(db); ++m) {
        for (const MeshNode *n = op.GetMesh(db, m)->nodes; n; n = n->next) {
            const Polygon *p = op.GetPolygon(db, n->polygon);
            VZ_FUZZ_CHECK(p && n->corner >= 0 && n->corner < p->vertexCount && p->points[n->corner] == n->point);
            size_t i = static_cast<size_t>(n->polygon);
            if (lastMesh[i] != m) {
                lastMesh[i] = m;
                ++meshes[i];
            }
        }
    }
    for (size_t i = 0; i < count; ++i)
        VZ_FUZZ_CHECK(meshes[i] == (op.GetPolygon(db, static_cast<int32_t>(i))->vertexCount >= 1 ? 1 : 0));
}


// Exact simplicity of a planar outline with integer coordinates: distinct
// spots, no two edges meeting except neighbours at their shared corner, and
// no corner turning straight back.
using Spot = std::array<int64_t, 2>;

int64_t turn(const Spot &a, const Spot &b, const Spot &c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

bool on_segment(const Spot &a, const Spot &b, const Spot &p) {
    return turn(a, b, p) == 0 && std::min(a[0], b[0]) <= p[0] && p[0] <= std::max(a[0], b[0]) &&
           std::min(a[1], b[1]) <= p[1] && p[1] <= std::max(a[1], b[1]);
}

bool segments_meet(const Spot &a, const Spot &b, const Spot &c, const Spot &d) {
    const int64_t t1 = turn(a, b, c), t2 = turn(a, b, d), t3 = turn(c, d, a), t4 = turn(c, d, b);
    if (((t1 > 0 && t2 < 0) || (t1 < 0 && t2 > 0)) && ((t3 > 0 && t4 < 0) || (t3 < 0 && t4 > 0))) return true;
    return on_segment(a, b, c) || on_segment(a, b, d) || on_segment(c, d, a) || on_segment(c, d, b);
}

bool simple(const std::vector<Spot> &o) {
    const size_t n = o.size();
    if (n < 3) return false;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (o[i] == o[j]) return false;
    int64_t area2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const Spot &a = o[i], &b = o[(i + 1) % n], &c = o[(i + 2) % n];
        area2 += a[0] * b[1] - a[1] * b[0];
        // Neighbours share one corner; a straight turn back overlaps them.
        if (turn(a, b, c) == 0 && (a[0] - b[0]) * (c[0] - b[0]) + (a[1] - b[1]) * (c[1] - b[1]) > 0) return false;
        for (size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;
            if (segments_meet(o[i], o[(i + 1) % n], o[j], o[(j + 1) % n])) return false;
        }
    }
    return area2 != 0;
}

double signed_area(ObjectDatabase *db, const Polygon *p) {
    double a = 0;
    const Point *o = db->operations.GetPoint(db, p->points[0]);
    for (int32_t k = 1; k + 1 < p->vertexCount; ++k) {
        const Point *u = db->operations.GetPoint(db, p->points[k]);
        const Point *v = db->operations.GetPoint(db, p->points[k + 1]);
        a += (u->x - o->x) * (v->y - o->y) - (u->y - o->y) * (v->x - o->x);
    }
    return 0.5 * a;
}

}  // namespace

VZ_FUZZ_TARGET(triangulate) {
    if (size < 4) return 0;
    vz::fuzz::FuzzDatabase holder;
    ObjectDatabase *db = holder.get();
    vz::fuzz::LogCounter log(db);
    ObjectDatabaseOperations &op = db->operations;
    Bytes in(data, size);
    const uint8_t triFlags = in.next(), meshFlags = in.next();
    MeshOptions options{static_cast<uint8_t>(meshFlags & 3u), static_cast<uint8_t>((meshFlags & 4u) ? 0 : 1),
                        in.next() % 8, in.next() % 4};
    op.AddLayer(db, "fuzz");
    op.SelectPolygonType(db, VZ_ID_FACE);
    op.AddSurface(db, "A");
    op.AddSurface(db, "B");

    int64_t room = 0;
    std::vector<bool> isSimple;
    std::vector<double> areas;
    for (int polygons = 0; polygons < 64 && in.more(); ++polygons) {
        const uint8_t h = in.next();
        std::vector<int32_t> corners;
        bool generated = false;
        if ((h & 0x3F) == 0) {
            // A large star, its depth from the next byte.
            double inner = 0.05 + (in.next() % 100) / 110.0;
            for (int i = 0; i < 1023; ++i) {
                double a = 2 * M_PI * i / 1023, r = i % 2 ? inner : 1.0;
                const double xyz[3] = {r * std::cos(a), r * std::sin(a), 0};
                corners.push_back(op.AddPoint(db, xyz));
            }
            generated = true;
        } else {
            for (int k = 0; k < (h & 0x3F); ++k) {
                const uint8_t c = in.next();
                if ((c & 0x80) && op.GetPointCount(db) > 0) {
                    corners.push_back((c & 0x7F) % op.GetPointCount(db));
                    continue;
                }
                const double xyz[3] = {static_cast<double>(c & 0x7F) - 64.0, static_cast<int8_t>(in.next()) * 1.0,
                                       (h & 0x80) ? static_cast<int8_t>(in.next()) / 8.0 : 0.0};
                corners.push_back(op.AddPoint(db, xyz));
            }
        }
        const int32_t index = op.AddPolygon(db, static_cast<int32_t>(corners.size()), corners.data(), (h & 0x40) ? "B" : "A");
        room += corners.size() > 2 ? static_cast<int64_t>(corners.size()) - 2 : 0;
        std::vector<Spot> spots;
        bool planar = true;
        for (int32_t c : corners) {
            const Point *q = op.GetPoint(db, c);
            planar = planar && q->z == 0.0;
            spots.push_back({static_cast<int64_t>(q->x), static_cast<int64_t>(q->y)});
        }
        isSimple.push_back(index >= 0 && planar && (generated || simple(spots)));
        areas.push_back(index >= 0 ? signed_area(db, op.GetPolygon(db, index)) : 0.0);
    }
    const int32_t before = op.GetPolygonCount(db);
    const uint32_t flags = triFlags & 3u;

    vz::tri_test_verify(true);
    if (triFlags & 4u) {
        for (int32_t i = 0; i < before; ++i) {
            const int32_t first = op.GetPolygonCount(db);
            const int32_t corners = op.GetPolygon(db, i)->vertexCount;
            VZ_FUZZ_CHECK(op.TriangulatePolygon(db, i, flags) == DB_OK);
            const int32_t made = op.GetPolygonCount(db) - first + 1;
            if (!isSimple[static_cast<size_t>(i)] || op.GetPolygon(db, i)->vertexCount > 3 || corners < 4) continue;
            // A simple polygon that was split: n - 2 triangles facing its way, its area kept.
            VZ_FUZZ_CHECK(made == corners - 2);
            double sum = 0;
            const double whole = areas[static_cast<size_t>(i)];
            for (int32_t k = 0; k < made; ++k) {
                const Polygon *t = op.GetPolygon(db, k == 0 ? i : first + k - 1);
                VZ_FUZZ_CHECK(t->vertexCount == 3);
                const double a = signed_area(db, t);
                VZ_FUZZ_CHECK(a * whole >= -1e-12 * whole * whole);
                sum += a;
            }
            VZ_FUZZ_CHECK(std::fabs(sum - whole) <= 1e-9 * std::fabs(whole));
        }
    } else {
        VZ_FUZZ_CHECK(op.TriangulatePolygons(db, flags) == DB_OK);
    }
    // The tree and the scan agree whenever the status has an order: on
    // simple outlines.
    if (std::find(isSimple.begin(), isSimple.end(), false) == isSimple.end())
        VZ_FUZZ_CHECK(vz::tri_test_mismatches() == 0);
    vz::tri_test_verify(false);
    VZ_FUZZ_CHECK(op.GetPolygonCount(db) <= before + room);
    if (!(flags & 2u))
        for (int32_t i = 0; i < op.GetPolygonCount(db); ++i)
            VZ_FUZZ_CHECK(op.GetPolygon(db, i)->vertexCount <= ((flags & 1u) ? 4 : 3));

    VZ_FUZZ_CHECK(op.BuildEdges(db) == DB_OK);
    check_edges(db);
    VZ_FUZZ_CHECK(op.BuildMeshes(db, &options) == DB_OK);
    check_meshes(db);
    VZ_FUZZ_CHECK(op.SortPolygons(db) == DB_OK);
    check_edges(db);
    check_meshes(db);
    return 0;
}
