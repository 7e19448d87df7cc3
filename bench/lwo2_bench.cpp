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
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "grid_file.h"
#include "vedizavo/objdb.h"

namespace {

// Gives the grid's path, writing the file on the first call for its slot in this process. The slot
// is chosen by n >= 1000, so 250 and 1000 have one each; a further size would need a slot of its
// own. A failed write leaves the path empty, and the next call tries again.
const std::string &grid_path(int n) {
    static std::string paths[2];
    std::string &path = paths[n >= 1000];
    if (path.empty()) {
        path = "/tmp/vedizavo_bench_grid_" + std::to_string(n) + ".lwo";
        if (!write_grid_object(path, n)) path.clear();
    }
    return path;
}

// The MB to churn, 0 for none.
const std::string &churn_mb() {
    static const std::string mb = [] {
        const char *text = std::getenv("VEDIZAVO_BENCH_CHURN_MB");
        return std::string(text && std::strtoul(text, nullptr, 10) > 0 ? text : "");
    }();
    return mb;
}

// bench/churn_memory.cpp, built beside this program.
const std::string &churn_program() {
    static const std::string path = [] {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return std::string();
        std::string dir(self, static_cast<size_t>(n));
        return dir.substr(0, dir.rfind('/') + 1) + "churn_memory";
    }();
    return path;
}

// churn_memory touches and frees the memory, untimed. It is spawned, not
// forked: a fork would make every page of this process copy-on-write and
// charge the next iteration with faults that are no part of its work.
void churn(benchmark::State &state) {
    if (churn_mb().empty()) return;
    state.PauseTiming();
    std::string program = churn_program(), mb = churn_mb();
    char *argv[] = {program.data(), mb.data(), nullptr};
    pid_t child = -1;
    int status = 1;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0 ||
        waitpid(child, &status, 0) != child || status != 0)
        state.SkipWithError("cannot run churn_memory beside the benchmark");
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
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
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

// With churn each iteration costs a second of another process's work: a
// few iterations, not as many as fill the usual time.
void iterations(benchmark::internal::Benchmark *b) {
    if (!churn_mb().empty()) b->Iterations(5);
}

BENCHMARK(BM_ReadFileBytes)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Apply(iterations);
BENCHMARK(BM_LoadObject)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Apply(iterations);
BENCHMARK(BM_WriteFileBytes)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Apply(iterations);
BENCHMARK(BM_SaveObject)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond)->Apply(iterations);

}  // namespace
