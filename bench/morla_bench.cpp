// The shared Morla text reader alone, against reading the same bytes in the
// same blocks, from the page cache (warm) and after the file's pages were
// dropped (fresh); and the library's LoadMorlaMaps on the grid object. All
// on the version-4 grid file (n = 1000: about 248 MB of text).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "colors/morla_maps.h"
#include "formats/morla_text.h"
#include "grid_file.h"

namespace {

// Drops the file's pages from the cache, so the next read goes to the disk.
void drop_pages(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

void warm_pages(const std::string &path) {
    std::vector<char> block(size_t{1} << 20);
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    while (std::fread(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
}

// arg 0: n; arg 1: 1 fresh, 0 warm.
template <class Body>
void run(benchmark::State &state, Body body) {
    const std::string &path = grid_morla(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("cannot write the grid files");
    const bool fresh = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (fresh)
            drop_pages(path);
        else
            warm_pages(path);
        state.ResumeTiming();
        if (!body(path)) return state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(state.iterations() * file_size(path));
}

// The plain cost of moving the bytes: the same 1 MiB blocks.
void BM_ReadBytes(benchmark::State &state) {
    std::vector<char> block(size_t{1} << 20);
    run(state, [&block](const std::string &path) {
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        size_t total = 0;
        for (size_t got; (got = std::fread(block.data(), 1, block.size(), f)) > 0;) total += got;
        benchmark::DoNotOptimize(total);
        std::fclose(f);
        return true;
    });
}

// Every line split, every keyword dispatched, every number converted and
// every count checked; the records go to a handler that keeps nothing.
// arg 2: the threads the reading may use (1, or 2: read ahead).
void BM_MorlaText(benchmark::State &state) {
    vz::MorlaTextOptions options;
    options.threads = static_cast<unsigned>(state.range(2));
    run(state, [&options](const std::string &path) {
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        struct PassOver : vz::MorlaHandler {
        } handler;
        vz::MorlaError error;
        bool ok = vz::morla_read_file(f, options, handler, error);
        std::fclose(f);
        return ok;
    });
}

// LoadMorlaMaps into the loaded grid: texture coordinates and colours of every
// corner (the object load is not timed).
void BM_LoadMorlaMaps(benchmark::State &state) {
    const std::string &path = grid_morla(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("cannot write the grid files");
    const std::string object = path.substr(0, path.size() - 6) + ".lwo";
    warm_pages(path);
    for (auto _ : state) {
        state.PauseTiming();
        ObjectDatabase *db = CreateDatabase(0);
        if (!db || db->operations.LoadObject(db, object.c_str(), 2, nullptr) != DB_OK)
            return state.SkipWithError("cannot load the grid object");
        state.ResumeTiming();
        DbError r = db->operations.LoadMorlaMaps(db, vz::kMorlaColors);
        state.PauseTiming();
        DestroyDatabase(&db);
        state.ResumeTiming();
        if (r != DB_OK) return state.SkipWithError("LoadMorlaMaps failed");
    }
    state.SetBytesProcessed(state.iterations() * file_size(path));
}

BENCHMARK(BM_ReadBytes)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond);
// Wall time: with two threads the calling thread alone is not the cost.
BENCHMARK(BM_MorlaText)->Args({1000, 0, 1})->Args({1000, 0, 2})->Args({1000, 1, 1})->Args({1000, 1, 2})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMorlaMaps)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
