// The outline of a polygon as edges and faces: MakePolygonList, which
// builds the ring, decides its turning sense and convexity and gives every
// node its type, and MakeFaceLinks, which inserts diagonals.
#include <algorithm>
#include <cmath>

#include "core/hash.h"
#include "triangulate/tri_work.h"

namespace vz::tri {
namespace {

// While set, outline_crosses repeats its answer with the pair-by-pair test and counts
// disagreements in g_mismatches, so checking costs quadratic time.
bool g_verify = false;
long g_mismatches = 0;

// Both the shifts and the odd multipliers are reversible, so distinct keys stay distinct. The
// mixing matters because home() keeps just the low bits, while the node number sits in the upper
// half of the key.
uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Records that side h leaves its entry node, for the face search.
bool add_leaving(TriWork &w, int32_t h) {
    // Sides leaving a node form a list: leaveHead holds the latest one per node and leaveNext
    // continues it per side. The same side goes into the corner table under its node and face
    // handle.
    if (w.leaveNext.size() <= static_cast<size_t>(h) && !w.leaveNext.resize(static_cast<size_t>(h) + 1)) return false;
    int32_t node = w.entry(h);
    w.leaveNext[static_cast<size_t>(h)] = w.leaveHead[static_cast<size_t>(node)];
    w.leaveHead[static_cast<size_t>(node)] = h;
    ++w.degree[static_cast<size_t>(node)];
    return w.corners.insert(node, w.edges[static_cast<size_t>(edge_of(h))].handle[side_of(h)], h);
}

bool prepare_links(TriWork &w) {
    size_t n = w.nodes.size();
    if (!w.leaveHead.assign(n, -1) || !w.degree.assign(n, 0) || !w.leaveNext.assign(w.edges.size() * 2, -1))
        return false;
    // Makes room for two sides of every present edge and every pending diagonal, so inserting
    // diagonals should not force a rebuild.
    if (!w.corners.reset(w.edges.size() * 2 + w.diagonals.size() * 2)) return false;
    // A side with handle -1 belongs to no face, such as the outer side of an outline edge, and
    // takes no part in the search.
    for (int32_t h = 0; h < w.edges.count() * 2; ++h)
        if (w.edges[static_cast<size_t>(edge_of(h))].handle[side_of(h)] >= 0 && !add_leaving(w, h)) return false;
    return true;
}

// Gives every side of the cycle through start the handle to, keeping the
// corner table in step.
bool relabel(TriWork &w, int32_t start, int32_t from, int32_t to, int32_t size) {
    int32_t h = start;
    for (int32_t i = 0; i < size; ++i) {
        TriEdge &e = w.edges[static_cast<size_t>(edge_of(h))];
        int32_t node = w.entry(h);
        // The side of a freshly added diagonal carries the old handle before it was entered in the
        // table. The erase then finds nothing and changes nothing.
        if (e.handle[side_of(h)] == from) w.corners.erase(node, from, h);
        e.handle[side_of(h)] = to;
        if (!w.corners.insert(node, to, h)) return false;
        h = e.next[side_of(h)];
    }
    return true;
}

// Whether node t lies inside the corner of a face at the node that side h
// leaves (the face lies left of its sides).
bool corner_contains(const TriWork &w, int32_t h, int32_t t) {
    const int32_t before = w.edges[static_cast<size_t>(edge_of(h))].prev[side_of(h)];
    if (before < 0) return false;
    const TriNode &a = w.node(w.entry(h)), &q = w.node(w.exit(h)), &p = w.node(w.entry(before));
    const TriNode &target = w.node(t);
    const int turn = orient(p, a, q);
    const bool leftOfOut = orient(a, q, target) > 0, leftOfIn = orient(p, a, target) > 0;
    if (turn > 0) return leftOfOut && leftOfIn;
    if (turn < 0) return leftOfOut || leftOfIn;
    return leftOfOut;
}

}  // namespace

bool verifying() { return g_verify; }
void count_mismatch() { ++g_mismatches; }
long mismatch_count() { return g_mismatches; }
void restore_mismatches(long count) { g_mismatches = count; }

// -- Corner table

size_t CornerHash::home(int32_t node, int32_t handle) const {
    uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(node)) << 32) | static_cast<uint32_t>(handle);
    return static_cast<size_t>(mix(key ^ hash_seed())) & mask_;
}

