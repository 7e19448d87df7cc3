// Per-element cost of the object database's append and lookup paths, called
// through db->operations as the readers call them. Each benchmark runs at
// 10^5 and 10^6 elements: the per-item figure ("per_item") must stay about the
// same between the two, or an operation is not amortised O(1).
//
// Every iteration builds its database with the timer paused and destroys it
// the same way, so only the measured calls count.
//
// A first touch of a fresh page costs about 10 us on our virtual machines
// (tens of times bare metal), enough to swamp the calls at 10^6 elements. So
// freed memory stays in the process (see main) and a warm-up iteration runs
// first: the figures are the library's own cost on memory it has used before.
// Set VEDIZAVO_BENCH_COLD=1 in the environment to measure with fresh pages
// instead (the allocator's defaults).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "vedizavo/objdb.h"

namespace {

// Quads per grid row; the grid has n / kGridWidth rows, so n quads in total.
constexpr int32_t kGridWidth = 1000;

// Surface names cycled over the polygons, as a reader tags them.
constexpr const char *kSurfaceNames[] = {"Body", "Glass", "Chrome", "Rubber"};
constexpr int kSurfaceNameCount = sizeof(kSurfaceNames) / sizeof(kSurfaceNames[0]);

// Reports the per-item time next to the per-iteration time.
void report_items(benchmark::State &state, int64_t items_per_iteration) {
    state.SetItemsProcessed(state.iterations() * items_per_iteration);
    state.counters["per_item"] = benchmark::Counter(static_cast<double>(items_per_iteration),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

// A database with one empty layer.
ObjectDatabase *make_database() {
    ObjectDatabase *db = CreateDatabase(0);
    if (db && !db->operations.AddLayer(db, "bench")) DestroyDatabase(&db);
    return db;
}

// Points only: n points on a line.
ObjectDatabase *make_points(int32_t n) {
    ObjectDatabase *db = make_database();
    if (!db) return nullptr;
    for (int32_t i = 0; i < n; ++i) {
        const double xyz[3] = {static_cast<double>(i), 0.0, 0.0};
        if (db->operations.AddPoint(db, xyz) < 0) {
            DestroyDatabase(&db);
            return nullptr;
        }
    }
    return db;
}

int32_t grid_rows(int32_t quads) { return quads / kGridWidth; }

int32_t grid_point(int32_t row, int32_t column) { return row * (kGridWidth + 1) + column; }

// The four corners of quad q, counter-clockwise.
void quad_corners(int32_t q, int32_t out[4]) {
    int32_t row = q / kGridWidth, column = q % kGridWidth;
    out[0] = grid_point(row, column);
    out[1] = grid_point(row, column + 1);
    out[2] = grid_point(row + 1, column + 1);
    out[3] = grid_point(row + 1, column);
}

// The points of a grid of `quads` quads, without polygons.
ObjectDatabase *make_grid_points(int32_t quads) {
    ObjectDatabase *db = make_database();
    if (!db) return nullptr;
    for (int32_t row = 0; row <= grid_rows(quads); ++row) {
        for (int32_t column = 0; column <= kGridWidth; ++column) {
            const double xyz[3] = {static_cast<double>(column), static_cast<double>(row), 0.0};
            if (db->operations.AddPoint(db, xyz) < 0) {
                DestroyDatabase(&db);
                return nullptr;
            }
        }
    }
    return db;
}

// A grid of `quads` untagged quads.
ObjectDatabase *make_grid(int32_t quads) {
    ObjectDatabase *db = make_grid_points(quads);
    if (!db) return nullptr;
    int32_t corners[4];
    for (int32_t q = 0; q < quads; ++q) {
        quad_corners(q, corners);
        if (db->operations.AddPolygon(db, 4, corners, nullptr) < 0) {
            DestroyDatabase(&db);
            return nullptr;
        }
    }
    return db;
}

// Texture coordinates of a grid point, shared by every corner at the point.
void grid_uv(int32_t point, int32_t quads, float out[2]) {
    int32_t row = point / (kGridWidth + 1), column = point % (kGridWidth + 1);
    out[0] = static_cast<float>(column) / kGridWidth;
    out[1] = static_cast<float>(row) / static_cast<float>(grid_rows(quads));
}

int32_t arg_count(const benchmark::State &state) { return static_cast<int32_t>(state.range(0)); }

// Pauses the timer around building the database; null ends the benchmark.
template <class Make>
ObjectDatabase *setup(benchmark::State &state, Make make) {
    state.PauseTiming();
    ObjectDatabase *db = make();
    if (!db) state.SkipWithError("could not build the database");
    state.ResumeTiming();
    return db;
}

void teardown(benchmark::State &state, ObjectDatabase *db) {
    state.PauseTiming();
    DestroyDatabase(&db);
    state.ResumeTiming();
}

// -- Points

void BM_AddPoint(benchmark::State &state) {
    const int32_t n = arg_count(state);
    for (auto _ : state) {
        ObjectDatabase *db = setup(state, make_database);
        if (!db) break;
        for (int32_t i = 0; i < n; ++i) {
            const double xyz[3] = {static_cast<double>(i), 1.0, 2.0};
            benchmark::DoNotOptimize(db->operations.AddPoint(db, xyz));
        }
        benchmark::ClobberMemory();
        teardown(state, db);
    }
    report_items(state, n);
}

// -- Polygons: quads over existing points, tagged with a surface name or not

void add_quads(benchmark::State &state, bool with_surface) {
    const int32_t n = arg_count(state);
    for (auto _ : state) {
        ObjectDatabase *db = setup(state, [&] { return make_grid_points(n); });
        if (!db) break;
        int32_t corners[4];
        for (int32_t q = 0; q < n; ++q) {
            quad_corners(q, corners);
            const char *surface = with_surface ? kSurfaceNames[q % kSurfaceNameCount] : nullptr;
            benchmark::DoNotOptimize(db->operations.AddPolygon(db, 4, corners, surface));
        }
        benchmark::ClobberMemory();
        teardown(state, db);
    }
    report_items(state, n);
}

void BM_AddPolygon_Surface(benchmark::State &state) { add_quads(state, true); }
void BM_AddPolygon_NoSurface(benchmark::State &state) { add_quads(state, false); }

// -- Vertex maps: one TXUV value per point

void BM_SetVmapValue(benchmark::State &state) {
    const int32_t n = arg_count(state);
    int32_t map = -1;
    for (auto _ : state) {
        ObjectDatabase *db = setup(state, [&] {
            ObjectDatabase *made = make_points(n);
            if (made) map = made->operations.AddVmap(made, VZ_ID_TXUV, "Texture", 2);
            if (made && map < 0) DestroyDatabase(&made);
            return made;
        });
        if (!db) break;
        for (int32_t i = 0; i < n; ++i) {
            const float uv[2] = {static_cast<float>(i) * 1e-6f, 0.5f};
            benchmark::DoNotOptimize(db->operations.SetVmapValue(db, map, i, uv));
        }
        benchmark::ClobberMemory();
        teardown(state, db);
    }
    report_items(state, n);
}

// -- Discontinuous maps: one value per (point, polygon) at every quad corner

void BM_SetVmadValue(benchmark::State &state) {
    const int32_t n = arg_count(state);
    int32_t map = -1;
    for (auto _ : state) {
        ObjectDatabase *db = setup(state, [&] {
            ObjectDatabase *made = make_grid(n);
            if (made) map = made->operations.AddVmad(made, VZ_ID_TXUV, "Texture", 2);
            if (made && map < 0) DestroyDatabase(&made);
            return made;
        });
        if (!db) break;
        int32_t corners[4];
        float uv[2];
        for (int32_t q = 0; q < n; ++q) {
            quad_corners(q, corners);
            for (int32_t point : corners) {
                grid_uv(point, n, uv);
                benchmark::DoNotOptimize(db->operations.SetVmadValue(db, map, point, q, uv));
            }
        }
        benchmark::ClobberMemory();
        teardown(state, db);
    }
    report_items(state, 4 * static_cast<int64_t>(n));
}

// -- Polygon tags: a SURF tag for every existing polygon

void BM_SetPolygonTag(benchmark::State &state) {
    const int32_t n = arg_count(state);
    for (auto _ : state) {
        ObjectDatabase *db = setup(state, [&] { return make_grid(n); });
        if (!db) break;
        for (int32_t q = 0; q < n; ++q)
            benchmark::DoNotOptimize(
                db->operations.SetPolygonTag(db, q, VZ_ID_SURF, kSurfaceNames[q % kSurfaceNameCount]));
        benchmark::ClobberMemory();
        teardown(state, db);
    }
    report_items(state, n);
}

// -- Shared texture coordinates: FindOrAddMap per corner with point links
// built, then the polygon's selected map-index list is filled.

void BM_FindOrAddMap(benchmark::State &state) {
    const int32_t n = arg_count(state);
    for (auto _ : state) {
        ObjectDatabase *db = setup(state, [&] {
            ObjectDatabase *made = make_grid(n);
            if (!made) return made;
            bool ok = made->operations.BuildPointLinks(made) == DB_OK;
            for (int32_t q = 0; ok && q < n; ++q) ok = made->operations.SelectPolygonMapList(made, q, 1, 0) != nullptr;
            if (!ok) DestroyDatabase(&made);
            return made;
        });
        if (!db) break;
        int32_t corners[4], maps[4];
        float uv[2];
        for (int32_t q = 0; q < n; ++q) {
            quad_corners(q, corners);
            for (int k = 0; k < 4; ++k) {
                grid_uv(corners[k], n, uv);
                maps[k] = db->operations.FindOrAddMap(db, corners[k], uv[0], uv[1], 0.0);
            }
            benchmark::DoNotOptimize(db->operations.SetPolygonMapIndices(db, q, 4, maps));
        }
        benchmark::ClobberMemory();
        teardown(state, db);
    }
    report_items(state, 4 * static_cast<int64_t>(n));
}

// 10^5 and 10^6 elements. Setup dominates the wall time, so the measured time
// per benchmark stays short; one warm-up iteration maps the pages first.
void sizes(benchmark::internal::Benchmark *b) {
    b->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(0.5)->MinWarmUpTime(0.05);
}

BENCHMARK(BM_AddPoint)->Apply(sizes);
BENCHMARK(BM_AddPolygon_Surface)->Apply(sizes);
BENCHMARK(BM_AddPolygon_NoSurface)->Apply(sizes);
BENCHMARK(BM_SetVmapValue)->Apply(sizes);
BENCHMARK(BM_SetVmadValue)->Apply(sizes);
BENCHMARK(BM_SetPolygonTag)->Apply(sizes);
BENCHMARK(BM_FindOrAddMap)->Apply(sizes);

}  // namespace

int main(int argc, char **argv) {
    // Serve every block from the heap and never hand freed pages back, so a
    // database built after the first one reuses pages already mapped.
    if (!std::getenv("VEDIZAVO_BENCH_COLD")) {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
