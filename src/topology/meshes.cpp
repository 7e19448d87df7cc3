// BuildMeshes: the polygons of the active set regrouped into drawing runs
// (triangle strips, triangle fans, line strips, point lists), each a chain of
// (polygon, corner) nodes with a sort key; and SortMeshes.
#include <algorithm>
#include <cmath>

#include "objdb/db_internal.h"
#include "core/growable.h"
#include "topology/topology.h"
#include "triangulate/work_array.h"
#include "objdb/failure.h"

namespace vz {
namespace {

// Largest difference allowed per component when normals or map coordinates are compared. It is
// absolute, not scaled to the size of the values, and a difference equal to it already counts as
// unequal.
constexpr double kTolerance = 1.1920928955078125e-07;
constexpr int32_t kMeshStep = 16;

// The values are stored in each mesh and form the low byte of its key, so renumbering them changes
// how SortMeshes orders meshes that share transparency and surface.
enum MeshType : int32_t { kStrip = 0, kFan = 1, kLineStrip = 2, kPointList = 3 };

// One position in a run: corner is the index within the polygon and point is what that corner
// holds. Chain moves nodes with memcpy, so the struct must stay trivially copyable.
struct Node {
    int32_t corner, point, polygon;
};

// A chain of nodes that grows at both ends.
class Chain {
public:
    Chain() = default;
    // The chain owns data_ and frees it in the destructor, so a member-wise copy would free the
    // block twice. Use assign() to copy nodes.
    Chain(const Chain &) = delete;
    Chain &operator=(const Chain &) = delete;
    ~Chain() { mem_free(data_); }

    // Empties the chain but keeps its block, with both ends in the middle so it can grow either
    // way. Only a chain without a block allocates here, so once prepare() has cleared chain_ and
    // best_, later calls cannot fail.
    bool clear() {
        if (!data_ && !relocate(64, 0, 0)) return false;
        head_ = tail_ = capacity_ / 2;
        return true;
    }
    // The node must not be one of this chain's own: growing frees the old block before the node is
    // copied. The same holds for push_front.
    bool push_back(const Node &n) {
        if (tail_ == capacity_ && !relocate(capacity_ * 2, 0, 1)) return false;
        data_[tail_++] = n;
        return true;
    }
    bool push_front(const Node &n) {
        if (head_ == 0 && !relocate(capacity_ * 2, 1, 0)) return false;
        data_[--head_] = n;
        return true;
    }
    // Moves only the head, so the space given up can be filled again by push_front. A count above
    // the size empties the chain.
    void drop_front(size_t k) { head_ += std::min(k, size()); }
    void shrink_back(size_t k) { tail_ = head_ + std::min(k, size()); }
    void reverse() { std::reverse(data_ + head_, data_ + tail_); }
    size_t size() const { return tail_ - head_; }
    const Node &operator[](size_t i) const { return data_[head_ + i]; }
    const Node &back() const { return data_[tail_ - 1]; }
    const Node *begin() const { return data_ + head_; }
    // Copies another chain's nodes.
    bool assign(const Chain &other) {
        if (!clear()) return false;
        for (size_t i = 0; i < other.size(); ++i)
            if (!push_back(other[i])) return false;
        return true;
    }

private:
    // A block of at least capacity nodes with room at the front and back.
    bool relocate(size_t capacity, size_t front, size_t back) {
        size_t count = size();
        // The 64 spare nodes, split evenly below, leave at least 32 free at each end whichever
        // side asked. For example, a full back with head 32, tail 64 and capacity 64 asks for 128:
        // the 32 nodes start at (128 - 32) / 2 = 48 and end at 80.
        capacity = std::max(capacity, count + front + back + 64);
        size_t bytes;
        if (!mul_size(capacity, sizeof(Node), &bytes)) return false;
        auto *block = static_cast<Node *>(mem_alloc(bytes));
        if (!block) return false;
        size_t start = (capacity - count) / 2;
        if (count) std::memcpy(block + start, data_ + head_, count * sizeof(Node));
        // The old block goes only after the new one is filled, so a failed allocation above leaves
        // the chain as it was.
        mem_free(data_);
        data_ = block;
        capacity_ = capacity;
        head_ = start;
        tail_ = start + count;
        return true;
    }
    Node *data_ = nullptr;
    size_t capacity_ = 0, head_ = 0, tail_ = 0;
};

// Holds the scratch state of one build. The passes share the polygons' meshUsed marks: emit() sets
// them, and later passes skip what is marked, so each polygon ends up in at most one mesh.
class MeshBuilder {
public:
    MeshBuilder(ObjectDatabase *db, const MeshOptions &options)
        : db_(db), layer_(db->currentLayer), options_(options) {}

