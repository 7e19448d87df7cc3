// Working records of one polygon's triangulation: projected nodes, the
// outline and diagonal edges with their two sides, and the faces they bound.
//
// Every edge has two sides, addressed as half-edges h = 2 * edge + side:
// side 0 runs origin -> dest (the forward side), side 1 dest -> origin. Each
// side knows the side that follows it around its face (the text's
// forwardNext/backwardNext) and, for fast splicing, the one before it. A
// side's face is reached through a handle (handleFace[handle] is the face
// id), so that splitting a face relabels only the smaller of its two parts.
//
// Every geometric decision of the sweeps is made by two exact predicates:
// the order of nodes (higher first, then left first, then by index) and the
// sign of the orientation determinant. Both are exact for the doubles the
// nodes hold, so two corners the order calls level are level everywhere.
#pragma once
#include <cmath>
#include <cstdint>

#include "triangulate/work_array.h"
#include "vedizavo/objdb.h"

namespace vz::tri {

inline constexpr double kEps = 1.1920928955078125e-07;        // 2^-23
inline constexpr double kEpsSquared = 1.4210854715202004e-14;  // 2^-46

enum NodeType : int32_t { kRegular = 0, kStart = 1, kSplit = 2, kEnd = 3, kMerge = 4 };

struct TriNode {
    int32_t index;  // corner position in the (cleaned) polygon; also the node's own position
    int32_t point;
    double x, y;
    int32_t type;
};

struct TriEdge {
    int32_t origin, dest;        // nodes
    int32_t helper;              // node or -1
    int32_t listNext, listPrev;  // outline ring, -1 off the ring
    int32_t next[2];             // half-edge after each side in its face, -1 for none
    int32_t prev[2];             // half-edge before each side, -1 for none
    int32_t handle[2];           // face handle of each side, -1 for no face
};

struct TriFace {
    int32_t edgeCount;
    int32_t firstHalf;  // firstEdge with its side; firstNode is that side's entry node
    int32_t handle;
};

struct Diagonal {
    int32_t a, b;
};

inline int32_t edge_of(int32_t h) { return h >> 1; }
inline int side_of(int32_t h) { return h & 1; }

// (node, face handle) -> the side leaving the node in that face.
class CornerHash {
public:
    bool reset(size_t expected);
    bool insert(int32_t node, int32_t handle, int32_t value);
    void erase(int32_t node, int32_t handle, int32_t value);
    int32_t find(int32_t node, int32_t handle) const;

private:
    struct Slot {
        int32_t node, handle, value;  // node -1: empty
    };
    size_t home(int32_t node, int32_t handle) const;
    bool grow();
    WorkArray<Slot> slots_;
    size_t used_ = 0;
    size_t mask_ = 0;
};

// A node of the sweep status tree (one per outline edge).
struct StatusNode {
    int32_t left, right, parent;
    uint32_t priority;
    uint8_t present;
};

struct TriWork {
    int32_t polygon = -1;
    int32_t convex = 0;
    bool backwards = false;  // the outline was built backwards (clockwise corners)
    // Set when a phase met a structure it cannot continue on; a phase that
    // returns false without it ran out of memory.
    bool broken = false;
    WorkArray<TriNode> nodes;
    WorkArray<TriEdge> edges;  // the outline set: outline edges, then inserted diagonals
    int32_t outlineEdges = 0;  // how many of them are outline edges
    WorkArray<TriFace> faces;
    WorkArray<int32_t> handleFace;
    WorkArray<Diagonal> diagonals;  // waiting to be inserted
    WorkArray<int32_t> queue, queueScratch;
    WorkArray<int32_t> stack;

    // Sides leaving each node: a list per node through leaveNext.
    WorkArray<int32_t> leaveHead, leaveNext, degree;
    CornerHash corners;

    // The sweep status of MakeMonotone: a tree of outline edges by their
    // place along the sweep line.
    WorkArray<StatusNode> status;

    // Triangles made, as node triples wound counter-clockwise in the plane.
    WorkArray<int32_t> triangles;

    // Scratch of the phases, kept for reuse between polygons.
    WorkArray<int32_t> ints1, ints2, ints3, ints4;
    WorkArray<uint8_t> bytes1;

    // -- Accessors
    const TriNode &node(int32_t n) const { return nodes[static_cast<size_t>(n)]; }
    TriEdge &edge(int32_t e) { return edges[static_cast<size_t>(e)]; }
    int32_t entry(int32_t h) const {
        const TriEdge &e = edges[static_cast<size_t>(edge_of(h))];
        return side_of(h) ? e.dest : e.origin;
    }
    int32_t exit(int32_t h) const {
        const TriEdge &e = edges[static_cast<size_t>(edge_of(h))];
        return side_of(h) ? e.origin : e.dest;
    }
    int32_t next(int32_t h) const { return edges[static_cast<size_t>(edge_of(h))].next[side_of(h)]; }
    int32_t face_of(int32_t h) const {
        int32_t handle = edges[static_cast<size_t>(edge_of(h))].handle[side_of(h)];
        return handle < 0 ? -1 : handleFace[static_cast<size_t>(handle)];
    }
    int32_t forward_face(int32_t e) const { return face_of(2 * e); }
    int32_t backward_face(int32_t e) const { return face_of(2 * e + 1); }
    // The node at ring position k of the counter-clockwise outline.
    int32_t ring_node(int32_t k) const {
        const int32_t n = nodes.count();
        return backwards ? (k == 0 ? 0 : n - k) : k;
    }
};

// -- Exact predicates of the projected plane

// Sign of the orientation determinant of a, b, c: 1 when c lies left of the
// line a -> b (counter-clockwise turn), -1 right, 0 exactly on it. Exact for
// any doubles whose products neither overflow nor underflow.
int orient(double ax, double ay, double bx, double by, double cx, double cy);
inline int orient(const TriNode &a, const TriNode &b, const TriNode &c) {
    return orient(a.x, a.y, b.x, b.y, c.x, c.y);
}

// The sweep order, a strict total order: A is above B when higher, or level
// and to the left, or on the same spot and first in corner order.
inline bool above(const TriNode &a, const TriNode &b) {
    if (a.y != b.y) return a.y > b.y;
    if (a.x != b.x) return a.x < b.x;
    return a.index < b.index;
}
inline bool below(const TriNode &a, const TriNode &b) { return above(b, a); }

// -- Phases; each returns false when memory runs out.

// Outline edges, orientation, convexity, node types and face 0.
bool make_polygon_list(TriWork &w);
bool make_monotone(TriWork &w);
bool make_face_links(TriWork &w);
bool triangulate_monotone_polygon(TriWork &w);
// The faces as triangles into w.triangles; false (with w.broken) when a face
// is not a triangle or is wound against the outline.
bool collect_face_triangles(TriWork &w);
// Ear clipping over the outline into w.triangles, for outlines the sweeps
// cannot split: always n - 2 triangles, at a cost bounded by n log n.
bool ear_clip(TriWork &w);

// Test switch: with it on, left-edge searches of the status tree (all of
// them on outlines up to 128 edges, about 128 per outline beyond) are also
// made by a scan of all its edges and each disagreement is counted.
bool verifying();
void count_mismatch();
// The count so far, and a return to an earlier count: disagreements on an
// outline that crosses itself do not count, since its order has no answer.
long mismatch_count();
void restore_mismatches(long count);

}  // namespace vz::tri
