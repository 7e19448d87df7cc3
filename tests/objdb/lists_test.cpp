/*
 * Checks the lists that belong to the handle and not to a layer: tags, surfaces, clips and
 * envelopes. Entries are added, found by name or id, given data and freed, with capacities read
 * directly to see the growth. Surfaces and tags of the surface type are renamed together. The last
 * test compares name lookups through the index with a plain walk after each kind of change,
 * because both lists may change under a handle that has already built its index.
 */
#include <cstring>
#include <string>

#include "support/db_fixture.h"

using ListsTest = DbTest;

TEST_F(ListsTest, TagsFindOrAppendByType) {
    EXPECT_EQ(op->AddTag(db, "Skin", VZ_ID_SURF), 0);
    EXPECT_EQ(op->AddTag(db, "Skin", VZ_ID_SURF), 0);
    EXPECT_EQ(op->AddTag(db, "Skin", 0), 1);
    // A typed tag is stored once per text, but type 0 appends every time, so the same text gets a
    // new index.
    EXPECT_EQ(op->AddTag(db, "Skin", 0), 2);
    EXPECT_EQ(op->AddTag(db, "Skin", VZ_ID4('P', 'A', 'R', 'T')), 3);
    EXPECT_EQ(op->GetTagCount(db), 4);
    // Tags 1 and 2 both match, and the first in the list is returned.
    EXPECT_EQ(op->FindTag(db, "Skin", 0), op->GetTag(db, 1));
    EXPECT_EQ(op->FindTag(db, "Skin", VZ_ID_SURF), op->GetTag(db, 0));
    EXPECT_EQ(op->FindTag(db, "skin", VZ_ID_SURF), nullptr);
    EXPECT_EQ(op->GetTag(db, 4), nullptr);
    // A name longer than the field is stored cut, and found again by its full text.
    std::string longName(300, 'q');
    int32_t t = op->AddTag(db, longName.c_str(), VZ_ID_SURF);
    EXPECT_EQ(std::strlen(op->GetTag(db, t)->text), 255u);
    // The search must compare in the cut form. With the full 300 characters it would never match
    // the stored 255, and each call would append another tag.
    EXPECT_EQ(op->AddTag(db, longName.c_str(), VZ_ID_SURF), t);
    for (int i = 0; i < 70; ++i) op->AddTag(db, "x", 0);
    // The five tags from above and these 70 make 75, for which the list has room for 128.
    EXPECT_EQ(db->tagCapacity, 128);
    EXPECT_EQ(op->FreeTags(db), DB_OK);
    EXPECT_EQ(op->GetTagCount(db), 0);
    EXPECT_EQ(db->tagCapacity, 0);
}

TEST_F(ListsTest, SurfacesByName) {
    EXPECT_EQ(op->GetNextSurfaceName(db, nullptr), nullptr);
    const char *a = op->AddSurface(db, "A");
    ASSERT_NE(a, nullptr);
    // The returned pointer is the name inside the entry, so getting the same one back shows that
    // no second entry was made.
    EXPECT_EQ(op->AddSurface(db, "A"), a);
    op->AddSurface(db, "B");
    EXPECT_EQ(op->GetSurfaceCount(db), 2);
    EXPECT_EQ(db->surfaceCapacity, 1024);
    EXPECT_STREQ(op->GetNextSurfaceName(db, nullptr), "A");
    EXPECT_STREQ(op->GetNextSurfaceName(db, "A"), "B");
    EXPECT_EQ(op->GetNextSurfaceName(db, "B"), nullptr);
    // An unknown name gives null just like the last one, so a caller cannot tell the two apart.
    EXPECT_EQ(op->GetNextSurfaceName(db, "C"), nullptr);
    EXPECT_EQ(op->FindSurface(db, nullptr), nullptr);
    EXPECT_EQ(op->GetSurface(db, 1)->index, 1);
    EXPECT_EQ(op->GetSurface(db, 2), nullptr);

    const uint8_t body[4] = {1, 2, 3, 4};
    EXPECT_EQ(op->SetSurfaceData(db, "B", 4, body), DB_OK);
    SurfaceEntry *b = op->FindSurface(db, "B");
    ASSERT_EQ(b->dataLength, 4);
    EXPECT_EQ(std::memcmp(b->data, body, 4), 0);
    EXPECT_EQ(op->SetSurfaceData(db, "B", 0, body), DB_OK);
    // A length of 0 drops the data even though a pointer is passed.
    EXPECT_EQ(b->dataLength, 0);
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(op->SetSurfaceData(db, "missing", 4, body), DB_ERR_PARAM);
    EXPECT_EQ(op->SetSurfaceData(db, "B", 4, nullptr), DB_ERR_PARAM);
}