    // False when memory runs out.
    bool run() {
        // The order of passes decides who gets a polygon: fans take theirs first and strips get
        // what is left. fans() reads the link tables, so build_links() must come before it;
        // line_strips() uses them only if they were built.
        if (!prepare()) return false;
        if ((options_.flags & 1u) && !build_links()) return false;
        if ((options_.flags & 1u) && !fans()) return false;
        if (!strips()) return false;
        if (!line_strips()) return false;
        if (!point_lists()) return false;
        finish();
        return true;
    }

    // Clears what the build marked in the polygons.
    void clear_marks() {
        for (int32_t i = 0; i < layer_->polygonCount; ++i) layer_->polygons[i].meshUsed = 0;
    }

private:
    // -- Set-up

    bool prepare() {
        const int32_t count = layer_->polygonCount;
        // The run marks start at 0 and new_run() raises run_ to 1 before the first run, so no
        // polygon counts as being in a run at the start.
        if (!usable_.assign(static_cast<size_t>(count), 0) || !startEdge_.assign(static_cast<size_t>(count), -1) ||
            !inRun_.assign(static_cast<size_t>(count), 0) || !best_.clear() || !chain_.clear())
            return false;
        // A polygon is usable when it has points and every corner is a valid point index. This is
        // tested once here; the passes then index the point tables by corner without checking
        // again.
        for (int32_t i = 0; i < count; ++i) {
            Polygon &p = layer_->polygons[i];
            p.meshUsed = 0;
            bool ok = p.points && p.vertexCount >= 1;
            for (int32_t k = 0; ok && k < p.vertexCount; ++k) ok = in_range(p.points[k], layer_->pointCount);
            usable_[static_cast<size_t>(i)] = ok;
        }
        // Each polygon starts its edge walks at the first edge that names it.
        for (int32_t e = 0; e < layer_->edgeCount; ++e)
            for (int32_t p : {layer_->edges[e].rightPolygon, layer_->edges[e].leftPolygon})
                if (in_range(p, count) && startEdge_[static_cast<size_t>(p)] < 0) startEdge_[static_cast<size_t>(p)] = e;
        return true;
    }

    // Per point, the (polygon, corner) pairs that use it, in polygon order:
    // the point links, kept here so the layer's point user data is left alone.
    bool build_links() {
        const int32_t points = layer_->pointCount;
        // Each count goes one slot past its point, so the running sum turns the table into start
        // offsets. With 2, 0 and 3 uses, the slots 0, 2, 0, 3 become 0, 2, 2, 5: point 0 has links
        // 0 to 1, point 1 none, point 2 links 2 to 4.
        if (!linkStart_.assign(static_cast<size_t>(points) + 1, 0) || !cursor_.assign(static_cast<size_t>(points), 0))
            return false;
        size_t total = 0;
        for (int32_t i = 0; i < layer_->polygonCount; ++i) {
            if (!usable_[static_cast<size_t>(i)]) continue;
            const Polygon &p = layer_->polygons[i];
            for (int32_t k = 0; k < p.vertexCount; ++k) ++linkStart_[static_cast<size_t>(p.points[k]) + 1];
            total += static_cast<size_t>(p.vertexCount);
        }
        // The offsets are 32-bit, so a larger total cannot be stored. The caller reports it like a
        // failed allocation.
        if (total > INT32_MAX) return false;
        for (int32_t q = 0; q < points; ++q) linkStart_[static_cast<size_t>(q) + 1] += linkStart_[static_cast<size_t>(q)];
        if (!links_.resize(total) || !linkFill_.assign(static_cast<size_t>(points), 0)) return false;
        // This second pass must skip the same polygons as the counting pass, or a point's links
        // would run into the next point's slice.
        for (int32_t i = 0; i < layer_->polygonCount; ++i) {
            if (!usable_[static_cast<size_t>(i)]) continue;
            const Polygon &p = layer_->polygons[i];
            for (int32_t k = 0; k < p.vertexCount; ++k) {
                size_t q = static_cast<size_t>(p.points[k]);
                links_[static_cast<size_t>(linkStart_[q] + linkFill_[q]++)] = Link{i, k};
            }
        }
        linked_ = true;
        return true;
    }

    // -- Polygons, corners and edges

