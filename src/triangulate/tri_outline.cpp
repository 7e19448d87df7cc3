// The outline of a polygon as edges and faces: MakePolygonList with its
// self-crossing test, and MakeFaceLinks, which inserts diagonals.
#include <algorithm>
#include <cmath>

#include "core/hash.h"
#include "triangulate/tri_work.h"

namespace vz::tri {
namespace {

bool g_verify = false;
long g_mismatches = 0;

// Outlines up to this many edges are tested pair by pair.
constexpr int32_t kAllPairsLimit = 64;
// A grid may hold this many cell entries per edge before it is made coarser.
constexpr size_t kEntriesPerEdge = 48;

uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

bool excluded_pair(int32_t i, int32_t j, int32_t count) {
    if (i > j) std::swap(i, j);
    return j - i < 2 || (i == 0 && j == count - 1);
}

bool pair_crosses(const TriWork &w, int32_t i, int32_t j) {
    const TriEdge &a = w.edges[static_cast<size_t>(i)];
    const TriEdge &b = w.edges[static_cast<size_t>(j)];
    return segments_cross(w.node(a.origin), w.node(a.dest), w.node(b.origin), w.node(b.dest));
}

// The outline in a uniform grid of cells, each edge registered in every cell
// its segment passes within a margin of; pairs sharing a cell are tested. The
// grid is turned to the outline's main edge direction and its cells
// stretched along it, so that combs and stripes fall into rows of their own.
class CrossingGrid {
public:
    explicit CrossingGrid(TriWork &w) : w_(w), count_(w.outlineEdges) {}

    // False when memory runs out.
    bool run(bool *crosses) {
        *crosses = false;
        if (!project()) return false;
        choose_cells();
        for (int attempt = 0; attempt < 64; ++attempt) {
            size_t entries = 0;
            if (fits(&entries)) {
                if (!fill(entries)) return false;
                *crosses = test_cells();
                return true;
            }
            // Too many entries for this resolution: coarser cells.
            nx_ = std::max<int64_t>(1, nx_ / 2);
            ny_ = std::max<int64_t>(1, ny_ / 2);
            size_cells();
        }
        *crosses = outline_crosses_all_pairs(w_);
        return true;
    }

private:
    bool project() {
        double c2 = 0.0, s2 = 0.0;
        for (int32_t e = 0; e < count_; ++e) {
            const TriEdge &edge = w_.edges[static_cast<size_t>(e)];
            double dx = w_.node(edge.dest).x - w_.node(edge.origin).x;
            double dy = w_.node(edge.dest).y - w_.node(edge.origin).y;
            double length = std::hypot(dx, dy);
            if (length > 0.0 && std::isfinite(length)) {
                c2 += (dx * dx - dy * dy) / length;
                s2 += 2.0 * dx * dy / length;
            }
        }
        double phi = 0.5 * std::atan2(s2, c2);
        double cs = std::cos(phi), sn = std::sin(phi);
        size_t n = w_.nodes.size();
        if (!w_.doubles1.resize(2 * n)) return false;
        uv_ = w_.doubles1.data();
        umin_ = vmin_ = HUGE_VAL;
        double umax = -HUGE_VAL, vmax = -HUGE_VAL;
        for (size_t i = 0; i < n; ++i) {
            double u = w_.nodes[i].x * cs + w_.nodes[i].y * sn;
            double v = -w_.nodes[i].x * sn + w_.nodes[i].y * cs;
            uv_[2 * i] = u;
            uv_[2 * i + 1] = v;
            umin_ = std::min(umin_, u);
            vmin_ = std::min(vmin_, v);
            umax = std::max(umax, u);
            vmax = std::max(vmax, v);
        }
        width_ = umax - umin_;
        height_ = vmax - vmin_;
        scale_ = std::max({std::fabs(umin_), std::fabs(umax), std::fabs(vmin_), std::fabs(vmax), 1e-300});
        su_ = sv_ = 0.0;
        for (int32_t e = 0; e < count_; ++e) {
            const TriEdge &edge = w_.edges[static_cast<size_t>(e)];
            su_ += std::fabs(uv_[2 * edge.dest] - uv_[2 * edge.origin]);
            sv_ += std::fabs(uv_[2 * edge.dest + 1] - uv_[2 * edge.origin + 1]);
        }
        return true;
    }

