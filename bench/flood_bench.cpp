// The readers on the worst cases of tests/support/flood_files.h at sizes x1
// and x4: time per byte stays flat when each chunk kind costs linear time
// (compare the bytes_per_second of the two sizes of one kind).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/flood_files.h"
#include "vedizavo/objdb.h"

namespace {

void BM_LoadFlood(benchmark::State &state) {
    const auto kind = static_cast<flood::Kind>(state.range(0));
    const auto scale = static_cast<uint32_t>(state.range(1));
    const std::vector<uint8_t> bytes = flood::make(kind, scale);
    const std::string path = "/tmp/vedizavo_bench_flood_" + std::to_string(state.range(0)) + "_" +
                             std::to_string(scale) + ".lwo";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        if (f) std::fclose(f);
        return state.SkipWithError("cannot write the flood file");
    }
    std::fclose(f);
    state.SetLabel(flood::name_of(kind));
    for (auto _ : state) {
        ObjectDatabase *db = CreateDatabase(0);
        benchmark::DoNotOptimize(db->operations.LoadObject(db, path.c_str(), flood::is_lwob(kind) ? 1 : 2, nullptr));
        DestroyDatabase(&db);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    std::remove(path.c_str());
}

void flood_sizes(benchmark::internal::Benchmark *b) {
    for (int kind = 0; kind <= static_cast<int>(flood::Kind::LwobEmptyPolygons); ++kind)
        for (int scale : {1, 4}) b->Args({kind, scale});
}

BENCHMARK(BM_LoadFlood)->Apply(flood_sizes)->Unit(benchmark::kMillisecond);

}  // namespace
