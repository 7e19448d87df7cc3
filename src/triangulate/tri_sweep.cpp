// The two sweeps: MakeMonotone (diagonals that split the polygon into
// y-monotone faces) and TriangulateMonotonePolygon (diagonals that cut each
// monotone face into triangles). Both only collect diagonals.
#include <atomic>
#include <cmath>
#include <ctime>

#include "triangulate/tri_work.h"

namespace vz::tri {
namespace {

bool is_merge(const TriWork &w, int32_t node) { return node >= 0 && w.node(node).type == kMerge; }

// The event queue of a face: its sides in walk order, sorted top to bottom.
bool build_event_queue(TriWork &w, int32_t face) {
    const TriFace &f = w.faces[static_cast<size_t>(face)];
    w.queue.clear();
    if (!w.queue.reserve(static_cast<size_t>(f.edgeCount))) return false;
    int32_t h = f.firstHalf;
    for (int32_t i = 0; i < f.edgeCount && h >= 0; ++i) {
        w.queue.push(h);
        h = w.next(h);
    }
    return merge_sort(w.queue.data(), w.queue.size(), w.queueScratch,
                      [&](int32_t a, int32_t b) { return above(w.node(w.entry(a)), w.node(w.entry(b))); });
}

// The downward test of an edge in face: 1 when, walked in the face's
// direction, it goes down; 0 when not; -1 when it does not border the face.
int downward(const TriWork &w, int32_t e, int32_t face) {
    if (e < 0) return -1;
    const TriEdge &edge = w.edges[static_cast<size_t>(e)];
    int32_t from, to;
    if (w.forward_face(e) == face) from = edge.origin, to = edge.dest;
    else if (w.backward_face(e) == face) from = edge.dest, to = edge.origin;
    else return -1;
    return below(w.node(to), w.node(from)) ? 1 : 0;
}

// The vertex of an event edge in a face, -1 for none.
int32_t vertex_in(const TriWork &w, int32_t e, int32_t face) {
    if (e < 0) return -1;
    if (w.forward_face(e) == face) return w.edges[static_cast<size_t>(e)].origin;
    if (w.backward_face(e) == face) return w.edges[static_cast<size_t>(e)].dest;
    return -1;
}

bool add_diagonal(TriWork &w, int32_t a, int32_t b) {
    if (a < 0 || b < 0) return true;  // an end that does not exist: nothing to add
    return w.diagonals.push(Diagonal{a, b});
}

// Tree priorities differ from process to process, so that no outline can be
// drawn to unbalance the tree. (Plain C calls only: the library links into
// C programs.)
std::atomic<uint64_t> g_seed{0};

uint64_t process_seed() {
    uint64_t seed = g_seed.load(std::memory_order_relaxed);
    if (seed != 0) return seed;
    uint64_t local = static_cast<uint64_t>(std::time(nullptr));
    seed = (local ^ reinterpret_cast<uintptr_t>(&local)) * 0x9E3779B97F4A7C15ULL | 1u;
    uint64_t expected = 0;
    if (!g_seed.compare_exchange_strong(expected, seed, std::memory_order_relaxed)) seed = expected;
    return seed;
}

uint32_t priority_of(int32_t e) {
    uint64_t x = process_seed() + static_cast<uint64_t>(e) * 0x9E3779B97F4A7C15ULL;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<uint32_t>(x);
}

// The sweep status: the outline edges that go down (the polygon lies right
// of them) and cross the sweep line, in a treap ordered left to right along
// the line. Edges of a simple polygon in the status never cross, so the
// place of a node against an edge decides the order; an outline that does
// cross itself only gets a wrong order, never a slower one.
class StatusTree {
public:
    explicit StatusTree(TriWork &w) : w_(w) {}

    bool start() {
        root_ = -1;
        return w_.status.assign(static_cast<size_t>(w_.outlineEdges), StatusNode{-1, -1, -1, 0, 0});
    }

    bool contains(int32_t e) const { return in_range(e) && at(e).present; }

