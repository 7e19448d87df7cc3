// Envelope curves: building from a stored envelope, evaluation, release.
#include "material/curve.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "codec/envelope.h"
#include "core/alloc.h"
#include "objdb/failure.h"

namespace vz {
namespace {

// curve_eval picks the interpolation of an interval from the shape of its end key. The start key's
// shape matters only for the tangent or handle on its own side, so neighbouring keys may mix
// shapes.
enum Shape : int32_t { kTcb = 0, kHermite = 1, kBezier = 2, kLinear = 3, kStep = 4, kBez2 = 5 };
// Compared with the curve's pre and post. A stored value outside 0 to 5 matches no case, and
// curve_eval then extrapolates the end interval.
enum Behaviour : int32_t { kReset = 0, kConstant = 1, kRepeat = 2, kOscillate = 3, kOffsetRepeat = 4, kLinearExtend = 5 };

constexpr uint32_t kSpanTcb = VZ_ID4('T', 'C', 'B', ' ');
constexpr uint32_t kSpanHermite = VZ_ID4('H', 'E', 'R', 'M');
constexpr uint32_t kSpanBezier = VZ_ID4('B', 'E', 'Z', 'I');
constexpr uint32_t kSpanLinear = VZ_ID4('L', 'I', 'N', 'E');
constexpr uint32_t kSpanStep = VZ_ID4('S', 'T', 'E', 'P');
constexpr uint32_t kSpanBez2 = VZ_ID4('B', 'E', 'Z', '2');

// Keys tried one by one after the cached one before a binary search.
constexpr int32_t kWalkSteps = 4;

// A float literal widened to double, so it is slightly more than 1/3. Writing 1.0 / 3.0 would
// change the handles curve_bez2 computes.
constexpr double kThird = 0.33333334f;

// Rounds to float once, limited to the float range; NaN gives 0.
float to_float(double v) {
    // NaN has to be caught first: it compares false with both limits and would reach the cast.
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
    // The stored count is capped at the size of the parameter array, and param gives 0 for an
    // index past it, so a short span never reads beyond what it holds.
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
            // Bezier takes its tangents as stored, with 0 for a missing one. Hermite is left to
            // the block after the switch, which has a fallback for short spans.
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
            // With fewer than two parameters the incoming tangent is the rise from the previous
            // key: values 2 then 5 give 3. This needs key.previous linked and already filled,
            // which the ascending loop in curve_build ensures.
            key.tangentIn = key.previous ? to_float(static_cast<double>(key.value) - key.previous->value) : 0.0f;
            key.tangentOut = 0.0f;
        }
    }
}

// End tangents of each interval, for the linear behaviours.
void set_up_tangents(CurveKey *keys, int32_t count) {
    // Runs after all keys are filled, because it reads the values and times of neighbours on both
    // sides. Intervals ending in a Hermite, Bezier or Bez2 key keep what fill_key stored.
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
            // A weighs the rise before the key and B the rise after it. With all parameters 0 both
            // are 1, so a first key, having no earlier rise, gets (1 + 1) * d * 0.5 = d.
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
            // The rise is scaled by the time across both neighbouring intervals over this one's.
            // For keys at 0, 10 and 20, the interval from 10 to 20 with d = 4 gives 4 * 20 / 10 =
            // 8.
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
    // Kept as a double because a distant time over a short period can give more periods than an
    // integer type holds.
    double count;
    bool odd;
    double rest;
};

// Taking the remainder over two periods yields the parity without a large integer. Distance 25
// with length 10 leaves 5, so rest is 5, whole is 2, and the started period makes count 3 and odd
// true. Distance 10 gives rest 0, count 1, odd true.
Periods periods(double distance, double length) {
    const double twice = std::fmod(distance, 2.0 * length);
    const bool whole_odd = twice >= length;
    const double rest = whole_odd ? twice - length : twice;
    const double whole = std::nearbyint((distance - rest) / length);
    const bool partial = rest > 0.0;
    return {whole + (partial ? 1.0 : 0.0), whole_odd != partial, rest};
}

// -- Shared keys

// The keys of a curve live in one block that every curve built from the same
// envelope shares: a count of the curves holding it, the keys, and for each
// key the latest time among the keys from the second up to it (its reach),
// over which the interval search runs. Nothing in the block changes once it
// is built; a curve's own record holds only what one evaluation moves.
struct SharedKeys {
    int32_t refs;
    int32_t count;
};
static_assert(sizeof(SharedKeys) % alignof(CurveKey) == 0, "keys follow the header aligned");

