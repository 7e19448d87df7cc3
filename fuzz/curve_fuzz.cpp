// Envelope curves: any envelope body is stored, built into a curve and
// evaluated at any times, NaN, infinities and times far beyond the keys
// included. Every value is finite and the cached key always starts an
// interval. Whatever the order of the key times, a value never depends on
// the times asked before: each equals what a fresh curve gives. An empty body
// gives a curve without keys. A surface whose attributes the envelope drives
// evaluates them to finite values too.
//
// Input: one byte n (taken modulo 9), then n big-endian F4 times, then the
// envelope body.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "material/curve.h"

namespace {

float read_f4(const uint8_t *p) {
    const uint32_t bits = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void check_links(const EnvelopeCurve *curve) {
    VZ_FUZZ_CHECK(curve->count >= 0);
    if (curve->count == 0) {
        VZ_FUZZ_CHECK(curve->current == nullptr && curve->last == nullptr);
        return;
    }
    VZ_FUZZ_CHECK(curve->keys && curve->current == curve->keys);
    VZ_FUZZ_CHECK(curve->last == &curve->keys[curve->count - 1]);
    for (int32_t i = 0; i < curve->count; ++i) {
        const CurveKey &key = curve->keys[i];
        VZ_FUZZ_CHECK(key.previous == (i ? &curve->keys[i - 1] : nullptr));
        VZ_FUZZ_CHECK(key.next == (i + 1 < curve->count ? &curve->keys[i + 1] : nullptr));
        VZ_FUZZ_CHECK(key.shape >= 0 && key.shape <= 5);
    }
}

// Key times all finite and never decreasing (strictly increasing with `strict`).
bool ordered(const EnvelopeCurve *curve, bool strict) {
    for (int32_t i = 0; i < curve->count; ++i) {
        const float t = curve->keys[i].time;
        if (!std::isfinite(t)) return false;
        if (i > 0 && (strict ? !(curve->keys[i - 1].time < t) : !(curve->keys[i - 1].time <= t))) return false;
    }
    return true;
}

float eval_checked(EnvelopeCurve *curve, float t) {
    const float value = vz::curve_eval(curve, t);
    VZ_FUZZ_CHECK(std::isfinite(value));
    if (curve->count >= 2) {
        const ptrdiff_t at = curve->current - curve->keys;
        VZ_FUZZ_CHECK(at >= 0 && at <= curve->count - 2);
    }
    VZ_FUZZ_CHECK(same_bits(vz::curve_eval(curve, t), value));
    CurveKey *const cached = curve->current;
    curve->current = curve->keys;  // as freshly built
    VZ_FUZZ_CHECK(same_bits(vz::curve_eval(curve, t), value));
    curve->current = cached;
    return value;
}

// Times worth asking: special ones, the input's, and ones derived from the
// keys (at, between, and whole and fractional periods away from them).
std::vector<float> times_for(const EnvelopeCurve *curve, const std::vector<float> &given) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    std::vector<float> times = {std::numeric_limits<float>::quiet_NaN(),
                                kInf,
                                -kInf,
                                FLT_MAX,
                                -FLT_MAX,
                                1e30f,
                                -1e30f,
                                3e9f,
                                -3e9f,
                                0.0f,
                                -0.0f,
                                1e-30f,
                                std::numeric_limits<float>::denorm_min()};
    times.insert(times.end(), given.begin(), given.end());
    if (curve->count == 0) return times;
    // At most 256 keys, spread over the curve, give derived times.
    const int32_t stride = curve->count > 256 ? curve->count / 256 : 1;
    for (int32_t i = 0; i < curve->count; i += stride) {
        const float t = curve->keys[i].time;
        times.push_back(t);
        if (i + 1 < curve->count) times.push_back(t + (curve->keys[i + 1].time - t) * 0.5f);
    }
    const float first = curve->keys[0].time;
    const float last = curve->keys[curve->count - 1].time;
    const float length = last - first;
    for (float periods : {0.5f, 1.0f, 2.5f, 3.25f, 1e3f + 0.25f, 1e7f}) {
        times.push_back(first - length * periods);
        times.push_back(last + length * periods);
    }
    return times;
}

// Over strictly increasing keys, the midpoints of the intervals evaluated in
// increasing order (walking from the cached key) and each from the first key.
void check_walk_against_search(EnvelopeCurve *curve) {
    std::vector<float> midpoints, walked;
    for (int32_t i = 0; i + 1 < curve->count; ++i) {
        const float a = curve->keys[i].time, b = curve->keys[i + 1].time;
        const float mid = a + (b - a) * 0.5f;
        if (mid > a && mid < b) midpoints.push_back(mid);
    }
    for (float t : midpoints) walked.push_back(vz::curve_eval(curve, t));
    for (size_t i = 0; i < midpoints.size(); ++i) {
        curve->current = curve->keys;
        VZ_FUZZ_CHECK(same_bits(vz::curve_eval(curve, midpoints[i]), walked[i]));
    }
}

// Big-endian bytes of a sub-chunk stream, each sub-chunk framed with its size.
struct Bytes {
    std::vector<uint8_t> out;
    Bytes &u2(uint32_t v) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes &f4(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return u2(v >> 16).u2(v & 0xFFFF);
    }
    Bytes &id(const char *s) {
        out.insert(out.end(), s, s + 4);
        return *this;
    }
    Bytes &sub(const char *name, const Bytes &payload) {
        id(name).u2(static_cast<uint32_t>(payload.out.size()));
        out.insert(out.end(), payload.out.begin(), payload.out.end());
        return *this;
    }
};

// A version-2 surface whose colour, diffuse level, transparency and one image
// layer's opacity and size refer to envelope index 1.
std::vector<uint8_t> driven_surface() {
    const Bytes header = Bytes().u2(0x8000).sub("CHAN", Bytes().id("COLR")).sub("OPAC", Bytes().u2(0).f4(1).u2(1));
    const Bytes tmap = Bytes().sub("SIZE", Bytes().f4(1).f4(1).f4(1).u2(1));
    const Bytes block = Bytes().sub("IMAP", header).sub("TMAP", tmap).sub("IMAG", Bytes().u2(1));
    return Bytes()
        .sub("COLR", Bytes().f4(0.5f).f4(0.5f).f4(0.5f).u2(1))
        .sub("DIFF", Bytes().f4(1).u2(1))
        .sub("TRAN", Bytes().f4(0).u2(1))
        .sub("BLOK", block)
        .out;
}

// Surfaces naming the envelope: one per 256 bytes of body, so that a copy of
// the keys per reference would cost the square of the input; every material
// must hold the one set of keys.
void check_material(ObjectDatabase *db, const std::vector<float> &times, int32_t length) {
    db->format = 2;
    const std::vector<uint8_t> surface = driven_surface();
    const int32_t surfaces = 1 + length / 256;
    for (int32_t i = 0; i < surfaces; ++i) {
        const std::string name = "Driven " + std::to_string(i);
        VZ_FUZZ_CHECK(db->operations.AddSurface(db, name.c_str()) != nullptr);
        db->operations.SetSurfaceData(db, name.c_str(), static_cast<int32_t>(surface.size()), surface.data());
    }
    const CurveKey *shared = nullptr;
    for (int32_t i = 0; i < surfaces; ++i) {
        Material *m = db->operations.GetMaterial(db, i);
        VZ_FUZZ_CHECK(m != nullptr && m->colorCurve != nullptr);
        if (i == 0) shared = m->colorCurve->keys;
        VZ_FUZZ_CHECK(m->colorCurve->keys == shared);  // one set of keys per envelope
    }
    for (float t : times) {
        db->time = t;
        Material *m = db->operations.GetMaterial(db, 0);
        VZ_FUZZ_CHECK(m != nullptr);
        for (int i = 0; i < 3; ++i) VZ_FUZZ_CHECK(std::isfinite(m->surfaceColor[i]));
        VZ_FUZZ_CHECK(std::isfinite(m->diffuseIntensity) && std::isfinite(m->transparency));
        VZ_FUZZ_CHECK(m->textureLayerCount == 1 && m->textureLayers);
        VZ_FUZZ_CHECK(std::isfinite(m->textureLayers->opacity));
        for (int i = 0; i < 3; ++i) VZ_FUZZ_CHECK(std::isfinite(m->textureLayers->size[i]));
    }
}

}  // namespace