bool CornerHash::reset(size_t expected) {
    // A power of two lets the mask replace a division, and twice the expected count keeps the
    // table at most half full. Expecting 20 entries needs 42 slots and gives 64.
    size_t capacity = 16;
    while (capacity < 2 * expected + 2) capacity *= 2;
    if (!slots_.assign(capacity, Slot{-1, -1, -1})) return false;
    mask_ = capacity - 1;
    used_ = 0;
    return true;
}

bool CornerHash::grow() {
    size_t old = slots_.size();
    WorkArray<Slot> saved;
    if (!saved.resize(old)) return false;
    std::memcpy(static_cast<void *>(saved.data()), slots_.data(), old * sizeof(Slot));
    if (!slots_.assign(old * 2, Slot{-1, -1, -1})) return false;
    mask_ = old * 2 - 1;
    // insert() counts the entries anew. They fill about a quarter of the doubled table, so
    // reinserting them does not trigger another growth.
    used_ = 0;
    for (size_t i = 0; i < old; ++i)
        if (saved[i].node >= 0) insert(saved[i].node, saved[i].handle, saved[i].value);
    return true;
}

bool CornerHash::insert(int32_t node, int32_t handle, int32_t value) {
    // At most half the slots are used, so there is an empty one to end each probe. Equal keys are
    // not merged: a node that a face visits twice keeps two entries.
    if (2 * (used_ + 1) > slots_.size() && !grow()) return false;
    size_t i = home(node, handle);
    while (slots_[i].node >= 0) i = (i + 1) & mask_;
    slots_[i] = Slot{node, handle, value};
    ++used_;
    return true;
}

// Returns the first match along the probe chain, or -1. Where a key has several entries, which one
// comes back depends on their placement.
int32_t CornerHash::find(int32_t node, int32_t handle) const {
    size_t i = home(node, handle);
    while (slots_[i].node >= 0) {
        if (slots_[i].node == node && slots_[i].handle == handle) return slots_[i].value;
        i = (i + 1) & mask_;
    }
    return -1;
}

// The value is part of the match, so that a node visited twice by one face loses just the given
// side. An absent entry is ignored.
void CornerHash::erase(int32_t node, int32_t handle, int32_t value) {
    size_t i = home(node, handle);
    while (slots_[i].node >= 0 &&
           !(slots_[i].node == node && slots_[i].handle == handle && slots_[i].value == value))
        i = (i + 1) & mask_;
    if (slots_[i].node < 0) return;
    // Backward-shift deletion keeps every probe chain unbroken.
    size_t hole = i;
    slots_[hole].node = -1;
    --used_;
    for (size_t j = (hole + 1) & mask_; slots_[j].node >= 0; j = (j + 1) & mask_) {
        size_t k = home(slots_[j].node, slots_[j].handle);
        // An entry may fill the hole unless its home lies after the hole and up to its own slot,
        // going round the table. With the hole at 5 and an entry at 7, home 6 stays and home 4
        // moves. With the hole at 15 and an entry at 1, home 0 stays and home 15 moves.
        bool movable = hole <= j ? (k <= hole || k > j) : (k <= hole && k > j);
        if (movable) {
            slots_[hole] = slots_[j];
            slots_[j].node = -1;
            hole = j;
        }
    }
}

// -- MakePolygonList

