// Replays files through the fuzz targets compiled into this executable:
//     vedizavo_fuzz_replay <target> <file-or-directory>...
// Every regular file of a directory is one input, taken in name order and
// handed over in a heap block of exactly its size. A broken invariant aborts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_target.h"

namespace vz::fuzz {
namespace {

// Only the pointer to the name is kept, so the string given at registration must last until main
// has finished with the table.
struct Target {
    const char *name;
    TargetFunction function;
};

constexpr int kMaxTargets = 64;
Target g_targets[kMaxTargets];  // constant-initialised, so registration order does not matter
int g_target_count = 0;

// Goes through the filled part of the table in registration order, so of two targets with the same
// name the first one registered is found. An unknown name gives null.
const Target *find_target(const char *name) {
    for (int i = 0; i < g_target_count; ++i)
        if (std::strcmp(g_targets[i].name, name) == 0) return &g_targets[i];
    return nullptr;
}

// Appends to files and does not descend into subdirectories. Only this directory's entries are
// sorted, so the order of the command-line arguments is kept. An empty directory succeeds and adds
// nothing.
bool collect(const std::filesystem::path &path, std::vector<std::filesystem::path> &files) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        std::vector<std::filesystem::path> found;
        for (const auto &entry : std::filesystem::directory_iterator(path, error))
            if (entry.is_regular_file()) found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
        // A directory that cannot be opened gives an empty loop with error set, which is what
        // tells it apart from an empty one.
        return !error;
    }
    if (std::filesystem::is_regular_file(path, error)) {
        files.push_back(path);
        return true;
    }
    return false;
}

}  // namespace

Registration::Registration(const char *name, TargetFunction function) {
    if (g_target_count < kMaxTargets) g_targets[g_target_count++] = Target{name, function};
}

}  // namespace vz::fuzz

int main(int argc, char **argv) {
    using namespace vz::fuzz;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <target> <file-or-directory>...\ntargets:", argv[0]);
        for (int i = 0; i < g_target_count; ++i) std::fprintf(stderr, " %s", g_targets[i].name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    const Target *target = find_target(argv[1]);
    if (!target) {
        std::fprintf(stderr, "unknown target '%s'\n", argv[1]);
        return 2;
    }
    std::vector<std::filesystem::path> files;
    // All paths are resolved before the first input runs, so a bad one ends the program with
    // nothing replayed.
    for (int i = 2; i < argc; ++i)
        if (!collect(argv[i], files)) {
            std::fprintf(stderr, "cannot read '%s'\n", argv[i]);
            return 1;
        }
    if (files.empty()) {
        std::fprintf(stderr, "no inputs for '%s'\n", target->name);
        return 1;
    }
    for (const auto &file : files) {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A failed open sets the fail bit without the end-of-file bit. An empty file sets neither,
        // since the iterators read the stream buffer directly, and goes on as an input of size 0.
        if (!in.eof() && in.fail()) {
            std::fprintf(stderr, "cannot read '%s'\n", file.string().c_str());
            return 1;
        }
        // The vector may have spare capacity. A block of the exact size puts a read past the input
        // outside the allocation, where a memory checker can see it.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
        if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
        target->function(exact.get(), bytes.size());
    }
    std::printf("%s: replayed %zu inputs\n", target->name, files.size());
    return 0;
}
