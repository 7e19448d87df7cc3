// Envelope curves: building from a stored envelope, evaluation, release.
#include "material/curve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "codec/envelope.h"
#include "core/alloc.h"
#include "objdb/failure.h"

namespace vz {
namespace {

enum Shape : int32_t { kTcb = 0, kHermite = 1, kBezier = 2, kLinear = 3, kStep = 4, kBez2 = 5 };
enum Behaviour : int32_t { kReset = 0, kConstant = 1, kRepeat = 2, kOscillate = 3, kOffsetRepeat = 4, kLinearExtend = 5 };

constexpr uint32_t kSpanTcb = VZ_ID4('T', 'C', 'B', ' ');
constexpr uint32_t kSpanHermite = VZ_ID4('H', 'E', 'R', 'M');
constexpr uint32_t kSpanBezier = VZ_ID4('B', 'E', 'Z', 'I');
constexpr uint32_t kSpanLinear = VZ_ID4('L', 'I', 'N', 'E');
constexpr uint32_t kSpanStep = VZ_ID4('S', 'T', 'E', 'P');
constexpr uint32_t kSpanBez2 = VZ_ID4('B', 'E', 'Z', '2');

// Keys tried one by one after the cached one before a binary search.
constexpr int32_t kWalkSteps = 4;

constexpr double kThird = 0.33333334f;

// Rounds to float once, limited to the float range; NaN gives 0.
float to_float(double v) {
    if (std::isnan(v)) return 0.0f;
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(v);
}

// a / b; an interval of no length scales nothing.
double ratio(double a, double b) { return b != 0.0 ? a / b : 1.0; }

// A tangent per interval as a slope per unit of time.
double slope(double tangent, double length) { return length != 0.0 ? tangent / length : tangent; }

// -- Building

void fill_key(CurveKey &key, const EnvelopeKey &source, const EnvelopeSpan &span) {
    key.value = source.value;
    key.time = source.time;
    const uint16_t count = std::min<uint16_t>(span.parameterCount, kEnvelopeSpanParameters);
    auto param = [&](int i) { return i < count ? span.parameters[i] : 0.0f; };
    switch (span.type) {
        case kSpanTcb:
            key.shape = kTcb;
            key.p0 = param(0);
            key.p1 = param(1);
            key.p2 = param(2);
            break;
        case kSpanBez2:
            key.shape = kBez2;
            key.p0 = param(0);
            key.p1 = param(1);
            key.p2 = param(2);
            key.p3 = param(3);
            break;
        case kSpanBezier:
        case kSpanHermite:
            // The stored pair is the incoming and the outgoing tangent; the
            // interval reads them as p0 (at its end key) and p1 (at its start).
            key.shape = span.type == kSpanBezier ? kBezier : kHermite;
            key.p0 = param(0);
            key.p1 = param(1);
            if (span.type == kSpanBezier) {
                key.tangentIn = param(0);
                key.tangentOut = param(1);
            }
            break;
        case kSpanLinear:
            key.shape = kLinear;
            break;
        case kSpanStep:
            key.shape = kStep;
            break;
        default:
            key.shape = kTcb;  // no span or an unknown one: TCB with all parameters 0
            break;
    }
    if (span.type == kSpanHermite || span.type == kSpanLinear) {
        if (count >= 2) {
            key.tangentIn = param(0);
            key.tangentOut = param(1);
        } else {
            key.tangentIn = key.previous ? to_float(static_cast<double>(key.value) - key.previous->value) : 0.0f;
            key.tangentOut = 0.0f;
        }
    }
}

// End tangents of each interval, for the linear behaviours.
void set_up_tangents(CurveKey *keys, int32_t count) {
    for (int32_t i = 0; i + 1 < count; ++i) {
        CurveKey &a = keys[i];
        CurveKey &b = keys[i + 1];
        const double d = static_cast<double>(b.value) - a.value;
        if (b.shape == kTcb) {
            double t = 0.0, c = 0.0, bias = 0.0;
            if (a.shape == kTcb) {
                t = a.p0;
                c = a.p1;
                bias = a.p2;
            }
            const double A = (1 + c) * (1 + bias) * (1 - t);
            const double B = (1 - c) * (1 - bias) * (1 - t);
            a.tangentOut = to_float(a.previous ? B * d + A * (static_cast<double>(a.value) - a.previous->value)
                                               : (A + B) * d * 0.5);
            const double t2 = b.p0, c2 = b.p1, bias2 = b.p2;
            const double C = (1 + bias2) * (1 - c2) * (1 - t2);
            const double D = (1 + c2) * (1 - bias2) * (1 - t2);
            b.tangentIn = to_float(b.next ? C * d + D * (static_cast<double>(b.next->value) - b.value)
                                          : (C + D) * d * 0.5);
        } else if (b.shape == kLinear || b.shape == kStep) {
            const double length = static_cast<double>(b.time) - a.time;
            a.tangentOut = to_float(a.previous ? d * ratio(static_cast<double>(b.time) - a.previous->time, length) : d);
            b.tangentIn = to_float(b.next ? d * ratio(static_cast<double>(b.next->time) - a.time, length) : d);
        }
    }
}

// -- Periods of the repeating behaviours

// Whole periods of `length` in `distance` (both finite and positive), counted
// as the add-until-inside loop counts them: count = ceil(distance / length).
// rest is distance modulo length. fmod is exact, so the parity and the
// remainder hold for any distance.
struct Periods {
    double count;
    bool odd;
    double rest;
};

Periods periods(double distance, double length) {
    const double twice = std::fmod(distance, 2.0 * length);
    const bool whole_odd = twice >= length;
    const double rest = whole_odd ? twice - length : twice;
    const double whole = std::nearbyint((distance - rest) / length);
    const bool partial = rest > 0.0;
    return {whole + (partial ? 1.0 : 0.0), whole_odd != partial, rest};
}

// -- Interval search

int32_t key_index(const EnvelopeCurve *curve, const CurveKey *key) {
    if (!key) return -1;
    const auto base = reinterpret_cast<uintptr_t>(curve->keys);
    const auto at = reinterpret_cast<uintptr_t>(key);
    if (at < base) return -1;
    const uintptr_t offset = at - base;
    if (offset % sizeof(CurveKey) != 0) return -1;
    const uintptr_t index = offset / sizeof(CurveKey);
    return index < static_cast<uintptr_t>(curve->count) ? static_cast<int32_t>(index) : -1;
}

// Index of the key that starts the interval holding t: from the cached key
// when t is not before it, else from the first key, the last key after the
// start whose successor is not earlier than t. Never the last key, so the
// interval always has an end.
int32_t find_interval(const EnvelopeCurve *curve, double t) {
    const CurveKey *keys = curve->keys;
    const int32_t count = curve->count;
    int32_t start = key_index(curve, curve->current);
    if (start < 0 || !(t >= keys[start].time)) start = 0;
    int32_t next = start + 1;
    for (int32_t steps = 0; next < count && keys[next].time < t && steps < kWalkSteps; ++steps) ++next;
    if (next < count && keys[next].time < t) {
        const CurveKey *found =
            std::partition_point(keys + next, keys + count, [t](const CurveKey &key) { return key.time < t; });
        next = static_cast<int32_t>(found - keys);
    }
    return std::min(next - 1, count - 2);
}

}  // namespace

// -- Building

EnvelopeCurve *curve_build(ObjectDatabase *db, const EnvelopeDescription *desc) {
    auto *curve = static_cast<EnvelopeCurve *>(mem_calloc(sizeof(EnvelopeCurve)));
    if (!curve) {
        record_memory_failure(db);
        return nullptr;
    }
    const int32_t count = desc && desc->keys && desc->spans ? desc->keyCount : 0;
    if (count > 0) {
        curve->keys = static_cast<CurveKey *>(mem_calloc(static_cast<size_t>(count) * sizeof(CurveKey)));
        if (!curve->keys) {
            mem_free(curve);
            record_memory_failure(db);
            return nullptr;
        }
    }
    curve->count = count;
    curve->pre = desc && desc->pre ? desc->pre->value : 0;
    curve->post = desc && desc->post ? desc->post->value : 0;
    CurveKey *keys = curve->keys;
    for (int32_t i = 0; i < count; ++i) {
        keys[i].previous = i > 0 ? &keys[i - 1] : nullptr;
        keys[i].next = i + 1 < count ? &keys[i + 1] : nullptr;
        fill_key(keys[i], desc->keys[i], desc->spans[i]);
    }
    set_up_tangents(keys, count);
    curve->current = count > 0 ? &keys[0] : nullptr;
    curve->last = count > 0 ? &keys[count - 1] : nullptr;
    return curve;
}

bool curve_load_into(ObjectDatabase *db, int32_t position, EnvelopeCurve **out) {
    *out = nullptr;
    if (!db || !db->operations.GetEnvelope) return true;
    const Envelope *envelope = db->operations.GetEnvelope(db, position);
    if (!envelope || envelope->dataLength <= 0 || !envelope->data) return true;
    EnvelopeDescription desc;
    if (!envl_parse(db, static_cast<uint32_t>(envelope->dataLength), envelope->data, &desc)) return false;
    EnvelopeCurve *curve = curve_build(db, &desc);
    envl_clear(db, &desc);
    if (!curve) return false;
    *out = curve;
    return true;
}

EnvelopeCurve *curve_load(ObjectDatabase *db, int32_t position) {
    EnvelopeCurve *curve = nullptr;
    (void)curve_load_into(db, position, &curve);  // nullptr tells the failure
    return curve;
}

// -- Pieces of the evaluation

HermiteBasis hermite_basis(double u) {
    const double u2 = u * u;
    const double u3 = u2 * u;
    return {2 * u3 - 3 * u2 + 1, 3 * u2 - 2 * u3, u3 - 2 * u2 + u, u3 - u2};
}

double curve_outgoing(const CurveKey *k0, const CurveKey *k1) {
    const CurveKey *kp = k0->previous;
    const double d = static_cast<double>(k1->value) - k0->value;
    const double s = kp ? ratio(static_cast<double>(k1->time) - k0->time, static_cast<double>(k1->time) - kp->time) : 1.0;
    switch (k0->shape) {
        case kTcb: {
            const double t = k0->p0, c = k0->p1, b = k0->p2;
            const double A = (1 - t) * (1 + c) * (1 + b);
            const double B = (1 - t) * (1 - c) * (1 - b);
            return kp ? s * (A * (static_cast<double>(k0->value) - kp->value) + B * d) : B * d;
        }
        case kHermite:
        case kBezier:
            return k0->p1 * s;
        case kLinear:
            return kp ? s * ((static_cast<double>(k0->value) - kp->value) + d) : d;
        case kBez2: {
            const double length = static_cast<double>(k1->time) - k0->time;
            return std::fabs(static_cast<double>(k0->p2)) > 0.00001 ? length * k0->p3 / k0->p2
                                                                     : length * k0->p3 * 100000.0;
        }
        default:  // step
            return 0.0;
    }
}

double curve_incoming(const CurveKey *k0, const CurveKey *k1) {
    const CurveKey *kn = k1->next;
    const double d = static_cast<double>(k1->value) - k0->value;
    const double s = kn ? ratio(static_cast<double>(k1->time) - k0->time, static_cast<double>(kn->time) - k0->time) : 1.0;
    switch (k1->shape) {
        case kTcb: {
            const double t = k1->p0, c = k1->p1, b = k1->p2;
            const double C = (1 - t) * (1 - c) * (1 + b);
            const double D = (1 - t) * (1 + c) * (1 - b);
            return kn ? s * (C * d + D * (static_cast<double>(kn->value) - k1->value)) : C * d;
        }
        case kHermite:
        case kBezier:
            return k1->p0 * s;
        default:
            return 0.0;
    }
}

double bezier_1d(double p0, double p1, double p2, double p3, double u) {
    const double c = 3 * (p1 - p0);
    const double b = 3 * (p2 - p1) - c;
    const double a = p3 - p0 - c - b;
    return ((a * u + b) * u + c) * u + p0;
}

double bezier_solve_u(double p0, double p1, double p2, double p3, double t) {
    double lower = 0.0, upper = 1.0;
    double u = lower + (upper - lower) * 0.5;
    for (int i = 0; i < kBez2Iterations; ++i) {
        const double x = bezier_1d(p0, p1, p2, p3, u);
        if (!(std::fabs(t - x) > kBez2Tolerance)) break;
        if (x > t)
            upper = u;
        else
            lower = u;
        u = lower + (upper - lower) * 0.5;
    }
    return u;
}

double curve_bez2(const CurveKey *k0, const CurveKey *k1, double t) {
    const double x0 = k0->time, y0 = k0->value;
    const double x3 = k1->time, y3 = k1->value;
    double x1, y1;
    if (k0->shape == kBez2) {
        x1 = x0 + k0->p2;
        y1 = y0 + k0->p3;
    } else {
        x1 = x0 + (x3 - x0) * kThird;
        y1 = y0 + curve_outgoing(k0, k1) * kThird;
    }
    const double x2 = x3 + k1->p0;
    const double y2 = y3 + k1->p1;
    return bezier_1d(y0, y1, y2, y3, bezier_solve_u(x0, x1, x2, x3, t));
}

// -- Evaluation

float curve_eval(EnvelopeCurve *curve, float time) {
    if (!curve || curve->count <= 0 || !curve->keys) return 0.0f;
    const int32_t count = curve->count;
    const CurveKey *keys = curve->keys;
    if (count == 1) return to_float(keys[0].value);

    const CurveKey &first = keys[0];
    const CurveKey &last = keys[count - 1];
    const double first_time = first.time;
    const double last_time = last.time;
    const double length = last_time - first_time;
    // Repeating needs a period: a curve of no (or negative) length stays constant.
    const bool periodic = std::isfinite(length) && length > 0.0;

    double t = time;
    if (std::isnan(t))
        t = first_time;
    else
        t = std::clamp(t, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX));
    double offset = 0.0;