    const Polygon &polygon(int32_t i) const { return layer_->polygons[i]; }
    int32_t corners(int32_t i) const { return layer_->polygons[i].vertexCount; }
    bool taken(int32_t i) const { return layer_->polygons[i].meshUsed != 0; }
    bool in_run(int32_t i) const { return inRun_[static_cast<size_t>(i)] == run_; }
    void mark_run(int32_t i) { inRun_[static_cast<size_t>(i)] = run_; }
    // Changing the stamp unmarks every polygon at once, which keeps the many trial strips cheap:
    // no pass over inRun_ is needed between them.
    void new_run() {
        if (++run_ == 0) {  // the stamp wrapped: start the marks afresh
            std::fill(inRun_.begin(), inRun_.end(), 0);
            run_ = 1;
        }
    }

    int32_t first_corner(int32_t i, int32_t point) const {
        const Polygon &p = polygon(i);
        for (int32_t k = 0; k < p.vertexCount; ++k)
            if (p.points[k] == point) return k;
        return -1;
    }

    Node node(int32_t i, int32_t k) const { return Node{k, polygon(i).points[k], i}; }

    bool joins(int32_t e, int32_t a, int32_t b) const {
        const Edge &edge = layer_->edges[e];
        return (edge.p0 == a && edge.p1 == b) || (edge.p0 == b && edge.p1 == a);
    }

    // Edge that follows e around polygon i. If i is on both sides, the right side is used; if it
    // is on neither, or the stored edge is out of range, the result is -1.
    int32_t next_around(int32_t e, int32_t i) const {
        const Edge &edge = layer_->edges[e];
        int32_t next = edge.rightPolygon == i ? edge.rightEdge : edge.leftPolygon == i ? edge.leftEdge : -1;
        return in_range(next, layer_->edgeCount) ? next : -1;
    }

    // The edge (a, b) of polygon i, walking around it from its first edge.
    int32_t find_edge(int32_t i, int32_t a, int32_t b) const {
        const int32_t start = startEdge_[static_cast<size_t>(i)];
        if (start < 0) return -1;
        int32_t e = start;
        // The walk is limited to one step per corner because the next-edge links may form a loop
        // that never returns to the start edge. Coming back to the start, or a missing link, means
        // the polygon has no such edge.
        for (int32_t step = 0; step < corners(i); ++step) {
            if (joins(e, a, b)) return e;
            e = next_around(e, i);
            if (e < 0 || e == start) return -1;
        }
        log("??? FETCH_EDGE INFINITE LOOP NPNT[%d] POL[%d] ENO[%d]\n", corners(i), i, start);
        return -1;
    }

    // The start edge of a strip through polygon i at corner k.
    int32_t find_start_edge(int32_t i, int32_t k) const {
        const Polygon &p = polygon(i);
        int32_t a = p.points[k], b = p.points[(k + 1) % p.vertexCount];
        int32_t e = find_edge(i, a, b);
        if (e < 0) log("??? FETCH_START_EDGE POL[%d] ENO[%d] P0[%d] P1[%d]\n", i, startEdge_[static_cast<size_t>(i)], a, b);
        return e;
    }

    // Polygon on the other side of e, or -1 where the edge has just one polygon. compatible()
    // rejects the -1, so callers pass the result on unchecked.
    int32_t across(int32_t e, int32_t i) const {
        const Edge &edge = layer_->edges[e];
        return edge.rightPolygon == i ? edge.leftPolygon : edge.rightPolygon;
    }

    template <class... Args>
    void log(const char *format, Args... args) const {
        if (db_->operations.LogPrintf) db_->operations.LogPrintf(db_, format, args...);
    }

    // -- Compatibility of polygon b with a run ending in polygon a across (p0, p1)

    bool normals_agree(int32_t x, int32_t y) const {
        // Equal indices agree without a lookup, even when both are out of range. Different indices
        // need both in range and close values.
        if (x == y) return true;
        if (!in_range(x, layer_->normalCount) || !in_range(y, layer_->normalCount)) return false;
        const Normal &m = layer_->normals[x], &n = layer_->normals[y];
        return std::fabs(m.x - n.x) < kTolerance && std::fabs(m.y - n.y) < kTolerance &&
               std::fabs(m.z - n.z) < kTolerance;
    }
    bool maps_agree(int32_t x, int32_t y) const {
        if (x == y) return true;
        if (!in_range(x, layer_->mapCount) || !in_range(y, layer_->mapCount)) return false;
        const Map &m = layer_->maps[x], &n = layer_->maps[y];
        return std::fabs(m.u - n.u) < kTolerance && std::fabs(m.v - n.v) < kTolerance;
    }