    void insert(int32_t e) {
        if (!in_range(e) || at(e).present) return;
        const TriEdge &edge = w_.edges[static_cast<size_t>(e)];
        StatusNode &x = at(e);
        x = StatusNode{-1, -1, -1, priority_of(e), 1};
        if (root_ < 0) {
            root_ = e;
            return;
        }
        for (int32_t n = root_;;) {
            const TriEdge &f = w_.edges[static_cast<size_t>(n)];
            int side = orient(w_.node(f.origin), w_.node(f.dest), w_.node(edge.origin));
            if (side == 0) side = orient(w_.node(f.origin), w_.node(f.dest), w_.node(edge.dest));
            const bool right = side > 0;
            int32_t &slot = right ? at(n).right : at(n).left;
            if (slot < 0) {
                slot = e;
                at(e).parent = n;
                break;
            }
            n = slot;
        }
        while (at(e).parent >= 0 && at(at(e).parent).priority < at(e).priority) rotate_up(e);
    }

    void remove(int32_t e) {
        if (!contains(e)) return;
        while (at(e).left >= 0 || at(e).right >= 0) {
            int32_t l = at(e).left, r = at(e).right;
            rotate_up(r < 0 || (l >= 0 && at(l).priority > at(r).priority) ? l : r);
        }
        int32_t p = at(e).parent;
        if (p < 0) root_ = -1;
        else (at(p).right == e ? at(p).right : at(p).left) = -1;
        at(e) = StatusNode{-1, -1, -1, 0, 0};
    }

    // find_left_edge: the status edge directly left of node v, -1 for none.
    int32_t left_of(int32_t v) const {
        int32_t best = -1;
        for (int32_t n = root_; n >= 0;) {
            if (right_of(n, v)) {
                best = n;
                n = at(n).right;
            } else {
                n = at(n).left;
            }
        }
        // About 128 searches per outline are checked, so that checking
        // stays linear in its size.
        const int32_t every = w_.outlineEdges / 128 + 1;
        if (verifying() && ++searches_ % every == 0 && best != scan_left_of(v)) count_mismatch();
        return best;
    }

private:
    // Whether node v lies strictly right of status edge f: f runs down, so
    // its right is the side a counter-clockwise turn reaches.
    bool right_of(int32_t f, int32_t v) const { return east(f, v) > 0; }
    int east(int32_t f, int32_t v) const {
        const TriEdge &edge = w_.edges[static_cast<size_t>(f)];
        return orient(w_.node(edge.origin), w_.node(edge.dest), w_.node(v));
    }

    // The same search as a scan of every status edge: the one whose place
    // on the sweep line is rightmost among those left of v.
    int32_t scan_left_of(int32_t v) const {
        int32_t best = -1;
        for (int32_t f = 0; f < w_.outlineEdges; ++f) {
            if (!at(f).present || east(f, v) <= 0) continue;
            if (best < 0) {
                best = f;
                continue;
            }
            // The edge with the lower upper end is placed against the other.
            const TriEdge &e = w_.edges[static_cast<size_t>(f)], &b = w_.edges[static_cast<size_t>(best)];
            int side;
            if (above(w_.node(b.origin), w_.node(e.origin))) {
                side = east(best, e.origin);
                if (side == 0) side = east(best, e.dest);
            } else {
                side = -east(f, b.origin);
                if (side == 0) side = -east(f, b.dest);
            }
            if (side > 0) best = f;
        }
        return best;
    }

    bool in_range(int32_t e) const { return e >= 0 && e < w_.status.count(); }
    StatusNode &at(int32_t e) { return w_.status[static_cast<size_t>(e)]; }
    const StatusNode &at(int32_t e) const { return w_.status[static_cast<size_t>(e)]; }

    void rotate_up(int32_t x) {
        const int32_t p = at(x).parent, g = at(p).parent;
        const bool xRight = at(p).right == x;
        const int32_t inner = xRight ? at(x).left : at(x).right;
        (xRight ? at(p).right : at(p).left) = inner;
        if (inner >= 0) at(inner).parent = p;
        (xRight ? at(x).left : at(x).right) = p;
        at(p).parent = x;
        at(x).parent = g;
        if (g < 0) root_ = x;
        else (at(g).right == p ? at(g).right : at(g).left) = x;
    }

