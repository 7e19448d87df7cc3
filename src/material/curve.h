// Envelope curves: a stored envelope turned into keys ready for evaluation,
// and its value at any time.
//
// The key of a curve carries the shape of the interval that ends at it
// (0 TCB, 1 Hermite, 2 Bezier, 3 linear, 4 step, 5 BEZ2). Before the first
// and after the last key the curve's pre and post behaviours apply
// (0 reset, 1 constant, 2 repeat, 3 oscillate, 4 offset repeat, 5 linear).
//
// Evaluation is total: every time, including NaN, infinities and times far
// beyond the keys, gives a finite value in bounded time.
//   - A NaN time is taken as the first key's time; infinite times as the
//     largest finite float of their sign.
//   - Repeat, oscillate and offset repeat count their periods arithmetically,
//     so a time a billion periods away costs what a near one costs.
//     Oscillation mirrors inside the keys' time range.
//   - Curves whose last key is not later than their first (zero or negative
//     length) repeat, oscillate and offset-repeat as constant.
//   - Linear extrapolation continues the end tangent as a slope per unit of
//     time (the tangent divided by the length of the end interval).
//   - Pre and post values above 5 leave the time unchanged; the interval is
//     then the first or last one, extrapolated.
//   - The BEZ2 bisection stops after kBez2Iterations halvings.
//   - Results beyond the float range are limited to it; an undefined result
//     (overflowing terms of opposite sign) gives 0.
// Arithmetic is done in double and rounded to float once at the end.
//
// The interval of a time is the one a walk from the first key finds, moving
// on while the next key's time is below it, whatever the order of the key
// times; so a value never depends on the times asked before.
//
// Cost: O(1) when the time falls in the interval of the previous evaluation
// or a few intervals after it, O(log keys) otherwise (binary search over the
// running maximum of the key times, which for keys in order is their times).
//
// Every curve built from one stored envelope shares one read-only key block
// (the database keeps one per envelope position, db->curveCache, built on
// first use and rebuilt when the envelope's body is stored anew); a curve's
// own record holds only its current key and its chain link. curve_free
// releases the record and its hold on the keys.
#pragma once
#include <cstdint>

#include "vedizavo/objdb.h"

namespace vz {

struct EnvelopeDescription;

inline constexpr int kBez2Iterations = 64;  // halvings of [0, 1]; beyond 53 a double no longer changes
inline constexpr double kBez2Tolerance = 0.0001;

// -- Building

// The curve of the envelope at list position `position` (0-based; a surface's
// envelope index i is position i - 1). An envelope with an empty body gives a
// curve without keys. nullptr when there is no envelope at that position, and
// when memory runs out (lastError 1). The caller owns the curve.
EnvelopeCurve *curve_load(ObjectDatabase *db, int32_t position);
// As curve_load, telling the two null cases apart: false only when memory ran
// out (lastError 1); *out is nullptr when there is no envelope there.
[[nodiscard]] bool curve_load_into(ObjectDatabase *db, int32_t position, EnvelopeCurve **out);
// A curve from a parsed description, with its tangents set up. nullptr when
// memory runs out (lastError 1).
EnvelopeCurve *curve_build(ObjectDatabase *db, const EnvelopeDescription *desc);

// -- Evaluation

// The value at `time`; moves the curve's current key and changes nothing else.
// 0 for a null curve or one without keys.
float curve_eval(EnvelopeCurve *curve, float time);

// -- Release

// Releases the key array and the curve and sets *curve to null; a null
// reference is left alone. Does not follow next.
void curve_free(ObjectDatabase *db, EnvelopeCurve **curve);
// Releases a whole chain along next and sets *curve to null.
void curve_free_chain(ObjectDatabase *db, EnvelopeCurve **curve);
// Releases the database's shared curves (curves still held keep their keys).
void curve_cache_release(ObjectDatabase *db);

// -- Pieces of the evaluation, exposed for tests

struct HermiteBasis {
    double h1, h2, h3, h4;
};
HermiteBasis hermite_basis(double u);
// Outgoing tangent of k0 towards k1, by the shape of k0.
double curve_outgoing(const CurveKey *k0, const CurveKey *k1);
// Incoming tangent of k1 from k0, by the shape of k1.
double curve_incoming(const CurveKey *k0, const CurveKey *k1);
// Value of a BEZ2 interval (k1 has shape 5) at time t.
double curve_bez2(const CurveKey *k0, const CurveKey *k1, double t);
double bezier_1d(double p0, double p1, double p2, double p3, double u);
// u in [0, 1] where the time Bezier is within kBez2Tolerance of t, by at most
// kBez2Iterations bisection steps.
double bezier_solve_u(double p0, double p1, double p2, double p3, double t);

}  // namespace vz
