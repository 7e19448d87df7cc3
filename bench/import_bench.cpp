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
    state.SetBytesProcessed(state.iterations() * file_size(path));
}

void BM_Import(benchmark::State &state) {
    const std::string &path = grid_morla(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("cannot write the grid files");
    std::string error;
    std::unique_ptr<vz::host::Module> module = vz::host::Module::attach(&_mod_descrip, error);
    if (!module) return state.SkipWithError(error.c_str());
    vz::host::HostSettings settings;
    settings.contentFolder = "/tmp";
    {
        vz::host::Host warmup(settings);
        warmup.import(*module, "Import_Morla", path.c_str());
    }
    for (auto _ : state) {
        vz::host::Host host(settings);
        vz::host::ImportOutcome outcome = host.import(*module, "Import_Morla", path.c_str());
        if (outcome.result != 0) state.SkipWithError("import failed");
        state.PauseTiming();
        outcome = vz::host::ImportOutcome();
        state.ResumeTiming();
    }
    int64_t n = state.range(0);
    state.SetItemsProcessed(state.iterations() * (n - 1) * (n - 1));
    state.SetBytesProcessed(state.iterations() * file_size(path));
}

BENCHMARK(BM_ReadMorla)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);
// The module reads the object on a second thread: CPU time is the process's.
BENCHMARK(BM_Import)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