    // Decides whether b may extend a run of runNodes nodes. It must be free, usable, on the same
    // surface and not yet in this run, and must agree with a on the normals and maps at both
    // shared points.
    bool compatible(int32_t a, int32_t b, int32_t p0, int32_t p1, size_t runNodes, int32_t predecessor) const {
        // The range test has to come first: b is -1 at a border edge, and the tests after it index
        // by b.
        if (!in_range(b, layer_->polygonCount) || b == predecessor || taken(b) || !usable_[static_cast<size_t>(b)] ||
            corners(b) < 3 || polygon(b).surfaceNumber != polygon(a).surfaceNumber || in_run(b))
            return false;
        // Joining across an edge shares two corners, so b adds corners - 2 nodes. With a limit of
        // 10 and a run of 8, a quad fits (8 + 2) and a pentagon does not (8 + 3). The limit
        // applies only to joining: a starting polygon keeps all its corners even if they exceed
        // it.
        if (options_.maxNodes > 0 &&
            static_cast<int64_t>(runNodes) + corners(b) - 2 > static_cast<int64_t>(options_.maxNodes))
            return false;
        const int32_t a0 = first_corner(a, p0), a1 = first_corner(a, p1);
        const int32_t b0 = first_corner(b, p0), b1 = first_corner(b, p1);
        if (a0 < 0 || a1 < 0 || b0 < 0 || b1 < 0) return false;
        const Polygon &pa = polygon(a), &pb = polygon(b);
        if (pa.normals && pb.normals &&
            (!normals_agree(pa.normals[a0], pb.normals[b0]) || !normals_agree(pa.normals[a1], pb.normals[b1])))
            return false;
        // Map lists are compared pairwise, and only as far as both polygons have them. A list
        // without indices on either side is passed over.
        for (const MapIndexList *la = pa.mapLists, *lb = pb.mapLists; la && lb; la = la->next, lb = lb->next) {
            if (!la->indices || !lb->indices) continue;
            if (!maps_agree(la->indices[a0], lb->indices[b0]) || !maps_agree(la->indices[a1], lb->indices[b1]))
                return false;
        }
        return true;
    }

    // -- Emitting

    bool emit(const Chain &chain, int32_t type, int32_t surfaceNumber) {
        // Turns a finished chain into a mesh and marks its polygons as taken. Nothing is taken
        // before this point, so abandoned trials leave their polygons free. An empty chain
        // succeeds without adding a mesh, which point_lists() relies on.
        const size_t count = chain.size();
        if (count == 0) return true;
        size_t bytes;
        if (count > INT32_MAX || !mul_size(count, sizeof(MeshNode), &bytes)) return false;
        auto *nodes = static_cast<MeshNode *>(mem_alloc(bytes));
        if (!nodes) return false;
        if (!room_for_one(layer_->meshes, layer_->meshCount, layer_->meshCapacity, kMeshStep)) {
            // Until the mesh is stored in the layer nothing else refers to this block, so it has
            // to be freed here.
            mem_free(nodes);
            return false;
        }
        // A mesh's nodes live in one block, its first node at the start.
        for (size_t i = 0; i < count; ++i) {
            const Node &n = chain[i];
            // The neighbour pointers point into the same block, whose size is fixed, so they stay
            // valid when the mesh array grows or is sorted.
            nodes[i] = MeshNode{n.corner, n.point, n.polygon, i + 1 < count ? &nodes[i + 1] : nullptr,
                                i > 0 ? &nodes[i - 1] : nullptr};
            layer_->polygons[n.polygon].meshUsed = 1;
        }
        layer_->meshes[layer_->meshCount++] = Mesh{0, surfaceNumber, type, static_cast<int32_t>(count), nodes};
        return true;
    }

    // -- Fans

    struct Link {
        int32_t polygon, corner;
    };

    const Link *links_of(int32_t point, int32_t *count) const {
        int32_t first = linkStart_[static_cast<size_t>(point)];
        *count = linkStart_[static_cast<size_t>(point) + 1] - first;
        return links_.data() + first;
    }

    bool fans() {
        // The minimum is compared with the number of links at the point, which includes taken
        // polygons and those with fewer than 3 corners. It does not promise a fan of that many
        // polygons: a start without a fitting neighbour is emitted as a fan on its own.
        const int32_t minimum = std::max<int32_t>(options_.minFanPolygons, 1);
        for (int32_t c = 0; c < layer_->pointCount; ++c) {
            int32_t count;
            const Link *around = links_of(c, &count);
            if (count < minimum) continue;
            for (int32_t l = 0; l < count; ++l) {
                const int32_t start = around[l].polygon;
                if (corners(start) < 3 || taken(start)) continue;
                if (!fan_from(c, start, around[l].corner)) return false;
            }
        }
        return true;
    }