    void choose_cells() {
        const double target = 2.0 * count_;
        const double tiny = 1e-12 * scale_;
        double ratio = (su_ + tiny) / (sv_ + tiny);
        ratio = std::clamp(ratio, 1e-9, 1e9);
        double area = std::max(width_, tiny) * std::max(height_, tiny);
        double ch = std::sqrt(area / (target * ratio));
        double cw = ratio * ch;
        auto cells = [&](double extent, double size) {
            double n = size > 0.0 ? std::ceil(extent / size) : 1.0;
            if (!(n >= 1.0)) n = 1.0;
            return static_cast<int64_t>(std::min(n, target));
        };
        nx_ = cells(width_, cw);
        ny_ = cells(height_, ch);
        while (static_cast<double>(nx_) * static_cast<double>(ny_) > 4.0 * target) {
            if (nx_ >= ny_) nx_ = (nx_ + 1) / 2;
            else ny_ = (ny_ + 1) / 2;
        }
        size_cells();
    }

    void size_cells() {
        cw_ = width_ > 0.0 ? width_ / static_cast<double>(nx_) : 0.0;
        ch_ = height_ > 0.0 ? height_ / static_cast<double>(ny_) : 0.0;
        double smallest = HUGE_VAL;
        if (cw_ > 0.0) smallest = std::min(smallest, cw_);
        if (ch_ > 0.0) smallest = std::min(smallest, ch_);
        if (smallest == HUGE_VAL) smallest = 0.0;
        margin_ = 0.25 * smallest + 1e-9 * scale_;
    }

    int64_t column(double u) const {
        if (!(cw_ > 0.0)) return 0;
        double c = std::floor((u - umin_) / cw_);
        return static_cast<int64_t>(std::clamp(c, 0.0, static_cast<double>(nx_ - 1)));
    }
    int64_t row(double v) const {
        if (!(ch_ > 0.0)) return 0;
        double r = std::floor((v - vmin_) / ch_);
        return static_cast<int64_t>(std::clamp(r, 0.0, static_cast<double>(ny_ - 1)));
    }

    // Calls visit(row, first column, last column) for every row the edge
    // passes near; stops early when visit returns false.
    template <class Visit>
    bool rasterize(int32_t e, Visit visit) const {
        const TriEdge &edge = w_.edges[static_cast<size_t>(e)];
        double u0 = uv_[2 * edge.origin], v0 = uv_[2 * edge.origin + 1];
        double u1 = uv_[2 * edge.dest], v1 = uv_[2 * edge.dest + 1];
        int64_t r0 = row(std::min(v0, v1) - margin_), r1 = row(std::max(v0, v1) + margin_);
        double dv = v1 - v0;
        for (int64_t r = r0; r <= r1; ++r) {
            double ua = std::min(u0, u1), ub = std::max(u0, u1);
            if (r0 != r1 && dv != 0.0) {
                double ylo = r == 0 ? -HUGE_VAL : vmin_ + static_cast<double>(r) * ch_ - margin_;
                double yhi = r == ny_ - 1 ? HUGE_VAL : vmin_ + static_cast<double>(r + 1) * ch_ + margin_;
                double t0 = (ylo - v0) / dv, t1 = (yhi - v0) / dv;
                if (t0 > t1) std::swap(t0, t1);
                t0 = std::max(t0, 0.0);
                t1 = std::min(t1, 1.0);
                if (t0 <= t1) {
                    double a = u0 + t0 * (u1 - u0), b = u0 + t1 * (u1 - u0);
                    ua = std::min(a, b);
                    ub = std::max(a, b);
                }
            }
            if (!visit(r, column(ua - margin_), column(ub + margin_))) return false;
        }
        return true;
    }

    bool fits(size_t *entries) const {
        const size_t budget = kEntriesPerEdge * static_cast<size_t>(count_) + 1024;
        size_t total = 0;
        for (int32_t e = 0; e < count_; ++e) {
            bool ok = rasterize(e, [&](int64_t, int64_t c0, int64_t c1) {
                total += static_cast<size_t>(c1 - c0 + 1);
                return total <= budget;
            });
            if (!ok) return false;
        }
        *entries = total;
        return true;
    }