bool make_polygon_list(TriWork &w) {
    const int32_t n = w.nodes.count();
    w.convex = 1;
    w.broken = false;
    w.edges.clear();
    w.faces.clear();
    w.handleFace.clear();
    w.diagonals.clear();
    w.triangles.clear();
    // Twice the signed area, as a sum of edge terms about the first node.
    double area2 = 0.0;
    for (int32_t i = 1; i + 1 < n; ++i) {
        const TriNode &o = w.node(0), &a = w.node(i), &b = w.node(i + 1);
        area2 += (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    }
    // Built backwards when clockwise, so the outline always runs counter-clockwise.
    w.backwards = area2 < 0.0;
    if (!w.edges.resize(static_cast<size_t>(n))) return false;
    for (int32_t k = 0; k < n; ++k) {
        TriEdge &e = w.edge(k);
        e.origin = w.ring_node(k);
        e.dest = w.ring_node((k + 1) % n);
        e.helper = -1;
        e.listNext = (k + 1) % n;
        e.listPrev = (k + n - 1) % n;
        e.next[0] = e.next[1] = e.prev[0] = e.prev[1] = -1;
        e.handle[0] = e.handle[1] = -1;
    }
    w.outlineEdges = n;

    // Convex: every corner turns left (or runs straight on) and the outline
    // changes between going down and going up exactly twice, so that it
    // winds once. An outline that crosses itself fails one of the two.
    int32_t changes = 0;
    for (int32_t k = 0; k < n; ++k) {
        TriEdge &e = w.edge(k);
        TriNode &v = w.nodes[static_cast<size_t>(e.origin)];
        const TriNode &next = w.node(e.dest);
        const TriNode &previous = w.node(w.edge(e.listPrev).origin);
        const bool convex = orient(previous, v, next) >= 0;
        if (!convex) w.convex = 0;
        const bool down = below(next, v), cameDown = below(v, previous);
        if (down != cameDown) ++changes;
        if (below(next, v) && below(previous, v)) v.type = convex ? kStart : kSplit;
        else if (above(next, v) && above(previous, v)) v.type = convex ? kEnd : kMerge;
        else v.type = kRegular;
        e.next[0] = 2 * e.listNext;
        e.prev[0] = 2 * e.listPrev;
        e.handle[0] = 0;
    }
    if (changes != 2) w.convex = 0;
    if (!w.handleFace.push(0) || !w.faces.push(TriFace{n, 0, 0})) return false;
    return true;
}

// -- MakeFaceLinks

bool make_face_links(TriWork &w) {
    if (!prepare_links(w)) return false;
    const int32_t n = w.nodes.count();
    for (const Diagonal &d : w.diagonals) {
        const int32_t a = d.a, b = d.b;
        if (a < 0 || b < 0 || a >= n || b >= n || a == b) continue;
        // The first face (lowest id) that is not a triangle, visits both
        // ends and, at the end with fewer sides, has the other end inside its
        // corner; without such a face, the first that visits both. The sides
        // leaving the end with fewer of them are looked through.
        int32_t few = w.degree[static_cast<size_t>(a)] <= w.degree[static_cast<size_t>(b)] ? a : b;
        int32_t many = few == a ? b : a;
        int32_t face = -1, leaveFew = -1, leaveMany = -1;
        bool inside = false;
        for (int32_t h = w.leaveHead[static_cast<size_t>(few)]; h >= 0; h = w.leaveNext[static_cast<size_t>(h)]) {
            int32_t handle = w.edges[static_cast<size_t>(edge_of(h))].handle[side_of(h)];
            int32_t f = w.handleFace[static_cast<size_t>(handle)];
            if (w.faces[static_cast<size_t>(f)].edgeCount == 3) continue;
            int32_t other = w.corners.find(many, handle);
            if (other < 0) continue;
            const bool contains = corner_contains(w, h, many);
            if (face >= 0 && (inside && !contains)) continue;
            if (face >= 0 && inside == contains && f >= face) continue;
            face = f;
            leaveFew = h;
            leaveMany = other;
            inside = contains;
        }
        if (face < 0) continue;  // fits no face: passed over
        const int32_t outA = few == a ? leaveFew : leaveMany;
        const int32_t outB = few == a ? leaveMany : leaveFew;
        const int32_t eA = w.edges[static_cast<size_t>(edge_of(outA))].prev[side_of(outA)];
        const int32_t eB = w.edges[static_cast<size_t>(edge_of(outB))].prev[side_of(outB)];
        if (eA < 0 || eB < 0) continue;
        TriFace &old = w.faces[static_cast<size_t>(face)];
        const int32_t oldHandle = old.handle;
        const int32_t total = old.edgeCount + 2;

        const int32_t id = w.edges.count();
        TriEdge added{};
        added.origin = a;
        added.dest = b;
        added.helper = -1;
        added.listNext = added.listPrev = -1;
        added.handle[0] = added.handle[1] = oldHandle;
        if (!w.edges.push(added)) return false;
        const int32_t dF = 2 * id, dG = 2 * id + 1;
        // One face now runs ... eA, d (a -> b), the side after eB ...; the
        // other ... eB, d (b -> a), the side after eA ...
        auto link = [&](int32_t from, int32_t to) {
            w.edges[static_cast<size_t>(edge_of(from))].next[side_of(from)] = to;
            w.edges[static_cast<size_t>(edge_of(to))].prev[side_of(to)] = from;
        };
        link(dF, outB);
        link(eA, dF);
        link(dG, outA);
        link(eB, dG);

        // Walk both parts together until the smaller one closes.
        int32_t x = w.next(dF), y = w.next(dG), sizeF = 1, sizeG = 1;
        while (x >= 0 && y >= 0 && x != dF && y != dG && sizeF <= total) {
            x = w.next(x);
            y = w.next(y);
            ++sizeF;
            ++sizeG;
        }
        if (sizeF > total || x < 0 || y < 0) {  // a broken cycle; never expected
            w.broken = true;
            return false;
        }
        const bool smallIsF = x == dF;
        if (smallIsF) sizeG = total - sizeF;
        else sizeF = total - sizeG;

        const int32_t newFace = w.faces.count();
        const int32_t newHandle = w.handleFace.count();
        if (!w.handleFace.push(smallIsF ? face : newFace)) return false;
        if (smallIsF) {
            // The larger part keeps the old handle, which now names the new face.
            w.handleFace[static_cast<size_t>(oldHandle)] = newFace;
            if (!relabel(w, dF, oldHandle, newHandle, sizeF)) return false;
        } else {
            if (!relabel(w, dG, oldHandle, newHandle, sizeG)) return false;
        }
        // Sides of d not relabelled above enter the corner table now.
        const int32_t plainSide = smallIsF ? dG : dF;
        const int32_t plainNode = smallIsF ? b : a;
        if (!w.corners.insert(plainNode, oldHandle, plainSide)) return false;
        for (int32_t h : {dF, dG}) {
            if (!w.leaveNext.resize(static_cast<size_t>(dG) + 1)) return false;
            int32_t node = w.entry(h);
            w.leaveNext[static_cast<size_t>(h)] = w.leaveHead[static_cast<size_t>(node)];
            w.leaveHead[static_cast<size_t>(node)] = h;
            ++w.degree[static_cast<size_t>(node)];
        }
        TriFace &kept = w.faces[static_cast<size_t>(face)];
        kept.edgeCount = sizeF;
        kept.firstHalf = eA;
        kept.handle = smallIsF ? newHandle : oldHandle;
        if (!w.faces.push(TriFace{sizeG, eB, smallIsF ? oldHandle : newHandle})) return false;
    }
    w.diagonals.clear();
    return true;
}


// -- The faces as triangles

bool collect_face_triangles(TriWork &w) {
    w.triangles.clear();
    if (w.faces.count() != w.nodes.count() - 2) {
        w.broken = true;
        return false;
    }
    for (const TriFace &face : w.faces) {
        if (face.edgeCount != 3) {
            w.broken = true;
            return false;
        }
        int32_t h = face.firstHalf, c[3];
        for (int i = 0; i < 3; ++i) {
            c[i] = w.entry(h);
            h = w.next(h);
        }
        // All triangles wound with the outline (or flat) tile it once.
        if (orient(w.node(c[0]), w.node(c[1]), w.node(c[2])) < 0) {
            w.broken = true;
            return false;
        }
        for (int32_t node : c)
            if (!w.triangles.push(node)) return false;
    }
    return true;
}

}  // namespace vz::tri

namespace vz {

// Switching in either direction also restarts the mismatch count, so read the count before
// switching off.
void tri_test_verify(bool on) {
    tri::g_verify = on;
    tri::g_mismatches = 0;
}

long tri_test_mismatches() { return tri::g_mismatches; }

}  // namespace vz