    bool fan_from(int32_t center, int32_t start, int32_t k) {
        new_run();
        if (!chain_.clear()) return false;
        const int32_t n = corners(start);
        // The center comes first, then the other corners in polygon order, so the last node is the
        // rim point just before the center. The next polygon must share that edge.
        for (int32_t i = 0; i < n; ++i)
            if (!chain_.push_back(node(start, (k + i) % n))) return false;
        mark_run(start);
        int32_t a = start, predecessor = -1;
        for (;;) {
            const int32_t rim = chain_.back().point;
            // The neighbour that runs center -> rim, first in the center's
            // link order, that fits the run.
            int32_t count, chosen = -1, chosenCenter = -1, chosenRim = -1;
            const Link *around = links_of(rim, &count);
            for (int32_t l = 0; l < count; ++l) {
                const int32_t q = around[l].polygon, nq = corners(q);
                if (nq < 3) continue;
                // The corner before the rim corner. Requiring the center there picks neighbours
                // that run the shared edge in the opposite direction to the current polygon, which
                // keeps the winding the same along the fan.
                const int32_t kc = (around[l].corner + nq - 1) % nq;
                if (polygon(q).points[kc] != center) continue;
                // Keeps the lowest polygon, then the lowest center corner. Corners need comparing
                // because the links come in order of the rim corner: rim corner 0 wraps to center
                // corner nq - 1, so a later link can have a lower one.
                if (chosen >= 0 && (q > chosen || (q == chosen && kc >= chosenCenter))) continue;
                if (!compatible(a, q, center, rim, chain_.size(), predecessor)) continue;
                chosen = q;
                chosenCenter = kc;
                chosenRim = around[l].corner;
            }
            if (chosen < 0) break;
            const int32_t nq = corners(chosen);
            // Adds all corners but the center and the shared rim. For a quad with its rim at
            // corner 0 and center at 3, corners 1 and 2 are added, and 2 becomes the new rim.
            for (int32_t i = 1; i <= nq - 2; ++i)
                if (!chain_.push_back(node(chosen, (chosenRim + i) % nq))) return false;
            mark_run(chosen);
            predecessor = a;
            a = chosen;
        }
        return emit(chain_, kFan, polygon(start).surfaceNumber);
    }

    // -- Strips

    // Adds polygon p's n - 2 corners after the chain's last two nodes (or,
    // at the front, before its first two), alternating sides.
    bool add_corners(int32_t p, bool atFront) {
        // The chain must hold at least two nodes whose points are both corners of p. s is the
        // inner of the two end nodes and l the outermost.
        const int32_t n = corners(p);
        const size_t size = chain_.size();
        const int32_t s = atFront ? chain_[1].point : chain_[size - 2].point;
        const int32_t l = atFront ? chain_[0].point : chain_[size - 1].point;
        const int32_t ks = first_corner(p, s), kl = first_corner(p, l);
        const Polygon &poly = polygon(p);
        int32_t f, b;
        bool forward;
        // Either way the first new corner is the one next to s and the second the one next to l,
        // as a strip needs; only the direction around the polygon differs. For a quad with l at
        // corner 0 and s at corner 1, corner 2 is added and then 3, giving triangles (1, 0, 2) and
        // (0, 2, 3).
        if (poly.points[(kl + 1) % n] == s) {
            f = ks;
            b = kl;
            forward = true;
        } else {
            f = kl;
            b = ks;
            forward = false;
        }
        for (int32_t i = 0; i < n - 2; ++i) {
            int32_t k;
            if (forward) k = f = (f + 1) % n;
            else k = b = (b + n - 1) % n;
            forward = !forward;
            if (!(atFront ? chain_.push_front(node(p, k)) : chain_.push_back(node(p, k)))) return false;
        }
        return true;
    }

