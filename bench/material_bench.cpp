// Materials of one envelope named by every surface (the worst case of
// tests/support/shared_envelope_file.h) at two sizes, the second with 4x the
// keys and 4x the surfaces (4x the bytes):
//
//   BM_SharedEnvelope_Load       the object's load alone: the plain cost of
//                                reading the same file in the same run
//   BM_SharedEnvelope_Materials  the load and every material built and
//                                evaluated, as 'vedizavo info' does
//
// Compare bytes_per_second across the two sizes: it stays flat when the
// materials cost the file's size (one set of keys per envelope), and would
// fall about 4x if every reference built its own keys.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/shared_envelope_file.h"
#include "vedizavo/objdb.h"

namespace {

void run(benchmark::State &state, bool materials) {
    const auto scale = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> bytes = shared_envelope::make(2500 * scale, 500 * scale);
    const std::string path = "/tmp/vedizavo_bench_shared_envelope_" + std::to_string(scale) + ".lwo";
    FILE *f = std::fopen(path.c_str(), "wb");
    const bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (!f || std::fclose(f) != 0 || !written) return state.SkipWithError("cannot write the object");
    for (auto _ : state) {
        ObjectDatabase *db = CreateDatabase(0);
        ObjectDatabaseOperations &op = db->operations;
        benchmark::DoNotOptimize(op.LoadObject(db, path.c_str(), 2, nullptr));
        if (materials)
            for (int32_t i = 0; i < op.GetSurfaceCount(db); ++i) benchmark::DoNotOptimize(op.GetMaterial(db, i));
        DestroyDatabase(&db);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
    std::remove(path.c_str());
}

void BM_SharedEnvelope_Load(benchmark::State &state) { run(state, false); }
void BM_SharedEnvelope_Materials(benchmark::State &state) { run(state, true); }

BENCHMARK(BM_SharedEnvelope_Load)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedEnvelope_Materials)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
