// Memory in proportion to the Morla text: each generated worst case is read,
// by the shared text reader alone and by the import module's reader, in a
// child process whose address space may grow by at most kBytesPerTextByte
// per byte of text plus a fixed amount (docs/limits.md, "Morla text"). A
// reader that sized anything by a declared count beyond what the text can
// describe runs out of that room and the child reports it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/morla_text.h"
#include "plugin/import_context.h"
#include "support/address_limit.h"

namespace {

// About this many bytes of text per case.
constexpr size_t kTextBytes = size_t{3} << 20;

std::string lines(const std::string &line, size_t bytes) {
    std::string out;
    out.reserve(bytes + line.size());
    while (out.size() < bytes) out += line;
    return out;
}

// Comment lines that give a file bytes (and so room for its counts) without
// describing anything.
std::string padding(size_t bytes) { return lines("#" + std::string(62, 'x') + "\n", bytes); }

std::string keyword_header() { return "4\nVERSION 4\n"; }

struct Case {
    const char *name;
    std::string (*make)();
    bool readable;  // the module reads it whole (otherwise it is refused, not out of memory)
};

const Case kCases[] = {
    // Counts far beyond the text, at the start of a tiny file.
    {"HugeCountsTinyFile",
     [] { return keyword_header() + "SURFACE_COUNT 16777216\nCHANNEL 0\nPOLY_COUNT 16777216\n"; }, false},
    {"HugeVertCountTinyFile",
     [] { return keyword_header() + "CHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 16777216\n"; }, false},
    {"HugePositionalCounts", [] { return std::string("2\n16777216\n"); }, false},
    // Counts as large as the padding lets them be, never described.
    {"PolygonCountOverPadding",
     [] { return keyword_header() + "CHANNEL 0\nPOLY_COUNT " + std::to_string(kTextBytes) + "\n" + padding(kTextBytes); },
     false},
    {"VertCountOverPadding",
     [] {
         return keyword_header() + "CHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT " + std::to_string(kTextBytes) + "\n" +
                padding(kTextBytes);
     },
     false},
    {"KeywordSurfaceCountOverPadding",
     [] { return keyword_header() + "SURFACE_COUNT " + std::to_string(kTextBytes / 14) + "\n" + padding(kTextBytes); },
     false},
    {"PositionalSurfaceCountOverPadding",
     [] { return "2\n" + std::to_string(kTextBytes / 3) + "\n" + padding(kTextBytes); }, false},
    // Many small items, all described.
    {"ManyTinyPolygons",
     [] {
         const std::string one = "POLY_VERT_COUNT 1\nVERT_UV 0 0\n";
         size_t n = kTextBytes / (one.size() + 12);
         std::string text = keyword_header() + "CHANNEL 0\nPOLY_COUNT " + std::to_string(n) + "\n";
         for (size_t i = 0; i < n; ++i) text += "POLY " + std::to_string(i) + "\n" + one;
         return text;
     },
     true},
    {"ManyEmptyPolygons",
     [] {
         size_t n = kTextBytes / 28;
         std::string text = keyword_header() + "CHANNEL 0\nPOLY_COUNT " + std::to_string(n) + "\n";
         for (size_t i = 0; i < n; ++i) text += "POLY " + std::to_string(i) + "\nPOLY_VERT_COUNT 0\n";
         return text;
     },
     true},
    {"ManyPositionalCorners",
     [] {
         size_t n = kTextBytes / 4;
         return "2\n0\n1\n0 " + std::to_string(n) + "\n" + lines("0 0\n", n * 4);
     },
     true},
    // Past the first 2048, positional surfaces need 10 bytes of text each.
    {"ManyPositionalSurfaces",
     [] {
         size_t n = kTextBytes / 10;
         return "2\n" + std::to_string(n) + "\n" + lines("abcdefg\n", n * 8) + lines("N\n", n * 2) + "0\n";
     },
     true},
    {"FreeShortPositionalSurfaces",
     [] { return "2\n2048\n" + lines("a\n", 2048 * 2) + lines("N\n", 2048 * 2) + "0\n"; }, true},
    {"ManyShortPositionalSurfaces",
     [] {
         size_t n = kTextBytes / 4;
         return "2\n" + std::to_string(n) + "\n" + lines("a\n", n * 2) + lines("N\n", n * 2) + "0\n";
     },
     false},
    {"ManySurfaces",
     [] {
         size_t n = kTextBytes / 28;
         std::string text = keyword_header() + "SURFACE_COUNT " + std::to_string(n) + "\n";
         for (size_t i = 0; i < n; ++i) text += "SURFACE " + std::to_string(i) + "\nSURFACE_NAME\na\n";
         return text;
     },
     true},
    {"ManyChannels",
     [] {
         size_t n = kTextBytes / 16;
         std::string text = keyword_header();
         for (size_t i = 0; i < n; ++i) text += "CHANNEL " + std::to_string(i * 7919) + "\n";
         return text;
     },
     true},
    {"ManyChannelsWithPolygons",
     [] {
         size_t n = kTextBytes / 48;
         std::string text = keyword_header();
         for (size_t i = 0; i < n; ++i) text += "CHANNEL " + std::to_string(i) + "\nPOLY_COUNT 1\nPOLY_VERT_COUNT 0\n";
         return text;
     },
     true},
};

#ifdef VZ_ADDRESS_LIMIT
// The module's surface records (524 bytes for at least 10 bytes of text past
// the first 2048) are the most memory per byte; see docs/limits.md.
constexpr size_t kBytesPerTextByte = 64;
constexpr size_t kFixedBytes = 32u << 20;

std::string temp_path(const char *name) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/vz_morla_" + std::to_string(getpid()) + "_" + name + ".txt";
}

