// The exact orientation predicate of the sweeps: a floating-point filter
// that settles almost every call, and an exact sum of the determinant's six
// products (each split into two doubles) for the calls it cannot settle.
#include <cmath>

#include "triangulate/tri_work.h"

namespace vz::tri {
namespace {

// Half a unit in the last place of 1.0, and the filter's relative error bound.
constexpr double kHalfUlp = 1.1102230246251565e-16;  // 2^-53
constexpr double kFilterBound = (3.0 + 16.0 * kHalfUlp) * kHalfUlp;

// a + b = sum + error, exactly.
inline void two_sum(double a, double b, double &sum, double &error) {
    sum = a + b;
    const double bv = sum - a;
    const double av = sum - bv;
    error = (a - av) + (b - bv);
}

// Adds b to the expansion e of n components (non-overlapping, smallest
// first); the result has n + 1 components.
inline int grow(double *e, int n, double b) {
    double q = b;
    for (int i = 0; i < n; ++i) {
        double sum, error;
        two_sum(q, e[i], sum, error);
        e[i] = error;
        q = sum;
    }
    e[n] = q;
    return n + 1;
}

int exact_orient(double ax, double ay, double bx, double by, double cx, double cy) {
    // (ax - cx)(by - cy) - (ay - cy)(bx - cx), multiplied out: six products.
    const double factors[6][2] = {{ax, by}, {-ax, cy}, {-cx, by}, {-ay, bx}, {ay, cx}, {cy, bx}};
    double e[12];
    int n = 0;
    for (const auto &f : factors) {
        const double product = f[0] * f[1];
        const double error = std::fma(f[0], f[1], -product);
        n = grow(e, n, error);
        n = grow(e, n, product);
    }
    // The largest component that is not zero carries the sign.
    for (int i = n - 1; i >= 0; --i)
        if (e[i] != 0.0) return e[i] > 0.0 ? 1 : -1;
    return 0;
}

}  // namespace

int orient(double ax, double ay, double bx, double by, double cx, double cy) {
    const double left = (ax - cx) * (by - cy);
    const double right = (ay - cy) * (bx - cx);
    const double det = left - right;
    const double bound = kFilterBound * (std::fabs(left) + std::fabs(right));
    if (det > bound) return 1;
    if (-det > bound) return -1;
    // Both products zero because a factor is: the determinant is zero.
    if (left == 0.0 && right == 0.0 && (ax == cx || by == cy) && (ay == cy || bx == cx)) return 0;
    return exact_orient(ax, ay, bx, by, cx, cy);
}

}  // namespace vz::tri