VZ_FUZZ_TARGET(curve) {
    if (size == 0 || size > INT32_MAX) return 0;
    vz::fuzz::FuzzDatabase holder;
    ObjectDatabase *db = holder.get();

    size_t at = 1;
    std::vector<float> given;
    for (uint8_t n = data[0] % 9; n > 0 && size - at >= 4; --n, at += 4) given.push_back(read_f4(data + at));
    const uint8_t *body = data + at;
    const auto length = static_cast<int32_t>(size - at);

    // The same body at positions 0 to 2, for the colour and size chains.
    for (uint16_t index = 1; index <= 3; ++index) {
        const int32_t position = db->operations.AddEnvelope(db, index);
        VZ_FUZZ_CHECK(position == index - 1);
        VZ_FUZZ_CHECK(db->operations.SetEnvelopeData(db, position, length, body) == DB_OK);
    }
    EnvelopeCurve *curve = vz::curve_load(db, 0);
    VZ_FUZZ_CHECK(curve != nullptr);
    check_links(curve);
    if (length == 0) VZ_FUZZ_CHECK(curve->count == 0);  // an empty body: no keys

    const std::vector<float> times = times_for(curve, given);
    for (float t : times) eval_checked(curve, t);
    for (size_t i = times.size(); i-- > 0;) eval_checked(curve, times[i]);
    if (ordered(curve, true)) check_walk_against_search(curve);
    vz::curve_free(db, &curve);
    VZ_FUZZ_CHECK(curve == nullptr);

    check_material(db, times, length);
    return 0;
}
