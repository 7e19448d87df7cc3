// Handles on different threads share nothing: two threads that load and save
// at once get the bytes a single thread gets. The test command also runs this
// suite under ThreadSanitizer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/alloc.h"
#include "support/env_var.h"
#include "support/sample_object.h"
#include "support/writer_files.h"
#include "support/alloc_sweep.h"

namespace {

// One thread's work: load a file, save it in both versions, read back what
// was written and what was logged (surface conversions write log lines).
// Each run has its own handle, log stream and output files.
struct Job {
    std::string input;
    int32_t format;
    std::string output;  // prefix of the files written

    struct Result {
        DbError load = -1, saveLwo2 = -1, saveLwob = -1;
        std::vector<uint8_t> lwo2, lwob;
        std::string log;
        bool operator==(const Result &) const = default;
    };

    Result run() const {
        Result r;
        ObjectDatabase *db = CreateDatabase(0);
        if (!db) return r;
        // Surfaces converted for the version-1 file may write to the log.
        db->logStream = std::tmpfile();
        const ObjectDatabaseOperations &op = db->operations;
        LoadOptions options{};
        options.flags = VZ_LOAD_SORT;
        options.channelMask = 1;
        options.textureLayerCount = 1;
        r.load = op.LoadObject(db, input.c_str(), format, &options);
        const std::string lwo2 = output + ".lwo2", lwob = output + ".lwob";
        r.saveLwo2 = op.SaveObject(db, lwo2.c_str(), VZ_FORMAT_LWO2, 0);
        r.saveLwob = op.SaveObject(db, lwob.c_str(), VZ_FORMAT_LWOB, 0);
        r.lwo2 = read_file(lwo2);
        r.lwob = read_file(lwob);
        if (FILE *log = db->logStream) {
            std::rewind(log);
            char buffer[4096];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, log)) > 0) r.log.append(buffer, got);
            std::fclose(log);
        }
        DestroyDatabase(&db);
        return r;
    }
};

class Threads : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        // Two objects of different sizes, one in each version.
        OtherDb large, small;
        build_sample_object(large.db, 40);
        build_sample_object(small.db, 12);
        ASSERT_EQ(large.db->operations.SaveObject(large.db, dir.file("large.lwo").c_str(), VZ_FORMAT_LWO2, 0), DB_OK);
        ASSERT_EQ(small.db->operations.SaveObject(small.db, dir.file("small.lwo").c_str(), VZ_FORMAT_LWOB, 0), DB_OK);
        jobs[0] = {dir.file("large.lwo"), VZ_FORMAT_LWO2, dir.file("out_large")};
        jobs[1] = {dir.file("small.lwo"), VZ_FORMAT_LWOB, dir.file("out_small")};
        for (int i = 0; i < 2; ++i) {
            Job alone = jobs[i];
            alone.output = dir.file("alone" + std::to_string(i));
            expected[i] = alone.run();
            ASSERT_EQ(expected[i].load, DB_OK);
            ASSERT_EQ(expected[i].saveLwo2, DB_OK);
            ASSERT_EQ(expected[i].saveLwob, DB_OK);
            ASSERT_FALSE(expected[i].lwo2.empty());
            ASSERT_FALSE(expected[i].log.empty());
        }
    }

    ScratchDir dir;
    Job jobs[2];
    Job::Result expected[2];
};

TEST_F(Threads, TwoHandlesLoadAndSaveAtOnce) {
    constexpr int kRounds = 4;
    std::vector<Job::Result> results[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) results[i].push_back(jobs[i].run());
        });
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(results[i].size(), size_t{kRounds});
        for (int round = 0; round < kRounds; ++round)
            EXPECT_TRUE(results[i][round] == expected[i]) << "job " << i << ", round " << round;
    }
}

// The allocation-failure switch belongs to the thread that sets it: one thread
// fails its allocations one after another while the other works undisturbed.
TEST_F(Threads, AllocationFailuresStayOnTheirThread) {
    std::vector<Job::Result> steady;
    bool sweepReachedEnd = false;
    std::vector<long> wronglyOk;
    std::thread failing([&] {
        Job job = jobs[1];
        job.output = dir.file("failing");
        for (long k = 0; k < 4096 && !sweepReachedEnd; ++k) {
            long used = 0;
            Job::Result r = alloc_sweep::failing_at(k, [&] { return job.run(); }, &used);
            sweepReachedEnd = used <= k;
            if (!sweepReachedEnd && r.load == DB_OK && r.saveLwo2 == DB_OK && r.saveLwob == DB_OK)
                wronglyOk.push_back(k);
        }
    });
    std::thread working([&] {
        for (int round = 0; round < 4; ++round) steady.push_back(jobs[0].run());
    });
    failing.join();
    working.join();
    EXPECT_TRUE(sweepReachedEnd);
    EXPECT_TRUE(wronglyOk.empty()) << "a failed allocation reported as success, first at " << wronglyOk.front();
    for (const Job::Result &r : steady) EXPECT_TRUE(r == expected[0]);
}