    // One strip from polygon start, beginning at corner c, in chain_.
    bool strip_try(int32_t start, int32_t c) {
        new_run();
        if (!chain_.clear()) return false;
        const int32_t n = corners(start);
        if (!chain_.push_back(node(start, c))) return false;
        int32_t f = c, b = c;
        bool forward = true;
        // Takes corners in turn from after and before c, which zigzags across the polygon. A quad
        // from corner 0 gives 0, 1, 3, 2 and a pentagon 0, 1, 4, 2, 3. The first two nodes are the
        // start edge looked up below.
        for (int32_t i = 0; i < n - 1; ++i) {
            int32_t k;
            if (forward) k = f = (f + 1) % n;
            else k = b = (b + n - 1) % n;
            forward = !forward;
            if (!chain_.push_back(node(start, k))) return false;
        }
        mark_run(start);
        const int32_t startEdge = find_start_edge(start, c);

        // Forward, across the edge between the last two nodes.
        bool complete = false;
        int32_t a = start, predecessor = -1, firstForward = -1;
        for (;;) {
            const size_t size = chain_.size();
            int32_t e = find_edge(a, chain_[size - 2].point, chain_[size - 1].point);
            // The strip has come round to the edge it began with, so the backward pass has nothing
            // to add.
            if (e >= 0 && e == startEdge) {
                complete = true;
                break;
            }
            if (e < 0) break;
            const int32_t next = across(e, a);
            // compatible() refuses polygons already in the run, so each step uses up a polygon and
            // the loop ends.
            if (!compatible(a, next, layer_->edges[e].p0, layer_->edges[e].p1, size, predecessor)) break;
            if (!add_corners(next, false)) return false;
            mark_run(next);
            if (firstForward < 0) firstForward = next;
            predecessor = a;
            a = next;
        }

        // Backward, across the start edge, prepending.
        prepended_.clear();
        size_t prependedNodes = 0;
        if (!complete && startEdge >= 0) {
            a = start;
            // Seen from the start polygon, the run already continues into firstForward, so the
            // backward walk must not enter it. It is -1 if nothing was added forward.
            predecessor = firstForward;
            int32_t e = startEdge;
            while (e >= 0) {
                const int32_t next = across(e, a);
                if (!compatible(a, next, layer_->edges[e].p0, layer_->edges[e].p1, chain_.size(), predecessor)) break;
                if (!add_corners(next, true)) return false;
                mark_run(next);
                // Remembers how many nodes each polygon put in front, latest on top, so whole
                // polygons can be taken off again below.
                if (!prepended_.push(corners(next) - 2)) return false;
                prependedNodes += static_cast<size_t>(corners(next) - 2);
                predecessor = a;
                a = next;
                e = find_edge(a, chain_[0].point, chain_[1].point);
            }
        }
        // An odd number of prepended nodes would turn every triangle over.
        if (prependedNodes % 2 == 1) {
            const size_t forwardNodes = chain_.size() - prependedNodes;
            // With both parts odd the total is even, and reversing an even strip leaves every
            // triangle's winding unchanged. So whole polygons are dropped from the front until the
            // prepended count is even; they stay free for a later strip.
            if (forwardNodes % 2 == 1) {
                while (prependedNodes % 2 == 1 && !prepended_.empty()) {
                    size_t k = static_cast<size_t>(prepended_.back());
                    prepended_.pop();
                    chain_.drop_front(k);
                    prependedNodes -= k;
                }
            } else {
                // Here the total is odd, and reversing an odd strip turns every triangle over,
                // which undoes the flip without losing a polygon.
                chain_.reverse();
            }
        }
        return true;
    }

    bool strips() {
        for (int32_t i = 0; i < layer_->polygonCount; ++i) {
            if (corners(i) < 3 || taken(i) || !usable_[static_cast<size_t>(i)]) continue;
            // The trial is copied because the next one overwrites chain_. Starting at corner 0
            // always gives a first result to compare with.
            if (!strip_try(i, 0) || !best_.assign(chain_)) return false;
            if (options_.stripFlags & 1u) {
                const int32_t n = corners(i);
                // With an even corner count, starting halfway round gives the same corners
                // backwards: a quad gives 0, 1, 3, 2 from corner 0 and 2, 3, 1, 0 from corner 2.
                // So a quad gets 1 further try and a hexagon 2, while a triangle gets 2 and a
                // pentagon 4.
                const int32_t tries = n % 2 == 1 ? n - 1 : n / 2 - 1;
                for (int32_t t = 1; t <= tries; ++t) {
                    if (!strip_try(i, t)) return false;
                    // Only a strictly longer strip replaces the best, so the lowest starting
                    // corner wins a tie.
                    if (chain_.size() > best_.size() && !best_.assign(chain_)) return false;
                }
            }
            stripNodes_ += static_cast<int64_t>(best_.size());
            if (!emit(best_, kStrip, polygon(i).surfaceNumber)) return false;
        }
        return true;
    }

    // -- Line strips

