// Vertex normals, texture projection and the ".vcl" reader on the n x n quad
// grid (n = 1000: 998001 quads, 3992004 corners). "per_corner" is the time per
// polygon corner; it must stay about the same from n = 250 to n = 1000, or a
// step is not linear in the corners. The ".vcl" reader is set beside the
// plain cost of reading the same bytes and of splitting them into lines.
//
// Warm: the grid is loaded once per size and kept; each iteration recomputes
// into it (every step releases its earlier results first), after a warm-up
// iteration. Fresh (BM_FirstCallOnFreshGrid): the first call on a database
// just loaded. The counters use CPU time: on a shared machine wall time
// measures the other processes too.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "formats/text_lines.h"
#include "grid_file.h"
#include "vedizavo/objdb.h"

namespace {

std::string grid_path(int n) { return "/tmp/vedizavo_bench_shading_grid_" + std::to_string(n) + ".lwo"; }

// Every corner of the grid gets a colour that depends on its point and quad.
bool write_grid_vcl(const std::string &path, int n) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const long quads = static_cast<long>(n - 1) * (n - 1);
    std::fprintf(f, "VCLFILE\ngrid %d\nbenchmark\n%d\n%ld\n", n, n * n, quads * 4);
    std::string block;
    char line[64];
    for (int y = 0; y < n; ++y) {
        block.clear();
        for (int x = 0; x < n; ++x) {
            int used[4], count = 0;
            for (int dy = -1; dy <= 0; ++dy)
                for (int dx = -1; dx <= 0; ++dx)
                    if (x + dx >= 0 && x + dx < n - 1 && y + dy >= 0 && y + dy < n - 1)
                        used[count++] = (y + dy) * (n - 1) + (x + dx);
            block += std::to_string(count) + "\n";
            for (int k = 0; k < count; ++k) {
                std::snprintf(line, sizeof line, "%d %d %d %d 255\n", used[k], x % 256, y % 256, (x + y) % 256);
                block += line;
            }
        }
        std::fwrite(block.data(), 1, block.size(), f);
    }
    return std::fclose(f) == 0;
}

long long file_bytes(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::fseek(f, 0, SEEK_END);
    long long size = std::ftell(f);
    std::fclose(f);
    return size;
}

// A new database with the grid of size n (its files written before), its
// surface smoothed at 89.5 degrees and given one colour texture layer; null
// when that fails.
ObjectDatabase *load_grid(int n) {
    ObjectDatabase *db = CreateDatabase(0);
    if (!db) return nullptr;
    if (db->operations.LoadObject(db, grid_path(n).c_str(), 2, nullptr) != DB_OK) {
        DestroyDatabase(&db);
        return nullptr;
    }
    // COLR 0.8 grey, SMAN 89.5 degrees.
    const uint8_t body[] = {'C', 'O', 'L', 'R', 0, 14, 0x3F, 0x4C, 0xCC, 0xCD, 0x3F, 0x4C, 0xCC, 0xCD,
                            0x3F, 0x4C, 0xCC, 0xCD, 0,    0,    'S',  'M',  'A',  'N',  0,    4,
                            0x3F, 0xC7, 0xF1, 0xE9};
    db->operations.SetSurfaceData(db, "Grid", static_cast<int32_t>(sizeof body), body);
    Material *m = db->operations.GetMaterial(db, 0);
    if (!m || !db->operations.CreateTextureLayer(db, m)) {
        DestroyDatabase(&db);
        return nullptr;
    }
    m->textureLayers->channel = 1;
    m->textureLayers->size[0] = m->textureLayers->size[1] = m->textureLayers->size[2] = 100.0f;
    return db;
}

// The grid of size n, written and loaded once.
ObjectDatabase *grid(int n) {
    static std::map<int, ObjectDatabase *> loaded;
    auto found = loaded.find(n);
    if (found != loaded.end()) return found->second;
    ObjectDatabase *&db = loaded[n];
    const std::string path = grid_path(n);
    std::string vcl = path;
    vcl.replace(vcl.size() - 4, 4, ".vcl");
    if (!write_grid_object(path, n) || !write_grid_vcl(vcl, n)) return db = nullptr;
    return db = load_grid(n);
}

int64_t corners(int n) { return static_cast<int64_t>(n - 1) * (n - 1) * 4; }

