// Outlines built from arbitrary bytes, triangulated, then edges and meshes
// built on the result, with the fast self-crossing and left-edge searches
// checked against their plain forms.
//
// Input: byte 0 triangulation flags (bits 0-1; bit 2: one polygon at a time),
// byte 1 mesh flags (bits 0-1; bit 2 clears the strip flag), byte 2 maxNodes
// (mod 8), byte 3 minFanPolygons (mod 4). Then polygons, each a header byte h
// and its corners: h & 0x3F corners (0: a generated 1023-corner star), bit 6
// picks the surface, bit 7 lifts new corners out of the plane. A corner byte
// c with bit 7 reuses point (c & 0x7F) mod the point count; otherwise a new
// point at (c - 64, next byte as int8, and, when lifted, another byte / 8).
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
    for (int polygons = 0; polygons < 64 && in.more(); ++polygons) {
        const uint8_t h = in.next();
        std::vector<int32_t> corners;
        if ((h & 0x3F) == 0) {
            // A large star, its depth from the next byte.
            double inner = 0.05 + (in.next() % 100) / 110.0;
            for (int i = 0; i < 1023; ++i) {
                double a = 2 * M_PI * i / 1023, r = i % 2 ? inner : 1.0;
                const double xyz[3] = {r * std::cos(a), r * std::sin(a), 0};
                corners.push_back(op.AddPoint(db, xyz));
            }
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
        op.AddPolygon(db, static_cast<int32_t>(corners.size()), corners.data(), (h & 0x40) ? "B" : "A");
        room += corners.size() > 2 ? static_cast<int64_t>(corners.size()) - 2 : 0;
    }
    const int32_t before = op.GetPolygonCount(db);

    vz::tri_test_verify(true);
    if (triFlags & 4u) {
        for (int32_t i = 0; i < before; ++i) VZ_FUZZ_CHECK(op.TriangulatePolygon(db, i, triFlags & 3u) == DB_OK);
    } else {
        VZ_FUZZ_CHECK(op.TriangulatePolygons(db, triFlags & 3u) == DB_OK);
    }
    VZ_FUZZ_CHECK(vz::tri_test_mismatches() == 0);
    vz::tri_test_verify(false);
    VZ_FUZZ_CHECK(op.GetPolygonCount(db) <= before + room);

    VZ_FUZZ_CHECK(op.BuildEdges(db) == DB_OK);
    check_edges(db);
    VZ_FUZZ_CHECK(op.BuildMeshes(db, &options) == DB_OK);
    check_meshes(db);
    VZ_FUZZ_CHECK(op.SortPolygons(db) == DB_OK);
    check_edges(db);
    check_meshes(db);
    return 0;
}