TEST_F(ListsTest, RenameSurface) {
    op->AddSurface(db, "Old");
    op->AddTag(db, "Old", VZ_ID_SURF);
    struct {
        const char *from, *to;
        DbError expected;
    } cases[] = {{"Old", "", DB_ERR_PARAM}, {nullptr, "X", DB_ERR_PARAM}, {"Old", nullptr, DB_ERR_PARAM},
                 {"Nope", "X", DB_ERR_PARAM}};
    // All four calls must be refused before anything is written, as the unchanged name below
    // confirms.
    for (const auto &c : cases) EXPECT_EQ(op->RenameSurface(db, c.from, c.to), c.expected);
    EXPECT_STREQ(op->GetSurface(db, 0)->name, "Old");
    // The entry's own name as the old name is safe.
    EXPECT_EQ(op->RenameSurface(db, op->GetSurface(db, 0)->name, "New"), DB_OK);
    EXPECT_STREQ(op->GetSurface(db, 0)->name, "New");
    EXPECT_STREQ(op->GetTag(db, 0)->text, "New");
}

TEST_F(ListsTest, ClipsAndEnvelopes) {
    // Ids start at 1, which leaves 0 free to mean that no clip was found.
    EXPECT_EQ(op->GetNextClipId(db), 1u);
    EXPECT_EQ(op->AddClip(db, 3), 0);
    EXPECT_EQ(op->AddClip(db, 7), 1);
    // With ids 3 and 7 in use the next is 8; the gap at 4 is not filled.
    EXPECT_EQ(op->GetNextClipId(db), 8u);
    EXPECT_EQ(op->FindClipIndex(db, 7), 1);
    EXPECT_EQ(op->FindClipIndex(db, 4), -1);
    EXPECT_EQ(op->SetClipName(db, 0, "images/wood.png"), DB_OK);
    EXPECT_EQ(op->FindClipIdByName(db, "IMAGES/WOOD.PNG"), 3u);
    // Case is ignored for clip names, but the whole name has to match, extension included.
    EXPECT_EQ(op->FindClipIdByName(db, "images/wood"), 0u);
    EXPECT_EQ(op->SetClipName(db, 2, "x"), DB_ERR_PARAM);
    const uint8_t bytes[3] = {9, 8, 7};
    EXPECT_EQ(op->SetClipData(db, 1, 3, bytes), DB_OK);
    EXPECT_EQ(op->GetClip(db, 1)->dataLength, 3);
    EXPECT_EQ(op->GetClip(db, 1)->data[2], 7);
    EXPECT_EQ(op->SetClipData(db, -1, 3, bytes), DB_ERR_PARAM);
    EXPECT_EQ(op->GetClip(db, 2), nullptr);
    for (int i = 0; i < 20; ++i) op->AddClip(db, 100 + i);
    // The list holds 2 + 20 = 22 clips at this point.
    EXPECT_EQ(db->clipCapacity, 32);

    EXPECT_EQ(op->AddEnvelope(db, 12), 0);
    EXPECT_EQ(op->SetEnvelopeData(db, 0, 3, bytes), DB_OK);
    // This field holds the number given when the envelope was added, not its position in the list,
    // which is 0.
    EXPECT_EQ(op->GetEnvelope(db, 0)->index, 12);
    EXPECT_EQ(op->GetEnvelope(db, 0)->data[0], 9);
    EXPECT_EQ(op->SetEnvelopeData(db, 1, 3, bytes), DB_ERR_PARAM);
    EXPECT_EQ(op->GetEnvelopeCount(db), 1);
    EXPECT_EQ(db->envelopeCapacity, 16);
    EXPECT_EQ(op->FreeClips(db), DB_OK);
    EXPECT_EQ(op->FreeEnvelopes(db), DB_OK);
    EXPECT_EQ(op->GetClipCount(db), 0);
    EXPECT_EQ(op->GetEnvelopeCount(db), 0);
}