    bool fill(size_t entries) {
        size_t cells = static_cast<size_t>(nx_ * ny_);
        WorkArray<int32_t> &start = w_.ints1;
        WorkArray<int32_t> &items = w_.ints2;
        if (entries > INT32_MAX || !start.assign(cells + 1, 0) || !items.resize(entries)) return false;
        for (int32_t e = 0; e < count_; ++e)
            rasterize(e, [&](int64_t r, int64_t c0, int64_t c1) {
                for (int64_t c = c0; c <= c1; ++c) ++start[static_cast<size_t>(r * nx_ + c + 1)];
                return true;
            });
        for (size_t c = 0; c < cells; ++c) start[c + 1] += start[c];
        if (!w_.ints3.assign(cells, 0)) return false;
        for (int32_t e = 0; e < count_; ++e)
            rasterize(e, [&](int64_t r, int64_t c0, int64_t c1) {
                for (int64_t c = c0; c <= c1; ++c) {
                    size_t cell = static_cast<size_t>(r * nx_ + c);
                    items[static_cast<size_t>(start[cell] + w_.ints3[cell]++)] = e;
                }
                return true;
            });
        return true;
    }

    bool test_cells() const {
        size_t cells = static_cast<size_t>(nx_ * ny_);
        const int32_t *start = w_.ints1.data();
        const int32_t *items = w_.ints2.data();
        for (size_t c = 0; c < cells; ++c)
            for (int32_t a = start[c]; a < start[c + 1]; ++a)
                for (int32_t b = a + 1; b < start[c + 1]; ++b) {
                    int32_t i = items[a], j = items[b];
                    if (!excluded_pair(i, j, count_) && pair_crosses(w_, std::min(i, j), std::max(i, j)))
                        return true;
                }
        return false;
    }

    TriWork &w_;
    int32_t count_;
    double *uv_ = nullptr;
    double umin_ = 0, vmin_ = 0, width_ = 0, height_ = 0, scale_ = 1, su_ = 0, sv_ = 0;
    int64_t nx_ = 1, ny_ = 1;
    double cw_ = 0, ch_ = 0, margin_ = 0;
};

// A sweep over the outline (Shamos and Hoey) that can certify that no two
// edges come near each other except neighbours at their shared corner: then
// no pair can cross, and the answer is "no crossing" in O(n log n). Anything
// close, touching or crossing makes it give up, and the grid decides.
class SweepCertificate {
public:
    explicit SweepCertificate(TriWork &w) : w_(w), count_(w.outlineEdges) {}

    // *clear: the outline was certified free of crossings. False when
    // memory runs out.
    bool run(bool *clear) {
        *clear = false;
        const size_t n = w_.nodes.size();
        // A turned frame, so that no edge of a drawn outline is upright.
        const double cs = std::cos(kAngle), sn = std::sin(kAngle);
        if (!w_.doubles1.resize(2 * n)) return false;
        double scale = 0.0;
        for (size_t i = 0; i < n; ++i) {
            w_.doubles1[2 * i] = w_.nodes[i].x * cs + w_.nodes[i].y * sn;
            w_.doubles1[2 * i + 1] = -w_.nodes[i].x * sn + w_.nodes[i].y * cs;
            scale = std::max({scale, std::fabs(w_.doubles1[2 * i]), std::fabs(w_.doubles1[2 * i + 1])});
        }
        uv_ = w_.doubles1.data();
        tolerance_ = 1e-6 * scale + 1e-300;
        // Events: 2e + 0 removes edge e at its right end, 2e + 1 inserts it at its left end.
        if (!w_.ints1.resize(2 * static_cast<size_t>(count_)) || !w_.ints2.assign(static_cast<size_t>(count_), -1))
            return false;
        for (int32_t e = 0; e < count_; ++e) {
            w_.ints1[static_cast<size_t>(2 * e)] = 2 * e;
            w_.ints1[static_cast<size_t>(2 * e + 1)] = 2 * e + 1;
        }
        std::sort(w_.ints1.begin(), w_.ints1.end(), [&](int32_t a, int32_t b) {
            const double *pa = event_point(a), *pb = event_point(b);
            if (pa[0] != pb[0]) return pa[0] < pb[0];
            if (pa[1] != pb[1]) return pa[1] < pb[1];
            return (a & 1) < (b & 1);
        });
        nodes_.clear();
        root_ = -1;
        for (int32_t event : w_.ints1) {
            const int32_t e = event >> 1;
            const double *at = event_point(event);
            if (event & 1) {
                if (!insert(e, at)) return !failed_;
            } else if (!remove(e)) {
                return !failed_;
            }
        }
        *clear = true;
        return true;
    }

private:
    static constexpr double kAngle = 0.2718281828459045;

    struct Node {
        int32_t edge, left, right, parent;
        uint32_t priority;
    };

