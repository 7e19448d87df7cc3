// BuildEdges: one edge per distinct pair of consecutive corner points of the
// active set, with the polygon on each side and the next edge around it.
#include <algorithm>

#include "objdb/db_internal.h"
#include "core/growable.h"
#include "topology/topology.h"
#include "triangulate/work_array.h"
#include "objdb/failure.h"

namespace vz {
namespace {

// Polygons with more corners than this find a point's first corner through a
// sorted table instead of a scan.
constexpr int32_t kScanCorners = 16;

struct Pair {
    int32_t other, edge;
};

// Per point, the (other point, edge) pairs of its edges: one block with a
// slice per point, sized by the number of polygon edges that touch the point,
// so a point may have any number of edges.
class Adjacency {
public:
    bool build(const Layer *layer) {
        const int32_t points = layer->pointCount;
        if (!start_.assign(static_cast<size_t>(points) + 1, 0) || !fill_.assign(static_cast<size_t>(points), 0))
            return false;
        for (int32_t i = 0; i < layer->polygonCount; ++i)
            for_each_side(layer, i, [&](int32_t, int32_t a, int32_t b) {
                ++start_[static_cast<size_t>(a) + 1];
                ++start_[static_cast<size_t>(b) + 1];
            });
        for (int32_t p = 0; p < points; ++p) start_[static_cast<size_t>(p) + 1] += start_[static_cast<size_t>(p)];
        return pairs_.resize(static_cast<size_t>(start_[static_cast<size_t>(points)]));
    }

    // The edge between a and b whichever way it runs, -1 for none.
    int32_t find(int32_t a, int32_t b) const {
        if (fill_[static_cast<size_t>(b)] < fill_[static_cast<size_t>(a)]) std::swap(a, b);
        const Pair *list = pairs_.data() + start_[static_cast<size_t>(a)];
        for (int32_t i = 0; i < fill_[static_cast<size_t>(a)]; ++i)
            if (list[i].other == b) return list[i].edge;
        return -1;
    }

    void record(int32_t a, int32_t b, int32_t edge) {
        pairs_[static_cast<size_t>(start_[static_cast<size_t>(a)] + fill_[static_cast<size_t>(a)]++)] = Pair{b, edge};
        pairs_[static_cast<size_t>(start_[static_cast<size_t>(b)] + fill_[static_cast<size_t>(b)]++)] = Pair{a, edge};
    }

    // Calls side(k, a, b) for every edge polygon i adds, corners in range only.
    template <class Side>
    static void for_each_side(const Layer *layer, int32_t i, Side side) {
        const Polygon &p = layer->polygons[i];
        if (!p.points || p.vertexCount < 2) return;
        const int32_t sides = p.vertexCount == 2 ? 1 : p.vertexCount;
        for (int32_t k = 0; k < sides; ++k) {
            int32_t a = p.points[k], b = p.points[(k + 1) % p.vertexCount];
            if (in_range(a, layer->pointCount) && in_range(b, layer->pointCount)) side(k, a, b);
        }
    }

private:
    WorkArray<int64_t> start_;
    WorkArray<int32_t> fill_;
    WorkArray<Pair> pairs_;
};

// First corner of a point in one polygon.
class FirstCorner {
public:
    bool prepare(const Polygon &p) {
        p_ = &p;
        if (p.vertexCount <= kScanCorners) return true;
        if (!sorted_.resize(static_cast<size_t>(p.vertexCount))) return false;
        for (int32_t k = 0; k < p.vertexCount; ++k)
            sorted_[static_cast<size_t>(k)] =
                (static_cast<int64_t>(p.points[k]) << 32) | static_cast<int64_t>(static_cast<uint32_t>(k));
        std::sort(sorted_.begin(), sorted_.end());
        return true;
    }
    int32_t of(int32_t point) const {
        if (p_->vertexCount <= kScanCorners) {
            for (int32_t k = 0; k < p_->vertexCount; ++k)
                if (p_->points[k] == point) return k;
            return -1;
        }
        const int64_t key = static_cast<int64_t>(point) << 32;
        const int64_t *it = std::lower_bound(sorted_.data(), sorted_.data() + sorted_.size(), key);
        if (it == sorted_.data() + sorted_.size() || (*it >> 32) != point) return -1;
        return static_cast<int32_t>(*it & 0xFFFFFFFF);
    }
    // The point of the corner after the first corner of point, -1.
    int32_t after(int32_t point) const {
        int32_t k = of(point);
        return k < 0 ? -1 : p_->points[(k + 1) % p_->vertexCount];
    }

private:
    const Polygon *p_ = nullptr;
    WorkArray<int64_t> sorted_;
};

DbError fail(ObjectDatabase *db) {
    FreeEdges(db);
    record_failure(db, DB_ERR_MEMORY);
    return DB_ERR_MEMORY;
}

}  // namespace

DbError BuildEdges(ObjectDatabase *db) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    FreeEdges(db);
    if (layer->pointCount > 0 &&
        !set_capacity(layer->edges, layer->edgeCapacity, 4 * static_cast<int64_t>(layer->pointCount)))
        return fail(db);
    Adjacency adjacency;
    if (!adjacency.build(layer)) return fail(db);

    for (int32_t i = 0; i < layer->polygonCount; ++i) {
        int32_t last = -1;
        bool failed = false;
        Adjacency::for_each_side(layer, i, [&](int32_t, int32_t a, int32_t b) {
            if (failed) return;
            int32_t e = adjacency.find(a, b);
            if (e >= 0) {
                // A later polygon replaces an earlier left polygon.
                layer->edges[e].leftPolygon = i;
            } else {
                if (!room_for_one(layer->edges, layer->edgeCount, layer->edgeCapacity, kStepLarge)) {
                    failed = true;
                    return;
                }
                e = layer->edgeCount++;
                layer->edges[e] = Edge{a, b, i, -1, -1, -1};
                adjacency.record(a, b, e);
            }
            last = e;
        });
        if (failed) return fail(db);
        layer->polygons[i].edgeNo = last;
    }

    // The next edge around each side's polygon, polygon by polygon.
    WorkArray<uint8_t> done;
    if (!done.assign(static_cast<size_t>(layer->edgeCount), 0)) return fail(db);
    FirstCorner first;
    for (int32_t i = 0; i < layer->polygonCount; ++i) {
        const Polygon &p = layer->polygons[i];
        if (!p.points || p.vertexCount < 2) continue;
        if (!first.prepare(p)) return fail(db);
        Adjacency::for_each_side(layer, i, [&](int32_t, int32_t a, int32_t b) {
            int32_t e = adjacency.find(a, b);
            if (e < 0) return;
            Edge &edge = layer->edges[e];
            uint8_t &mark = done[static_cast<size_t>(e)];
            if (edge.rightPolygon == i && !(mark & 1)) {
                mark |= 1;
                int32_t after = first.after(edge.p1);
                edge.rightEdge = after < 0 ? -1 : adjacency.find(edge.p1, after);
            }
            if (edge.leftPolygon == i && !(mark & 2)) {
                mark |= 2;
                int32_t after = first.after(edge.p0);
                edge.leftEdge = after < 0 ? -1 : adjacency.find(edge.p0, after);
            }
        });
    }
    // The last edge that starts at a point wins.
    for (int32_t e = 0; e < layer->edgeCount; ++e) layer->points[layer->edges[e].p0].edgeNo = e;
    return DB_OK;
}

}  // namespace vz
