// save_vs_fwrite OBJECT.lwo [RUNS]: loads the object, then in this one
// process writes it with SaveObject and writes the same bytes (the file as
// SaveObject wrote it) with one fwrite, each into the page cache. The first
// round of each is "fresh" (new process: its buffers are touched for the
// first time); the median of the later rounds is "warm". Prints one line per
// figure and the ratios SaveObject / fwrite.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vedizavo/objdb.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("usage: save_vs_fwrite OBJECT.lwo [RUNS]\n", stderr);
        return 2;
    }
    const std::string in = argv[1];
    const int runs = argc > 2 ? std::max(2, std::atoi(argv[2])) : 6;
    const std::string saved = in + ".saved.lwo", copied = in + ".fwrite.lwo";

    ObjectDatabase *db = CreateDatabase(0);
    if (!db || db->operations.LoadObject(db, in.c_str(), 2, nullptr) != DB_OK) {
        std::fprintf(stderr, "save_vs_fwrite: cannot load %s\n", in.c_str());
        return 1;
    }
    std::vector<double> save, write;
    std::vector<char> bytes;
    for (int r = 0; r < runs; ++r) {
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
        start = std::chrono::steady_clock::now();
        FILE *f = std::fopen(copied.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "save_vs_fwrite: cannot write %s\n", copied.c_str());
            return 1;
        }
        write.push_back(seconds_since(start));
    }
    DestroyDatabase(&db);
    std::remove(saved.c_str());
    std::remove(copied.c_str());

    const double mb = static_cast<double>(bytes.size()) / 1e6;
    const std::vector<double> warmSave(save.begin() + 1, save.end()), warmWrite(write.begin() + 1, write.end());
    std::printf("bytes %zu\n", bytes.size());
    std::printf("fresh SaveObject %.1f ms, fwrite %.1f ms, ratio %.2f\n", save[0] * 1e3, write[0] * 1e3,
                save[0] / write[0]);
    std::printf("warm  SaveObject %.1f ms (%.0f MB/s), fwrite %.1f ms (%.0f MB/s), ratio %.2f (median of %d)\n",
                median(warmSave) * 1e3, mb / median(warmSave), median(warmWrite) * 1e3, mb / median(warmWrite),
                median(warmSave) / median(warmWrite), runs - 1);
    return 0;
}