// Mark of a curve whose keys are in a SharedKeys block.
constexpr uint32_t kMarkSharedKeys = VZ_ID4('C', 'K', 'E', 'Y');

CurveKey *keys_of(SharedKeys *shared) { return reinterpret_cast<CurveKey *>(shared + 1); }

SharedKeys *shared_of(const EnvelopeCurve *curve) {
    if (mem_mark(curve) != kMarkSharedKeys || !curve->keys) return nullptr;
    return reinterpret_cast<SharedKeys *>(const_cast<char *>(reinterpret_cast<const char *>(curve->keys)) -
                                          sizeof(SharedKeys));
}

const float *reach_of(const EnvelopeCurve *curve) {
    return shared_of(curve) ? reinterpret_cast<const float *>(curve->keys + curve->count) : nullptr;
}

SharedKeys *shared_alloc(int32_t count) {
    size_t keys = 0, reach = 0;
    const auto n = static_cast<size_t>(count);
    if (!mul_size(n, sizeof(CurveKey), &keys) || !mul_size(n, sizeof(float), &reach) ||
        keys > SIZE_MAX - reach - sizeof(SharedKeys))
        return nullptr;
    auto *shared = static_cast<SharedKeys *>(mem_calloc(sizeof(SharedKeys) + keys + reach));
    if (!shared) return nullptr;
    shared->refs = 1;
    shared->count = count;
    return shared;
}

void shared_release(SharedKeys *shared) {
    if (shared && --shared->refs == 0) mem_free(shared);
}

// A curve record over shared keys (taking one more hold on them).
EnvelopeCurve *curve_over(SharedKeys *shared, int32_t pre, int32_t post) {
    auto *curve = static_cast<EnvelopeCurve *>(mem_calloc(sizeof(EnvelopeCurve)));
    if (!curve) return nullptr;
    mem_set_mark(curve, kMarkSharedKeys);
    ++shared->refs;
    const int32_t count = shared->count;
    curve->keys = keys_of(shared);
    curve->count = count;
    curve->pre = pre;
    curve->post = post;
    curve->current = count > 0 ? &curve->keys[0] : nullptr;
    curve->last = count > 0 ? &curve->keys[count - 1] : nullptr;
    return curve;
}

// -- The database's curves, one per envelope

// What the materials have built, by envelope position. An entry holds for the
// stored body it was built from: the same block, of the same length, still
// carrying this cache's stamp (a body stored anew is a new block, unmarked).
struct CacheEntry {
    const uint8_t *data;
    int32_t length;
    int32_t pre, post;
    SharedKeys *keys;
};

struct CurveCache {
    const ObjectDatabase *owner;  // a clone copies the pointer, and builds its own
    uint32_t stamp;
    int32_t capacity;
    CacheEntry *entries;
};

uint32_t next_stamp() {
    static std::atomic<uint32_t> counter{0};
    uint32_t stamp;
    do stamp = counter.fetch_add(1, std::memory_order_relaxed) + 1;
    while (stamp == 0);
    return stamp;
}

// The entry for `position`, the cache and its entries made or grown as
// needed; nullptr when memory runs out.
CacheEntry *cache_entry(ObjectDatabase *db, int32_t position) {
    auto *cache = static_cast<CurveCache *>(db->curveCache);
    if (!cache || cache->owner != db) {
        cache = static_cast<CurveCache *>(mem_calloc(sizeof(CurveCache)));
        if (!cache) return nullptr;
        cache->owner = db;
        cache->stamp = next_stamp();
        db->curveCache = cache;
    }
    if (position >= cache->capacity) {
        const int32_t capacity = std::max(position + 1, db->envelopeCount);
        auto *entries = static_cast<CacheEntry *>(mem_grow(cache->entries, static_cast<size_t>(capacity) * sizeof(CacheEntry)));
        if (!entries) return nullptr;
        std::memset(entries + cache->capacity, 0, static_cast<size_t>(capacity - cache->capacity) * sizeof(CacheEntry));
        cache->entries = entries;
        cache->capacity = capacity;
    }
    return &cache->entries[position];
}

// -- Interval search

int32_t key_index(const EnvelopeCurve *curve, const CurveKey *key) {
    // Checks the cached pointer by address before anything reads through it. A null pointer, one
    // outside the key array or one not on a key boundary gives -1, and find_interval then starts
    // from the first key.
    if (!key) return -1;
    const auto base = reinterpret_cast<uintptr_t>(curve->keys);
    const auto at = reinterpret_cast<uintptr_t>(key);
    if (at < base) return -1;
    const uintptr_t offset = at - base;
    if (offset % sizeof(CurveKey) != 0) return -1;
    const uintptr_t index = offset / sizeof(CurveKey);
    return index < static_cast<uintptr_t>(curve->count) ? static_cast<int32_t>(index) : -1;
}

