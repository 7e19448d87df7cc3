// Memory in proportion to the files for the Morla steps: LoadMorlaMaps over
// many polygons and Morla surfaces, sharing the coordinates at one point, and
// the import of many surfaces each with its own image. Each runs in a child
// process whose address space may grow by at most 64 bytes per byte of the
// two files plus 32 MB (docs/limits.md), as the object floods do.
#include <cstdlib>
#include <functional>
#include <string>

#include "objdb/check.h"
#include "plugin/plugin_fixture.h"
#include "support/address_limit.h"
#include "support/morla_floods.h"

using namespace plugin_test;

namespace {

class MorlaBoundedCost : public PluginTest {
protected:
    // Runs step in a child limited to 64 bytes per byte of name.lwo and
    // name.morla plus 32 MB; the child's exit status is step's.
    void run_limited(const std::string &name, const std::function<int()> &step) {
#ifndef VZ_ADDRESS_LIMIT
        (void)name;
        (void)step;
        GTEST_SKIP() << "an address-space limit cannot measure a sanitized build";
#else
        const size_t bytes = read_file(dir.file(name + ".lwo")).size() + read_file(dir.file(name + ".morla")).size();
        std::fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // One thread: another's stack is no cost of the files.
            setenv("VEDIZAVO_THREADS", "1", 1);
            if (!address_limit::limit_growth(64 * bytes + (32u << 20))) _exit(11);
            _exit(step());
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << name << ", " << bytes << " bytes";
#endif
    }
};

TEST_F(MorlaBoundedCost, LoadMorlaMapsOfManyPolygonsAndSurfaces) {
    ASSERT_TRUE(morla_flood::write_many_surfaces(dir.file("maps"), 100000, 10000));
    run_limited("maps", [this] {
        ObjectDatabase *db = CreateDatabase(0);
        if (!db) return 10;
        LoadOptions options{};
        options.flags = VZ_LOAD_PROJECT;
        options.mapFlags = 8 | 2;  // the Morla file first, coordinates shared at a point
        options.channelMask = 1;
        options.textureLayerCount = 1;
        if (db->operations.LoadObject(db, dir.file("maps.lwo").c_str(), 2, &options) != DB_OK) {
            std::fprintf(stderr, "load: %s\n", db->errorDetail);
            return 12;
        }
        // Every corner has coordinates of its own, all at point 0.
        if (db->operations.GetMapCount(db) != 100000 || db->operations.GetSurfaceCount(db) != 10000) return 13;
        char message[256];
        if (!vz::check_database(db, message, sizeof message)) {
            std::fprintf(stderr, "%s\n", message);
            return 14;
        }
        DestroyDatabase(&db);
        return 0;
    });
}

TEST_F(MorlaBoundedCost, ImportOfManySurfacesWithTheirImages) {
    ASSERT_TRUE(morla_flood::write_many_surfaces(dir.file("import"), 20000, 20000));
    run_limited("import", [this] {
        vz::host::Host host;
        vz::host::ImportOutcome outcome = run(host, dir.file("import.morla"));
        if (outcome.result != 0 || outcome.surfaces != 20000 || !outcome.object) {
            std::fprintf(stderr, "import: result %d, %zu surfaces, %s\n", outcome.result, outcome.surfaces,
                         outcome.failMessage.c_str());
            return 12;
        }
        return 0;
    });
}

}  // namespace
