#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/alloc.h"

using namespace vz;

namespace {

// Fills a block with a pattern tied to each byte's offset, so that a copy or
// move to the wrong place shows.
void fill(uint8_t *block, size_t from, size_t to, uint8_t salt) {
    for (size_t i = from; i < to; ++i) block[i] = static_cast<uint8_t>((i * 131u + (i >> 12)) ^ salt);
}
bool holds(const uint8_t *block, size_t from, size_t to, uint8_t salt) {
    for (size_t i = from; i < to; ++i)
        if (block[i] != static_cast<uint8_t>((i * 131u + (i >> 12)) ^ salt)) return false;
    return true;
}

// Sizes on both sides of where blocks stop coming from the heap and where
// they start spanning huge pages.
const size_t kSizes[] = {1, 4000, 200 << 10, 256 << 10, (256 << 10) + 1, (2 << 20) - 100, 2 << 20,
                         (2 << 20) + 1, 5 << 20, (9 << 20) + 7};

TEST(Allocator, GrowingKeepsEveryByteAcrossEverySizeClass) {
    uint8_t *block = nullptr;
    size_t size = 0;
    for (size_t next : kSizes) {
        // An unrelated block between the growths keeps the block from always
        // growing where it stands.
        void *neighbour = mem_alloc(next / 2 + 1);
        ASSERT_NE(neighbour, nullptr);
        auto *grown = static_cast<uint8_t *>(mem_grow(block, next));
        ASSERT_NE(grown, nullptr) << next;
        EXPECT_TRUE(holds(grown, 0, size, 7)) << "after growing to " << next;
        fill(grown, size, next, 7);
        block = grown;
        size = next;
        mem_free(neighbour);
    }
    for (size_t next : {size_t{12} << 20, size_t{13} << 20}) {
        auto *grown = static_cast<uint8_t *>(mem_realloc(block, next));
        ASSERT_NE(grown, nullptr);
        EXPECT_TRUE(holds(grown, 0, size, 7));
        fill(grown, size, next, 7);
        block = grown;
        size = next;
    }
    mem_free(block);
}

TEST(Allocator, ZeroedBlocksAreZeroAfterTheSameMemoryWasUsed) {
    for (size_t size : kSizes) {
        auto *dirty = static_cast<uint8_t *>(mem_alloc(size));
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xA5, size);
        mem_free(dirty);
        auto *clean = static_cast<uint8_t *>(mem_calloc(size));
        ASSERT_NE(clean, nullptr);
        std::vector<uint8_t> zeros(size, 0);
        EXPECT_EQ(std::memcmp(clean, zeros.data(), size), 0) << size;
        mem_free(clean);
    }
}

// Prefaulting a part of a block, at any offset, changes none of its bytes and
// leaves zeroed blocks zero.
TEST(Allocator, PrefaultingKeepsTheBytes) {
    for (size_t size : kSizes) {
        auto *block = static_cast<uint8_t *>(mem_calloc(size));
        ASSERT_NE(block, nullptr);
        mem_prefault(block + size / 3, size - size / 3);
        std::vector<uint8_t> zeros(size, 0);
        EXPECT_EQ(std::memcmp(block, zeros.data(), size), 0) << size;
        for (size_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>(i * 7);
        mem_prefault(block + 1, size - 1);
        for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(block[i], static_cast<uint8_t>(i * 7)) << size;
        mem_free(block);
    }
    mem_prefault(nullptr, 1u << 20);
}

TEST(Allocator, MarksSurviveGrowthAndFailuresAreReported) {
    void *block = mem_alloc(16);
    ASSERT_NE(block, nullptr);
    mem_set_mark(block, 3);
    block = mem_grow(block, 3 << 20);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(mem_mark(block), 3u);
    block = mem_grow(block, 7 << 20);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(mem_mark(block), 3u);

    mem_test_fail_at(0);
    EXPECT_EQ(mem_grow(block, 40 << 20), nullptr);
    mem_test_fail_at(-1);
    // The block is unchanged by the failed growth and still usable.
    EXPECT_EQ(mem_mark(block), 3u);
    static_cast<uint8_t *>(block)[(7 << 20) - 1] = 1;
    mem_free(block);
    EXPECT_EQ(mem_grow(nullptr, SIZE_MAX - 8), nullptr);
    EXPECT_EQ(mem_alloc(SIZE_MAX), nullptr);
}

}  // namespace

// Huge-page advice depends on the free 2 MB blocks the system lists; a
// misread count would either stall loads on compaction or lose huge pages.
TEST(Allocator, FreeHugeBlocksAreCountedFromEveryZone) {
    struct Case {
        const char *text;
        size_t blocks;
    } cases[] = {
        {"Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
         "Node 0, zone    DMA32      3      4      5      2      0      2      0      2      4      3    751 \n"
         "Node 0, zone   Normal  19882  28488  23047  15636   8528   3752   1710    573    128     97   4103 \n",
         // order 9 counts once, order 10 twice
         (1 + 3 * 2) + (3 + 751 * 2) + (97 + 4103 * 2)},
        {"", 0},
        {"Node 0, zone   Normal  5 5 5\n", 0},           // fewer orders listed
        {"Node 0, zone   Normal  0 0 0 0 0 0 0 0 0 4\n", 4},  // no order 10 column, no newline at the end
        {"garbage\nzone\n", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(mem_count_huge_blocks(c.text), c.blocks) << c.text;
}