// Index of the key that starts the interval holding t, as a walk from the
// first key finds it: moving on while the next key's time is below t. Never
// the last key, so the interval always has an end.
//
// The walk stops at the first key from the second on whose reach is not
// below t, so the reach (non-decreasing whatever the order of the times)
// lets a binary search find it. The cached key is a start only when every
// key up to it is below t, where the walk would have passed it too; so the
// result never depends on what was asked before.
int32_t find_interval(const EnvelopeCurve *curve, double t) {
    const CurveKey *keys = curve->keys;
    const int32_t count = curve->count;
    const float *reach = reach_of(curve);
    if (!reach) {  // keys not built here: the walk itself
        int32_t next = 1;
        while (next < count && keys[next].time < t) ++next;
        return std::min(next - 1, count - 2);
    }
    int32_t start = key_index(curve, curve->current);
    if (start < 0 || start > count - 2 || (start > 0 && !(reach[start] < t))) start = 0;
    int32_t next = start + 1;
    for (int32_t steps = 0; next < count && reach[next] < t && steps < kWalkSteps; ++steps) ++next;
    if (next < count && reach[next] < t)
        next = static_cast<int32_t>(std::partition_point(reach + next, reach + count, [t](float r) { return r < t; }) - reach);
    return std::min(next - 1, count - 2);
}

void set_up_reach(const CurveKey *keys, float *reach, int32_t count) {
    float latest = -HUGE_VALF;
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0) {
            // A NaN time stops the walk as a time not below any t does.
            const float time = std::isnan(keys[i].time) ? HUGE_VALF : keys[i].time;
            latest = std::max(latest, time);
        }
        reach[i] = latest;
    }
}

}  // namespace

// -- Building

EnvelopeCurve *curve_build(ObjectDatabase *db, const EnvelopeDescription *desc) {
    const int32_t count = desc && desc->keys && desc->spans && desc->keyCount > 0 ? desc->keyCount : 0;
    SharedKeys *shared = shared_alloc(count);
    if (!shared) {
        record_memory_failure(db);
        return nullptr;
    }
    CurveKey *keys = keys_of(shared);
    for (int32_t i = 0; i < count; ++i) {
        keys[i].previous = i > 0 ? &keys[i - 1] : nullptr;
        keys[i].next = i + 1 < count ? &keys[i + 1] : nullptr;
        fill_key(keys[i], desc->keys[i], desc->spans[i]);
    }
    set_up_tangents(keys, count);
    set_up_reach(keys, reinterpret_cast<float *>(keys + count), count);
    EnvelopeCurve *curve =
        curve_over(shared, desc && desc->pre ? desc->pre->value : 0, desc && desc->post ? desc->post->value : 0);
    shared_release(shared);  // the curve holds it now, or nothing does
    if (!curve) record_memory_failure(db);
    return curve;
}

bool curve_load_into(ObjectDatabase *db, int32_t position, EnvelopeCurve **out) {
    *out = nullptr;
    if (!db || !db->operations.GetEnvelope) return true;
    const Envelope *envelope = db->operations.GetEnvelope(db, position);
    if (!envelope) return true;
    if (envelope->dataLength <= 0 || !envelope->data) {
        // An empty body: a curve without keys.
        *out = curve_build(db, nullptr);
        return *out != nullptr;
    }
    CacheEntry *entry = cache_entry(db, position);
    if (!entry) {
        record_memory_failure(db);
        return false;
    }
    const uint32_t stamp = static_cast<CurveCache *>(db->curveCache)->stamp;
    if (!entry->keys || entry->data != envelope->data || entry->length != envelope->dataLength ||
        mem_mark(envelope->data) != stamp) {
        EnvelopeDescription desc;
        if (!envl_parse(db, static_cast<uint32_t>(envelope->dataLength), envelope->data, &desc)) return false;
        EnvelopeCurve *curve = curve_build(db, &desc);
        envl_clear(db, &desc);
        if (!curve) return false;
        shared_release(entry->keys);
        entry->keys = shared_of(curve);
        ++entry->keys->refs;
        entry->data = envelope->data;
        entry->length = envelope->dataLength;
        entry->pre = curve->pre;
        entry->post = curve->post;
        mem_set_mark(envelope->data, stamp);
        *out = curve;
        return true;
    }
    *out = curve_over(entry->keys, entry->pre, entry->post);
    if (!*out) record_memory_failure(db);
    return *out != nullptr;
}