    if (t < first_time) {
        switch (curve->pre) {
            case kReset:
                return 0.0f;
            case kConstant:
                return to_float(first.value);
            case kRepeat:
            case kOscillate:
            case kOffsetRepeat: {
                if (!periodic) return to_float(first.value);
                const Periods p = periods(first_time - t, length);
                t = p.rest > 0.0 ? first_time + (length - p.rest) : first_time;
                if (curve->pre == kOscillate && p.odd) t = first_time + last_time - t;
                if (curve->pre == kOffsetRepeat) offset = -p.count * (static_cast<double>(last.value) - first.value);
                break;
            }
            case kLinearExtend: {
                const CurveKey &second = keys[1];
                const double span = static_cast<double>(second.time) - first_time;
                if (first.shape == kLinear) {
                    if (span == 0.0) return to_float(first.value);
                    return to_float(second.value + (t - second.time) * (static_cast<double>(second.value) - first.value) / span);
                }
                return to_float(first.value + (t - first_time) * slope(first.tangentOut, span));
            }
            default:
                break;  // unknown behaviour: the first interval, extrapolated
        }
    } else if (t > last_time) {
        switch (curve->post) {
            case kReset:
                return 0.0f;
            case kConstant:
                return to_float(last.value);
            case kRepeat:
            case kOscillate:
            case kOffsetRepeat: {
                if (!periodic) return to_float(last.value);
                const Periods p = periods(t - last_time, length);
                t = p.rest > 0.0 ? last_time - (length - p.rest) : last_time;
                if (curve->post == kOscillate && p.odd) t = first_time + last_time - t;
                if (curve->post == kOffsetRepeat) offset = p.count * (static_cast<double>(last.value) - first.value);
                break;
            }
            case kLinearExtend: {
                const CurveKey &before = keys[count - 2];
                const double span = last_time - before.time;
                if (last.shape == kLinear) {
                    if (span == 0.0) return to_float(last.value);
                    return to_float(before.value + (t - before.time) * (static_cast<double>(last.value) - before.value) / span);
                }
                return to_float(last.value + (t - last_time) * slope(last.tangentIn, span));
            }
            default:
                break;  // unknown behaviour: the last interval, extrapolated
        }
    }

