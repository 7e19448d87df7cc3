// Materials in proportion to the file: one envelope of many keys named by
// every surface, each material built (as 'vedizavo info' builds them) in a
// child process whose address space may grow by at most 64 bytes per byte of
// file plus 32 MB (docs/limits.md). A copy of the keys per reference would
// need thousands of times the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "objdb/check.h"
#include "support/address_limit.h"
#include "support/shared_envelope_file.h"
#include "vedizavo/objdb.h"

namespace {

constexpr uint32_t kKeys = 20000;
constexpr uint32_t kSurfaces = 4000;

#ifdef VZ_ADDRESS_LIMIT
// In the child: 0 when every material was built with the envelope's keys and
// the database is whole; the reason otherwise, on stderr.
int build_limited(const std::string &path, size_t fileBytes) {
    ObjectDatabase *db = CreateDatabase(0);
    if (!db) return 10;
    if (!address_limit::limit_growth(64 * fileBytes + (32u << 20))) return 11;
    ObjectDatabaseOperations &op = db->operations;
    if (op.LoadObject(db, path.c_str(), 2, nullptr) != DB_OK) {
        std::fprintf(stderr, "load: %s\n", db->errorDetail);
        return 12;
    }
    db->time = 1234.5;
    for (int32_t i = 0; i < op.GetSurfaceCount(db); ++i) {
        const Material *m = op.GetMaterial(db, i);
        if (!m || !m->diffuseCurve || m->diffuseCurve->count != static_cast<int32_t>(kKeys) || !m->reflectionCurve) {
            std::fprintf(stderr, "surface %d: %s (last error %d)\n", i, m ? "no curve of the envelope" : "no material",
                         db->lastError);
            return 13;
        }
    }
    char message[256];
    if (!vz::check_database(db, message, sizeof message)) {
        std::fprintf(stderr, "%s\n", message);
        return 14;
    }
    DestroyDatabase(&db);
    return 0;
}
#endif

TEST(MaterialBoundedCost, OneEnvelopeNamedByEverySurfaceBuildsWithin64BytesPerFileByte) {
#ifndef VZ_ADDRESS_LIMIT
    GTEST_SKIP() << "an address-space limit cannot measure a sanitized build";
#else
    const std::vector<uint8_t> bytes = shared_envelope::make(kKeys, kSurfaces);
    const char *dir = std::getenv("TMPDIR");
    const std::string path =
        std::string(dir && *dir ? dir : "/tmp") + "/vz_shared_envelope_" + std::to_string(getpid()) + ".lwo";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(build_limited(path, bytes.size()));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::remove(path.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << bytes.size() << " bytes";
#endif
}

}  // namespace
