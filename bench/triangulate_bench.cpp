// Cost of triangulation, edge building and strip building.
//
//   BM_TriangulatePentagons/0   a million convex pentagons (fans)
//   BM_TriangulatePentagons/1   a million pentagons with one reflex corner
//                               (the monotone sweeps)
//   BM_TriangulateLarge/s/n/v   one polygon of n corners of shape s (see
//                               large_shape): stars, combs and spirals of
//                               10^3 to 10^5 corners must grow as n log n;
//                               shape 4, a convex n-gon cut as a fan, is the
//                               plain cost of the same output; shape 5 runs
//                               over itself and is cut by ear clipping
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

// Outlines of about n corners: 0 star (a spike per two corners, radii
// alternating), 1 comb (n / 4 teeth pointing up), 2 spiral (a band wound
// 20 times), 3 comb turned by 30 degrees, 4 convex n-gon (the fan: the plain
// cost of writing n - 2 triangles), 5 an outline cycling over three points
// (crosses itself everywhere: ear clipping).
std::vector<std::array<double, 2>> large_shape(int which, int n) {
    std::vector<std::array<double, 2>> o;
    if (which == 0 || which == 4) {
        for (int i = 0; i < n; ++i) {
            double a = 2 * M_PI * i / n, r = which == 0 && i % 2 ? 0.5 : 1.0;
            o.push_back({r * std::cos(a), r * std::sin(a)});
        }
    } else if (which == 2) {
        const int half = n / 2;
        for (int i = 0; i < half; ++i) {
            double t = 40 * M_PI * i / (half - 1), r = 1.0 + t;
            o.push_back({r * std::cos(t), r * std::sin(t)});
        }
        for (int i = half - 1; i >= 0; --i) {
            double t = 40 * M_PI * i / (half - 1), r = 1.0 + t + 0.5 * M_PI;
            o.push_back({r * std::cos(t), r * std::sin(t)});
        }
        std::reverse(o.begin(), o.end());
    } else if (which == 5) {
        const double spots[3][2] = {{0, 0}, {1, 0}, {0, 1}};
        for (int i = 0; i < n; ++i) o.push_back({spots[i % 3][0], spots[i % 3][1]});
    } else {
        const int teeth = n / 4;
        const double end = teeth - 0.5;
        o = {{0, -1}, {end, -1}};
        for (int i = teeth - 1; i >= 0; --i) {
            if (i != teeth - 1) o.push_back({i + 0.5, 0});
            o.push_back({i + 0.5, 1});
            o.push_back({static_cast<double>(i), 1});
            if (i != 0) o.push_back({static_cast<double>(i), 0});
        }
        if (which == 3)
            for (auto &p : o) {
                double a = M_PI / 6, x = p[0], y = p[1];
                p = {x * std::cos(a) - y * std::sin(a), x * std::sin(a) + y * std::cos(a)};
            }
    }
    return o;
}

// One polygon of state.range(1) corners of shape state.range(0), in a
// tilted plane (so that level corners are level only up to rounding);
// state.range(2) = 1 also runs the whole-status scan beside every
// left-edge search of the tree, so the difference shows what it would cost.
void BM_TriangulateLarge(benchmark::State &state) {
    const auto outline = large_shape(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    vz::tri_test_verify(state.range(2) == 1);
    const double s2 = std::sqrt(2.0), s6 = std::sqrt(6.0);
    for (auto _ : state) {
        state.PauseTiming();
        ObjectDatabase *db = new_layer();
        std::vector<int32_t> corners;
        std::vector<int32_t> spots;
        for (auto p : outline) {
            const double xyz[3] = {p[0] / s2 - p[1] / s6 + 3, p[0] / s2 + p[1] / s6 - 1, 2 * p[1] / s6 + 5};
            corners.push_back(db->operations.AddPoint(db, xyz));
        }
        db->operations.AddPolygon(db, static_cast<int32_t>(corners.size()), corners.data(), "S");
        state.ResumeTiming();
        benchmark::DoNotOptimize(db->operations.TriangulatePolygons(db, 0));
        state.PauseTiming();
        bool right = db->operations.GetPolygonCount(db) == static_cast<int32_t>(outline.size()) - 2;
        for (int32_t i = 0; i < db->operations.GetPolygonCount(db); ++i)
            right = right && db->operations.GetPolygon(db, i)->vertexCount == 3;
        DestroyDatabase(&db);
        if (!right) {
            state.SkipWithError("not n - 2 triangles");
            break;
        }
        state.ResumeTiming();
    }
    if (vz::tri_test_mismatches() != 0) state.SkipWithError("tree and scan disagree");
    vz::tri_test_verify(false);
    per_item(state, static_cast<int64_t>(outline.size()));
}
BENCHMARK(BM_TriangulateLarge)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1000, 10000, 100000}, {0}})
    ->ArgsProduct({{5}, {16383, 65535, 262143}, {0}})
    ->ArgsProduct({{0, 1, 2}, {10000}, {1}})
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