    const double *end(int32_t e, bool right) const {
        const TriEdge &edge = w_.edges[static_cast<size_t>(e)];
        const double *a = uv_ + 2 * edge.origin, *b = uv_ + 2 * edge.dest;
        bool aFirst = a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]);
        return (aFirst != right) ? a : b;
    }
    const double *event_point(int32_t event) const { return end(event >> 1, (event & 1) == 0); }

    bool neighbours(int32_t a, int32_t b) const { return excluded_pair(a, b, count_); }

    // Distance of point p from segment a-b.
    static double distance(const double *p, const double *a, const double *b) {
        double dx = b[0] - a[0], dy = b[1] - a[1];
        double length2 = dx * dx + dy * dy;
        double t = length2 > 0.0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / length2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        return std::hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy));
    }
    static double orient(const double *a, const double *b, const double *c) {
        return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    }

    // Whether two edges next to each other in the status are clearly apart;
    // neighbours in the ring may meet at their shared corner only.
    bool apart(int32_t a, int32_t b) const {
        const double *a0 = end(a, false), *a1 = end(a, true), *b0 = end(b, false), *b1 = end(b, true);
        if (neighbours(a, b)) {
            // The corner they share is exactly one end of each.
            const double *aFar = (a0 == b0 || a0 == b1) ? a1 : a0;
            const double *bFar = (b0 == a0 || b0 == a1) ? b1 : b0;
            if ((a0 != b0 && a0 != b1 && a1 != b0 && a1 != b1)) return false;
            return distance(aFar, b0, b1) >= tolerance_ && distance(bFar, a0, a1) >= tolerance_;
        }
        if (distance(a0, b0, b1) < tolerance_ || distance(a1, b0, b1) < tolerance_ ||
            distance(b0, a0, a1) < tolerance_ || distance(b1, a0, a1) < tolerance_)
            return false;
        bool crossA = (orient(a0, a1, b0) > 0) != (orient(a0, a1, b1) > 0);
        bool crossB = (orient(b0, b1, a0) > 0) != (orient(b0, b1, a1) > 0);
        return !(crossA && crossB);
    }

    // Height of edge e on the sweep line at u; false for an upright edge.
    bool height(int32_t e, double u, double *v) const {
        const double *l = end(e, false), *r = end(e, true);
        if (!(r[0] > l[0])) return false;
        double t = std::clamp((u - l[0]) / (r[0] - l[0]), 0.0, 1.0);
        *v = l[1] + t * (r[1] - l[1]);
        return true;
    }

    // -1: a below b on the sweep line through at; 1: above; 0: too close to tell.
    int order(int32_t a, int32_t b, const double *at) const {
        double va, vb;
        if (!height(a, at[0], &va) || !height(b, at[0], &vb)) return 0;
        if (std::fabs(va - vb) >= tolerance_) return va < vb ? -1 : 1;
        // Two edges leaving the same corner: by their slopes.
        const double *la = end(a, false), *lb = end(b, false);
        if (!neighbours(a, b) || la != lb || la[0] != at[0] || la[1] != at[1]) return 0;
        const double *ra = end(a, true), *rb = end(b, true);
        double turn = orient(la, ra, rb);
        double scaleTurn = std::hypot(ra[0] - la[0], ra[1] - la[1]) * std::hypot(rb[0] - lb[0], rb[1] - lb[1]);
        if (std::fabs(turn) < 1e-9 * scaleTurn) return 0;
        return turn > 0 ? -1 : 1;  // b turns left of a: a is below
    }

    int32_t &child(int32_t n, bool right) {
        return right ? nodes_[static_cast<size_t>(n)].right : nodes_[static_cast<size_t>(n)].left;
    }
    Node &node(int32_t n) { return nodes_[static_cast<size_t>(n)]; }

    void rotate_up(int32_t x) {
        int32_t p = node(x).parent, g = node(p).parent;
        bool xRight = node(p).right == x;
        int32_t inner = child(x, !xRight);
        child(p, xRight) = inner;
        if (inner >= 0) node(inner).parent = p;
        child(x, !xRight) = p;
        node(p).parent = x;
        node(x).parent = g;
        if (g < 0) root_ = x;
        else child(g, node(g).right == p) = x;
    }

    int32_t step(int32_t n, bool right) {
        if (child(n, right) >= 0) {
            n = child(n, right);
            while (child(n, !right) >= 0) n = child(n, !right);
            return n;
        }
        for (int32_t p = node(n).parent; p >= 0; n = p, p = node(p).parent)
            if (child(p, !right) == n) return p;
        return -1;
    }

    bool insert(int32_t e, const double *at) {
        seed_ = seed_ * 1664525u + 1013904223u;
        const int32_t x = static_cast<int32_t>(nodes_.size());
        if (!nodes_.push(Node{e, -1, -1, -1, seed_})) {
            failed_ = true;
            return false;
        }
        w_.ints2[static_cast<size_t>(e)] = x;
        if (root_ < 0) {
            root_ = x;
            return true;
        }
        for (int32_t n = root_;;) {
            int o = order(e, node(n).edge, at);
            if (o == 0) return false;
            bool right = o > 0;
            if (child(n, right) < 0) {
                child(n, right) = x;
                node(x).parent = n;
                break;
            }
            n = child(n, right);
        }
        while (node(x).parent >= 0 && node(node(x).parent).priority < node(x).priority) rotate_up(x);
        for (bool right : {false, true}) {
            int32_t other = step(x, right);
            if (other >= 0 && !apart(e, node(other).edge)) return false;
        }
        return true;
    }

    bool remove(int32_t e) {
        int32_t x = w_.ints2[static_cast<size_t>(e)];
        if (x < 0) return true;
        int32_t below = step(x, false), aboveNode = step(x, true);
        // Down to a leaf, then off.
        while (node(x).left >= 0 || node(x).right >= 0) {
            int32_t l = node(x).left, r = node(x).right;
            int32_t up = r < 0 || (l >= 0 && node(l).priority > node(r).priority) ? l : r;
            rotate_up(up);
        }
        int32_t p = node(x).parent;
        if (p < 0) root_ = -1;
        else child(p, node(p).right == x) = -1;
        w_.ints2[static_cast<size_t>(e)] = -1;
        return below < 0 || aboveNode < 0 || apart(node(below).edge, node(aboveNode).edge);
    }

    TriWork &w_;
    int32_t count_;
    const double *uv_ = nullptr;
    double tolerance_ = 0.0;
    WorkArray<Node> nodes_;
    int32_t root_ = -1;
    uint32_t seed_ = 12345u;
    bool failed_ = false;
};