// A set of more than 65,536 polygons is checked in two halves side by side
// before it is written: the file, or the refusal and what it says, is the
// same as with one thread.
TEST_F(Threads, LargeSetsAreCheckedAsOneThreadChecksThem) {
    OtherDb grid;
    build_sample_object(grid.db, 260);  // 259 x 259 quads in one set
    const ObjectDatabaseOperations &op = grid.db->operations;
    ASSERT_EQ(op.SetCurrentLayer(grid.db, 0), DB_OK);
    op.SelectPolygonType(grid.db, VZ_ID_FACE);
    Layer *body = grid.db->currentLayer;
    ASSERT_GT(body->polygonCount, 1 << 16);

    struct Outcome {
        DbError error;
        std::string detail;
        std::vector<uint8_t> bytes;
        bool operator==(const Outcome &) const = default;
    };
    auto save = [&](const char *threads) {
        EnvVar count{"VEDIZAVO_THREADS", threads};
        const std::string path = dir.file(std::string("grid") + threads + ".lwo");
        Outcome o{op.SaveObject(grid.db, path.c_str(), VZ_FORMAT_LWO2, 0), "", read_file(path)};
        if (o.error != DB_OK) o.detail = grid.db->errorDetail;
        std::remove(path.c_str());
        return o;
    };
    const Outcome sound = save("1");
    ASSERT_EQ(sound.error, DB_OK);
    EXPECT_TRUE(save("2") == sound);

    // What each case breaks, in the first half, the second, or both.
    const int32_t early = 10, late = body->polygonCount - 10;
    const struct {
        const char *what;
        int32_t polygon;
        int32_t corner;  // -1: the flags instead
        int32_t value;
        int32_t polygon2;  // -1: none
    } cases[] = {
        {"point past the end, second half", late, 2, body->pointCount, -1},
        {"negative point, first half", early, 0, -1, -1},
        {"wide flags, second half", late, -1, 0x40, -1},
        {"both halves: the first is named", early, 1, body->pointCount + 7, late},
    };
    for (const auto &c : cases) {
        Polygon &p = body->polygons[c.polygon];
        Polygon *q = c.polygon2 >= 0 ? &body->polygons[c.polygon2] : nullptr;
        const Polygon keep = p, keep2 = q ? *q : Polygon{};
        const int32_t corner = c.corner >= 0 ? p.points[c.corner] : 0, corner2 = q ? q->points[0] : 0;
        if (c.corner >= 0)
            p.points[c.corner] = c.value;
        else
            p.flags = static_cast<uint16_t>(c.value);
        if (q) q->points[0] = -5;

        const Outcome one = save("1"), two = save("2");
        EXPECT_EQ(one.error, DB_ERR_BAD_POLYGON) << c.what;
        EXPECT_TRUE(one.bytes.empty()) << c.what;
        EXPECT_NE(one.detail.find("FACE polygon " + std::to_string(c.polygon) + " "), std::string::npos)
            << c.what << ": " << one.detail;
        EXPECT_TRUE(two == one) << c.what << ": " << two.detail;

        p = keep;
        if (c.corner >= 0) p.points[c.corner] = corner;
        if (q) {
            *q = keep2;
            q->points[0] = corner2;
        }
    }
    EXPECT_TRUE(save("2") == sound);
}

// A file of several output blocks is encoded on the calling thread while the
// pass's second thread writes the block before: the bytes are those of one
// thread, also with a large body written straight after the handed-over
// blocks, and a failing write is reported as one.
TEST_F(Threads, LargeFilesAreWrittenAsOneThreadWritesThem) {
    OtherDb grid;
    build_sample_object(grid.db, 420);  // about 8 MB of layer chunks
    const ObjectDatabaseOperations &op = grid.db->operations;
    const std::vector<uint8_t> still(3u << 20, 0x5A);
    const int32_t clip = op.AddClip(grid.db, 1);
    ASSERT_GE(clip, 0);
    ASSERT_EQ(op.SetClipData(grid.db, clip, static_cast<int32_t>(still.size()), still.data()), DB_OK);

    auto save = [&](const char *threads, const std::string &path) {
        EnvVar count{"VEDIZAVO_THREADS", threads};
        return op.SaveObject(grid.db, path.c_str(), VZ_FORMAT_LWO2, 0);
    };
    const std::string one = dir.file("one.lwo"), two = dir.file("two.lwo");
    ASSERT_EQ(save("1", one), DB_OK);
    ASSERT_EQ(save("2", two), DB_OK);
    const std::vector<uint8_t> bytes = read_file(one);
    EXPECT_GT(bytes.size(), size_t{8} << 20);
    EXPECT_TRUE(read_file(two) == bytes);

    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(save("2", "/dev/full"), DB_ERR_FILE_WRITE);
        EXPECT_STREQ(grid.db->errorDetail, "/dev/full");
    }

    // The version-1 writer shares the pass: a cloud of points fills blocks.
    OtherDb cloud;
    const ObjectDatabaseOperations &cop = cloud.db->operations;
    cop.AddLayer(cloud.db, "Cloud");
    for (int i = 0; i < 200000; ++i) {
        const double p[3] = {i * 0.5, i * 0.25, -i * 0.125};
        cop.AddPoint(cloud.db, p);
    }
    std::vector<uint8_t> first;
    for (const char *threads : {"1", "2"}) {
        EnvVar count{"VEDIZAVO_THREADS", threads};
        const std::string path = dir.file(std::string("cloud") + threads + ".lwo");
        ASSERT_EQ(cop.SaveObject(cloud.db, path.c_str(), VZ_FORMAT_LWOB, 0), DB_OK) << threads;
        const std::vector<uint8_t> written = read_file(path);
        if (first.empty()) first = written;
        EXPECT_TRUE(written == first) << threads;
    }
    EXPECT_GT(first.size(), size_t{2} << 20);
}

}  // namespace
