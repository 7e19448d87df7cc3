// Seeded hashing: names chosen to share the probe bits of a plain FNV-1a
// hash spread over the table like any others, and the index still finds
// each name at its first position.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/hash.h"
#include "core/name_index.h"
#include "support/flood_files.h"

namespace {

uint32_t plain_fnv(const std::string &text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

TEST(SeededHash, NamesCraftedForThePlainHashSpreadOut) {
    // 1500 names whose plain hashes agree in their low 12 bits: in a table of
    // 4096 slots they would all probe from one slot.
    std::vector<std::string> names;
    for (uint32_t i = 0; names.size() < 1500; ++i) {
        std::string name = "surface " + std::to_string(i);
        if ((plain_fnv(name) & 0xFFFu) == 0x123u) names.push_back(name);
    }
    std::set<uint32_t> low;
    for (const std::string &name : names) low.insert(vz::name_hash(name.c_str()) & 0xFFFu);
    // Spread at random, 1500 keys take about 1300 of 4096 values.
    EXPECT_GT(low.size(), 1100u);

    vz::NameIndex index;
    for (size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(index.insert(names[i].c_str(), static_cast<int32_t>(i)));
    auto key_of = [&](int32_t at) { return names[static_cast<size_t>(at)].c_str(); };
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(index.find(names[i].c_str(), key_of), static_cast<int32_t>(i));
    EXPECT_EQ(index.find("not there", key_of), -1);
    // A name inserted again keeps its first position.
    EXPECT_EQ(index.find_or_insert(names[7].c_str(), 99999, key_of), 7);
    index.clear();
    EXPECT_EQ(index.find(names[7].c_str(), key_of), -1);
}

TEST(SeededHash, TheFloodsCraftedNamesShareThePlainProbeBitsOnly) {
    // The names of the crafted-name flood all start at one slot of a plain
    // 4096-slot index, and are spread by the seeded hash.
    const std::vector<std::string> names = flood::crafted_names(2000, 12);
    ASSERT_EQ(names.size(), 2000u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    std::set<uint32_t> plain, seeded;
    for (const std::string &name : names) {
        plain.insert(flood::plain_fnv(name) & 0xFFFu);
        seeded.insert(vz::name_hash(name.c_str()) & 0xFFFu);
    }
    EXPECT_EQ(plain.size(), 1u);
    // Spread at random, 2000 keys take about 1580 of 4096 values.
    EXPECT_GT(seeded.size(), 1400u);
}

TEST(SeededHash, FinaliserMixesEveryBitAndTheSeedHolds) {
    EXPECT_NE(vz::hash_seed(), 0u);
    EXPECT_EQ(vz::hash_seed(), vz::hash_seed());
    // Flipping any one input bit flips about half the output bits.
    for (int bit = 0; bit < 64; ++bit) {
        const uint64_t a = vz::hash_mix(0x0123456789ABCDEFull), b = vz::hash_mix(0x0123456789ABCDEFull ^ (1ull << bit));
        const int flipped = __builtin_popcountll(a ^ b);
        EXPECT_GT(flipped, 12) << bit;
        EXPECT_LT(flipped, 52) << bit;
    }
    EXPECT_NE(vz::hash_pair(1, 2), vz::hash_pair(2, 1));
}

}  // namespace
