// The text dump of the 1000 x 1000 grid object (about 3 million lines)
// against one fwrite of as many bytes: the dump should cost little more than
// writing its text.
//
// "Fresh" writes into a newly truncated file each time, so the kernel finds
// new pages for it; "Warm" rewrites the same file in place, so its pages are
// already there. Both are run for the dump and for the plain write.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "grid_file.h"
#include "vedizavo/objdb.h"

namespace {

constexpr int kGrid = 1000;

struct Grid {
    ObjectDatabase *db = nullptr;
    std::vector<char> text;  // its dump, for the plain write
    std::string out;
};

// Loaded once: the loading is measured elsewhere.
Grid &grid() {
    static Grid g;
    if (g.db) return g;
    std::string path = "/tmp/vedizavo_bench_dump_grid.lwo";
    if (!write_grid_object(path, kGrid)) return g;
    g.db = CreateDatabase(0);
    if (g.db->operations.LoadObject(g.db, path.c_str(), 2, nullptr) != DB_OK) {
        DestroyDatabase(&g.db);
        return g;
    }
    g.out = "/tmp/vedizavo_bench_dump.txt";
    FILE *f = std::fopen(g.out.c_str(), "w+b");
    g.db->operations.DumpObject(g.db, f);
    long size = std::ftell(f);
    g.text.resize(static_cast<size_t>(size));
    std::rewind(f);
    if (std::fread(g.text.data(), 1, g.text.size(), f) != g.text.size()) g.text.clear();
    std::fclose(f);
    return g;
}

template <class Write>
void run(benchmark::State &state, bool fresh, Write write) {
    Grid &g = grid();
    if (!g.db || g.text.empty()) return state.SkipWithError("cannot load or dump the grid");
    FILE *kept = fresh ? nullptr : std::fopen(g.out.c_str(), "r+b");
    for (auto _ : state) {
        FILE *f = fresh ? std::fopen(g.out.c_str(), "wb") : kept;
        if (!fresh) std::rewind(f);
        write(g, f);
        if (fresh)
            std::fclose(f);
        else
            std::fflush(f);
    }
    if (kept) std::fclose(kept);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g.text.size()));
}

void dump(Grid &g, FILE *f) { g.db->operations.DumpObject(g.db, f); }
void plain(Grid &g, FILE *f) { benchmark::DoNotOptimize(std::fwrite(g.text.data(), 1, g.text.size(), f)); }

void BM_DumpObject_Fresh(benchmark::State &state) { run(state, true, dump); }
void BM_WriteDumpBytes_Fresh(benchmark::State &state) { run(state, true, plain); }
void BM_DumpObject_Warm(benchmark::State &state) { run(state, false, dump); }
void BM_WriteDumpBytes_Warm(benchmark::State &state) { run(state, false, plain); }

BENCHMARK(BM_WriteDumpBytes_Fresh)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_DumpObject_Fresh)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_WriteDumpBytes_Warm)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_DumpObject_Warm)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