// Records that side h leaves its entry node, for the face search.
bool add_leaving(TriWork &w, int32_t h) {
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
    if (!w.corners.reset(w.edges.size() * 2 + w.diagonals.size() * 2)) return false;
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
        if (e.handle[side_of(h)] == from) w.corners.erase(node, from, h);
        e.handle[side_of(h)] = to;
        if (!w.corners.insert(node, to, h)) return false;
        h = e.next[side_of(h)];
    }
    return true;
}

}  // namespace

bool verifying() { return g_verify; }
void count_mismatch() { ++g_mismatches; }

// -- Corner table

size_t CornerHash::home(int32_t node, int32_t handle) const {
    uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(node)) << 32) | static_cast<uint32_t>(handle);
    return static_cast<size_t>(mix(key ^ hash_seed())) & mask_;
}

bool CornerHash::reset(size_t expected) {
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
    used_ = 0;
    for (size_t i = 0; i < old; ++i)
        if (saved[i].node >= 0) insert(saved[i].node, saved[i].handle, saved[i].value);
    return true;
}

bool CornerHash::insert(int32_t node, int32_t handle, int32_t value) {
    if (2 * (used_ + 1) > slots_.size() && !grow()) return false;
    size_t i = home(node, handle);
    while (slots_[i].node >= 0) i = (i + 1) & mask_;
    slots_[i] = Slot{node, handle, value};
    ++used_;
    return true;
}

int32_t CornerHash::find(int32_t node, int32_t handle) const {
    size_t i = home(node, handle);
    while (slots_[i].node >= 0) {
        if (slots_[i].node == node && slots_[i].handle == handle) return slots_[i].value;
        i = (i + 1) & mask_;
    }
    return -1;
}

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
        bool movable = hole <= j ? (k <= hole || k > j) : (k <= hole && k > j);
        if (movable) {
            slots_[hole] = slots_[j];
            slots_[j].node = -1;
            hole = j;
        }
    }
}

// -- Self-crossing test

bool segments_cross(const TriNode &p1, const TriNode &p2, const TriNode &q1, const TriNode &q2) {
    double dx = p2.x - p1.x, dy = p2.y - p1.y;
    double ex = q2.x - q1.x, ey = q2.y - q1.y;
    double wx = q1.x - p1.x, wy = q1.y - p1.y;
    double den = ex * dy - ey * dx;
    if (!(std::fabs(den) >= kEps)) return false;
    double t = (wy * ex - wx * ey) / den;
    double s = (wy * dx - wx * dy) / den;
    auto inside = [](double v) {
        return v >= 0.0 && v <= 1.0 && std::fabs(v) >= kEps && std::fabs(1.0 - v) >= kEps;
    };
    return inside(t) && inside(s);
}