void report_corners(benchmark::State &state, int n) {
    state.counters["per_corner"] = benchmark::Counter(static_cast<double>(corners(n)),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

// arg 0: n; arg 1: flags of ComputeNormals; arg 2: 1 for a flat surface.
void BM_ComputeNormals(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    ObjectDatabase *db = grid(n);
    if (!db) return state.SkipWithError("cannot make the grid");
    Material *m = db->operations.GetMaterial(db, 0);
    const uint16_t saved = m->flags;
    if (state.range(2)) m->flags = static_cast<uint16_t>(m->flags & ~1u);
    const uint32_t flags = static_cast<uint32_t>(state.range(1));
    if (db->operations.ComputeNormals(db, flags) != DB_OK) return state.SkipWithError("ComputeNormals failed");
    for (auto _ : state) benchmark::DoNotOptimize(db->operations.ComputeNormals(db, flags));
    state.counters["normals"] = db->operations.GetNormalCount(db);
    db->operations.FreeNormals(db);
    m->flags = saved;
    report_corners(state, n);
}

// arg 0: n; arg 1: projection type; arg 2: flags of ProjectMaps.
void BM_ProjectMaps(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    ObjectDatabase *db = grid(n);
    if (!db) return state.SkipWithError("cannot make the grid");
    TextureLayer *t = db->operations.GetMaterial(db, 0)->textureLayers;
    t->projection = static_cast<int16_t>(state.range(1));
    t->axis = 2;
    const uint32_t flags = static_cast<uint32_t>(state.range(2));
    if (db->operations.ProjectMaps(db, 1, 1, flags) != DB_OK) return state.SkipWithError("ProjectMaps failed");
    for (auto _ : state) benchmark::DoNotOptimize(db->operations.ProjectMaps(db, 1, 1, flags));
    state.counters["maps"] = db->operations.GetMapCount(db);
    db->operations.FreeMaps(db);
    report_corners(state, n);
}

// Fresh: the first call on a database just loaded (pools, lists and point
// links allocated for the first time, their memory never touched).
// arg 0: n; arg 1: 0 for ComputeNormals (flags 0), 1 for planar ProjectMaps.
void BM_FirstCallOnFreshGrid(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    if (!grid(n)) return state.SkipWithError("cannot make the grid");
    for (auto _ : state) {
        state.PauseTiming();
        ObjectDatabase *db = load_grid(n);
        if (!db) return state.SkipWithError("cannot load the grid");
        db->operations.GetMaterial(db, 0)->textureLayers->axis = 2;
        state.ResumeTiming();
        const DbError rc = state.range(1) ? db->operations.ProjectMaps(db, 1, 1, 0) : db->operations.ComputeNormals(db, 0);
        state.PauseTiming();
        DestroyDatabase(&db);
        if (rc != DB_OK) return state.SkipWithError("the step failed");
        state.ResumeTiming();
    }
    report_corners(state, n);
}

std::string vcl_path(int n) {
    std::string path = grid_path(n);
    return path.replace(path.size() - 4, 4, ".vcl");
}

// arg 0: n; arg 1: flags of LoadVertexColorFile.
void BM_LoadVertexColorFile(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    ObjectDatabase *db = grid(n);
    if (!db) return state.SkipWithError("cannot make the grid");
    const uint32_t flags = static_cast<uint32_t>(state.range(1));
    if (db->operations.LoadVertexColorFile(db, flags) != DB_OK || db->operations.GetColorCount(db) == 0)
        return state.SkipWithError(db->errorDetail);
    for (auto _ : state) benchmark::DoNotOptimize(db->operations.LoadVertexColorFile(db, flags));
    state.counters["colors"] = db->operations.GetColorCount(db);
    db->operations.FreeColors(db);
    report_corners(state, n);
    state.SetBytesProcessed(state.iterations() * file_bytes(vcl_path(n)));
}

// The same file's bytes in 1 MiB blocks.
void BM_ReadVclBytes(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    if (!grid(n)) return state.SkipWithError("cannot make the grid");
    std::vector<char> block(size_t{1} << 20);
    for (auto _ : state) {
        FILE *f = std::fopen(vcl_path(n).c_str(), "rb");
        while (std::fread(block.data(), 1, block.size(), f) == block.size()) {
        }
        std::fclose(f);
    }
    report_corners(state, n);
    state.SetBytesProcessed(state.iterations() * file_bytes(vcl_path(n)));
}

// The same file through the shared line reader alone.
void BM_ReadVclLines(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    if (!grid(n)) return state.SkipWithError("cannot make the grid");
    char line[4096];
    for (auto _ : state) {
        FILE *f = std::fopen(vcl_path(n).c_str(), "rb");
        long lines = 0;
        while (vz::read_text_line(f, line, sizeof line) > 0) ++lines;
        std::fclose(f);
        benchmark::DoNotOptimize(lines);
    }
    report_corners(state, n);
    state.SetBytesProcessed(state.iterations() * file_bytes(vcl_path(n)));
}

void sizes(benchmark::internal::Benchmark *b, std::vector<std::vector<int64_t>> rest) {
    for (int64_t n : {250, 1000})
        for (auto args : rest) {
            args.insert(args.begin(), n);
            b->Args(args);
        }
    b->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.1);
}

}  // namespace

BENCHMARK(BM_ComputeNormals)
    ->Apply([](auto *b) { sizes(b, {{0, 1}, {0, 0}, {4, 0}, {2, 0}}); })
    ->ArgNames({"n", "flags", "flat"});
BENCHMARK(BM_ProjectMaps)
    ->Apply([](auto *b) { sizes(b, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 2}, {2, 4}}); })
    ->ArgNames({"n", "type", "flags"});
BENCHMARK(BM_FirstCallOnFreshGrid)
    ->Apply([](auto *b) { sizes(b, {{0}, {1}}); })
    ->ArgNames({"n", "project"})
    ->MinWarmUpTime(0)
    ->Iterations(3);
BENCHMARK(BM_LoadVertexColorFile)->Apply([](auto *b) { sizes(b, {{0}, {1}}); })->ArgNames({"n", "flags"});
BENCHMARK(BM_ReadVclBytes)->Apply([](auto *b) { sizes(b, {{}}); })->ArgNames({"n"});
BENCHMARK(BM_ReadVclLines)->Apply([](auto *b) { sizes(b, {{}}); })->ArgNames({"n"});