    const int32_t index = find_interval(curve, t);
    curve->current = &curve->keys[index];
    const CurveKey *k0 = &keys[index];
    const CurveKey *k1 = &keys[index + 1];
    const double span = static_cast<double>(k1->time) - k0->time;
    const double u = span != 0.0 ? (t - k0->time) / span : 0.0;
    double value;
    switch (k1->shape) {
        case kTcb:
        case kHermite:
        case kBezier: {
            const HermiteBasis h = hermite_basis(u);
            value = h.h1 * k0->value + h.h2 * k1->value + h.h3 * curve_outgoing(k0, k1) + h.h4 * curve_incoming(k0, k1);
            break;
        }
        case kLinear:
            value = k0->value + (static_cast<double>(k1->value) - k0->value) * u;
            break;
        case kStep:
            value = k0->value;
            break;
        case kBez2:
            value = curve_bez2(k0, k1, t);
            break;
        default:
            value = 0.0;
            break;
    }
    return to_float(value + offset);
}

// -- Release

void curve_free(ObjectDatabase *, EnvelopeCurve **curve) {
    if (!curve || !*curve) return;
    mem_free((*curve)->keys);
    mem_free(*curve);
    *curve = nullptr;
}

void curve_free_chain(ObjectDatabase *db, EnvelopeCurve **curve) {
    if (!curve) return;
    while (*curve) {
        EnvelopeCurve *next = (*curve)->next;
        curve_free(db, curve);
        *curve = next;
    }
}

}  // namespace vz
