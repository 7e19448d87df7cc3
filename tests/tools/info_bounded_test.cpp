// 'vedizavo info --json' of files made of many surfaces or many empty layers
// stays within 64 bytes per byte of file plus 32 MB over the program's own
// baseline (docs/limits.md): the summary is printed as it is made, never held
// whole. The program runs in a child whose address space is limited before
// it starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>

#include "support/address_limit.h"
#include "support/flood_files.h"

#ifdef VEDIZAVO_CLI_PATH
#ifdef VZ_ADDRESS_LIMIT

namespace {

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f) ok = std::fclose(f) == 0 && ok;
    return ok;
}

// The exit status of 'vedizavo info --json path' in an address space of at
// most limit bytes (its output goes to out, its messages to out.err), or -1
// when it ended otherwise.
int info_within(const std::string &path, const std::string &out, size_t limit) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        // One thread: another's stack is no cost of the file.
        setenv("VEDIZAVO_THREADS", "1", 1);
        rlimit room{};
        room.rlim_cur = room.rlim_max = limit;
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || err < 0 || dup2(fd, 1) < 0 || dup2(err, 2) < 0 || setrlimit(RLIMIT_AS, &room) != 0) _exit(120);
        execl(VEDIZAVO_CLI_PATH, VEDIZAVO_CLI_PATH, "info", "--json", path.c_str(), static_cast<char *>(nullptr));
        _exit(121);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The least address space (to a megabyte) in which the program summarises a
// file of one empty layer: its own baseline of code, libraries and stacks.
size_t baseline(const std::string &dir) {
    IffBuilder b;
    b.id("FORM").u4(0).id("LWO2");
    flood::layer(b);
    const uint32_t size = static_cast<uint32_t>(b.bytes.size() - 8);
    for (int i = 0; i < 4; ++i) b.bytes[4 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    const std::string path = dir + "/tiny.lwo";
    if (!write_file(path, b.bytes)) return 0;
    size_t low = 0, high = size_t{4} << 30;  // fails at low, succeeds at high
    if (info_within(path, dir + "/tiny.json", high) != 0) return 0;
    while (high - low > (size_t{1} << 20)) {
        const size_t middle = low + (high - low) / 2;
        (info_within(path, dir + "/tiny.json", middle) == 0 ? high : low) = middle;
    }
    return high;
}

}  // namespace
#endif

TEST(InfoBoundedCost, SummaryOfManySurfacesAndManyLayers) {
#ifndef VZ_ADDRESS_LIMIT
    GTEST_SKIP() << "an address-space limit cannot measure a sanitized build";
#else
    const std::string dir = testing::TempDir();
    const size_t own = baseline(dir);
    ASSERT_GT(own, 0u) << "'vedizavo info' of one empty layer failed";
    RecordProperty("baseline", std::to_string(own));
    for (flood::Kind kind : {flood::Kind::LwobCraftedNames, flood::Kind::EmptyLayers}) {
        const std::vector<uint8_t> bytes = flood::make(kind);
        const std::string path = dir + "/info_" + flood::name_of(kind) + ".lwo";
        const std::string out = path + ".json";
        ASSERT_TRUE(write_file(path, bytes));
        EXPECT_EQ(info_within(path, out, own + 64 * bytes.size() + (size_t{32} << 20)), 0)
            << flood::name_of(kind) << ", " << bytes.size() << " bytes, baseline " << own;
        // The whole summary came out.
        FILE *f = std::fopen(out.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string text;
        char block[65536];
        for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
        std::fclose(f);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(text.find("\"error\""), std::string::npos) << text.substr(0, 300);
        const std::string totals =
            kind == flood::Kind::EmptyLayers ? "\"layers\":30000," : "\"surfaces\":120000,";
        EXPECT_NE(text.find(totals), std::string::npos) << text.substr(0, 300);
        // Every surface's material was built: none was given up for want of memory.
        EXPECT_EQ(text.find("\"material\":null"), std::string::npos);
    }
#endif
}

#endif
