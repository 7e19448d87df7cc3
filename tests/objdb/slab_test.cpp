// Corner lists and discontinuous-map values come from the layer's slab: they
// are still replaced and released one by one, and a chunk that cannot be had
// is the failing operation's error.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/alloc.h"
#include "objdb/db_internal.h"
#include "objdb/slab.h"
#include "support/db_fixture.h"
#include "support/alloc_sweep.h"

namespace {

TEST(Slab, BlocksComeBackInAnyOrderAndChunksGoWithTheirLastBlock) {
    vz::Slab slab;
    std::vector<std::pair<uint8_t *, size_t>> blocks;
    std::mt19937 random(7);
    // Enough to fill several chunks, with sizes of every remainder modulo 8.
    for (int i = 0; i < 40000; ++i) {
        size_t bytes = 1 + random() % 61;
        auto *p = static_cast<uint8_t *>(vz::slab_alloc(slab, bytes));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        std::memset(p, i & 0xFF, bytes);
        blocks.emplace_back(p, bytes);
    }
    std::shuffle(blocks.begin(), blocks.end(), random);
    for (size_t i = 0; i < blocks.size(); ++i) {
        // No block was overwritten by a neighbour.
        auto [p, bytes] = blocks[i];
        for (size_t k = 1; k < bytes; ++k) ASSERT_EQ(p[k], p[0]) << i;
        vz::slab_free(p);
    }
    // Under the leak checker, every retired chunk is gone; the current one
    // goes with the release.
    vz::slab_release(slab);
}

TEST(Slab, ReserveGivesOneRunAndAFailedChunkIsNoBlock) {
    vz::Slab slab;
    const size_t each = vz::slab_block_bytes(16);
    ASSERT_TRUE(vz::slab_reserve(slab, 1000 * each));
    auto *first = static_cast<uint8_t *>(vz::slab_alloc(slab, 16));
    uint8_t *last = first;
    for (int i = 1; i < 1000; ++i) last = static_cast<uint8_t *>(vz::slab_alloc(slab, 16));
    EXPECT_EQ(static_cast<size_t>(last - first), 999 * each);  // one chunk, no gaps
    // A block larger than a segment gets a chunk of its own.
    auto *large = static_cast<uint8_t *>(vz::slab_alloc(slab, 300000));
    ASSERT_NE(large, nullptr);
    std::memset(large, 1, 300000);
    EXPECT_EQ(vz::slab_alloc(slab, 16), last + each);  // the current chunk goes on
    vz::slab_free(large);
    vz::slab_free(first);
    vz::slab_release(slab);
    // The chunk is retired, not freed, while blocks live in it.
    for (uint8_t *p = first + each; p <= last + each; p += each) vz::slab_free(p);

    vz::Slab empty;
    vz::mem_test_fail_at(0);
    EXPECT_EQ(vz::slab_alloc(empty, 16), nullptr);
    vz::mem_test_fail_at(0);
    EXPECT_FALSE(vz::slab_reserve(empty, 1));
    vz::mem_test_fail_at(0);
    EXPECT_EQ(vz::slab_alloc(empty, 100000), nullptr);
    vz::mem_test_fail_at(-1);
    vz::slab_release(empty);
}

// Two runs made for blocks of the largest corner-list size hold them all,
// never share a segment, and after the join their blocks are the chunk's own:
// given back in any order, the chunk goes with the last one, and the slab
// goes on after the second run.
TEST(Slab, SplitRunsHoldTheirBlocksAndJoinTheChunk) {
    vz::Slab slab;
    const size_t largest = 0x3FF * sizeof(int32_t);
    const size_t counts[2] = {700, 300};
    vz::SlabRun runs[2];
    ASSERT_TRUE(vz::slab_split(slab, counts[0] * vz::slab_block_bytes(largest),
                               counts[1] * vz::slab_block_bytes(largest), runs[0], runs[1]));
    std::vector<uint8_t *> blocks[2];
    for (int r = 0; r < 2; ++r)
        for (size_t i = 0; i < counts[r]; ++i) {
            auto *p = static_cast<uint8_t *>(vz::slab_run_alloc(runs[r], largest));
            ASSERT_NE(p, nullptr) << r << " " << i;
            std::memset(p, r + 1, largest);
            blocks[r].push_back(p);
        }
    const uintptr_t segment = 64 << 10;
    EXPECT_LT(reinterpret_cast<uintptr_t>(blocks[0].back()) / segment,
              reinterpret_cast<uintptr_t>(blocks[1].front()) / segment);
    vz::slab_join(runs[0], runs[1]);
    auto *next = static_cast<uint8_t *>(vz::slab_alloc(slab, 16));
    EXPECT_GT(next, blocks[1].back());
    for (int r = 0; r < 2; ++r)
        for (uint8_t *p : blocks[r]) {
            for (size_t k = 0; k < largest; k += 509) ASSERT_EQ(p[k], r + 1);
            vz::slab_free(p);
        }
    vz::slab_free(next);
    vz::slab_release(slab);

    vz::Slab none;
    vz::mem_test_fail_at(0);
    EXPECT_FALSE(vz::slab_split(none, 1 << 20, 1 << 20, runs[0], runs[1]));
    vz::mem_test_fail_at(-1);
    vz::slab_release(none);
}

class SlabListsTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        layer = op->AddLayer(db, "slab");
        op->SelectPolygonType(db, VZ_ID_FACE);
        for (int i = 0; i < 8; ++i) add_point(i, i * i, 0);
    }
    Layer *layer = nullptr;
};

