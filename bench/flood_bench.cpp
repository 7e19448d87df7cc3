// The readers, and the steps after loading, on the worst cases of
// tests/support/flood_files.h at sizes x1 and x4: time per byte stays flat
// when each costs linear time (compare the bytes_per_second of the two sizes
// of one kind). The kinds with a ".vcl" file beside count its bytes too.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "standin_host.h"
#include "support/flood_files.h"
#include "support/morla_floods.h"
#include "vedizavo/objdb.h"

extern "C" HostModuleDescriptor _mod_descrip;

namespace {

void BM_LoadFlood(benchmark::State &state) {
    const auto kind = static_cast<flood::Kind>(state.range(0));
    const auto scale = static_cast<uint32_t>(state.range(1));
    const std::vector<uint8_t> bytes = flood::make(kind, scale);
    const std::string text = flood::make_vcl(kind, scale);
    const std::string base = "/tmp/vedizavo_bench_flood_" + std::to_string(state.range(0)) + "_" + std::to_string(scale);
    const std::string path = base + ".lwo", vclPath = base + ".vcl";
    auto write = [](const std::string &to, const void *data, size_t size) {
        FILE *f = std::fopen(to.c_str(), "wb");
        bool ok = f && std::fwrite(data, 1, size, f) == size;
        return f && std::fclose(f) == 0 && ok;
    };
    if (!write(path, bytes.data(), bytes.size()) || (!text.empty() && !write(vclPath, text.data(), text.size())))
        return state.SkipWithError("cannot write the flood file");
    // The kind's steps after loading run too (with a ".vcl" file beside, the
    // load reads it, sharing colours).
    const flood::Steps steps = flood::steps_of(kind);
    LoadOptions options{};
    options.flags = steps.loadFlags;
    options.normalFlags = steps.normalFlags;
    options.colorFileArgument = steps.colorArgument;
    const std::string saved = base + ".saved.lwo";
    state.SetLabel(flood::name_of(kind));
    for (auto _ : state) {
        ObjectDatabase *db = CreateDatabase(0);
        benchmark::DoNotOptimize(db->operations.LoadObject(db, path.c_str(), flood::is_lwob(kind) ? 1 : 2, &options));
        if (steps.saveVersion) benchmark::DoNotOptimize(db->operations.SaveObject(db, saved.c_str(), steps.saveVersion, 0));
        DestroyDatabase(&db);
    }
    std::remove(saved.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size() + text.size()));
    std::remove(path.c_str());
    std::remove(vclPath.c_str());
}

void flood_sizes(benchmark::internal::Benchmark *b) {
    for (int kind = 0; kind <= static_cast<int>(flood::kLastKind); ++kind)
        for (int scale : {1, 4}) b->Args({kind, scale});
}

BENCHMARK(BM_LoadFlood)->Apply(flood_sizes)->Unit(benchmark::kMillisecond);

// The Morla floods of support/morla_floods.h at x1 and x4: LoadMorlaMaps
// (arg 0 = 0) over 100,000 one-corner polygons at one point on 10,000
// surfaces with their images, coordinates shared; the import (arg 0 = 1) of
// 15,000 polygons on as many surfaces with their images. Bytes are those of
// both files.
void BM_MorlaFlood(benchmark::State &state) {
    const bool import = state.range(0) == 1;
    const int scale = static_cast<int>(state.range(1));
    const std::string base = "/tmp/vedizavo_bench_morla_flood_" + std::to_string(state.range(0)) + "_" + std::to_string(scale);
    const int polygons = (import ? 15000 : 100000) * scale, surfaces = (import ? 15000 : 10000) * scale;
    if (!morla_flood::write_many_surfaces(base, polygons, surfaces)) return state.SkipWithError("cannot write the files");
    int64_t bytes = 0;
    for (const char *extension : {".lwo", ".morla"})
        if (FILE *f = std::fopen((base + extension).c_str(), "rb")) {
            std::fseek(f, 0, SEEK_END);
            bytes += std::ftell(f);
            std::fclose(f);
        }
    std::string error;
    std::unique_ptr<vz::host::Module> module = import ? vz::host::Module::attach(&_mod_descrip, error) : nullptr;
    if (import && !module) return state.SkipWithError(error.c_str());
    LoadOptions options{};
    options.flags = VZ_LOAD_PROJECT;
    options.mapFlags = 8 | 2;  // the Morla file first, coordinates shared at a point
    options.channelMask = 1;
    options.textureLayerCount = 1;
    state.SetLabel(import ? "import" : "LoadMorlaMaps");
    for (auto _ : state) {
        if (import) {
            vz::host::Host host;
            vz::host::ImportOutcome outcome = host.import(*module, "Import_Morla", (base + ".morla").c_str());
            if (outcome.result != 0) state.SkipWithError("import failed");
        } else {
            ObjectDatabase *db = CreateDatabase(0);
            if (db->operations.LoadObject(db, (base + ".lwo").c_str(), 2, &options) != DB_OK)
                state.SkipWithError("load failed");
            DestroyDatabase(&db);
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    std::remove((base + ".lwo").c_str());
    std::remove((base + ".morla").c_str());
}

BENCHMARK(BM_MorlaFlood)->ArgsProduct({{0, 1}, {1, 4}})->Unit(benchmark::kMillisecond);

}  // namespace