struct PassOver final : vz::MorlaHandler {};

// In the child: 0 when both readers kept within the limit and the module read
// the text as the case expects; the reason otherwise, on stderr.
int read_limited(const Case &c, const std::string &path, size_t textBytes) {
    if (!address_limit::limit_growth(kBytesPerTextByte * textBytes + kFixedBytes)) return 11;

    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return 12;
    PassOver handler;
    vz::MorlaError error;
    (void)vz::morla_read_file(f, vz::MorlaTextOptions{}, handler, error);
    std::fclose(f);
    if (error.problem == vz::MorlaProblem::Memory) {
        std::fprintf(stderr, "%s: the text reader ran out of memory\n", c.name);
        return 13;
    }

    vz::plugin::ImportContext *context = vz::plugin::context_create();
    if (!context) return 14;
    std::snprintf(context->morlaPath, sizeof context->morlaPath, "%s", path.c_str());
    HostObjectImport record{};
    bool ok = vz::plugin::read_morla_file(context, &record);
    vz::plugin::import_free(context);
    if (ok != c.readable || record.result == HOST_IMPORT_FAILED) {
        std::fprintf(stderr, "%s: module read %s, result %d (%s)\n", c.name, ok ? "it" : "nothing", record.result,
                     record.failMessage ? record.failMessage : "");
        return 15;
    }
    return 0;
}
#endif

class MorlaBoundedCost : public ::testing::TestWithParam<Case> {};

TEST_P(MorlaBoundedCost, ReadsWithinTheTextBound) {
#ifndef VZ_ADDRESS_LIMIT
    GTEST_SKIP() << "an address-space limit cannot measure a sanitized build";
#else
    const Case &c = GetParam();
    const std::string text = c.make();
    const std::string path = temp_path(c.name);
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(std::fclose(f), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(read_limited(c, path, text.size()));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::remove(path.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name << ", " << text.size() << " bytes";
#endif
}

INSTANTIATE_TEST_SUITE_P(Worst, MorlaBoundedCost, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &param) { return std::string(param.param.name); });

}  // namespace
