// Loading a large object against reading its bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "grid_file.h"
#include "vedizavo/objdb.h"

namespace {

const std::string &grid_path(int n) {
    static std::string paths[2];
    std::string &path = paths[n >= 1000];
    if (path.empty()) {
        path = "/tmp/vedizavo_bench_grid_" + std::to_string(n) + ".lwo";
        if (!write_grid_object(path, n)) path.clear();
    }
    return path;
}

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
        state.PauseTiming();
        DestroyDatabase(&db);
        state.ResumeTiming();
    }
    int64_t n = state.range(0);
    state.SetItemsProcessed(state.iterations() * (n - 1) * (n - 1));
}

BENCHMARK(BM_ReadFileBytes)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadObject)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