TEST_F(ListsTest, AllocationFailuresAreReported) {
    const uint8_t bytes[2] = {1, 2};
    // The lambdas capture nothing, as they must to become plain function pointers, so handle and
    // table are passed in as arguments.
    struct Case {
        const char *what;
        bool (*call)(ObjectDatabase *, ObjectDatabaseOperations *);
    } cases[] = {
        {"AddSurface", [](ObjectDatabase *d, ObjectDatabaseOperations *o) { return o->AddSurface(d, "S") == nullptr; }},
        {"AddClip", [](ObjectDatabase *d, ObjectDatabaseOperations *o) { return o->AddClip(d, 1) < 0; }},
        {"AddEnvelope", [](ObjectDatabase *d, ObjectDatabaseOperations *o) { return o->AddEnvelope(d, 1) < 0; }},
    };
    for (const Case &c : cases) {
        db->lastError = 0;
        // The failure is armed right before the call and switched off right after it, so that it
        // hits the first allocation of that call and no later one.
        vz::mem_test_fail_at(0);
        EXPECT_TRUE(c.call(db, op)) << c.what;
        vz::mem_test_fail_at(-1);
        EXPECT_EQ(db->lastError, DB_ERR_MEMORY) << c.what;
    }
    vz::mem_test_fail_at(0);
    EXPECT_EQ(op->AddTag(db, "t", 0), -1);
    vz::mem_test_fail_at(-1);
    EXPECT_EQ(op->GetTagCount(db), 0);

    op->AddSurface(db, "S");
    op->SetSurfaceData(db, "S", 2, bytes);
    db->lastError = 0;
    vz::mem_test_fail_at(0);
    EXPECT_EQ(op->SetSurfaceData(db, "S", 2, bytes), DB_ERR_MEMORY);
    vz::mem_test_fail_at(-1);
    EXPECT_EQ(db->lastError, DB_ERR_MEMORY);
    // The old two bytes are gone as well, so a failed replacement does not leave the previous
    // content in place.
    EXPECT_EQ(op->FindSurface(db, "S")->dataLength, 0);  // left without data, not with a stale length
}

