// The glTF export of the textured 1000 x 1000 grid against loading the same
// object (what 'vedizavo info' does) and against writing the export's bytes
// with one fwrite: the export should cost at most 3 loads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gltf_grid.h"
#include "vedizavo/export.h"
#include "vedizavo/objdb.h"

namespace {

// Writes the grid on first use and hands back the same path afterwards, so the load and export
// benchmarks share one file. There are two slots, one for n below 1000 and one from 1000 up; a
// second size in the same slot would get the first one's file. A failed write leaves the slot
// empty, which callers must test for, and the next call tries again.
const std::string &textured_grid(int n) {
    static std::string paths[2];
    std::string &path = paths[n >= 1000];
    if (path.empty()) {
        path = "/tmp/vedizavo_bench_gltf_grid_" + std::to_string(n) + ".lwo";
        if (!write_gltf_grid(path, n)) path.clear();
    }
    return path;
}

// The export writes this path and BM_GltfGridWriteBytes reads its size back, so both must build it
// here from the same n.
std::string glb_of(int n) { return "/tmp/vedizavo_bench_gltf_grid_" + std::to_string(n) + ".glb"; }

void BM_GltfGridLoad(benchmark::State &state) {
    const std::string &path = textured_grid(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("cannot write the grid file");
    for (auto _ : state) {
        ObjectDatabase *db = CreateDatabase(0);
        if (db->operations.LoadObject(db, path.c_str(), 2, nullptr) != DB_OK) state.SkipWithError("load failed");
        // Freeing the database is kept out of the measured time; creating it is counted.
        state.PauseTiming();
        DestroyDatabase(&db);
        state.ResumeTiming();
    }
}

void BM_GltfGridExport(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::string &path = textured_grid(n);
    if (path.empty()) return state.SkipWithError("cannot write the grid file");
    // Loaded once before the loop, so that the timing covers SaveGltf alone.
    ObjectDatabase *db = CreateDatabase(0);
    if (db->operations.LoadObject(db, path.c_str(), 2, nullptr) != DB_OK) {
        DestroyDatabase(&db);
        return state.SkipWithError("load failed");
    }
    ExportOptions options;
    InitExportOptions(&options);
    for (auto _ : state)
        if (SaveGltf(db, glb_of(n).c_str(), &options) != DB_OK) state.SkipWithError(db->errorDetail);
    DestroyDatabase(&db);
}

void BM_GltfGridWriteBytes(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    FILE *in = std::fopen(glb_of(n).c_str(), "rb");
    if (!in) return state.SkipWithError("run BM_GltfGridExport first");
    std::fseek(in, 0, SEEK_END);
    // Only the length of the exported file matters: the position at its end sizes a buffer of
    // filler bytes.
    std::vector<char> bytes(static_cast<size_t>(std::ftell(in)), 'x');
    std::fclose(in);
    const std::string out = glb_of(n) + ".raw";
    for (auto _ : state) {
        FILE *f = std::fopen(out.c_str(), "wb");
        benchmark::DoNotOptimize(std::fwrite(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    std::remove(out.c_str());
}

// Benchmarks run in the order registered here, so the export must stay ahead of
// BM_GltfGridWriteBytes, which needs the .glb it leaves behind.
BENCHMARK(BM_GltfGridLoad)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GltfGridExport)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GltfGridWriteBytes)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
