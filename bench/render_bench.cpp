// The parts of a picture of the 1000 x 1000 grid, in one process with warm
// memory: loading the object (the plain cost, what 'vedizavo info' does),
// building its mesh, and drawing the built mesh at 512 x 512.
#include <benchmark/benchmark.h>

#include <string>

#include "grid_file.h"
#include "meshbuild/build_mesh.h"
#include "render/render.h"

namespace {

// The path is worked out once per process. A file of nonzero size left by an earlier run is taken
// as it is, so delete it after changing the grid writer. An empty string means no grid could be
// written.
const std::string &grid_object() {
    static const std::string path = [] {
        std::string p = "/tmp/vedizavo_render_bench_grid.lwo";
        // The || binds tighter than ?:, so either an existing file or a successful write yields p.
        return file_size(p) > 0 || write_grid_object(p, 1000) ? p : std::string();
    }();
    return path;
}

// The caller owns the result. Callers test only for null, so a failed load relies on
// DestroyDatabase clearing db through its address.
ObjectDatabase *load_grid() {
    ObjectDatabase *db = CreateDatabase(0);
    if (db && db->operations.LoadObject(db, grid_object().c_str(), 2, nullptr) != DB_OK) DestroyDatabase(&db);
    return db;
}

// Destroying the database is timed along with loading it.
void BM_RenderGridLoad(benchmark::State &state) {
    if (grid_object().empty()) return state.SkipWithError("cannot write the grid");
    for (auto _ : state) {
        ObjectDatabase *db = load_grid();
        if (!db) return state.SkipWithError("the grid does not load");
        DestroyDatabase(&db);
    }
}
BENCHMARK(BM_RenderGridLoad)->Unit(benchmark::kMillisecond);

void BM_RenderGridBuild(benchmark::State &state) {
    ObjectDatabase *db = grid_object().empty() ? nullptr : load_grid();
    if (!db) return state.SkipWithError("the grid does not load");
    vz::meshbuild::BuildOptions options;
    options.optimize = false;  // as 'vedizavo render' asks
    options.polygonOrder = true;
    std::string error;
    for (auto _ : state) {
        vz::meshbuild::BuiltMesh mesh;
        // SkipWithError does not leave the loop body; the loop ends at its next check, so
        // DestroyDatabase below is still reached.
        if (!vz::meshbuild::build_mesh(db, options, mesh, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(mesh.nodes.data());
    }
    DestroyDatabase(&db);
}
BENCHMARK(BM_RenderGridBuild)->Unit(benchmark::kMillisecond);

// Loading and building happen once, before the loop, so only drawing is timed.
void BM_RenderGridDraw(benchmark::State &state) {
    ObjectDatabase *db = grid_object().empty() ? nullptr : load_grid();
    if (!db) return state.SkipWithError("the grid does not load");
    vz::meshbuild::BuildOptions build;
    build.optimize = false;
    build.polygonOrder = true;
    vz::meshbuild::BuiltMesh mesh;
    std::string error;
    const bool built = vz::meshbuild::build_mesh(db, build, mesh, error);
    // Freed before the result is tested, so both outcomes release it. The mesh is drawn afterwards
    // and must therefore hold nothing that points into the database.
    DestroyDatabase(&db);
    if (!built) return state.SkipWithError(error.c_str());
    if (!vz::render::render_available(error)) return state.SkipWithError(error.c_str());
    vz::render::RenderOptions options;
    for (auto _ : state) {
        vz::render::Picture picture;
        if (!vz::render::render_mesh(mesh, options, picture, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(picture.rgba.data());
    }
}
BENCHMARK(BM_RenderGridDraw)->Unit(benchmark::kMillisecond);

}  // namespace
