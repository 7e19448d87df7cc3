// Memory in proportion to the file: each worst case of flood_files.h is read
// in a child process whose address space may grow by at most 64 bytes per
// byte of file plus a small fixed amount (docs/limits.md). A reader that
// sized anything by more than its chunk's bytes runs out of that room and
// reports a memory error the parent sees.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objdb/check.h"
#include "support/address_limit.h"
#include "support/flood_files.h"
#include "vedizavo/objdb.h"

namespace {

struct Case {
    flood::Kind kind;
    DbError expected;     // what the load returns
    const char *detail;   // part of errorDetail when the load fails
};

// Sparse maps over a large layer pass the allowance of their tables, and
// floods of short names the allowance of their records: they are refused;
// every other flood loads.
const Case kCases[] = {
    {flood::Kind::EmptyTagMaps, DB_OK, ""},
    {flood::Kind::SparseTagMaps, DB_ERR_MEMORY, "bytes per byte read"},
    {flood::Kind::EmptyPolygons, DB_OK, ""},
    {flood::Kind::OneValueMaps, DB_OK, ""},
    {flood::Kind::SparseMaps, DB_ERR_MEMORY, "bytes per byte read"},
    {flood::Kind::OneValueVmads, DB_OK, ""},
    {flood::Kind::EmptyLayers, DB_OK, ""},
    {flood::Kind::ManyTags, DB_OK, ""},
    {flood::Kind::ManySurfaces, DB_OK, ""},
    {flood::Kind::ManyClips, DB_OK, ""},
    {flood::Kind::ManyEnvelopes, DB_OK, ""},
    {flood::Kind::ManySurfaceTags, DB_OK, ""},
    {flood::Kind::LwobManySurfaces, DB_OK, ""},
    {flood::Kind::LwobEmptyPolygons, DB_OK, ""},
    {flood::Kind::TinyTagNames, DB_ERR_MEMORY, "bytes per byte of TAGS"},
    {flood::Kind::ShortTagNames, DB_ERR_MEMORY, "bytes per byte of TAGS"},
    {flood::Kind::LwobShortSurfaceNames, DB_ERR_MEMORY, "bytes per byte of SRFS"},
    {flood::Kind::VclPointLines, DB_OK, ""},
    {flood::Kind::VclTinyEntries, DB_OK, ""},
    {flood::Kind::VclCornersAtOnePoint, DB_OK, ""},
    {flood::Kind::NormalsFan, DB_OK, ""},
    {flood::Kind::NormalsBothWays, DB_OK, ""},
    {flood::Kind::NormalsShared, DB_OK, ""},
    {flood::Kind::ColorsAtOnePoint, DB_OK, ""},
    {flood::Kind::LwobSurfacesSaved, DB_OK, ""},
    {flood::Kind::LwobCraftedNames, DB_OK, ""},
};

#ifdef VZ_ADDRESS_LIMIT
constexpr size_t kBytesPerFileByte = 64;
constexpr size_t kFixedBytes = 32u << 20;

std::string temp_path(const char *name, const char *extension) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/vz_flood_" + std::to_string(getpid()) + "_" + name + extension;
}

// In the child: 0 when the load gave what the case expects and the database
// is whole; the reason otherwise, on stderr.
int load_limited(const Case &c, const std::string &path, size_t fileBytes) {
    ObjectDatabase *db = CreateDatabase(0);
    if (!db) return 10;
    if (!address_limit::limit_growth(kBytesPerFileByte * fileBytes + kFixedBytes)) return 11;
    LoadOptions options{};
    options.channelMask = 1;
    options.textureLayerCount = 1;
    // The steps after loading (the vertex-colour file beside the object is
    // read with shared colours).
    const flood::Steps steps = flood::steps_of(c.kind);
    options.flags = steps.loadFlags;
    options.normalFlags = steps.normalFlags;
    options.colorFileArgument = steps.colorArgument;
    DbError rc = db->operations.LoadObject(db, path.c_str(), flood::is_lwob(c.kind) ? 1 : 2, &options);
    if (rc == DB_OK && steps.saveVersion) {
        rc = db->operations.SaveObject(db, (path + ".saved").c_str(), steps.saveVersion, 0);
        std::remove((path + ".saved").c_str());
    }
    if (rc != c.expected || (rc != DB_OK && !std::strstr(db->errorDetail, c.detail))) {
        std::fprintf(stderr, "%s: load returned %d (%s)\n", flood::name_of(c.kind), rc, db->errorDetail);
        return 12;
    }
    char message[256];
    if (!vz::check_database(db, message, sizeof message)) {
        std::fprintf(stderr, "%s: %s\n", flood::name_of(c.kind), message);
        return 13;
    }
    return 0;
}
#endif

class BoundedCost : public ::testing::TestWithParam<Case> {};

TEST_P(BoundedCost, LoadsWithin64BytesPerFileByte) {
#ifndef VZ_ADDRESS_LIMIT
    GTEST_SKIP() << "an address-space limit cannot measure a sanitized build";
#else
    const Case &c = GetParam();
    const std::vector<uint8_t> bytes = flood::make(c.kind);
    const std::string text = flood::make_vcl(c.kind);
    const std::string path = temp_path(flood::name_of(c.kind), ".lwo");
    const std::string vclPath = temp_path(flood::name_of(c.kind), ".vcl");
    auto write = [](const std::string &to, const void *data, size_t size) {
        FILE *f = std::fopen(to.c_str(), "wb");
        bool ok = f && std::fwrite(data, 1, size, f) == size;
        return f && std::fclose(f) == 0 && ok;
    };
    ASSERT_TRUE(write(path, bytes.data(), bytes.size()));
    if (!text.empty()) {
        ASSERT_TRUE(write(vclPath, text.data(), text.size()));
    }
    std::fflush(nullptr);
    // Both files count: the colours of the layer are per corner of the object.
    const size_t fileBytes = bytes.size() + text.size();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(load_limited(c, path, fileBytes));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::remove(path.c_str());
    std::remove(vclPath.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << flood::name_of(c.kind) << ", " << fileBytes << " bytes";
#endif
}

INSTANTIATE_TEST_SUITE_P(Floods, BoundedCost, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &param) { return flood::name_of(param.param.kind); });

}  // namespace
