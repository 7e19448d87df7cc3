// The two sweeps: MakeMonotone (diagonals that split the polygon into
// y-monotone faces) and TriangulateMonotonePolygon (diagonals that cut each
// monotone face into triangles). Both only collect diagonals.
#include <algorithm>
#include <cmath>

#include "triangulate/tri_work.h"

namespace vz::tri {
namespace {

// Lists up to this many active entries are searched entry by entry.
constexpr int32_t kPlainScanLimit = 24;
// Outlines up to this many edges never build the ordered view.
constexpr int32_t kOrderedViewLimit = 64;
// Candidates this close to the best offset are replayed in list order.
constexpr double kWindow = 16.0 * kEps;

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

// Ends of an edge ordered by y: lo is the origin when it is strictly lower.
void ends_by_y(const TriWork &w, int32_t e, const TriNode **lo, const TriNode **hi) {
    const TriEdge &edge = w.edges[static_cast<size_t>(e)];
    const TriNode &o = w.node(edge.origin), &d = w.node(edge.dest);
    if (o.y < d.y) *lo = &o, *hi = &d;
    else *lo = &d, *hi = &o;
}

double distance2(double ax, double ay, const TriNode &b) {
    double dx = ax - b.x, dy = ay - b.y;
    return dx * dx + dy * dy;
}

bool coincide(const TriNode &a, const TriNode &b) { return std::fabs(a.x - b.x) < kEps && std::fabs(a.y - b.y) < kEps; }

// Whether edge f runs back along edge g (each end within eps of the other's).
bool reverse_twins(const TriWork &w, int32_t f, int32_t g) {
    const TriEdge &a = w.edges[static_cast<size_t>(f)], &b = w.edges[static_cast<size_t>(g)];
    return coincide(w.node(a.origin), w.node(b.dest)) && coincide(w.node(a.dest), w.node(b.origin));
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

// -- The left-edge search

// The query of one find_left_edge call.
struct Query {
    int32_t e;
    const TriNode *v, *d, *p;
};

// Whether sweep edge f is a candidate for the query; if so, its meeting point
// with the horizontal through v and its offset dx = P.x - v.x.
bool candidate(const TriWork &w, const Query &q, int32_t f, double *dx, double *px, double *py) {
    const TriNode *lo, *hi;
    ends_by_y(w, f, &lo, &hi);
    const TriNode &v = *q.v;
    if (!(lo->y <= v.y && v.y <= hi->y && (lo->x <= v.x || hi->x <= v.x))) return false;
    // The line through lo and hi meets the line through v and (v.x + 1, v.y).
    double det = -(hi->y - lo->y);
    if (std::fabs(det) <= kEps) return false;
    double t = -(v.y - lo->y) / det;
    *px = lo->x + t * (hi->x - lo->x);
    *py = lo->y + t * (hi->y - lo->y);
    if (distance2(*px, *py, *q.d) < kEpsSquared || distance2(*px, *py, *q.p) < kEpsSquared) return false;
    if (*px - v.x >= kEps) return false;
    *dx = *px - v.x;
    return true;
}

struct Best {
    int32_t edge = -1, entry = -1;
    double dx = 0.0;
};

// One candidate, taken in list order.
void consider(const TriWork &w, Best &best, int32_t f, int32_t entry, double dx, double px, double py) {
    if (best.edge < 0) {
        best = Best{f, entry, dx};
        return;
    }
    const TriNode *lo, *hi;
    ends_by_y(w, f, &lo, &hi);
    if (std::fabs(dx - best.dx) < kEps && distance2(px, py, *hi) < kEpsSquared) best = Best{f, entry, dx};
    else if (dx > best.dx) best = Best{f, entry, dx};
    else if (reverse_twins(w, f, best.edge)) best.edge = f;
}

int32_t finish(const TriWork &w, const Best &best) {
    if (best.edge >= 0 && downward(w, best.edge, 0) == 0) return -1;
    return best.entry;
}

// The search as the whole list in list order: the reference form.
int32_t scan_left_edge(const TriWork &w, int32_t head, const Query &q) {
    Best best;
    int32_t guard = w.sweep.count();
    for (int32_t i = head; i >= 0 && guard-- > 0; i = w.sweep[static_cast<size_t>(i)].next) {
        double dx, px, py;
        int32_t f = w.sweep[static_cast<size_t>(i)].edge;
        if (candidate(w, q, f, &dx, &px, &py)) consider(w, best, f, i, dx, px, py);
    }
    return finish(w, best);
}

// The outline's edges ordered by their smaller x, with a tree of bounds over
// the active ones. The best candidate is the one with the largest offset, so
// the tree finds it and the few candidates near it without looking at every
// entry; those few are then replayed in list order, which gives exactly the
// answer of the whole-list search (see find_left_edge).
class OrderedView {
public:
    explicit OrderedView(TriWork &w) : w_(w) {}

    bool build() {
        const int32_t count = w_.outlineEdges;
        size_ = 1;
        while (size_ < count) size_ *= 2;
        if (!w_.order.resize(static_cast<size_t>(count)) || !w_.position.resize(static_cast<size_t>(count)))
            return false;
        for (int32_t e = 0; e < count; ++e) w_.order[static_cast<size_t>(e)] = e;
        std::sort(w_.order.begin(), w_.order.end(), [&](int32_t a, int32_t b) {
            double xa = min_x(a), xb = min_x(b);
            return xa < xb || (xa == xb && a < b);
        });
        for (int32_t i = 0; i < count; ++i) w_.position[static_cast<size_t>(w_.order[static_cast<size_t>(i)])] = i;
        if (!w_.treeBounds.resize(static_cast<size_t>(size_) * 8) || !w_.treeCounts.resize(static_cast<size_t>(size_) * 4))
            return false;
        for (int32_t node = 1; node < 2 * size_; ++node) clear(node);
        return find_twins();
    }

    // Whether a twin search was possible: with too many nodes on one spot it
    // is not, and every search then takes the whole list.
    bool usable() const { return usable_; }

    void set_active(int32_t e, bool active) {
        int32_t node = size_ + w_.position[static_cast<size_t>(e)];
        if (active) {
            const TriNode *lo, *hi;
            ends_by_y(w_, e, &lo, &hi);
            bounds(node)[0] = std::max(lo->x, hi->x);
            bounds(node)[1] = std::min(lo->x, hi->x);
            bounds(node)[2] = lo->y;
            bounds(node)[3] = hi->y;
            counts(node)[0] = 1;
            counts(node)[1] = w_.twin[static_cast<size_t>(e)];
        } else {
            clear(node);
        }
        for (node /= 2; node >= 1; node /= 2) {
            const double *l = bounds(2 * node), *r = bounds(2 * node + 1);
            double *b = bounds(node);
            b[0] = std::max(l[0], r[0]);
            b[1] = std::min(l[1], r[1]);
            b[2] = std::min(l[2], r[2]);
            b[3] = std::max(l[3], r[3]);
            counts(node)[0] = counts(2 * node)[0] + counts(2 * node + 1)[0];
            counts(node)[1] = counts(2 * node)[1] + counts(2 * node + 1)[1];
        }
    }

    // The largest offset among the candidates; false when there is none.
    bool largest(const Query &q, double *most) {
        have_ = false;
        most_ = 0.0;
        descend_max(1, q);
        *most = most_;
        return have_;
    }

    // Candidates with offset at least floor, and candidates with a reverse
    // twin anywhere, as (entry, edge) pairs in w.ints3 / offsets in w.doubles1.
    bool collect(const Query &q, double floor) {
        w_.ints3.clear();
        w_.doubles1.clear();
        return descend_collect(1, q, floor);
    }

private:
    double min_x(int32_t e) const {
        const TriEdge &edge = w_.edges[static_cast<size_t>(e)];
        return std::min(w_.node(edge.origin).x, w_.node(edge.dest).x);
    }
    double *bounds(int32_t node) { return w_.treeBounds.data() + static_cast<size_t>(node) * 4; }
    int32_t *counts(int32_t node) { return w_.treeCounts.data() + static_cast<size_t>(node) * 2; }
    void clear(int32_t node) {
        double *b = bounds(node);
        b[0] = -HUGE_VAL;
        b[1] = HUGE_VAL;
        b[2] = HUGE_VAL;
        b[3] = -HUGE_VAL;
        counts(node)[0] = counts(node)[1] = 0;
    }
    // Whether no edge under node can be a candidate at all.
    bool excluded(int32_t node, const Query &q) {
        const double *b = bounds(node);
        return counts(node)[0] == 0 || b[2] > q.v->y || b[3] < q.v->y || b[1] > q.v->x;
    }
    // An upper bound of the offsets of the candidates under node; the slack
    // covers the rounding of the meeting point.
    double offset_bound(int32_t node, const Query &q) {
        const double *b = bounds(node);
        double slack = 1e-14 * (std::fabs(b[0]) + std::fabs(b[1]) + std::fabs(q.v->x)) + 1e-300;
        return b[0] + slack - q.v->x;
    }

    void descend_max(int32_t node, const Query &q) {
        if (excluded(node, q) || (have_ && offset_bound(node, q) < most_)) return;
        if (node >= size_) {
            int32_t e = w_.order[static_cast<size_t>(node - size_)];
            double dx, px, py;
            if (candidate(w_, q, e, &dx, &px, &py) && (!have_ || dx > most_)) {
                most_ = dx;
                have_ = true;
            }
            return;
        }
        int32_t first = 2 * node, second = 2 * node + 1;
        if (bounds(second)[0] > bounds(first)[0]) std::swap(first, second);
        descend_max(first, q);
        descend_max(second, q);
    }

    bool descend_collect(int32_t node, const Query &q, double floor) {
        if (excluded(node, q) || (counts(node)[1] == 0 && offset_bound(node, q) < floor)) return true;
        if (node >= size_) {
            int32_t e = w_.order[static_cast<size_t>(node - size_)];
            double dx, px, py;
            if (candidate(w_, q, e, &dx, &px, &py) && (dx >= floor || w_.twin[static_cast<size_t>(e)]))
                return w_.ints3.push(w_.entryOf[static_cast<size_t>(e)]) && w_.doubles1.push(dx);
            return true;
        }
        return descend_collect(2 * node, q, floor) && descend_collect(2 * node + 1, q, floor);
    }

    // Marks every outline edge that has a reverse twin among the others:
    // edges sorted by the eps-cell of their origin, each edge's dest looked
    // up in the nine cells around it.
    bool find_twins() {
        const int32_t count = w_.outlineEdges;
        usable_ = true;
        if (!w_.twin.assign(static_cast<size_t>(count), 0) || !w_.ints1.resize(static_cast<size_t>(count)) ||
            !w_.doubles1.resize(2 * static_cast<size_t>(count)))
            return false;
        double *cells = w_.doubles1.data();  // origin cell of each edge
        for (int32_t e = 0; e < count; ++e) {
            const TriNode &o = w_.node(w_.edges[static_cast<size_t>(e)].origin);
            cells[2 * e] = std::floor(o.x / kEps);
            cells[2 * e + 1] = std::floor(o.y / kEps);
            w_.ints1[static_cast<size_t>(e)] = e;
        }
        auto cell_less = [](double ax, double ay, double bx, double by) { return ax < bx || (ax == bx && ay < by); };
        std::sort(w_.ints1.begin(), w_.ints1.end(), [&](int32_t a, int32_t b) {
            return cell_less(cells[2 * a], cells[2 * a + 1], cells[2 * b], cells[2 * b + 1]) ||
                   (cells[2 * a] == cells[2 * b] && cells[2 * a + 1] == cells[2 * b + 1] && a < b);
        });
        const int32_t *sorted = w_.ints1.data();
        for (int32_t b = 0; b < count && usable_; ++b) {
            const TriNode &end = w_.node(w_.edges[static_cast<size_t>(b)].dest);
            double cx = std::floor(end.x / kEps), cy = std::floor(end.y / kEps);
            for (int ix = -1; ix <= 1; ++ix)
                for (int iy = -1; iy <= 1; ++iy) {
                    double tx = cx + ix, ty = cy + iy;
                    const int32_t *first = std::lower_bound(sorted, sorted + count, 0, [&](int32_t e, int) {
                        return cell_less(cells[2 * e], cells[2 * e + 1], tx, ty);
                    });
                    int32_t seen = 0;
                    for (const int32_t *it = first; it < sorted + count; ++it) {
                        if (cells[2 * *it] != tx || cells[2 * *it + 1] != ty) break;
                        if (++seen > 64) {
                            usable_ = false;
                            return true;
                        }
                        if (*it != b && reverse_twins(w_, *it, b))
                            w_.twin[static_cast<size_t>(b)] = w_.twin[static_cast<size_t>(*it)] = 1;
                    }
                }
        }
        return true;
    }

    TriWork &w_;
    int32_t size_ = 1;
    bool usable_ = true;
    bool have_ = false;
    double most_ = 0.0;
};

// The sweep list with its ordered view.
class SweepList {
public:
    explicit SweepList(TriWork &w) : w_(w), view_(w) {}

    bool start() {
        w_.sweep.clear();
        if (!w_.entryOf.assign(static_cast<size_t>(w_.outlineEdges), -1)) return false;
        useView_ = w_.outlineEdges > kOrderedViewLimit;
        if (useView_ && !view_.build()) return false;
        useView_ = useView_ && view_.usable();
        return true;
    }

    bool insert(int32_t e) {
        if (w_.entryOf[static_cast<size_t>(e)] >= 0) return true;
        int32_t id = w_.sweep.count();
        if (!w_.sweep.push(SweepEntry{e, tail_, -1})) return false;
        if (tail_ >= 0) w_.sweep[static_cast<size_t>(tail_)].next = id;
        else head_ = id;
        tail_ = id;
        w_.entryOf[static_cast<size_t>(e)] = id;
        ++active_;
        if (useView_) view_.set_active(e, true);
        return true;
    }

    void remove(int32_t e) {
        int32_t id = w_.entryOf[static_cast<size_t>(e)];
        if (id < 0) return;
        SweepEntry &entry = w_.sweep[static_cast<size_t>(id)];
        if (entry.prev >= 0) w_.sweep[static_cast<size_t>(entry.prev)].next = entry.next;
        else head_ = entry.next;
        if (entry.next >= 0) w_.sweep[static_cast<size_t>(entry.next)].prev = entry.prev;
        else tail_ = entry.prev;
        w_.entryOf[static_cast<size_t>(e)] = -1;
        --active_;
        if (useView_) view_.set_active(e, false);
    }

    int32_t edge_of_entry(int32_t id) const { return id < 0 ? -1 : w_.sweep[static_cast<size_t>(id)].edge; }

    // find_left_edge: the entry of the edge directly left of e's origin, -1.
    // False when memory runs out.
    bool find_left_edge(int32_t e, int32_t *found) {
        const TriEdge &edge = w_.edges[static_cast<size_t>(e)];
        Query q{e, &w_.node(edge.origin), &w_.node(edge.dest), &w_.node(w_.edges[static_cast<size_t>(edge.listPrev)].origin)};
        const TriNode &v = *q.v, &d = *q.d;
        if (d.type == kStart && std::fabs(v.y - d.y) < kEps && v.x > d.x) {
            *found = w_.entryOf[static_cast<size_t>(edge.listNext)];
            return true;
        }
        if (!useView_ || active_ <= kPlainScanLimit) {
            *found = scan_left_edge(w_, head_, q);
            return true;
        }
        int32_t fast = -1;
        bool exact = false;
        if (!search_view(q, &fast, &exact)) return false;
        if (!exact) {
            *found = scan_left_edge(w_, head_, q);
            return true;
        }
        if (verifying() && fast != scan_left_edge(w_, head_, q)) count_mismatch();
        *found = fast;
        return true;
    }

private:
    // The whole-list search keeps a best candidate and lets later ones
    // replace it by three rules. The first candidate (in list order) with
    // the largest offset M always replaces whatever was best, so what came
    // before it does not matter. After it, only candidates within eps of the
    // current best offset, or reverse twins of the best edge, can change
    // anything. So replaying, in list order from that candidate, the
    // candidates within a window below M and every candidate that has a twin
    // gives the same answer, as long as the best offset stays inside the
    // window; *exact reports whether it did.
    bool search_view(const Query &q, int32_t *found, bool *exact) {
        *exact = true;
        double most;
        if (!view_.largest(q, &most)) {
            *found = -1;  // no candidate: no best edge
            return true;
        }
        const double floor = most - kWindow;
        if (!view_.collect(q, floor)) return false;
        // Candidates in list order (entry ids grow with insertion).
        WorkArray<int32_t> &ids = w_.ints3;
        WorkArray<double> &offsets = w_.doubles1;
        const size_t n = ids.size();
        for (size_t i = 1; i < n; ++i)
            for (size_t j = i; j > 0 && ids[j] < ids[j - 1]; --j) {
                std::swap(ids[j], ids[j - 1]);
                std::swap(offsets[j], offsets[j - 1]);
            }
        size_t first = n;
        for (size_t i = 0; i < n && first == n; ++i)
            if (offsets[i] == most) first = i;
        if (first == n) {
            *exact = false;
            return true;
        }
        Best best;
        for (size_t i = first; i < n; ++i) {
            int32_t f = edge_of_entry(ids[i]);
            double dx, px, py;
            if (!candidate(w_, q, f, &dx, &px, &py)) continue;
            consider(w_, best, f, ids[i], dx, px, py);
            if (best.dx < floor + kEps) {
                *exact = false;
                return true;
            }
        }
        *found = finish(w_, best);
        return true;
    }

    TriWork &w_;
    OrderedView view_;
    bool useView_ = false;
    int32_t head_ = -1, tail_ = -1, active_ = 0;
};

}  // namespace

// -- MakeMonotone

bool make_monotone(TriWork &w) {
    if (w.faces.empty()) return true;
    SweepList list(w);
    if (!list.start() || !build_event_queue(w, 0)) return false;
    for (size_t qi = 0; qi < w.queue.size(); ++qi) {
        const int32_t e = edge_of(w.queue[qi]);
        TriEdge &edge = w.edge(e);
        const int32_t v = edge.origin;
        const int32_t ePrev = edge.listPrev;
        const int32_t prevHelper = w.edge(ePrev).helper;
        int32_t left = -1;
        switch (w.node(v).type) {
            case kStart:
                if (!list.insert(e)) return false;
                w.edge(e).helper = v;
                break;
            case kEnd:
                if (!list.insert(e)) return false;
                if (is_merge(w, prevHelper) && !add_diagonal(w, v, prevHelper)) return false;
                list.remove(ePrev);
                break;
            case kSplit:
                if (!list.find_left_edge(e, &left)) return false;
                if (left >= 0) {
                    int32_t ej = list.edge_of_entry(left);
                    if (!add_diagonal(w, v, w.edge(ej).helper)) return false;
                    w.edge(ej).helper = v;
                }
                if (!list.insert(e)) return false;
                w.edge(e).helper = v;
                break;
            case kMerge:
                if (is_merge(w, prevHelper) && !add_diagonal(w, v, prevHelper)) return false;
                list.remove(ePrev);
                if (!list.find_left_edge(e, &left)) return false;
                if (left >= 0) {
                    int32_t ej = list.edge_of_entry(left);
                    if (is_merge(w, w.edge(ej).helper) && !add_diagonal(w, v, w.edge(ej).helper)) return false;
                    w.edge(ej).helper = v;
                }
                break;
            default:
                if (below(w.node(edge.dest), w.node(v))) {
                    if (is_merge(w, prevHelper)) {
                        if (!add_diagonal(w, v, prevHelper)) return false;
                        list.remove(ePrev);
                    }
                    if (!list.insert(e)) return false;
                    w.edge(e).helper = v;
                } else {
                    if (!list.find_left_edge(e, &left)) return false;
                    if (left >= 0) {
                        int32_t ej = list.edge_of_entry(left);
                        if (is_merge(w, w.edge(ej).helper) && !add_diagonal(w, v, w.edge(ej).helper)) return false;
                        w.edge(ej).helper = v;
                    }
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
                    bool inside = chain == 1 ? cross(w.node(wv), w.node(vu), w.node(vt)) >= 0.0
                                             : cross(w.node(wv), w.node(vt), w.node(vu)) >= 0.0;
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