    // The first untaken 2-corner polygon at point with the surface, not in
    // the run; -1 for none. Links before the point's cursor are known taken.
    int32_t line_neighbour(int32_t point, int32_t surface, int32_t *corner) {
        int32_t count;
        const Link *around = links_of(point, &count);
        // The cursor moves for good only past links that no later run can use. Polygons of another
        // surface or already in this run are skipped in the loop below instead, because a later
        // call may still need them.
        int32_t &from = cursor_[static_cast<size_t>(point)];
        while (from < count && (corners(around[from].polygon) != 2 || taken(around[from].polygon))) ++from;
        for (int32_t l = from; l < count; ++l) {
            const int32_t q = around[l].polygon;
            if (corners(q) != 2 || taken(q) || in_run(q) || polygon(q).surfaceNumber != surface) continue;
            *corner = around[l].corner;
            return q;
        }
        return -1;
    }

    bool line_strips() {
        for (int32_t i = 0; i < layer_->polygonCount; ++i) {
            if (corners(i) != 2 || taken(i) || !usable_[static_cast<size_t>(i)]) continue;
            new_run();
            if (!chain_.clear() || !chain_.push_back(node(i, 0)) || !chain_.push_back(node(i, 1))) return false;
            mark_run(i);
            const int32_t surface = polygon(i).surfaceNumber;
            auto room = [&] { return options_.maxNodes <= 0 || chain_.size() < static_cast<size_t>(options_.maxNodes); };
            // Without the link tables there is no neighbour search, and each 2-corner polygon
            // becomes a line strip of its own.
            if (linked_) {
                for (bool atEnd : {true, false}) {
                    while (room()) {
                        int32_t k;
                        const int32_t q = line_neighbour(atEnd ? chain_.back().point : chain_[0].point, surface, &k);
                        if (q < 0) break;
                        mark_run(q);
                        // The chain already ends at corner k's point, so only the opposite corner
                        // is added: 1 - k turns 0 into 1 and 1 into 0.
                        const Node other = node(q, 1 - k);
                        if (!(atEnd ? chain_.push_back(other) : chain_.push_front(other))) return false;
                    }
                }
            }
            if (!emit(chain_, kLineStrip, surface)) return false;
        }
        return true;
    }

    // -- Point lists

    bool point_lists() {
        // 1-corner polygons grouped by surface, groups in order of their first
        // polygon, polygons in order within a group.
        WorkArray<int64_t> &order = pairs_;
        order.clear();
        for (int32_t i = 0; i < layer_->polygonCount; ++i)
            if (corners(i) == 1 && !taken(i) && usable_[static_cast<size_t>(i)] &&
                !order.push((static_cast<int64_t>(polygon(i).surfaceNumber) << 32) | static_cast<uint32_t>(i)))
                return false;
        if (order.empty()) return true;
        // The surface is in the high half and the polygon index in the low half, so one sort
        // groups by surface and keeps polygons in order. Shifting right by 32 restores the
        // surface, negative numbers included.
        std::sort(order.begin(), order.end());
        WorkArray<int64_t> &groups = pairs2_;  // (first polygon, start in order)
        groups.clear();
        for (size_t j = 0; j < order.size(); ++j)
            if ((j == 0 || (order[j] >> 32) != (order[j - 1] >> 32)) &&
                !groups.push((static_cast<int64_t>(order[j] & 0xFFFFFFFF) << 32) | static_cast<int64_t>(j)))
                return false;
        // Puts the groups back in order of first polygon. If polygons 4, 5 and 6 have surfaces 7,
        // 2 and 7, the sorted order is 5, 4, 6 and the groups are (5, 0) and (4, 1); after this
        // sort surface 7 comes first.
        std::sort(groups.begin(), groups.end());
        for (size_t g = 0; g < groups.size(); ++g) {
            size_t j = static_cast<size_t>(groups[g] & 0xFFFFFFFF);
            const int64_t surface = order[j] >> 32;
            if (!chain_.clear()) return false;
            for (; j < order.size() && (order[j] >> 32) == surface; ++j) {
                const int32_t p = static_cast<int32_t>(order[j] & 0xFFFFFFFF);
                if (!chain_.push_back(node(p, 0))) return false;
                // A full list is emitted at once and a new one begun. Five points with a limit of
                // 2 give lists of 2, 2 and 1; with four points the final emit gets an empty chain
                // and adds nothing.
                if (options_.maxNodes >= 1 && chain_.size() == static_cast<size_t>(options_.maxNodes)) {
                    if (!emit(chain_, kPointList, static_cast<int32_t>(surface)) || !chain_.clear()) return false;
                }
            }
            if (!emit(chain_, kPointList, static_cast<int32_t>(surface))) return false;
        }
        return true;
    }