bool outline_crosses_all_pairs(const TriWork &w) {
    const int32_t count = w.outlineEdges;
    for (int32_t i = 0; i + 2 < count; ++i) {
        int32_t last = i == 0 ? count - 2 : count - 1;
        for (int32_t j = i + 2; j <= last; ++j)
            if (pair_crosses(w, i, j)) return true;
    }
    return false;
}

bool outline_crosses(TriWork &w, bool *crosses) {
    if (w.outlineEdges <= kAllPairsLimit) {
        *crosses = outline_crosses_all_pairs(w);
        return true;
    }
    bool clear = false;
    {
        SweepCertificate sweep(w);
        if (!sweep.run(&clear)) return false;
    }
    if (clear) {
        *crosses = false;
    } else {
        CrossingGrid grid(w);
        if (!grid.run(crosses)) return false;
    }
    if (g_verify && *crosses != outline_crosses_all_pairs(w)) ++g_mismatches;
    return true;
}

// -- MakePolygonList

bool make_polygon_list(TriWork &w) {
    const int32_t n = w.nodes.count();
    w.convex = 1;
    w.edges.clear();
    w.faces.clear();
    w.handleFace.clear();
    w.diagonals.clear();
    double area2 = 0.0;
    for (int32_t i = 1; i + 1 < n; ++i) area2 += cross(w.node(i), w.node(i + 1), w.node(0));
    // Built backwards when clockwise, so the outline always runs counter-clockwise.
    w.backwards = area2 < 0.0;
    auto ring_node = [&](int32_t k) { return w.backwards ? (k == 0 ? 0 : n - k) : k; };
    if (!w.edges.resize(static_cast<size_t>(n))) return false;
    for (int32_t k = 0; k < n; ++k) {
        TriEdge &e = w.edge(k);
        e.origin = ring_node(k);
        e.dest = ring_node((k + 1) % n);
        e.helper = -1;
        e.listNext = (k + 1) % n;
        e.listPrev = (k + n - 1) % n;
        e.next[0] = e.next[1] = e.prev[0] = e.prev[1] = -1;
        e.handle[0] = e.handle[1] = -1;
    }
    w.outlineEdges = n;

    bool crosses = false;
    if (!outline_crosses(w, &crosses)) return false;
    if (crosses) return true;  // cut as a fan; no faces

    for (int32_t k = 0; k < n; ++k) {
        TriEdge &e = w.edge(k);
        TriNode &v = w.nodes[static_cast<size_t>(e.origin)];
        const TriNode &next = w.node(e.dest);
        const TriNode &previous = w.node(w.edge(e.listPrev).origin);
        bool convex = cross(v, next, previous) >= 0.0;
        if (!convex) w.convex = 0;
        if (above(v, next) && above(v, previous)) v.type = convex ? kStart : kSplit;
        else if (below(v, next) && below(v, previous)) v.type = convex ? kEnd : kMerge;
        else v.type = kRegular;
        e.next[0] = 2 * e.listNext;
        e.prev[0] = 2 * e.listPrev;
        e.handle[0] = 0;
    }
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
        // The first face (lowest id) that is not a triangle and visits both
        // ends: look through the sides leaving the end with fewer of them.
        int32_t few = w.degree[static_cast<size_t>(a)] <= w.degree[static_cast<size_t>(b)] ? a : b;
        int32_t many = few == a ? b : a;
        int32_t face = -1, leaveFew = -1, leaveMany = -1;
        for (int32_t h = w.leaveHead[static_cast<size_t>(few)]; h >= 0; h = w.leaveNext[static_cast<size_t>(h)]) {
            int32_t handle = w.edges[static_cast<size_t>(edge_of(h))].handle[side_of(h)];
            int32_t f = w.handleFace[static_cast<size_t>(handle)];
            if (w.faces[static_cast<size_t>(f)].edgeCount == 3 || (face >= 0 && f >= face)) continue;
            int32_t other = w.corners.find(many, handle);
            if (other < 0) continue;
            face = f;
            leaveFew = h;
            leaveMany = other;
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

}  // namespace vz::tri

namespace vz {

void tri_test_verify(bool on) {
    tri::g_verify = on;
    tri::g_mismatches = 0;
}

long tri_test_mismatches() { return tri::g_mismatches; }

}  // namespace vz