// Long lists find their names through the handle's index. Every answer must
// be the one a walk of the list in order gives, through appends, repeated
// names, renames, a reorder, emptied lists and a clone working on the same
// lists.
TEST_F(ListsTest, NamesThroughTheIndexAgreeWithAWalk) {
    auto walk_surface = [this](const char *name) -> SurfaceEntry * {
        // The walk returns the first match in list order, and that is the answer the index has to
        // give when a name occurs more than once.
        for (int32_t i = 0; i < db->surfaceCount; ++i)
            if (std::strcmp(db->surfaces[i].name, name) == 0) return &db->surfaces[i];
        return nullptr;
    };
    auto walk_tag = [this](const char *text, uint32_t type) -> Tag * {
        for (int32_t i = 0; i < db->tagCount; ++i)
            if (db->tags[i].type == type && std::strcmp(db->tags[i].text, text) == 0) return &db->tags[i];
        return nullptr;
    };
    const uint32_t types[] = {0, VZ_ID_SURF, VZ_ID4('P', 'A', 'R', 'T')};
    auto name = [](int i) { return "n" + std::to_string(i); };
    // The lookups run on the handle passed in, but the walks read the lists of db. That works for
    // the clone too because both point to the same lists.
    auto check_all = [&](ObjectDatabase *on, const char *when) {
        SCOPED_TRACE(when);
        // Only 200 names are added at first, so the rest check that absent names are not found,
        // and 250 and 255 are covered once renames use them.
        for (int i = 0; i < 260; ++i) {
            const std::string n = name(i);
            ASSERT_EQ(on->operations.FindSurface(on, n.c_str()), walk_surface(n.c_str())) << n;
            for (uint32_t type : types) ASSERT_EQ(on->operations.FindTag(on, n.c_str(), type), walk_tag(n.c_str(), type)) << n;
        }
    };
    // Tags of one text repeat, of type 0 (as a TAGS chunk gives them) and typed.
    for (int i = 0; i < 200; ++i) {
        ASSERT_NE(op->AddSurface(db, name(i).c_str()), nullptr);
        // The 50 texts come round four times each, so one text has several tags of type 0 and the
        // first must win.
        ASSERT_GE(op->AddTag(db, name(i % 50).c_str(), 0), 0);
        // Even numbers get the surface type and odd ones the PART type.
        ASSERT_GE(op->AddTag(db, name(i).c_str(), types[1 + i % 2]), 0);
    }
    check_all(db, "appended");
    EXPECT_EQ(op->AddSurface(db, "n7"), op->GetSurface(db, 7)->name);
    EXPECT_EQ(op->AddTag(db, "n8", VZ_ID_SURF), walk_tag("n8", VZ_ID_SURF) - db->tags);
    // Renamed onto a name a later surface has: the earlier one is found.
    ASSERT_EQ(op->RenameSurface(db, "n150", "n190"), DB_OK);
    // No surface has the name n250, so here the old name must vanish from the index and a new one
    // appear.
    ASSERT_EQ(op->RenameSurface(db, "n3", "n250"), DB_OK);
    check_all(db, "renamed");
    // Positions 150 and 190 both hold this name now, and the lower one must be returned.
    EXPECT_EQ(op->FindSurface(db, "n190"), op->GetSurface(db, 150));
    // Sorting moves entries to other positions, so an index built before it no longer fits.
    ASSERT_EQ(op->SortSurfaces(db), DB_OK);
    check_all(db, "sorted");
    // A clone shares the lists: what it changes, the original finds.
    ObjectDatabase *clone = op->CloneDatabase(db);
    ASSERT_NE(clone, nullptr);
    // The change goes through the clone, so the original must notice it without any call of its
    // own.
    ASSERT_EQ(clone->operations.RenameSurface(clone, "n20", "n255"), DB_OK);
    check_all(clone, "renamed by the clone");
    check_all(db, "renamed by the clone, seen from the original");
    DestroyDatabase(&clone);
    check_all(db, "after the clone");
    // Emptied and filled again with other names at the same positions.
    ASSERT_EQ(op->FreeSurfaces(db), DB_OK);
    ASSERT_EQ(op->FreeTags(db), DB_OK);
    // The names go in backwards: position 7, which held n7, now holds n252. An index kept from
    // before would point to the wrong entries.
    for (int i = 259; i >= 0; --i) {
        ASSERT_NE(op->AddSurface(db, name(i).c_str()), nullptr);
        ASSERT_GE(op->AddTag(db, name(i).c_str(), VZ_ID_SURF), 0);
    }
    check_all(db, "emptied and filled again");
    EXPECT_EQ(op->GetSurfaceCount(db), 260);
    EXPECT_STREQ(op->GetNextSurfaceName(db, "n1"), "n0");
}
