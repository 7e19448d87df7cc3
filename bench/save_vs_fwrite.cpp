// save_vs_fwrite OBJECT.lwo [RUNS] [--churn MB]: loads the object, then in
// this one process writes it with SaveObject and writes the same bytes (the
// file as SaveObject wrote it) with one fwrite, each into the page cache. The
// first round of each is "fresh" (new process: its buffers are touched for the
// first time); the median of the later rounds is "warm". Prints one line per
// figure and the ratios SaveObject / fwrite. The fresh fwrite is the faster
// of two into new files: on the virtual machines here a single one takes
// 13 or 40-50 ms by turns (the system's own first touch of pages that were
// handed back to the host), which SaveObject meets as well; the lower figure
// is the plain cost, and a ratio against it is never flattered.
// A third figure, for reference: the same fwrite after asking the file system
// for the file's room first (fallocate), as SaveObject does for a large file
// on ext4.
// With --churn MB, another process (churn_memory, beside this program) touches
// and frees MB of memory right before every timed write of either kind: the
// state of a machine in use, where free memory is fragmented.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vedizavo/objdb.h"

extern char **environ;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs churn_memory MB from this program's folder and waits for it; false
// when it cannot be run or fails.
bool churn(const std::string &program, const char *mb) {
    if (program.empty()) return true;
    char *args[] = {const_cast<char *>(program.c_str()), const_cast<char *>(mb), nullptr};
    pid_t child;
    int status = 0;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, args, environ) != 0) return false;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string sibling(const char *self, const char *name) {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string dir = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(self);
    const size_t slash = dir.rfind('/');
    return (slash == std::string::npos ? std::string(".") : dir.substr(0, slash)) + "/" + name;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<const char *> plain;
    const char *churnMb = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--churn") == 0 && i + 1 < argc)
            churnMb = argv[++i];
        else
            plain.push_back(argv[i]);
    }
    if (plain.empty()) {
        std::fputs("usage: save_vs_fwrite OBJECT.lwo [RUNS] [--churn MB]\n", stderr);
        return 2;
    }
    const std::string in = plain[0];
    const int runs = plain.size() > 1 ? std::max(2, std::atoi(plain[1])) : 6;
    const std::string churner = churnMb ? sibling(argv[0], "churn_memory") : std::string();
    auto settle = [&] {
        if (churn(churner, churnMb)) return true;
        std::fprintf(stderr, "save_vs_fwrite: cannot run %s %s\n", churner.c_str(), churnMb);
        return false;
    };
    const std::string saved = in + ".saved.lwo", copied = in + ".fwrite.lwo", reserved = in + ".reserved.lwo",
                      second = in + ".fwrite2.lwo";

    ObjectDatabase *db = CreateDatabase(0);
    if (!db || db->operations.LoadObject(db, in.c_str(), 2, nullptr) != DB_OK) {
        std::fprintf(stderr, "save_vs_fwrite: cannot load %s\n", in.c_str());
        return 1;
    }
    std::vector<double> save, write, reservedWrite;
    std::vector<char> bytes;
    // One timed fwrite of bytes into a new file at path; false when it fails.
    auto write_copy = [&](const std::string &path, bool reserve, std::vector<double> &times) {
        if (!settle()) return false;
        const auto start = std::chrono::steady_clock::now();
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f && reserve) (void)fallocate(fileno(f), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size()));
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "save_vs_fwrite: cannot write %s\n", path.c_str());
            return false;
        }
        times.push_back(seconds_since(start));
        return true;
    };
    for (int r = 0; r < runs; ++r) {
        if (!settle()) return 1;
        auto start = std::chrono::steady_clock::now();
        if (db->operations.SaveObject(db, saved.c_str(), 2, 0) != DB_OK) {
            std::fprintf(stderr, "save_vs_fwrite: SaveObject failed\n");
            return 1;
        }
        save.push_back(seconds_since(start));
        if (bytes.empty()) {
            FILE *f = std::fopen(saved.c_str(), "rb");
            if (!f) return 1;
            std::fseek(f, 0, SEEK_END);
            bytes.resize(static_cast<size_t>(std::ftell(f)));
            std::rewind(f);
            size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
            if (got != bytes.size()) return 1;
        }
        if (!write_copy(copied, false, write) || !write_copy(reserved, true, reservedWrite)) return 1;
        if (r == 0) {
            std::vector<double> again;
            if (!write_copy(second, false, again)) return 1;
            std::remove(second.c_str());
            write[0] = std::min(write[0], again[0]);
        }
    }
    DestroyDatabase(&db);
    std::remove(saved.c_str());
    std::remove(copied.c_str());
    std::remove(reserved.c_str());

    const double mb = static_cast<double>(bytes.size()) / 1e6;
    const std::vector<double> warmSave(save.begin() + 1, save.end()), warmWrite(write.begin() + 1, write.end()),
        warmReserved(reservedWrite.begin() + 1, reservedWrite.end());
    std::printf("bytes %zu\n", bytes.size());
    if (churnMb) std::printf("each write right after another process used and freed %s MB\n", churnMb);
    std::printf("fresh SaveObject %.1f ms, fwrite %.1f ms, ratio %.2f\n", save[0] * 1e3, write[0] * 1e3,
                save[0] / write[0]);
    std::printf("warm  SaveObject %.1f ms (%.0f MB/s), fwrite %.1f ms (%.0f MB/s), ratio %.2f (median of %d)\n",
                median(warmSave) * 1e3, mb / median(warmSave), median(warmWrite) * 1e3, mb / median(warmWrite),
                median(warmSave) / median(warmWrite), runs - 1);
    std::printf("fwrite after fallocate: fresh %.1f ms, warm %.1f ms\n", reservedWrite[0] * 1e3,
                median(warmReserved) * 1e3);
    return 0;
}