    // -- Keys

    // T from the surface's material: transparency * 255 + 0.5, cut to a byte.
    uint32_t transparency(int32_t surface) {
        if (!in_range(surface, db_->surfaceCount) || !db_->operations.GetMaterial) return 0;
        const Material *material = db_->operations.GetMaterial(db_, surface);
        if (!material) return 0;
        double t = static_cast<double>(material->transparency) * 255.0 + 0.5;
        // Written as a negated test so that NaN also gives 0, since converting NaN to an integer
        // is undefined. A transparency of 0.5 gives 127.5 + 0.5 = 128, and large values stop at
        // 255.
        if (!(t > 0.0)) return 0;
        return t >= 255.0 ? 255u : static_cast<uint32_t>(t);
    }

    void finish() {
        clear_marks();
        WorkArray<int32_t> &cached = cache_;
        // Caches transparency per surface so the material callback runs once for each. -1 marks an
        // empty slot, which no result from 0 to 255 can match. If the cache cannot be allocated,
        // the build still succeeds and asks for each mesh.
        bool cache = cached.assign(static_cast<size_t>(std::max(db_->surfaceCount, 0)), -1);
        for (int32_t m = 0; m < layer_->meshCount; ++m) {
            Mesh &mesh = layer_->meshes[m];
            uint32_t t;
            if (cache && in_range(mesh.surfaceNumber, db_->surfaceCount)) {
                int32_t &slot = cached[static_cast<size_t>(mesh.surfaceNumber)];
                if (slot < 0) slot = static_cast<int32_t>(transparency(mesh.surfaceNumber));
                t = static_cast<uint32_t>(slot);
            } else {
                t = transparency(mesh.surfaceNumber);
            }
            // Transparency fills the top byte, the low 16 bits of the surface the middle, and the
            // type the low byte. Transparency 128, surface 3 and type 1 give 0x80000301. Surfaces
            // that differ only above 16 bits, such as 1 and 65537, share that part of the key.
            mesh.key = (t << 24) | ((static_cast<uint32_t>(mesh.surfaceNumber) & 0xFFFFu) << 8) |
                       (static_cast<uint32_t>(mesh.type) & 0xFFu);
        }
        // The sort reads the keys, so it must come after the loop that fills them in.
        if (options_.flags & 2u) SortMeshes(db_);
        log("RESULT %d/%d/%d\n", layer_->pointCount, static_cast<int32_t>(std::min<int64_t>(stripNodes_, INT32_MAX)),
            GetPolygonVertexTotal(db_));
    }

    ObjectDatabase *db_;
    Layer *layer_;
    MeshOptions options_;
    WorkArray<uint8_t> usable_;
    WorkArray<int32_t> startEdge_;
    WorkArray<uint32_t> inRun_;
    uint32_t run_ = 0;
    WorkArray<int32_t> linkStart_, linkFill_, cursor_;
    WorkArray<Link> links_;
    bool linked_ = false;
    Chain chain_, best_;
    WorkArray<int32_t> prepended_;
    WorkArray<int64_t> pairs_, pairs2_;
    WorkArray<int32_t> cache_;
    int64_t stripNodes_ = 0;
};

}  // namespace

// Replaces the active set's meshes with newly built ones. On failure it leaves no partial result:
// the polygon marks are cleared and the meshes freed before the error is returned.
DbError BuildMeshes(ObjectDatabase *db, const MeshOptions *options) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    static const MeshOptions kDefaults = {0, 1, 0, 0};
    if (!options) options = &kDefaults;
    FreeMeshes(db);
    // Edges that already exist are used as they stand. After a change to the polygons they must be
    // freed or rebuilt first, or the strips will follow the old neighbours.
    if (layer->edgeCount == 0) {
        DbError rc = BuildEdges(db);
        if (rc != DB_OK) return rc;
    }
    MeshBuilder builder(db, *options);
    if (!builder.run()) {
        builder.clear_marks();
        FreeMeshes(db);
        record_failure(db, DB_ERR_MEMORY);
        return DB_ERR_MEMORY;
    }
    return DB_OK;
}

DbError SortMeshes(ObjectDatabase *db) {
    Layer *layer = db->currentLayer;
    if (!layer) return DB_ERR_PARAM;
    // Only the Mesh records move; their node blocks stay in place. std::sort is not stable, so
    // meshes with equal keys may end up in any order.
    std::sort(layer->meshes, layer->meshes + layer->meshCount,
              [](const Mesh &a, const Mesh &b) { return a.key < b.key; });
    return DB_OK;
}

}  // namespace vz
