// Loading and saving a large object against reading and writing its bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "grid_file.h"
#include "vedizavo/objdb.h"

namespace {

// Gives the grid's path, writing the file on the first call for its slot in this process. The slot
// is chosen by n >= 1000, so 250 and 1000 have one each; a further size would need a slot of its
// own. A failed write leaves the path empty, and the next call tries again.
const std::string &grid_path(int n) {
    static std::string paths[2];
    std::string &path = paths[n >= 1000];
    if (path.empty()) {
        path = "/tmp/vedizavo_bench_grid_" + std::to_string(n) + ".lwo";
        if (!write_grid_object(path, n)) path.clear();
    }
    return path;
}

// The floor for loading: opening, sizing, reading and closing are all timed. The buffer outlives
// the iterations, so only the first one pays for its allocation.
void BM_ReadFileBytes(benchmark::State &state) {
    const std::string &path = grid_path(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("cannot write the grid file");
    std::vector<char> buffer;
    for (auto _ : state) {
        FILE *f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        long size = std::ftell(f);
        std::rewind(f);
        buffer.resize(static_cast<size_t>(size));
        benchmark::DoNotOptimize(std::fread(buffer.data(), 1, buffer.size(), f));
        std::fclose(f);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    }
}

void BM_LoadObject(benchmark::State &state) {
    const std::string &path = grid_path(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("cannot write the grid file");
    for (auto _ : state) {
        ObjectDatabase *db = CreateDatabase(0);
        DbError rc = db->operations.LoadObject(db, path.c_str(), 2, nullptr);
        if (rc != DB_OK) state.SkipWithError("load failed");
        // Freeing the database is kept out of the figure; creating it is part of the timed load.
        state.PauseTiming();
        DestroyDatabase(&db);
        state.ResumeTiming();
    }
    int64_t n = state.range(0);
    // Items are quads, (n - 1)^2 an iteration: 62001 for n = 250 and 998001 for n = 1000, so the
    // rates of the two sizes compare directly.
    state.SetItemsProcessed(state.iterations() * (n - 1) * (n - 1));
}

// Writing the file's bytes with one fwrite: what saving cannot beat.
void BM_WriteFileBytes(benchmark::State &state) {
    const std::string &path = grid_path(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("cannot write the grid file");
    FILE *in = std::fopen(path.c_str(), "rb");
    std::fseek(in, 0, SEEK_END);
    std::vector<char> buffer(static_cast<size_t>(std::ftell(in)));
    std::rewind(in);
    size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    std::fclose(in);
    // The source is read before the loop, and the copy has its own name so that the grid file the
    // other benchmarks share stays intact. Each iteration truncates and rewrites it; closing is
    // timed because it flushes what stdio still holds.
    const std::string out = path + ".copy";
    for (auto _ : state) {
        FILE *f = std::fopen(out.c_str(), "wb");
        benchmark::DoNotOptimize(std::fwrite(buffer.data(), 1, got, f));
        std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(got));
    std::remove(out.c_str());
}

// Loads the grid once, untimed, and saves that same database in every iteration. SaveObject may be
// a null pointer, so it is tested before the loop and the benchmark is skipped without it.
void BM_SaveObject(benchmark::State &state) {
    const std::string &path = grid_path(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("cannot write the grid file");
    ObjectDatabase *db = CreateDatabase(0);
    if (db->operations.LoadObject(db, path.c_str(), 2, nullptr) != DB_OK || !db->operations.SaveObject) {
        DestroyDatabase(&db);
        return state.SkipWithError("load failed or no writer");
    }
    const std::string out = path + ".saved";
    for (auto _ : state)
        if (db->operations.SaveObject(db, out.c_str(), 2, 0) != DB_OK) state.SkipWithError("save failed");
    DestroyDatabase(&db);
    int64_t n = state.range(0);
    state.SetItemsProcessed(state.iterations() * (n - 1) * (n - 1));
    std::remove(out.c_str());
}

// Each plain byte transfer is registered just before the library call it is compared with, at the
// same two sizes.
BENCHMARK(BM_ReadFileBytes)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadObject)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFileBytes)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveObject)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
