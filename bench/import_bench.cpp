// The whole import of a large object: the module, run by the stand-in host,
// reads a version-4 Morla file (UV and colour of every corner, channel 0),
// loads the companion object and sends everything to the host. The Morla
// reading alone is measured beside it to show its share.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>

#include "grid_file.h"
#include "plugin/import_context.h"
#include "standin_host.h"

extern "C" HostModuleDescriptor _mod_descrip;

namespace {

// Writes the Morla file of an n x n grid object; false on failure.
bool write_grid_morla(const std::string &path, int n) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const int quads = (n - 1) * (n - 1);
    std::fprintf(f, "4\nVERSION 4\nSURFACE_COUNT 1\nSURFACE 0\nSURFACE_NAME\nGrid\nSURFACE_IMAGE_FILE\n"
                    "grid.tga\nCHANNEL 0\nPOLY_COUNT %d\n", quads);
    for (int q = 0; q < quads; ++q) {
        int x = q % (n - 1), y = q / (n - 1);
        std::fprintf(f, "POLY %d\nPOLY_SURF 0\nPOLY_VERT_COUNT 4\n", q);
        const int corner[4][2] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}};
        for (int j = 0; j < 4; ++j) {
            float u = static_cast<float>(corner[j][0]) / static_cast<float>(n),
                  v = static_cast<float>(corner[j][1]) / static_cast<float>(n);
            std::fprintf(f, "VERT %d\nVERT_UV %.6g %.6g\nVERT_RGB %.6g %.6g 0.5\n", j, u, v, u, v);
        }
    }
    return std::fclose(f) == 0;
}

// The Morla path of the grid of size n, with its object beside it.
const std::string &grid_morla(int n) {
    static std::string paths[2];
    std::string &path = paths[n >= 1000];
    if (path.empty()) {
        std::string base = "/tmp/vedizavo_bench_import_" + std::to_string(n);
        if (write_grid_object(base + ".lwo", n) && write_grid_morla(base + ".morla", n)) path = base + ".morla";
    }
    return path;
}

void BM_ReadMorla(benchmark::State &state) {
    const std::string &path = grid_morla(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("cannot write the grid files");
    auto read = [&path] {
        vz::plugin::ImportContext *context = vz::plugin::context_create();
        std::snprintf(context->morlaPath, sizeof context->morlaPath, "%s", path.c_str());
        HostObjectImport record{};
        bool ok = vz::plugin::read_morla_file(context, &record);
        return std::make_pair(ok, context);
    };
    // Untimed warm-up: the pages are mapped once, as in the other benchmarks.
    vz::plugin::import_free(read().second);
    for (auto _ : state) {
        auto [ok, context] = read();
        if (!ok) state.SkipWithError("Morla file refused");
        state.PauseTiming();
        vz::plugin::import_free(context);
        state.ResumeTiming();
    }
    int64_t n = state.range(0);
    state.SetItemsProcessed(state.iterations() * (n - 1) * (n - 1));
}

void BM_Import(benchmark::State &state) {
    const std::string &path = grid_morla(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("cannot write the grid files");
    std::string error;
    std::unique_ptr<vzhost::Module> module = vzhost::Module::attach(&_mod_descrip, error);
    if (!module) return state.SkipWithError(error.c_str());
    vzhost::HostSettings settings;
    settings.contentFolder = "/tmp";
    {
        vzhost::Host warmup(settings);
        warmup.import(*module, "Import_Morla", path.c_str());
    }
    for (auto _ : state) {
        vzhost::Host host(settings);
        vzhost::ImportOutcome outcome = host.import(*module, "Import_Morla", path.c_str());
        if (outcome.result != 0) state.SkipWithError("import failed");
        state.PauseTiming();
        outcome = vzhost::ImportOutcome();
        state.ResumeTiming();
    }
    int64_t n = state.range(0);
    state.SetItemsProcessed(state.iterations() * (n - 1) * (n - 1));
}

BENCHMARK(BM_ReadMorla)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
