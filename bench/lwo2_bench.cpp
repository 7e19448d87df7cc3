// Loading and saving a large object against reading and writing its bytes.
// Each load is into a new database, on pages the process has just been
// given. With VEDIZAVO_BENCH_CHURN_MB=N in the environment another process
// touches and frees N MB before every timed iteration (outside the timing),
// for the plain reads and writes alike: the state of a machine in use
// (bench/cli_vs_cat.sh sets it from CHURN_MB).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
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

size_t churn_bytes() {
    static const size_t bytes = [] {
        const char *text = std::getenv("VEDIZAVO_BENCH_CHURN_MB");
        return text ? static_cast<size_t>(std::strtoul(text, nullptr, 10)) << 20 : 0;
    }();
    return bytes;
}

// Another process touches and frees churn_bytes(), untimed.
void churn(benchmark::State &state) {
    const size_t bytes = churn_bytes();
    if (bytes == 0) return;
    state.PauseTiming();
    const pid_t child = fork();
    if (child == 0) {
        void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) _exit(1);
        for (size_t i = 0; i < bytes; i += 4096) static_cast<volatile char *>(block)[i] = 1;
        munmap(block, bytes);
        _exit(0);
    }
    if (child > 0) waitpid(child, nullptr, 0);
    state.ResumeTiming();
}

void BM_ReadFileBytes(benchmark::State &state) {
    const std::string &path = grid_path(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("cannot write the grid file");
    std::vector<char> buffer;
    for (auto _ : state) {
        churn(state);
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
        churn(state);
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
    const std::string out = path + ".copy";
    for (auto _ : state) {
        churn(state);
        FILE *f = std::fopen(out.c_str(), "wb");
        benchmark::DoNotOptimize(std::fwrite(buffer.data(), 1, got, f));
        std::fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(got));
    std::remove(out.c_str());
}

void BM_SaveObject(benchmark::State &state) {
    const std::string &path = grid_path(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("cannot write the grid file");
    ObjectDatabase *db = CreateDatabase(0);
    if (db->operations.LoadObject(db, path.c_str(), 2, nullptr) != DB_OK || !db->operations.SaveObject) {
        DestroyDatabase(&db);
        return state.SkipWithError("load failed or no writer");
    }
    const std::string out = path + ".saved";
    for (auto _ : state) {
        churn(state);
        if (db->operations.SaveObject(db, out.c_str(), 2, 0) != DB_OK) state.SkipWithError("save failed");
    }
    DestroyDatabase(&db);
    int64_t n = state.range(0);
    state.SetItemsProcessed(state.iterations() * (n - 1) * (n - 1));
    std::remove(out.c_str());
}

BENCHMARK(BM_ReadFileBytes)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadObject)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFileBytes)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveObject)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