EnvelopeCurve *curve_load(ObjectDatabase *db, int32_t position) {
    EnvelopeCurve *curve = nullptr;
    (void)curve_load_into(db, position, &curve);  // nullptr tells the failure
    return curve;
}

void curve_cache_release(ObjectDatabase *db) {
    auto *cache = db ? static_cast<CurveCache *>(db->curveCache) : nullptr;
    if (!cache) return;
    db->curveCache = nullptr;
    if (cache->owner != db) return;  // a clone's copy of its original's pointer
    for (int32_t i = 0; i < cache->capacity; ++i) shared_release(cache->entries[i].keys);
    mem_free(cache->entries);
    mem_free(cache);
}

// -- Pieces of the evaluation

HermiteBasis hermite_basis(double u) {
    // The first two weights apply to the key values and add up to 1, the last two to the tangents.
    // At u = 0.5 they are 0.5, 0.5, 0.125 and -0.125.
    const double u2 = u * u;
    const double u3 = u2 * u;
    return {2 * u3 - 3 * u2 + 1, 3 * u2 - 2 * u3, u3 - 2 * u2 + u, u3 - u2};
}

double curve_outgoing(const CurveKey *k0, const CurveKey *k1) {
    const CurveKey *kp = k0->previous;
    const double d = static_cast<double>(k1->value) - k0->value;
    // Scales the tangent to this interval's share of the time around k0, so uneven spacing does
    // not distort it. With keys at 0, 10 and 40, the interval from 10 gets 30 / 40 = 0.75. A first
    // key uses 1.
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
            // p2 and p3 are the handle's time and value offsets, so this is its slope times the
            // interval: length 10, p2 = 4 and p3 = 2 give 5. A p2 near 0 would divide by almost
            // nothing, so a fixed factor of 100000 replaces the division.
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
    // The counterpart of the scale in curve_outgoing, taken over the time from k0 to the key after
    // k1; a last key uses 1.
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
            // curve_eval does not get here, since it asks for an incoming tangent only when k1 is
            // TCB, Hermite or Bezier.
            return 0.0;
    }
}

double bezier_1d(double p0, double p1, double p2, double p3, double u) {
    // Turns the control points into polynomial coefficients. u = 0 gives p0 and u = 1 gives p3;
    // the points 0, 1, 2, 3 reduce to 3 * u.
    const double c = 3 * (p1 - p0);
    const double b = 3 * (p2 - p1) - c;
    const double a = p3 - p0 - c - b;
    return ((a * u + b) * u + c) * u + p0;
}

double bezier_solve_u(double p0, double p1, double p2, double p3, double t) {
    // Bisection, which relies on x growing with u. For points 0, 1, 2, 3 and t = 0.75, u = 0.5
    // gives 1.5, too far, and u = 0.25 then hits 0.75. A t outside the interval moves u towards 0
    // or 1 but never past it.
    double lower = 0.0, upper = 1.0;
    double u = lower + (upper - lower) * 0.5;
    for (int i = 0; i < kBez2Iterations; ++i) {
        const double x = bezier_1d(p0, p1, p2, p3, u);
        // Written as a negation so that a NaN ends the loop too.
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
        // A start key of another shape has no handle of its own, so one is placed a third of the
        // way along its outgoing tangent. Between times 0 and 30 it sits at about 10.
        x1 = x0 + (x3 - x0) * kThird;
        y1 = y0 + curve_outgoing(k0, k1) * kThird;
    }
    // The incoming handle is an offset from k1, so a handle that lies before the key has a
    // negative p0.
    const double x2 = x3 + k1->p0;
    const double y2 = y3 + k1->p1;
    return bezier_1d(y0, y1, y2, y3, bezier_solve_u(x0, x1, x2, x3, t));
}

// -- Evaluation

