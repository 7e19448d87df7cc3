// Envelope evaluation: 10^6 evaluations of a curve of 10^4 keys (and of 10^3
// and 6 x 10^4 keys, to show how the cost grows), beside the plain cost of
// 10^6 reads of an array of 10^4 floats at the same positions.
//
//   BM_CurveEval_Increasing  times rising through the curve: the cached key
//                            finds the interval (amortised O(1))
//   BM_CurveEval_Scattered   pseudo-random times: a binary search each
//                            (O(log keys))
//   BM_CurveEval_Beyond      pseudo-random times up to 10^6 periods before
//                            and after the keys, with repeat and oscillate
//   BM_ArrayRead_Sequential  / BM_ArrayRead_Scattered: the plain reads
//
// The first argument is the key count; the second picks the spans: 0 TCB,
// linear and BEZ2 in turn (BEZ2 intervals bisect, and dominate), 1 linear
// only, where the key search is most of the cost.
// "per_item" is the cost of one evaluation (or one read).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "material/curve.h"
#include "vedizavo/objdb.h"

namespace {

constexpr int32_t kKeys = 10000;
constexpr int64_t kEvaluations = 1000000;

void report_items(benchmark::State &state, int64_t items_per_iteration) {
    state.SetItemsProcessed(state.iterations() * items_per_iteration);
    state.counters["per_item"] = benchmark::Counter(static_cast<double>(items_per_iteration),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void put_u2(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put_f4(std::vector<uint8_t> &out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put_u2(out, v >> 16);
    put_u2(out, v & 0xFFFF);
}

void put_id(std::vector<uint8_t> &out, const char *id) { out.insert(out.end(), id, id + 4); }

// `keys` keys one time unit apart with values in a small zigzag, with TCB,
// linear and BEZ2 spans in turn (or linear only); repeat before and
// oscillate after the keys.
std::vector<uint8_t> envelope_body(int32_t keys, bool linear_only) {
    std::vector<uint8_t> out;
    put_id(out, "PRE "), put_u2(out, 2), put_u2(out, 2);
    put_id(out, "POST"), put_u2(out, 2), put_u2(out, 3);
    static const char *const kSpans[] = {"TCB ", "LINE", "BEZ2"};
    for (int32_t i = 0; i < keys; ++i) {
        put_id(out, "KEY "), put_u2(out, 8), put_f4(out, static_cast<float>(i)), put_f4(out, static_cast<float>(i % 7));
        const char *span = linear_only ? "LINE" : kSpans[i % 3];
        const bool bez2 = span[3] == '2';
        put_id(out, "SPAN"), put_u2(out, bez2 ? 20 : 4), put_id(out, span);
        if (bez2)
            for (float p : {-0.3f, 0.0f, 0.3f, 0.0f}) put_f4(out, p);
    }
    return out;
}

// Deterministic pseudo-random numbers in [0, 1).
std::vector<double> scatter(int64_t count) {
    std::vector<double> out(static_cast<size_t>(count));
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (double &v : out) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        v = static_cast<double>(state >> 11) / 9007199254740992.0;
    }
    return out;
}

// A database holding the envelope and the curve built from it.
struct CurveFixture {
    CurveFixture(int32_t keys, bool linear_only) {
        db = CreateDatabase(0);
        if (!db) return;
        const std::vector<uint8_t> body = envelope_body(keys, linear_only);
        const int32_t position = db->operations.AddEnvelope(db, 1);
        db->operations.SetEnvelopeData(db, position, static_cast<int32_t>(body.size()), body.data());
        curve = vz::curve_load(db, position);
    }
    ~CurveFixture() {
        vz::curve_free(db, &curve);
        DestroyDatabase(&db);
    }
    ObjectDatabase *db = nullptr;
    EnvelopeCurve *curve = nullptr;
};

int32_t key_count(const benchmark::State &state) { return static_cast<int32_t>(state.range(0)); }

void run_curve(benchmark::State &state, const std::vector<float> &times) {
    CurveFixture fixture(key_count(state), state.range(1) != 0);
    if (!fixture.curve || fixture.curve->count != key_count(state)) {
        state.SkipWithError("could not build the curve");
        return;
    }
    for (auto _ : state) {
        float sum = 0.0f;
        for (float t : times) sum += vz::curve_eval(fixture.curve, t);
        benchmark::DoNotOptimize(sum);
    }
    report_items(state, static_cast<int64_t>(times.size()));
}

void BM_CurveEval_Increasing(benchmark::State &state) {
    std::vector<float> times(static_cast<size_t>(kEvaluations));
    const double step = static_cast<double>(key_count(state) - 1) / static_cast<double>(kEvaluations);
    for (size_t i = 0; i < times.size(); ++i) times[i] = static_cast<float>(static_cast<double>(i) * step);
    run_curve(state, times);
}

void BM_CurveEval_Scattered(benchmark::State &state) {
    std::vector<float> times;
    for (double r : scatter(kEvaluations)) times.push_back(static_cast<float>(r * (key_count(state) - 1)));
    run_curve(state, times);
}

void BM_CurveEval_Beyond(benchmark::State &state) {
    std::vector<float> times;
    const double reach = 1e6 * (key_count(state) - 1);
    for (double r : scatter(kEvaluations)) times.push_back(static_cast<float>((r * 2.0 - 1.0) * reach));
    run_curve(state, times);
}

void run_reads(benchmark::State &state, const std::vector<int32_t> &positions) {
    std::vector<float> values(kKeys);
    for (int32_t i = 0; i < kKeys; ++i) values[static_cast<size_t>(i)] = static_cast<float>(i % 7);
    for (auto _ : state) {
        float sum = 0.0f;
        for (int32_t p : positions) sum += values[static_cast<size_t>(p)];
        benchmark::DoNotOptimize(sum);
    }
    report_items(state, static_cast<int64_t>(positions.size()));
}

void BM_ArrayRead_Sequential(benchmark::State &state) {
    std::vector<int32_t> positions(static_cast<size_t>(kEvaluations));
    for (size_t i = 0; i < positions.size(); ++i)
        positions[i] = static_cast<int32_t>(static_cast<int64_t>(i) * kKeys / kEvaluations);
    run_reads(state, positions);
}

void BM_ArrayRead_Scattered(benchmark::State &state) {
    std::vector<int32_t> positions;
    for (double r : scatter(kEvaluations)) positions.push_back(static_cast<int32_t>(r * kKeys));
    run_reads(state, positions);
}

}  // namespace

void curve_sizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"keys", "linear"});
    for (int64_t linear : {0, 1})
        for (int64_t keys : {1000, kKeys, 60000}) b->Args({keys, linear});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CurveEval_Increasing)->Apply(curve_sizes);
BENCHMARK(BM_CurveEval_Scattered)->Apply(curve_sizes);
BENCHMARK(BM_CurveEval_Beyond)->Args({kKeys, 0})->Args({kKeys, 1})->ArgNames({"keys", "linear"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayRead_Sequential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayRead_Scattered)->Unit(benchmark::kMillisecond);