TEST_F(SlabListsTest, ListsAreReplacedAndReleasedOneByOne) {
    const int32_t quad[4] = {0, 1, 2, 3};
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(op->AddPolygon(db, 4, quad, nullptr), i);
    // Longer lists replace the pooled ones; shorter ones are written in place.
    const int32_t six[6] = {7, 6, 5, 4, 3, 2};
    ASSERT_EQ(op->SetPolygonVertices(db, 10, 6, six), DB_OK);
    ASSERT_EQ(op->SetPolygonVertices(db, 11, 2, six), DB_OK);
    Polygon *ten = op->GetPolygon(db, 10);
    EXPECT_EQ(std::vector<int32_t>(ten->points, ten->points + 6), std::vector<int32_t>(six, six + 6));
    Polygon *eleven = op->GetPolygon(db, 11);
    EXPECT_EQ(std::vector<int32_t>(eleven->points, eleven->points + 2), (std::vector<int32_t>{7, 6}));
    Polygon *nine = op->GetPolygon(db, 9);
    EXPECT_EQ(std::vector<int32_t>(nine->points, nine->points + 4), std::vector<int32_t>(quad, quad + 4));

    // Points released first, then polygons (as FreeLayers does), then a
    // polygon set filled again: no list is released twice or left behind.
    EXPECT_EQ(op->FreePoints(db), DB_OK);
    EXPECT_EQ(op->GetPolygon(db, 0)->points, nullptr);
    EXPECT_EQ(op->SetPolygonVertices(db, 0, 3, quad), DB_OK);
    EXPECT_EQ(op->FreePolygons(db), DB_OK);
    for (int i = 0; i < 8; ++i) add_point(i, 0, 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(op->AddPolygon(db, 4, quad, nullptr), i);
}

TEST_F(SlabListsTest, AListWithoutRoomIsTheOperationsError) {
    const int32_t quad[4] = {0, 1, 2, 3};
    // A list larger than a chunk's segment needs a chunk of its own.
    std::vector<int32_t> big(20000, 5);
    ASSERT_EQ(op->AddPolygon(db, 4, quad, nullptr), 0);
    vz::mem_test_fail_at(0);
    EXPECT_EQ(op->SetPolygonVertices(db, 0, 20000, big.data()), DB_ERR_MEMORY);
    vz::mem_test_fail_at(0);
    EXPECT_EQ(op->AddPolygon(db, 20000, big.data(), nullptr), -1);
    vz::mem_test_fail_at(-1);
    EXPECT_EQ(op->GetPolygonCount(db), 1);
    EXPECT_EQ(op->GetPolygon(db, 0)->vertexCount, 4);
    EXPECT_EQ(op->GetPolygon(db, 0)->points[3], 3);
    ASSERT_EQ(op->SetPolygonVertices(db, 0, 20000, big.data()), DB_OK);
    EXPECT_EQ(op->GetPolygon(db, 0)->points[19999], 5);
    ASSERT_EQ(op->SetPolygonVertices(db, 0, 4, quad), DB_OK);  // in place, the large list kept
}

TEST_F(SlabListsTest, ListsOfOtherTypesSurviveSwitchingSets) {
    const int32_t tri[3] = {0, 1, 2};
    const int32_t line[2] = {3, 4};
    for (int i = 0; i < 500; ++i) op->AddPolygon(db, 3, tri, nullptr);
    op->SelectPolygonType(db, VZ_ID_CURV);
    for (int i = 0; i < 500; ++i) op->AddPolygon(db, 2, line, nullptr);
    op->SelectPolygonType(db, VZ_ID_FACE);
    ASSERT_EQ(op->FreePolygons(db), DB_OK);  // FACE only
    op->SelectPolygonType(db, VZ_ID_CURV);
    ASSERT_EQ(op->GetPolygonCount(db), 500);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(op->GetPolygon(db, i)->points[1], 4) << i;
}

TEST_F(SlabListsTest, DiscontinuousValuesAreClearedAndSetAgain) {
    const int32_t tri[3] = {0, 1, 2};
    for (int i = 0; i < 100; ++i) op->AddPolygon(db, 3, tri, nullptr);
    int32_t uv = op->AddVmad(db, VZ_ID_TXUV, "uv", 2);
    int32_t one = op->AddVmad(db, VZ_ID_TXUV, "one", 0);
    for (int q = 0; q < 100; ++q)
        for (int p = 0; p < 3; ++p) {
            const float v[2] = {static_cast<float>(p), static_cast<float>(q)};
            ASSERT_EQ(op->SetVmadValue(db, uv, p, q, v), DB_OK);
            ASSERT_EQ(op->SetVmadValue(db, one, p, q, nullptr), DB_OK);
        }
    Vmad *map = &layer->vmads[uv];
    EXPECT_EQ(op->GetVmadValue(db, map, 2, 99)[1], 99.0f);
    EXPECT_EQ(op->ClearVmad(db, uv), DB_OK);
    EXPECT_EQ(op->GetVmadValue(db, &layer->vmads[uv], 2, 99), nullptr);
    const float w[2] = {5, 6};
    ASSERT_EQ(op->SetVmadValue(db, uv, 1, 7, w), DB_OK);
    EXPECT_EQ(op->GetVmadValue(db, &layer->vmads[uv], 1, 7)[0], 5.0f);
    EXPECT_EQ(op->DeleteVmads(db, 0), DB_OK);
}

TEST_F(SlabListsTest, AValueWithoutRoomIsTheOperationsError) {
    // A fresh layer: the first value needs the tables and the first chunk.
    op->AddLayer(db, "second");
    op->SelectPolygonType(db, VZ_ID_FACE);
    for (int i = 0; i < 3; ++i) add_point(i, 0, 0);
    const int32_t tri[3] = {0, 1, 2};
    ASSERT_EQ(op->AddPolygon(db, 3, tri, nullptr), 0);
    int32_t uv = op->AddVmad(db, VZ_ID_TXUV, "uv", 2);
    const float v[2] = {0.25f, 0.5f};
    for (long n = 0;; ++n) {
        db->lastError = 0;
        DbError rc = alloc_sweep::failing_at(n, [&] { return op->SetVmadValue(db, uv, 1, 0, v); });
        Vmad *map = op->FindVmad(db, VZ_ID_TXUV, "uv");
        if (rc == DB_OK) {
            EXPECT_EQ(op->GetVmadValue(db, map, 1, 0)[1], 0.5f);
            break;
        }
        EXPECT_EQ(rc, DB_ERR_MEMORY) << n;
        EXPECT_EQ(db->lastError, DB_ERR_MEMORY) << n;
        EXPECT_EQ(op->GetVmadValue(db, map, 1, 0), nullptr) << n;
        ASSERT_LT(n, 10);
    }
}

}  // namespace