namespace {

// Beyond the keys on one side: either the behaviour's final value, or the
// time inside the keys to interpolate at, with the offset to add.
struct Extrapolated {
    bool done;
    double value;
    double t;
    double offset;
};

// The pre (before = true) or post behaviour at t beyond the first or last
// key. The two sides mirror each other: `end` is the key t lies beyond,
// `inner` its neighbour, `away` the direction from the keys towards t.
Extrapolated extrapolate(const EnvelopeCurve &curve, bool before, double t) {
    const CurveKey *keys = curve.keys;
    const CurveKey &first = keys[0];
    const CurveKey &last = keys[curve.count - 1];
    const CurveKey &end = before ? first : last;
    const CurveKey &inner = before ? keys[1] : keys[curve.count - 2];
    const double away = before ? -1.0 : 1.0;
    const double first_time = first.time;
    const double last_time = last.time;
    const double length = last_time - first_time;
    // Repeating needs a period: a curve of no (or negative) length stays constant.
    const bool periodic = std::isfinite(length) && length > 0.0;
    const int32_t behaviour = before ? curve.pre : curve.post;
    switch (behaviour) {
        case kReset:
            return {true, 0.0, t, 0.0};
        case kConstant:
            return {true, end.value, t, 0.0};
        case kRepeat:
        case kOscillate:
        case kOffsetRepeat: {
            if (!periodic) return {true, end.value, t, 0.0};
            const Periods p = periods(away * (t - end.time), length);
            double inside = p.rest > 0.0 ? end.time - away * (length - p.rest) : static_cast<double>(end.time);
            // Mirrored inside the keys' own range, wherever the first key is.
            if (behaviour == kOscillate && p.odd) inside = first_time + last_time - inside;
            const double offset =
                behaviour == kOffsetRepeat ? away * p.count * (static_cast<double>(last.value) - first.value) : 0.0;
            return {false, 0.0, inside, offset};
        }
        case kLinearExtend: {
            const double span = static_cast<double>(end.time) - inner.time;
            if (end.shape == kLinear) {
                // The line through the end interval's two keys.
                if (span == 0.0) return {true, end.value, t, 0.0};
                return {true, inner.value + (t - inner.time) * (static_cast<double>(end.value) - inner.value) / span, t,
                        0.0};
            }
            // The end tangent is per interval; taken per unit of time.
            const double tangent = before ? end.tangentOut : end.tangentIn;
            return {true, end.value + (t - end.time) * slope(tangent, away * span), t, 0.0};
        }
        default:
            return {false, 0.0, t, 0.0};  // unknown behaviour: the end interval, extrapolated
    }
}

// The value inside the interval that holds t, by the shape of its end key;
// the interval found becomes the curve's current key.
double interpolate(EnvelopeCurve *curve, double t) {
    const int32_t index = find_interval(curve, t);
    curve->current = &curve->keys[index];
    const CurveKey *k0 = &curve->keys[index];
    const CurveKey *k1 = &curve->keys[index + 1];
    const double span = static_cast<double>(k1->time) - k0->time;
    const double u = span != 0.0 ? (t - k0->time) / span : 0.0;  // an interval of no length: its start
    switch (k1->shape) {
        case kTcb:
        case kHermite:
        case kBezier: {
            const HermiteBasis h = hermite_basis(u);
            return h.h1 * k0->value + h.h2 * k1->value + h.h3 * curve_outgoing(k0, k1) + h.h4 * curve_incoming(k0, k1);
        }
        case kLinear:
            return k0->value + (static_cast<double>(k1->value) - k0->value) * u;
        case kStep:
            return k0->value;
        case kBez2:
            return curve_bez2(k0, k1, t);
        default:
            return 0.0;
    }
}

}  // namespace

float curve_eval(EnvelopeCurve *curve, float time) {
    if (!curve || curve->count <= 0 || !curve->keys) return 0.0f;
    if (curve->count == 1) return to_float(curve->keys[0].value);
    const double first_time = curve->keys[0].time;
    const double last_time = curve->keys[curve->count - 1].time;
    double t = std::isnan(time) ? first_time
                                : std::clamp(static_cast<double>(time), -static_cast<double>(FLT_MAX),
                                             static_cast<double>(FLT_MAX));
    double offset = 0.0;
    if (t < first_time || t > last_time) {
        const Extrapolated e = extrapolate(*curve, t < first_time, t);
        if (e.done) return to_float(e.value);
        t = e.t;
        offset = e.offset;
    }
    return to_float(interpolate(curve, t) + offset);
}

// -- Release

void curve_free(ObjectDatabase *, EnvelopeCurve **curve) {
    if (!curve || !*curve) return;
    if (SharedKeys *shared = shared_of(*curve))
        shared_release(shared);
    else
        mem_free((*curve)->keys);
    mem_free(*curve);
    *curve = nullptr;
}

void curve_free_chain(ObjectDatabase *db, EnvelopeCurve **curve) {
    if (!curve) return;
    while (*curve) {
        // next must be read before curve_free releases the curve that holds it. The caller's
        // pointer moves along the chain and ends up null.
        EnvelopeCurve *next = (*curve)->next;
        curve_free(db, curve);
        *curve = next;
    }
}

}  // namespace vz
