// Cost of triangulation, edge building and strip building.
//
//   BM_TriangulatePentagons/0   a million convex pentagons (fans)
//   BM_TriangulatePentagons/1   a million pentagons with one reflex corner
//                               (the monotone sweeps)
//   BM_TriangulateLarge/s/p     one concave polygon of 10^4 corners: shape s
//                               (0 star, 1 comb, 2 spiral, 3 comb turned by
//                               30 degrees); p = 1 also runs the plain
//                               all-pairs crossing test and whole-list
//                               left-edge search beside the fast ones, so
//                               the difference shows what they would cost
//   BM_BuildEdgesGrid           edges of a 1000 x 1000 quad grid
//   BM_BuildStripsGrid          strips of the same grid (edges built before)
//
// "per_item" is the time per polygon (per corner for the large polygons).
// The databases are built with the timer paused.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "triangulate/triangulate.h"
#include "vedizavo/objdb.h"

namespace {

// Call after the timed loop, when state.iterations() holds the final count. The counter multiplies
// items by the iterations, divides by the measured time and inverts the result, giving seconds per
// item: 2 iterations of 1000000 items in 0.4 s read as 200 ns.
void per_item(benchmark::State &state, int64_t items) {
    state.SetItemsProcessed(state.iterations() * items);
    state.counters["per_item"] = benchmark::Counter(
        static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Returns null on failure. The second test of db relies on DestroyDatabase clearing the pointer it
// gets by address. The face type and surface "S" are set here because the builders below add faces
// that name "S". The caller owns the database.
ObjectDatabase *new_layer() {
    ObjectDatabase *db = CreateDatabase(0);
    if (db && !db->operations.AddLayer(db, "bench")) DestroyDatabase(&db);
    if (db) {
        db->operations.SelectPolygonType(db, VZ_ID_FACE);
        db->operations.AddSurface(db, "S");
    }
    return db;
}

constexpr int32_t kPentagons = 1000000;
constexpr int32_t kShapes = 1024;  // distinct pentagons, cycled

// The caller must destroy the returned database; null means a step failed and nothing is left to
// free.
ObjectDatabase *make_pentagons(bool reflex) {
    ObjectDatabase *db = new_layer();
    if (!db) return nullptr;
    ObjectDatabaseOperations &op = db->operations;
    for (int32_t s = 0; s < kShapes; ++s) {
        // The shapes stand on a 32 x 32 raster with a pitch of 4, wider than any shape, so they
        // never overlap. j varies the outline slightly in seven steps: s = 33 gives x = 4, y = 4,
        // j = 0.05.
        double x = (s % 32) * 4.0, y = (s / 32) * 4.0, j = 0.01 * (s % 7);
        // A house, or an arrow whose tip at corner 3 points back in.
        const double shape[5][2] = {{0, 0}, {2 + j, 0}, {2, 2}, {1, reflex ? 0.8 : 3.0 + j}, {0, 2}};
        for (auto &p : shape) {
            const double xyz[3] = {x + p[0], y + p[1], 0};
            op.AddPoint(db, xyz);
        }
    }
    for (int32_t i = 0; i < kPentagons; ++i) {
        // Shape s owns points 5s to 5s + 4, in the order they were added above. Polygon 1025 uses
        // shape 1 again, so base is 5 and its corners are points 5 to 9; about a thousand polygons
        // share each set of points.
        int32_t base = (i % kShapes) * 5;
        const int32_t corners[5] = {base, base + 1, base + 2, base + 3, base + 4};
        if (op.AddPolygon(db, 5, corners, "S") < 0) {
            DestroyDatabase(&db);
            return nullptr;
        }
    }
    return db;
}

void BM_TriangulatePentagons(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Triangulation replaces the pentagons in the database, so every iteration needs a newly
        // built one.
        ObjectDatabase *db = make_pentagons(state.range(0) == 1);
        state.ResumeTiming();
        if (!db) {
            state.SkipWithError("could not build the database");
            break;
        }
        benchmark::DoNotOptimize(db->operations.TriangulatePolygons(db, 0));
        state.PauseTiming();
        // A simple polygon of 5 corners gives 5 - 2 = 3 triangles, reflex corner or not, so
        // 3000000 are expected.
        if (db->operations.GetPolygonCount(db) != 3 * kPentagons) state.SkipWithError("wrong triangle count");
        DestroyDatabase(&db);
        state.ResumeTiming();
    }
    per_item(state, kPentagons);
}
BENCHMARK(BM_TriangulatePentagons)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

constexpr int kLargeCorners = 10000;

// Every shape returns exactly kLargeCorners corners, listed counter-clockwise without repeating
// the first one at the end.
std::vector<std::array<double, 2>> large_shape(int which) {
    std::vector<std::array<double, 2>> o;
    const int n = kLargeCorners;
    if (which == 0) {  // star, spikes to half the radius
        for (int i = 0; i < n; ++i) {
            double a = 2 * M_PI * i / n, r = i % 2 ? 0.5 : 1.0;
            o.push_back({r * std::cos(a), r * std::sin(a)});
        }
    } else if (which == 2) {  // a band wound 20 times
        const int half = n / 2;
        for (int i = 0; i < half; ++i) {
            // Dividing by half - 1 makes the last corner land exactly on t = 40 pi, the end of the
            // 20th turn.
            double t = 40 * M_PI * i / (half - 1), r = 1.0 + t;
            o.push_back({r * std::cos(t), r * std::sin(t)});
        }
        // The outer side runs back inwards so that the two sides join into one closed outline. The
        // band is 0.5 pi wide while the radius grows by 2 pi per turn, which leaves a gap of 1.5
        // pi between windings.
        for (int i = half - 1; i >= 0; --i) {
            double t = 40 * M_PI * i / (half - 1), r = 1.0 + t + 0.5 * M_PI;
            o.push_back({r * std::cos(t), r * std::sin(t)});
        }
        // Going out along the inner side and back along the outer one is clockwise; reversing
        // gives the same direction as the other shapes.
        std::reverse(o.begin(), o.end());
    } else {  // comb of n / 4 teeth pointing up, turned for shape 3
        const int teeth = n / 4;
        const double end = teeth - 0.5;
        o = {{0, -1}, {end, -1}};
        for (int i = teeth - 1; i >= 0; --i) {
            // The outermost teeth each leave out a corner at y = 0, since it would lie on the
            // straight side of the comb. This also makes the count exact: 2 + 4 * 2500 - 2 =
            // 10000.
            if (i != teeth - 1) o.push_back({i + 0.5, 0});
            o.push_back({i + 0.5, 1});
            o.push_back({static_cast<double>(i), 1});
            if (i != 0) o.push_back({static_cast<double>(i), 0});
        }
        if (which == 3)
            for (auto &p : o) {
                // Upright, all 5000 tooth tips share y = 1. After the turn, a step of 1 along the
                // comb raises y by sin 30 degrees = 0.5, so those ties are gone.
                double a = M_PI / 6, x = p[0], y = p[1];
                p = {x * std::cos(a) - y * std::sin(a), x * std::sin(a) + y * std::cos(a)};
            }
    }
    return o;
}

void BM_TriangulateLarge(benchmark::State &state) {
    const auto outline = large_shape(static_cast<int>(state.range(0)));
    // The switch takes no database and so outlasts this run; it is set for both values of the
    // argument and turned off again after the loop.
    vz::tri_test_verify(state.range(1) == 1);
    for (auto _ : state) {
        state.PauseTiming();
        ObjectDatabase *db = new_layer();
        std::vector<int32_t> corners;
        for (auto p : outline) {
            const double xyz[3] = {p[0], p[1], 0};
            corners.push_back(db->operations.AddPoint(db, xyz));
        }
        db->operations.AddPolygon(db, static_cast<int32_t>(corners.size()), corners.data(), "S");
        state.ResumeTiming();
        benchmark::DoNotOptimize(db->operations.TriangulatePolygons(db, 0));
        state.PauseTiming();
        // n corners must give n - 2 triangles, here 9998.
        if (db->operations.GetPolygonCount(db) != static_cast<int32_t>(outline.size()) - 2)
            state.SkipWithError("not n - 2 triangles");
        DestroyDatabase(&db);
        state.ResumeTiming();
    }
    // Checked once after the loop, so a disagreement in any iteration marks the run as failed.
    if (vz::tri_test_mismatches() != 0) state.SkipWithError("fast and plain forms disagree");
    vz::tri_test_verify(false);
    per_item(state, static_cast<int64_t>(outline.size()));
}
BENCHMARK(BM_TriangulateLarge)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

constexpr int32_t kGridSide = 1000;

// Builds 1001 x 1001 points and 1000 x 1000 quads. Neighbouring quads use the same point indices,
// not just equal positions, so they have common edges. The caller destroys the result.
ObjectDatabase *make_quad_grid() {
    ObjectDatabase *db = new_layer();
    if (!db) return nullptr;
    ObjectDatabaseOperations &op = db->operations;
    for (int32_t y = 0; y <= kGridSide; ++y)
        for (int32_t x = 0; x <= kGridSide; ++x) {
            const double xyz[3] = {static_cast<double>(x), static_cast<double>(y), 0};
            op.AddPoint(db, xyz);
        }
    const int32_t w = kGridSide + 1;
    for (int32_t y = 0; y < kGridSide; ++y)
        for (int32_t x = 0; x < kGridSide; ++x) {
            // Points were added row by row, so point (x, y) has index y * w + x with w = 1001. The
            // first quad is 0, 1, 1002, 1001, counter-clockwise.
            const int32_t q[4] = {y * w + x, y * w + x + 1, (y + 1) * w + x + 1, (y + 1) * w + x};
            if (op.AddPolygon(db, 4, q, "S") < 0) {
                DestroyDatabase(&db);
                return nullptr;
            }
        }
    return db;
}

void BM_BuildEdgesGrid(benchmark::State &state) {
    ObjectDatabase *db = make_quad_grid();
    if (!db) {
        state.SkipWithError("could not build the grid");
        return;
    }
    // The same database serves all iterations, so the grid is built once, before timing starts.
    for (auto _ : state) benchmark::DoNotOptimize(db->operations.BuildEdges(db));
    per_item(state, static_cast<int64_t>(kGridSide) * kGridSide);
    DestroyDatabase(&db);
}
BENCHMARK(BM_BuildEdgesGrid)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BuildStripsGrid(benchmark::State &state) {
    ObjectDatabase *db = make_quad_grid();
    // The edges are built once here, outside the loop, so the measured time covers the strips
    // alone.
    if (!db || db->operations.BuildEdges(db) != DB_OK) {
        state.SkipWithError("could not build the grid");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(db->operations.BuildMeshes(db, nullptr));
        // The expected result is 1000 strips of 1000 quads each; a different count means the
        // strips broke up or ran on, and the time would not be comparable.
        if (db->operations.GetMeshCount(db) != kGridSide) state.SkipWithError("not one strip per column");
    }
    per_item(state, static_cast<int64_t>(kGridSide) * kGridSide);
    DestroyDatabase(&db);
}
BENCHMARK(BM_BuildStripsGrid)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