    TriWork &w_;
    int32_t root_ = -1;
    mutable int32_t searches_ = 0;
};

}  // namespace

// -- MakeMonotone

bool make_monotone(TriWork &w) {
    if (w.faces.empty()) return true;
    StatusTree tree(w);
    if (!tree.start() || !build_event_queue(w, 0)) return false;
    // Finds the edge left of v and gives it v as helper, with a diagonal to
    // a MERGE helper it had.
    auto take_left = [&](int32_t v, bool split) {
        const int32_t ej = tree.left_of(v);
        if (ej < 0) return true;
        const int32_t helper = w.edge(ej).helper;
        if ((split || is_merge(w, helper)) && !add_diagonal(w, v, helper)) return false;
        w.edge(ej).helper = v;
        return true;
    };
    for (size_t qi = 0; qi < w.queue.size(); ++qi) {
        const int32_t e = edge_of(w.queue[qi]);
        const int32_t v = w.edge(e).origin;
        const int32_t ePrev = w.edge(e).listPrev;
        const int32_t prevHelper = w.edge(ePrev).helper;
        switch (w.node(v).type) {
            case kStart:
                tree.insert(e);
                w.edge(e).helper = v;
                break;
            case kEnd:
                if (is_merge(w, prevHelper) && !add_diagonal(w, v, prevHelper)) return false;
                tree.remove(ePrev);
                break;
            case kSplit:
                if (!take_left(v, true)) return false;
                tree.insert(e);
                w.edge(e).helper = v;
                break;
            case kMerge:
                if (is_merge(w, prevHelper) && !add_diagonal(w, v, prevHelper)) return false;
                tree.remove(ePrev);
                if (!take_left(v, false)) return false;
                break;
            default:
                if (below(w.node(w.edge(e).dest), w.node(v))) {
                    // The polygon lies right of v: the edge above hands over.
                    if (is_merge(w, prevHelper) && !add_diagonal(w, v, prevHelper)) return false;
                    tree.remove(ePrev);
                    tree.insert(e);
                    w.edge(e).helper = v;
                } else if (!take_left(v, false)) {
                    return false;
                }
                break;
        }
    }
    return true;
}

// -- TriangulateMonotonePolygon

bool triangulate_monotone_polygon(TriWork &w) {
    // A push beyond this capacity is ignored; faces never need more.
    const size_t capacity = w.edges.size();
    if (!w.stack.reserve(capacity)) return false;
    auto push = [&](int32_t e) {
        if (w.stack.size() < capacity) w.stack.push(e);
    };
    auto pop = [&]() {
        if (w.stack.empty()) return -1;
        int32_t e = w.stack.back();
        w.stack.pop();
        return e;
    };
    auto top = [&]() { return w.stack.empty() ? -1 : w.stack.back(); };

    const int32_t faceCount = w.faces.count();
    for (int32_t face = 0; face < faceCount; ++face) {
        if (w.faces[static_cast<size_t>(face)].edgeCount == 3) continue;
        if (!build_event_queue(w, face)) return false;
        const int32_t count = w.queue.count();
        if (count < 2) continue;
        auto entry = [&](int32_t i) { return edge_of(w.queue[static_cast<size_t>(i)]); };
        w.stack.clear();
        push(entry(0));
        push(entry(1));
        int32_t prev = entry(1);
        for (int32_t j = 2; j <= count - 2; ++j) {
            const int32_t u = entry(j);
            const int32_t vu = vertex_in(w, u, face);
            const int chain = downward(w, u, face);
            if (chain == downward(w, top(), face)) {
                int32_t last = pop();
                int32_t wv = vertex_in(w, last, face);
                while (!w.stack.empty()) {
                    const int32_t vt = vertex_in(w, top(), face);
                    if (wv < 0 || vu < 0 || vt < 0) break;
                    // Strictly inside: a diagonal along a straight chain
                    // would cut a triangle of no area.
                    bool inside = chain == 1 ? orient(w.node(wv), w.node(vu), w.node(vt)) > 0
                                             : orient(w.node(wv), w.node(vt), w.node(vu)) > 0;
                    if (!inside) break;
                    last = pop();
                    if (!add_diagonal(w, vu, vt)) return false;
                    wv = vt;
                }
                push(last);
                push(u);
            } else {
                while (!w.stack.empty()) {
                    int32_t popped = pop();
                    if (!w.stack.empty() && !add_diagonal(w, vu, vertex_in(w, popped, face))) return false;
                }
                push(prev);
                push(u);
            }
            prev = u;
        }
        const int32_t vn = vertex_in(w, entry(count - 1), face);
        pop();
        while (!w.stack.empty()) {
            int32_t popped = pop();
            if (!w.stack.empty() && !add_diagonal(w, vn, vertex_in(w, popped, face))) return false;
        }
    }
    return true;
}

}  // namespace vz::tri
