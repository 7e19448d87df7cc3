// Ear clipping for outlines the sweeps cannot split: outlines that cross or
// touch themselves. It always makes n - 2 triangles. Ears are taken in
// rounds of falling strictness (a clean ear; a corner turning left with no
// reflex corner strictly inside; any corner turning left; any corner), and
// the work of the containment tests has a budget of about n log n, after
// which the rest is cut without them.
#include <cmath>

#include "triangulate/tri_work.h"

namespace vz::tri {
namespace {

// Budget of point tests and visits per corner, times log2 of the corner count.
constexpr double kBudgetPerCorner = 16.0;

class EarClipper {
public:
    explicit EarClipper(TriWork &w) : w_(w), n_(w.nodes.count()) {}

    bool run() {
        w_.triangles.clear();
        if (n_ < 3) return true;
        const size_t n = static_cast<size_t>(n_);
        if (!w_.ints1.resize(n) || !w_.ints2.resize(n) || !w_.ints3.resize(n) || !w_.ints4.resize(n) ||
            !w_.bytes1.assign(n, 0) || !w_.triangles.reserve(3 * (n - 2)))
            return false;
        // The ring in counter-clockwise order.
        for (int32_t k = 0; k < n_; ++k) {
            next(w_.ring_node(k)) = w_.ring_node((k + 1) % n_);
            prev(w_.ring_node(k)) = w_.ring_node((k + n_ - 1) % n_);
        }
        reflexHead_ = -1;
        for (int32_t v = 0; v < n_; ++v) update(v);
        budget_ = kBudgetPerCorner * n_ * (1.0 + std::log2(static_cast<double>(n_))) + 4096.0;

        int32_t v = w_.ring_node(0), remaining = n_, visited = 0;
        int mode = 0;
        while (remaining > 3) {
            if (work_ > budget_) mode = 3;
            const int32_t p = prev(v), q = next(v);
            ++work_;
            if (is_ear(p, v, q, mode)) {
                clip(p, v, q);
                --remaining;
                visited = 0;
                if (mode < 3) mode = 0;
                v = q;
                continue;
            }
            v = q;
            if (++visited >= remaining) {  // a whole round without an ear
                visited = 0;
                if (mode < 3) ++mode;
            }
        }
        emit(prev(v), v, next(v));
        return true;
    }

private:
    int32_t &next(int32_t v) { return w_.ints1[static_cast<size_t>(v)]; }
    int32_t &prev(int32_t v) { return w_.ints2[static_cast<size_t>(v)]; }
    int32_t &reflexNext(int32_t v) { return w_.ints3[static_cast<size_t>(v)]; }
    int32_t &reflexPrev(int32_t v) { return w_.ints4[static_cast<size_t>(v)]; }
    uint8_t &reflex(int32_t v) { return w_.bytes1[static_cast<size_t>(v)]; }
    int turn(int32_t p, int32_t v, int32_t q) const { return orient(w_.node(p), w_.node(v), w_.node(q)); }

    // Keeps v in the list of reflex corners exactly while it is one.
    void update(int32_t v) {
        const bool now = turn(prev(v), v, next(v)) < 0;
        if (now == (reflex(v) != 0)) return;
        if (now) {
            reflexNext(v) = reflexHead_;
            reflexPrev(v) = -1;
            if (reflexHead_ >= 0) reflexPrev(reflexHead_) = v;
            reflexHead_ = v;
        } else {
            if (reflexPrev(v) >= 0) reflexNext(reflexPrev(v)) = reflexNext(v);
            else reflexHead_ = reflexNext(v);
            if (reflexNext(v) >= 0) reflexPrev(reflexNext(v)) = reflexPrev(v);
        }
        reflex(v) = now ? 1 : 0;
    }

    bool is_ear(int32_t p, int32_t v, int32_t q, int mode) {
        if (mode == 3) return true;
        if (turn(p, v, q) <= 0) return false;
        if (mode == 2) return true;
        const TriNode &a = w_.node(p), &b = w_.node(v), &c = w_.node(q);
        for (int32_t r = reflexHead_; r >= 0; r = reflexNext(r)) {
            if (++work_ > budget_) return false;
            if (r == p || r == q) continue;
            const TriNode &t = w_.node(r);
            const int s0 = orient(a, b, t), s1 = orient(b, c, t), s2 = orient(c, a, t);
            // Round 0: nothing inside or on the sides; round 1: nothing strictly inside.
            if (mode == 0 ? (s0 >= 0 && s1 >= 0 && s2 >= 0) : (s0 > 0 && s1 > 0 && s2 > 0)) return false;
        }
        return true;
    }

    void clip(int32_t p, int32_t v, int32_t q) {
        emit(p, v, q);
        if (reflex(v)) update_remove(v);
        next(p) = q;
        prev(q) = p;
        update(p);
        update(q);
    }

    void update_remove(int32_t v) {
        if (reflexPrev(v) >= 0) reflexNext(reflexPrev(v)) = reflexNext(v);
        else reflexHead_ = reflexNext(v);
        if (reflexNext(v) >= 0) reflexPrev(reflexNext(v)) = reflexPrev(v);
        reflex(v) = 0;
    }

    void emit(int32_t a, int32_t b, int32_t c) {
        w_.triangles.push(a);
        w_.triangles.push(b);
        w_.triangles.push(c);
    }

    TriWork &w_;
    const int32_t n_;
    int32_t reflexHead_ = -1;
    double budget_ = 0.0, work_ = 0.0;
};

}  // namespace

bool ear_clip(TriWork &w) {
    EarClipper clipper(w);
    return clipper.run();
}

}  // namespace vz::tri
