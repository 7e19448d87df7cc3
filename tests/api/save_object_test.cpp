#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "support/sample_object.h"
#include "support/writer_files.h"
#include "support/alloc_sweep.h"

namespace {

// What SaveObject must leave as it found it: the current layer, and per layer
// the active type with the six fields that hold the active set.
struct Selection {
    struct Active {
        uint32_t type;
        int32_t polygonCount, polygonCapacity, tagMapCount, tagMapCapacity;
        const Polygon *polygons;
        const PolygonTagMap *tagMaps;
        bool operator==(const Active &) const = default;
    };
    const Layer *current;
    std::vector<Active> layers;
    bool operator==(const Selection &) const = default;

    static Selection of(const ObjectDatabase *db) {
        Selection s{db->currentLayer, {}};
        for (const Layer *l = db->firstLayer; l; l = l->next)
            s.layers.push_back({l->activeType, l->polygonCount, l->polygonCapacity, l->tagMapCount, l->tagMapCapacity,
                                l->polygons, l->tagMaps});
        return s;
    }
};

class SaveObjectSelection : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    // The file one save of a freshly built object writes.
    std::vector<uint8_t> saved_once(int32_t format) {
        OtherDb fresh;
        build_sample_object(fresh.db, 3);
        const std::string path = dir.file("once" + std::to_string(format) + ".lwo");
        EXPECT_EQ(fresh.db->operations.SaveObject(fresh.db, path.c_str(), format, 0), DB_OK) << fresh.db->errorDetail;
        return read_file(path);
    }

    ScratchDir dir;
};

TEST_F(SaveObjectSelection, TwoSavesInEitherOrderWriteWhatOneSaveWrites) {
    const std::vector<uint8_t> lwo2 = saved_once(VZ_FORMAT_LWO2);
    const std::vector<uint8_t> lwob = saved_once(VZ_FORMAT_LWOB);
    // The version-1 file holds the current layer 0: its 9 points, not the
    // last layer's.
    std::vector<WrittenChunk> chunks;
    ASSERT_TRUE(walk_chunks(lwob, "LWOB", &chunks));
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].id, "PNTS");
    EXPECT_EQ(chunks[1].size, 9u * 12u);

    const int32_t orders[2][2] = {{VZ_FORMAT_LWO2, VZ_FORMAT_LWOB}, {VZ_FORMAT_LWOB, VZ_FORMAT_LWO2}};
    for (const auto &order : orders) {
        SCOPED_TRACE(order[0] == VZ_FORMAT_LWO2 ? "LWO2 then LWOB" : "LWOB then LWO2");
        OtherDb twice;
        ObjectDatabase *db = twice.db;
        build_sample_object(db, 3);
        const Selection before = Selection::of(db);
        for (int32_t format : order) {
            const std::string path = dir.file("twice" + std::to_string(format) + ".lwo");
            ASSERT_EQ(db->operations.SaveObject(db, path.c_str(), format, 0), DB_OK) << db->errorDetail;
            EXPECT_TRUE(Selection::of(db) == before) << "after saving format " << format;
            EXPECT_EQ(read_file(path), format == VZ_FORMAT_LWO2 ? lwo2 : lwob) << "format " << format;
        }
        // The caller's polygon operations still act on layer 0's curves.
        EXPECT_EQ(db->operations.GetPolygonCount(db), 1);
        EXPECT_EQ(db->operations.GetPolygon(db, 0)->vertexCount, 3);
    }
}

// Failed saves leave the selection too: a path that cannot be opened, a full
// device, and every allocation failing in turn.
TEST_F(SaveObjectSelection, FailedSavesLeaveTheSelection) {
    OtherDb object;
    ObjectDatabase *db = object.db;
    build_sample_object(db, 3);
    const Selection before = Selection::of(db);
    for (int32_t format : {VZ_FORMAT_LWO2, VZ_FORMAT_LWOB}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(db->operations.SaveObject(db, dir.file("missing/x.lwo").c_str(), format, 0), DB_ERR_FILE_OPEN);
        EXPECT_TRUE(Selection::of(db) == before);
        EXPECT_EQ(db->operations.SaveObject(db, "/dev/full", format, 0), DB_ERR_FILE_WRITE);
        EXPECT_TRUE(Selection::of(db) == before);

        const std::string path = dir.file("sweep.lwo");
        bool written = false;
        for (long k = 0; k < 256 && !written; ++k) {
            const DbError rc =
                alloc_sweep::failing_at(k, [&] { return db->operations.SaveObject(db, path.c_str(), format, 0); });
            written = rc == DB_OK;
            if (!written) {
                EXPECT_EQ(rc, DB_ERR_MEMORY) << "failing allocation " << k;
            }
            EXPECT_TRUE(Selection::of(db) == before) << "failing allocation " << k;
        }
        EXPECT_TRUE(written);
        unlink(path.c_str());
    }
}

}  // namespace

namespace {

// A version-1 save writes what fits and says what it left out in
// errorDetail; one that leaves nothing out leaves it empty.
TEST(SaveObjectLosses, AVersion1SaveNamesWhatItLeavesOut) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    OtherDb sample;
    build_sample_object(sample.db, 3);  // layer 0 current: a uv map and a PART tag map
    ObjectDatabase *db = sample.db;
    const std::string path = dir.file("dropped.lwo");
    ASSERT_EQ(db->operations.SaveObject(db, path.c_str(), VZ_FORMAT_LWOB, 0), DB_OK);
    EXPECT_EQ(db->lastError, DB_OK);
    EXPECT_STREQ(db->errorDetail, "DROPPED: 2 other layers, 1 vertex map, 1 polygon tag map (PART)");

    // The version-2 format holds all of it: nothing said.
    std::strcpy(db->errorDetail, "stale");
    ASSERT_EQ(db->operations.SaveObject(db, path.c_str(), VZ_FORMAT_LWO2, 0), DB_OK);

    // One layer with points, polygons and surfaces only: nothing left out.
    OtherDb plain;
    ObjectDatabaseOperations &op = plain.db->operations;
    op.AddSurface(plain.db, "Skin");
    op.AddLayer(plain.db, "only");
    for (int i = 0; i < 3; ++i) {
        const double p[3] = {static_cast<double>(i), 0, 0};
        op.AddPoint(plain.db, p);
    }
    op.SelectPolygonType(plain.db, VZ_ID_FACE);
    const int32_t triangle[3] = {0, 1, 2};
    op.AddPolygon(plain.db, 3, triangle, "Skin");
    ASSERT_EQ(op.SaveObject(plain.db, path.c_str(), VZ_FORMAT_LWOB, 0), DB_OK);
    EXPECT_STREQ(plain.db->errorDetail, "");
}

}  // namespace
