// Working records of one polygon's triangulation: projected nodes, the
// outline and diagonal edges with their two sides, and the faces they bound.
//
// Every edge has two sides, addressed as half-edges h = 2 * edge + side:
// side 0 runs origin -> dest (the forward side), side 1 dest -> origin. Each
// side knows the side that follows it around its face (the text's
// forwardNext/backwardNext) and, for fast splicing, the one before it. A
// side's face is reached through a handle (handleFace[handle] is the face
// id), so that splitting a face relabels only the smaller of its two parts.
#pragma once
#include <cmath>
#include <cstdint>

#include "triangulate/work_array.h"
#include "vedizavo/objdb.h"

namespace vz::tri {

inline constexpr double kEps = 1.1920928955078125e-07;        // 2^-23
inline constexpr double kEpsSquared = 1.4210854715202004e-14;  // 2^-46
inline constexpr double kCutOffset = 1.1920928955078125e-06;   // 1.25 * 2^-20

enum NodeType : int32_t { kRegular = 0, kStart = 1, kSplit = 2, kEnd = 3, kMerge = 4 };

struct TriNode {
    int32_t index;  // corner position in the (cleaned) polygon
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

// One entry of the sweep list of MakeMonotone, in insertion order.
struct SweepEntry {
    int32_t edge;
    int32_t prev, next;  // neighbours in the list, -1 at the ends
};

struct TriWork {
    int32_t polygon = -1;
    int32_t convex = 0;
    bool backwards = false;  // the outline was built backwards (clockwise corners)
    // Set when a phase met a structure it cannot continue on (never expected);
    // a phase that returns false without it ran out of memory.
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

    // The sweep list and the ordered view of the outline used to find left edges.
    WorkArray<SweepEntry> sweep;
    WorkArray<int32_t> entryOf;  // per outline edge: its active entry, -1
    WorkArray<int32_t> order, position;
    WorkArray<double> treeBounds;
    WorkArray<int32_t> treeCounts;
    WorkArray<uint8_t> twin;

    // Scratch of the phases, kept for reuse between polygons.
    WorkArray<int64_t> keys;
    WorkArray<int32_t> ints1, ints2, ints3, ints4;
    WorkArray<double> doubles1;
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
};

// -- Order and measures of the projected plane

// A above B: higher, or level (within eps) and to the left.
inline bool above(const TriNode &a, const TriNode &b) {
    double dy = a.y - b.y;
    if (dy >= kEps) return true;
    return std::fabs(dy) < kEps && b.x - a.x >= kEps;
}
inline bool below(const TriNode &a, const TriNode &b) {
    double dy = b.y - a.y;
    if (dy >= kEps) return true;
    return std::fabs(a.y - b.y) < kEps && a.x - b.x >= kEps;
}
inline double cross(const TriNode &a, const TriNode &b, const TriNode &c) {
    return (a.x - c.x) * (b.y - c.y) - (a.y - c.y) * (b.x - c.x);
}

// -- Phases; each returns false when memory runs out.

// Outline edges, orientation, self-crossing test, node types and face 0.
bool make_polygon_list(TriWork &w);
// Whether two outline edges cross (i < j, not neighbours in the ring).
bool segments_cross(const TriNode &p1, const TriNode &p2, const TriNode &q1, const TriNode &q2);
// Any crossing pair of outline edges; the fast form for large outlines.
bool outline_crosses(TriWork &w, bool *crosses);
bool outline_crosses_all_pairs(const TriWork &w);
bool make_monotone(TriWork &w);
bool make_face_links(TriWork &w);
bool triangulate_monotone_polygon(TriWork &w);

// Test switch shared by the fast paths.
bool verifying();
void count_mismatch();

}  // namespace vz::tri
