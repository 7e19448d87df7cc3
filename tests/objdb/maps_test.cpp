// Vertex maps, discontinuous maps, polygon tag maps, user data and point or
// normal links of a layer, reached through the operation table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "support/db_fixture.h"
#include "core/alloc.h"
#include "objdb/check.h"
#include "vedizavo/objdb.h"
#include "core/ids.h"
#include "support/alloc_sweep.h"

namespace {

using vz::ids::kTxuv;
using vz::ids::kRgba;
using vz::ids::kWght;
using vz::ids::kPart;
using vz::ids::kSmgp;
using vz::ids::kSurf;

::testing::AssertionResult Consistent(const ObjectDatabase *db) {
    // Runs the database check and hands back its message as the assertion text, so
    // EXPECT_TRUE(Consistent(db)) prints what the check found. The buffer is read on failure
    // alone, after check_database has had the chance to fill it.
    char message[256];
    if (vz::check_database(db, message, sizeof message)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << message;
}

// One object with one layer, for tests that need several fresh objects.
class Object {
public:
    // The layer made here becomes currentLayer, which layer() and the helpers dereference without
    // a test. CreateDatabase may return null, so users check o.db before they call anything else
    // on the object.
    Object() : db(CreateDatabase(0)) {
        if (db) db->operations.AddLayer(db, "maps");
    }
    ~Object() {
        // Injection is switched off first, so a test that leaves early with a failure still armed
        // does not carry it into the teardown or into the next object.
        vz::mem_test_fail_at(-1);
        DestroyDatabase(&db);
    }
    // The destructor destroys db, so a copy would destroy the same database a second time.
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    ObjectDatabaseOperations &op() const { return db->operations; }
    // Read afresh on each call, so it follows whatever layer the database holds as current at that
    // moment.
    Layer *layer() const { return db->currentLayer; }

    // The argument is the point count to reach, not the number to add: with 10 points present,
    // add_points(1110) adds 1100 and add_points(10) adds none. A failed ASSERT leaves this helper
    // but not its caller.
    void add_points(int32_t total) {
        while (layer()->pointCount < total) {
            const double xyz[3] = {static_cast<double>(layer()->pointCount), 1.0, 2.0};
            ASSERT_GE(op().AddPoint(db, xyz), 0);
        }
    }
    // Returns what AddPolygon returns: the new polygon's index, which the tests compare directly,
    // or a negative value that the callers' ASSERT_GE rejects. Without a surface name the polygon
    // gets no surface tag, so no tag map appears on its account.
    int32_t add_polygon(std::initializer_list<int32_t> points, const char *surface = nullptr) {
        std::vector<int32_t> list(points);
        return op().AddPolygon(db, static_cast<int32_t>(list.size()), list.data(), surface);
    }
    void add_triangles(int32_t total) {
        while (layer()->polygonCount < total) ASSERT_GE(add_polygon({0, 1, 2}), 0);
    }
    // Text of the polygon's tag in the first map of the type that has one.
    std::string tag_text(int32_t polygon, uint32_t type) {
        PolygonTagMap *map = op().FindPolygonTagMap(db, nullptr, polygon, type);
        Tag *tag = op().GetPolygonTag(db, map, polygon);
        return tag ? tag->text : "<none>";
    }

    ObjectDatabase *db;
};

// Copies the values out, so a result stays comparable after a later set moves the map's storage. A
// null pointer becomes an empty vector, which differs from any expected value and makes the
// comparison fail instead of reading through null.
std::vector<float> values_of(const float *values, int32_t dimension) {
    if (!values) return {};
    return std::vector<float>(values, values + dimension);
}

using LinkList = std::vector<std::pair<int32_t, int32_t>>;

// Turns the two parallel arrays of a links area into (polygon, corner) pairs in stored order. A
// null area gives an empty list, the same result as an element that no polygon uses. The data must
// really be PointLinks, since the cast cannot tell.
LinkList links_of(const void *userData) {
    LinkList out;
    const auto *links = static_cast<const PointLinks *>(userData);
    if (!links) return out;
    for (int32_t i = 0; i < links->count; ++i) out.emplace_back(links->polygons[i], links->corners[i]);
    return out;
}

// The (polygon, corner) pairs that use each element, walked from the polygons
// of the active set through the given per-corner list.
std::vector<LinkList> expected_links(const Layer *layer, int32_t elements, int32_t *Polygon::*list) {
    // One list per element, unused elements included. Every index met in the polygon lists must be
    // below elements, because the store below does no range check.
    std::vector<LinkList> out(static_cast<size_t>(elements));
    for (int32_t p = 0; p < layer->polygonCount; ++p) {
        const Polygon &polygon = layer->polygons[p];
        const int32_t *indices = polygon.*list;
        // The null test in the loop condition skips a polygon that lacks the chosen list, as one
        // without normals does. Polygons and corners are walked in ascending order, so a
        // comparison with this result checks the order of the links as well as their content.
        for (int32_t k = 0; indices && k < polygon.vertexCount; ++k) out[indices[k]].emplace_back(p, k);
    }
    return out;
}

// Fails the n-th allocation of run for n = 0, 1, 2, ... on a fresh object made
// by setup, until a run reaches no n-th allocation. After every run the object
// must be consistent and keep what setup put in (intact). A run with an
// injected failure must report it (run returns false); the object must then
// stay usable, so the same run without failures completes and gives the full
// result (complete). Leaks show under the address sanitizer.
void sweep(const std::function<void(Object &)> &setup, const std::function<bool(Object &)> &run,
           const std::function<void(Object &)> &intact, const std::function<void(Object &)> &complete) {
    // The bound only stops a run that keeps failing from looping without end; a normal sweep
    // leaves through the return below as soon as n passes the last allocation of the run.
    for (long n = 0; n < 100000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        // Creation and setup must run without injection, so that ordinal n counts allocations of
        // run alone.
        vz::mem_test_fail_at(-1);
        Object o;
        ASSERT_NE(o.db, nullptr);
        setup(o);
        // An ASSERT inside the setup callback returns from the callback, not from here, so the
        // fatal state is asked for explicitly before a half-built object is used.
        if (::testing::Test::HasFatalFailure()) return;
        // Cleared so that an error code seen after the run was set by the run and not left over
        // from setup.
        o.db->lastError = DB_OK;
        long used = 0;
        // used receives the number of allocations the run asked for. If a run makes 5, then n = 0
        // to 4 each hit one, and n = 5 is the first pass in which nothing fails.
        bool done = alloc_sweep::failing_at(n, [&] { return run(o); }, &used);
        EXPECT_TRUE(Consistent(o.db));
        intact(o);
        // No allocation had ordinal n, so this pass ran undisturbed: it must succeed and give the
        // full result, and the sweep is finished.
        if (n >= used) {
            EXPECT_TRUE(done) << "a run without failures did not complete";
            complete(o);
            return;
        }
        EXPECT_FALSE(done) << "an allocation failure was reported as success";
        o.db->lastError = DB_OK;
        // The second run starts from whatever the failed one left behind, so every run callback
        // must cope with steps that are already done. The complete callback then shows that the
        // repeat left no duplicates.
        EXPECT_TRUE(run(o)) << "the object is not usable after the failure";
        EXPECT_TRUE(Consistent(o.db));
        intact(o);
        complete(o);
        // HasFailure covers non-fatal failures as well, and those of the whole test, so the sweep
        // ends at the first ordinal with anything wrong.
        if (::testing::Test::HasFailure()) return;  // one failing ordinal is enough to read
    }
    ADD_FAILURE() << "the run never completed without an injected failure";
}

// A step of a sweep that returns a DbError: false (with the documented code
// and lastError 1 checked) when it failed.
bool step_ok(ObjectDatabase *db, DbError rc) {
    // Success returns before lastError is looked at. The failure path demands the memory error
    // both as the return value and in lastError, because an injected allocation failure is the one
    // failure a sweep expects.
    if (rc == DB_OK) return true;
    EXPECT_EQ(rc, DB_ERR_MEMORY);
    EXPECT_EQ(db->lastError, DB_ERR_MEMORY);
    return false;
}

// Fixture whose database already has one empty layer. The value helpers take map indices instead
// of pointers and look the map up on each call, since adding or deleting maps can move the arrays
// in the layer.
class MapsTest : public DbTest {
protected:
    void SetUp() override {
        // The base set-up has to come first: the next line already uses op and db.
        DbTest::SetUp();
        ASSERT_NE(op->AddLayer(db, "maps"), nullptr);
    }
    Layer *layer() const { return db->currentLayer; }
    // Works up to a total, like the helper in Object. Each new point's x is the index it is about
    // to get, so points differ from one another.
    void add_points(int32_t total) {
        while (layer()->pointCount < total) ASSERT_GE(add_point(layer()->pointCount, 0, 0), 0);
    }
    int32_t add_polygon(std::initializer_list<int32_t> points, const char *surface = nullptr) {
        std::vector<int32_t> list(points);
        return op->AddPolygon(db, static_cast<int32_t>(list.size()), list.data(), surface);
    }
    std::string tag_text(int32_t polygon, uint32_t type) {
        PolygonTagMap *map = op->FindPolygonTagMap(db, nullptr, polygon, type);
        Tag *tag = op->GetPolygonTag(db, map, polygon);
        return tag ? tag->text : "<none>";
    }
    // The length of the result comes from the map's own dimension, so comparing with an expected
    // vector also checks how many components the map stores. A point without a value gives an
    // empty vector.
    std::vector<float> vmap_value(int32_t index, int32_t point) {
        Vmap *map = &layer()->vmaps[index];
        return values_of(op->GetVmapValue(db, map, point), map->dimension);
    }
    std::vector<float> vmad_value(int32_t index, int32_t point, int32_t polygon) {
        Vmad *map = &layer()->vmads[index];
        return values_of(op->GetVmadValue(db, map, point, polygon), map->dimension);
    }
    // The vector must hold at least as many floats as the map's dimension, because just the
    // pointer is passed on. A braced list such as {1, 2} for a map of dimension 2 is the usual
    // form.
    void set_vmap(int32_t index, int32_t point, std::vector<float> v) {
        ASSERT_EQ(op->SetVmapValue(db, index, point, v.data()), DB_OK);
    }
    void set_vmad(int32_t index, int32_t point, int32_t polygon, std::vector<float> v) {
        ASSERT_EQ(op->SetVmadValue(db, index, point, polygon, v.data()), DB_OK);
    }
};

// -- Vertex maps

TEST_F(MapsTest, SettingAPointTwiceKeepsOneEntryWithTheSecondValue) {
    add_points(4);
    // Map indices count from 0 in the order maps are added, and the add call returns the index, so
    // later calls can use it directly.
    int32_t uv = op->AddVmap(db, kTxuv, "uv", 2);
    ASSERT_EQ(uv, 0);
    set_vmap(uv, 1, {0.25f, 0.5f});
    set_vmap(uv, 1, {0.75f, 1.0f});
    EXPECT_EQ(layer()->vmaps[uv].entryCount, 1);
    EXPECT_EQ(vmap_value(uv, 1), (std::vector<float>{0.75f, 1.0f}));
}

TEST_F(MapsTest, EntriesKeepTheOrderPointsWereSet) {
    add_points(8);
    int32_t w = op->AddVmap(db, kWght, "weight", 1);
    set_vmap(w, 5, {5.0f});
    set_vmap(w, 2, {2.0f});
    const Vmap &map = layer()->vmaps[w];
    ASSERT_EQ(map.entryCount, 2);
    // The two tables are inverses of each other: entryPoints leads from an entry to its point,
    // pointEntries from a point to its entry. Point 5 was set first and owns entry 0, point 2 owns
    // entry 1, so entries are not sorted by point.
    EXPECT_EQ(map.entryPoints[0], 5);
    EXPECT_EQ(map.entryPoints[1], 2);
    EXPECT_EQ(map.pointEntries[5], 0);
    EXPECT_EQ(map.pointEntries[2], 1);
    EXPECT_EQ(vmap_value(w, 5), std::vector<float>{5.0f});
    EXPECT_EQ(vmap_value(w, 2), std::vector<float>{2.0f});
    // A point that exists but was never set gives null, which differs from a stored zero.
    EXPECT_EQ(op->GetVmapValue(db, &layer()->vmaps[w], 3), nullptr);
    EXPECT_EQ(op->FindVmap(db, kWght, "weight"), &layer()->vmaps[w]);
    // The lookup needs both type and full name to match: the right name under another type finds
    // nothing, nor does a prefix of the name.
    EXPECT_EQ(op->FindVmap(db, kTxuv, "weight"), nullptr);
    EXPECT_EQ(op->FindVmap(db, kWght, "weigh"), nullptr);
}

TEST_F(MapsTest, VmapTableGrowsPastEachStepKeepingEarlierValues) {
    int32_t uv = op->AddVmap(db, kTxuv, "uv", 2);
    // Points arrive while the map fills, so the table must grow three times.
    for (int32_t p = 0; p < 3000; ++p) {
        // One point is added just before its value, so each growth sees a point count barely above
        // the last one. Adding all 3000 points first would size the table once and never exercise
        // growth.
        add_points(p + 1);
        set_vmap(uv, p, {static_cast<float>(p), static_cast<float>(-p)});
    }
    const Vmap &map = layer()->vmaps[uv];
    EXPECT_EQ(map.entryCount, 3000);
    // The number fits a table enlarged to the point count plus 1024 whenever the count reaches the
    // capacity: 1 + 1024 = 1025, then 1025 + 1024 = 2049, then 2049 + 1024 = 3073, which holds all
    // 3000 points.
    EXPECT_EQ(map.tableCapacity, 2048 + 1 + 1024);
    for (int32_t p = 0; p < 3000; ++p) {
        ASSERT_EQ(map.entryPoints[p], p);
        ASSERT_EQ(vmap_value(uv, p), (std::vector<float>{static_cast<float>(p), static_cast<float>(-p)})) << p;
    }
}

// Values found through the layer's table agree with the point's chain as it
// is walked, through sets, resets, removals, clears and a map added between
// (several maps on one point of many polygons).
TEST_F(MapsTest, DiscontinuousValuesAtABusyPointMatchTheChain) {
    add_points(3);
    const int32_t a = op->AddVmad(db, kTxuv, "a", 2);
    const int32_t b = op->AddVmad(db, kRgba, "b", 1);
    // The reference answer: it follows the linked values by hand without calling GetVmadValue. It
    // takes the map's index, so it stays correct after the array of maps has moved.
    auto walked = [&](int32_t m, int32_t point, int32_t polygon) -> const float * {
        const Vmad &map = layer()->vmads[m];
        // A cleared map has capacity 0 and no table, so the range test must come before the table
        // is indexed. A negative entry marks a point that has no values.
        if (point >= map.tableCapacity || map.pointEntries[point] < 0) return nullptr;
        for (const VmadValue *v = map.entries[map.pointEntries[point]].first; v; v = v->next)
            if (v->polygon == polygon) return v->values;
        return nullptr;
    };
    // Compares addresses, not numbers, so the lookup must return the very node the chain holds.
    // Polygon -1 and polygon number polygons are included as pairs that were never set, or were
    // set on purpose by the caller.
    auto agree = [&](int32_t m, int32_t polygons) {
        for (int32_t point = 0; point < 3; ++point)
            for (int32_t polygon = -1; polygon <= polygons; ++polygon) {
                const float *got = op->GetVmadValue(db, &layer()->vmads[m], point, polygon);
                ASSERT_EQ(got, walked(m, point, polygon)) << m << " " << point << " " << polygon;
            }
    };
    // The polygon numbers here belong to no polygon of the layer, which has none: the map takes
    // them as plain keys. Map a gets 300 values at point 0 and map b gets 100, for the multiples
    // of 3.
    for (int32_t i = 0; i < 300; ++i) {
        set_vmad(a, 0, i, {static_cast<float>(i), 0.5f});
        if (i % 3 == 0) set_vmad(b, 0, i, {static_cast<float>(-i)});
    }
    agree(a, 300);
    agree(b, 300);
    // Setting again changes the value in place, and a new pair goes last.
    set_vmad(a, 0, 7, {70.0f, 0.0f});
    // A new pair at a point that already has 300 is appended, and the walk to the end of the chain
    // below finds polygon 1000 there.
    set_vmad(a, 0, 1000, {1.0f, 2.0f});
    EXPECT_EQ(vmad_value(a, 0, 7), (std::vector<float>{70.0f, 0.0f}));
    const Vmad &first = layer()->vmads[a];
    const VmadValue *last = first.entries[0].first;
    while (last->next) last = last->next;
    EXPECT_EQ(last->polygon, 1000);
    // Adding a map can move the array of maps, so the reference taken above is not used past this
    // line. The checks that follow go by index again.
    const int32_t c = op->AddVmad(db, kWght, "c", 1);
    set_vmad(c, 1, 4, {4.0f});
    agree(a, 1001);
    // The cleared map keeps its place and index. The lookup must no longer find its 100 former
    // values, and must still accept a new one at another point.
    ASSERT_EQ(op->ClearVmad(db, b), DB_OK);
    agree(b, 300);
    set_vmad(b, 2, 5, {5.0f});
    EXPECT_EQ(vmad_value(b, 2, 5), (std::vector<float>{5.0f}));
    // Removing the first map moves the others down: they are still found.
    ASSERT_EQ(op->DeleteVmad(db, a), DB_OK);
    // With a gone, b has index 0 and c index 1. A lookup still keyed by the old indices would miss
    // the values or return those of the neighbouring map.
    agree(0, 10);
    agree(1, 10);
    EXPECT_EQ(vmad_value(1, 1, 4), (std::vector<float>{4.0f}));
    EXPECT_TRUE(Consistent(db));
}

// Deleting a vertex map takes its twin along, the discontinuous map with equal type and equal
// name. The other maps move down one place in both arrays, and each one's index field must follow
// its new position.
TEST_F(MapsTest, DeleteVmapRemovesTheDiscontinuousMapOfSameTypeAndNameAndRenumbers) {
    add_points(4);
    ASSERT_EQ(op->AddVmap(db, kTxuv, "a", 2), 0);
    ASSERT_EQ(op->AddVmap(db, kTxuv, "b", 2), 1);
    ASSERT_EQ(op->AddVmap(db, kRgba, "c", 4), 2);
    ASSERT_EQ(op->AddVmad(db, kTxuv, "a", 2), 0);
    ASSERT_EQ(op->AddVmad(db, kTxuv, "b", 2), 1);
    ASSERT_EQ(op->AddVmad(db, kRgba, "a", 4), 2);  // same name, other type: stays
    set_vmap(0, 0, {1, 1});
    set_vmap(1, 1, {2, 2});
    set_vmap(2, 2, {3, 3, 3, 3});
    set_vmad(0, 0, 0, {1, 1});
    set_vmad(1, 1, 0, {2, 2});
    set_vmad(2, 2, 0, {3, 3, 3, 3});

    EXPECT_EQ(op->DeleteVmap(db, 0), DB_OK);

    ASSERT_EQ(op->CountVmaps(db, 0), 2);
    // Names, index fields and values are checked separately, because a move could shift the map
    // records and yet leave the stored index or the point table behind.
    EXPECT_STREQ(layer()->vmaps[0].name, "b");
    EXPECT_STREQ(layer()->vmaps[1].name, "c");
    EXPECT_EQ(layer()->vmaps[0].index, 0);
    EXPECT_EQ(layer()->vmaps[1].index, 1);
    EXPECT_EQ(vmap_value(0, 1), (std::vector<float>{2, 2}));
    EXPECT_EQ(vmap_value(1, 2), (std::vector<float>{3, 3, 3, 3}));
    EXPECT_EQ(op->FindVmap(db, kTxuv, "a"), nullptr);

    ASSERT_EQ(op->CountVmads(db, 0), 2);
    EXPECT_EQ(op->FindVmad(db, kTxuv, "a"), nullptr);
    EXPECT_EQ(op->FindVmad(db, kTxuv, "b"), &layer()->vmads[0]);
    // This map shares the name "a" with the deleted one but not the type, so it survives and moves
    // from index 2 to index 1.
    EXPECT_EQ(op->FindVmad(db, kRgba, "a"), &layer()->vmads[1]);
    EXPECT_EQ(layer()->vmads[0].index, 0);
    EXPECT_EQ(layer()->vmads[1].index, 1);
    EXPECT_EQ(vmad_value(0, 1, 0), (std::vector<float>{2, 2}));
    EXPECT_EQ(vmad_value(1, 2, 0), (std::vector<float>{3, 3, 3, 3}));
}

TEST_F(MapsTest, ClearVmapAlsoClearsTheDiscontinuousMapOfSameTypeAndName) {
    add_points(4);
    int32_t uv = op->AddVmap(db, kTxuv, "uv", 2);
    int32_t twin = op->AddVmad(db, kTxuv, "uv", 2);
    int32_t other = op->AddVmad(db, kRgba, "uv", 1);
    set_vmap(uv, 3, {1, 2});
    set_vmad(twin, 3, 7, {3, 4});
    set_vmad(other, 3, 7, {5});

    EXPECT_EQ(op->ClearVmap(db, uv), DB_OK);

    const Vmap &map = layer()->vmaps[uv];
    // Clearing empties the map without removing it: its count, name and index stay, while the
    // tables are released and the capacity drops to 0, as in a map that never had a value.
    EXPECT_EQ(op->CountVmaps(db, 0), 1);
    EXPECT_EQ(map.entryCount, 0);
    EXPECT_EQ(map.tableCapacity, 0);
    EXPECT_EQ(map.entryPoints, nullptr);
    EXPECT_EQ(map.values, nullptr);
    EXPECT_EQ(map.pointEntries, nullptr);
    EXPECT_EQ(op->GetVmapValue(db, &layer()->vmaps[uv], 3), nullptr);
    // The twin is emptied in the same way, though the call named the vertex map alone. The map of
    // another type under the same name keeps its value.
    const Vmad &cleared = layer()->vmads[twin];
    EXPECT_EQ(cleared.entryCount, 0);
    EXPECT_EQ(cleared.tableCapacity, 0);
    EXPECT_EQ(cleared.entries, nullptr);
    EXPECT_EQ(cleared.pointEntries, nullptr);
    EXPECT_EQ(vmad_value(other, 3, 7), std::vector<float>{5});

    // A cleared map takes values again.
    set_vmap(uv, 2, {6, 7});
    EXPECT_EQ(vmap_value(uv, 2), (std::vector<float>{6, 7}));
}

TEST_F(MapsTest, RenameVmapRenamesOnlyTheTwinWithTheOldName) {
    int32_t uv = op->AddVmap(db, kTxuv, "old", 2);
    int32_t twin = op->AddVmad(db, kTxuv, "old", 2);
    int32_t otherType = op->AddVmad(db, kRgba, "old", 4);
    int32_t otherName = op->AddVmad(db, kTxuv, "other", 2);
    // The twin is identified by the name the map has before the change, so the old name must still
    // be known when the discontinuous maps are searched.
    EXPECT_EQ(op->RenameVmap(db, uv, "new"), DB_OK);
    EXPECT_STREQ(layer()->vmaps[uv].name, "new");
    EXPECT_STREQ(layer()->vmads[twin].name, "new");
    EXPECT_STREQ(layer()->vmads[otherType].name, "old");
    EXPECT_STREQ(layer()->vmads[otherName].name, "other");
    EXPECT_EQ(op->FindVmap(db, kTxuv, "new"), &layer()->vmaps[uv]);
    EXPECT_EQ(op->FindVmad(db, kTxuv, "new"), &layer()->vmads[twin]);
    EXPECT_EQ(op->FindVmad(db, kTxuv, "old"), nullptr);
}

TEST_F(MapsTest, DeleteVmapsByTypeTakesTheDiscontinuousMapsOfThatType) {
    add_points(2);
    op->AddVmap(db, kTxuv, "uv1", 2);
    op->AddVmap(db, kRgba, "paint", 4);
    op->AddVmap(db, kTxuv, "uv2", 2);
    op->AddVmad(db, kTxuv, "seams", 2);  // no vertex map of that name: goes all the same
    op->AddVmad(db, kRgba, "paint", 4);
    set_vmap(1, 1, {1, 2, 3, 4});

    // Goes by type through both kinds of map. Unlike deletion of one vertex map, it does not need
    // a vertex map of the same name to remove a discontinuous one.
    EXPECT_EQ(op->DeleteVmaps(db, kTxuv), DB_OK);
    ASSERT_EQ(op->CountVmaps(db, 0), 1);
    EXPECT_STREQ(layer()->vmaps[0].name, "paint");
    EXPECT_EQ(layer()->vmaps[0].index, 0);
    EXPECT_EQ(vmap_value(0, 1), (std::vector<float>{1, 2, 3, 4}));
    ASSERT_EQ(op->CountVmads(db, 0), 1);
    EXPECT_EQ(layer()->vmads[0].type, kRgba);
    EXPECT_EQ(layer()->vmads[0].index, 0);
    // Removing some of the maps leaves the allocated room as it was; the array is given back when
    // the last maps go, as checked after the next call.
    EXPECT_EQ(layer()->vmapCapacity, 16);

    // Type 0 matches every type here, so both arrays are emptied and released, with capacity 0 and
    // null pointers.
    EXPECT_EQ(op->DeleteVmaps(db, 0), DB_OK);
    EXPECT_EQ(layer()->vmapCount, 0);
    EXPECT_EQ(layer()->vmapCapacity, 0);
    EXPECT_EQ(layer()->vmaps, nullptr);
    EXPECT_EQ(layer()->vmadCount, 0);
    EXPECT_EQ(layer()->vmadCapacity, 0);
    EXPECT_EQ(layer()->vmads, nullptr);
}

TEST_F(MapsTest, DiscontinuousMapsAloneDeleteAndClearWithoutTouchingVertexMaps) {
    add_points(3);
    int32_t uv = op->AddVmap(db, kTxuv, "uv", 2);
    op->AddVmad(db, kTxuv, "uv", 2);
    op->AddVmad(db, kRgba, "paint", 4);
    op->AddVmad(db, kTxuv, "more", 2);
    set_vmap(uv, 0, {1, 1});
    set_vmad(2, 1, 4, {9, 9});

    // The pairing works in one direction: clearing or deleting a vertex map reaches its
    // discontinuous twin, but clearing or deleting the twin leaves the vertex map of the same type
    // and name alone.
    EXPECT_EQ(op->ClearVmad(db, 0), DB_OK);
    EXPECT_EQ(vmap_value(uv, 0), (std::vector<float>{1, 1}));
    EXPECT_EQ(op->DeleteVmad(db, 0), DB_OK);
    EXPECT_EQ(op->CountVmaps(db, 0), 1);
    ASSERT_EQ(op->CountVmads(db, 0), 2);
    EXPECT_STREQ(layer()->vmads[0].name, "paint");
    EXPECT_STREQ(layer()->vmads[1].name, "more");
    EXPECT_EQ(layer()->vmads[1].index, 1);
    // Map "more" started at index 2 and is at 1 after the first deletion, then at 0 once the
    // colour map is gone. Its value for point 1 and polygon 4 must survive both moves.
    EXPECT_EQ(vmad_value(1, 1, 4), (std::vector<float>{9, 9}));

    EXPECT_EQ(op->DeleteVmads(db, kRgba), DB_OK);
    ASSERT_EQ(op->CountVmads(db, 0), 1);
    EXPECT_EQ(layer()->vmads[0].index, 0);
    EXPECT_EQ(vmad_value(0, 1, 4), (std::vector<float>{9, 9}));
    EXPECT_EQ(op->DeleteVmads(db, 0), DB_OK);
    EXPECT_EQ(layer()->vmadCapacity, 0);
    EXPECT_EQ(op->CountVmaps(db, 0), 1);
}

// -- Discontinuous maps

TEST_F(MapsTest, DiscontinuousValuesChainPerPointInTheOrderPolygonsWereSet) {
    add_points(6);
    int32_t seams = op->AddVmad(db, kTxuv, "seams", 2);
    set_vmad(seams, 4, 7, {0.1f, 0.2f});
    set_vmad(seams, 4, 9, {0.3f, 0.4f});
    const Vmad &map = layer()->vmads[seams];
    // An entry stands for a point, not for a value: two polygons at point 4 share one entry, with
    // their nodes linked in the order they were set.
    ASSERT_EQ(map.entryCount, 1);
    EXPECT_EQ(map.entries[0].point, 4);
    ASSERT_NE(map.entries[0].first, nullptr);
    EXPECT_EQ(map.entries[0].first->polygon, 7);
    ASSERT_NE(map.entries[0].first->next, nullptr);
    EXPECT_EQ(map.entries[0].first->next->polygon, 9);
    EXPECT_EQ(map.entries[0].first->next->next, nullptr);
    EXPECT_EQ(vmad_value(seams, 4, 9), (std::vector<float>{0.3f, 0.4f}));
    // Point and polygon must both match. Polygon 8 is missing at point 4, and point 3 has no entry
    // at all even though polygon 7 occurs elsewhere in the map.
    EXPECT_EQ(op->GetVmadValue(db, &layer()->vmads[seams], 4, 8), nullptr);
    EXPECT_EQ(op->GetVmadValue(db, &layer()->vmads[seams], 3, 7), nullptr);

    // Setting an existing (point, polygon) overwrites its node.
    set_vmad(seams, 4, 7, {0.5f, 0.6f});
    EXPECT_EQ(map.entryCount, 1);
    EXPECT_EQ(map.entries[0].first->next->next, nullptr);
    EXPECT_EQ(vmad_value(seams, 4, 7), (std::vector<float>{0.5f, 0.6f}));
    EXPECT_EQ(vmad_value(seams, 4, 9), (std::vector<float>{0.3f, 0.4f}));
}

TEST_F(MapsTest, VmadTableGrowsPastEachStepKeepingEarlierValues) {
    int32_t seams = op->AddVmad(db, kTxuv, "seams", 2);
    for (int32_t p = 0; p < 3000; ++p) {
        add_points(p + 1);
        set_vmad(seams, p, p, {static_cast<float>(p), 1.0f});
        // Even points get a second value for the next polygon number, so chains of length one and
        // two both have to survive the growth of the table.
        if (p % 2 == 0) set_vmad(seams, p, p + 1, {static_cast<float>(p), 2.0f});
    }
    const Vmad &map = layer()->vmads[seams];
    // 4500 values were set, 3000 for the first polygon of each point and 1500 for the second, yet
    // the count stays at 3000 because it counts points.
    EXPECT_EQ(map.entryCount, 3000);
    EXPECT_EQ(map.tableCapacity, 2048 + 1 + 1024);
    for (int32_t p = 0; p < 3000; ++p) {
        ASSERT_EQ(map.entries[p].point, p);
        ASSERT_EQ(vmad_value(seams, p, p), (std::vector<float>{static_cast<float>(p), 1.0f})) << p;
        if (p % 2 == 0)
            ASSERT_EQ(vmad_value(seams, p, p + 1), (std::vector<float>{static_cast<float>(p), 2.0f})) << p;
        else
            ASSERT_EQ(op->GetVmadValue(db, &layer()->vmads[seams], p, p + 1), nullptr) << p;
    }
}

TEST_F(MapsTest, DiscontinuousMapRecordsTheActivePolygonType) {
    // The order of the cases matters: the one without a selection must come first, since the types
    // selected by later cases stay active on the layer.
    const struct {
        uint32_t select;  // 0: no type selected yet
        uint32_t expected;
    } cases[] = {{0, 0}, {VZ_ID_CURV, VZ_ID_CURV}, {VZ_ID_FACE, VZ_ID_FACE}};
    for (const auto &c : cases) {
        if (c.select) op->SelectPolygonType(db, c.select);
        int32_t index = op->AddVmad(db, kTxuv, "m", 2);
        ASSERT_GE(index, 0);
        // A discontinuous map notes the polygon type active when it was added, and 0 when none had
        // been selected.
        EXPECT_EQ(layer()->vmads[index].polygonType, c.expected);
    }
}

// -- Iteration by type, the same for the three kinds of map

struct MapKind {
    const char *name;
    // Drops the index the add call returns, so a failed add shows up later as a wrong count.
    void (*add)(ObjectDatabase *db, uint32_t type);
    int32_t (*count)(ObjectDatabase *db, uint32_t type);
    // Index of what GetNext* gives after the map at previous (-1: null), -1 for null.
    int32_t (*next)(ObjectDatabase *db, int32_t previous, uint32_t type);
};

template <class M>
int32_t index_in(M *array, M *found) {
    // Null means the iteration has ended and becomes -1, the value that next also takes for
    // starting from the beginning. For a real map, the index field must agree with its place in
    // the array.
    if (!found) return -1;
    EXPECT_EQ(found, &array[found->index]);
    return found->index;
}

const MapKind kMapKinds[] = {
    {"vertex maps", [](ObjectDatabase *db, uint32_t type) { db->operations.AddVmap(db, type, "m", 1); },
     [](ObjectDatabase *db, uint32_t type) { return db->operations.CountVmaps(db, type); },
     [](ObjectDatabase *db, int32_t previous, uint32_t type) {
         Vmap *array = db->currentLayer->vmaps;
         return index_in(array, db->operations.GetNextVmap(db, previous < 0 ? nullptr : &array[previous], type));
     }},
    {"discontinuous maps", [](ObjectDatabase *db, uint32_t type) { db->operations.AddVmad(db, type, "m", 1); },
     [](ObjectDatabase *db, uint32_t type) { return db->operations.CountVmads(db, type); },
     [](ObjectDatabase *db, int32_t previous, uint32_t type) {
         Vmad *array = db->currentLayer->vmads;
         return index_in(array, db->operations.GetNextVmad(db, previous < 0 ? nullptr : &array[previous], type));
     }},
    {"polygon tag maps", [](ObjectDatabase *db, uint32_t type) { db->operations.AddPolygonTagMap(db, type); },
     [](ObjectDatabase *db, uint32_t type) { return db->operations.CountPolygonTagMaps(db, type); },
     [](ObjectDatabase *db, int32_t previous, uint32_t type) {
         PolygonTagMap *array = db->currentLayer->tagMaps;
         return index_in(array,
                         db->operations.GetNextPolygonTagMap(db, previous < 0 ? nullptr : &array[previous], type));
     }},
};

TEST_F(MapsTest, IterationByTypeVisitsMatchingMapsInOrder) {
    const struct {
        uint32_t type;
        std::vector<int32_t> visited;
    } cases[] = {
        {0, {0, 1, 2, 3}},
        {kSurf, {0, 2}},
        {kPart, {1, 3}},
        {kSmgp, {}},
    };
    for (const MapKind &kind : kMapKinds) {
        SCOPED_TRACE(kind.name);
        // Each kind gets an object of its own, so that what one kind adds cannot show in the
        // counts of the next.
        Object o;
        ASSERT_NE(o.db, nullptr);
        EXPECT_EQ(kind.next(o.db, -1, 0), -1) << "a layer without maps";
        EXPECT_EQ(kind.count(o.db, 0), 0);
        // Two maps of each type are added, the vertex and discontinuous ones even under one name.
        // Each add makes a new map, which gives the four indices 0 to 3 that the cases list.
        for (uint32_t type : {kSurf, kPart, kSurf, kPart}) kind.add(o.db, type);
        for (const auto &c : cases) {
            std::vector<int32_t> visited;
            // Four maps exist, so the limit of 8 is not reached in a correct run. It keeps an
            // iteration that fails to advance from looping forever.
            for (int32_t m = kind.next(o.db, -1, c.type); m >= 0 && visited.size() < 8; m = kind.next(o.db, m, c.type))
                visited.push_back(m);
            EXPECT_EQ(visited, c.visited) << "type " << std::hex << c.type;
            // The count and the iteration must use the same match rule, with 0 for any type and an
            // absent type giving 0 maps.
            EXPECT_EQ(kind.count(o.db, c.type), static_cast<int32_t>(c.visited.size()));
        }
    }
}

// -- Polygon tag maps

TEST_F(MapsTest, TagTableGrowthKeepsEarlierTags) {
    add_points(3);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(add_polygon({0, 1, 2}), i);
    EXPECT_STREQ(op->SetPolygonTag(db, 3, kPart, "arm"), "arm");
    PolygonTagMap *map = op->GetPolygonTagMap(db, 0);
    ASSERT_NE(map, nullptr);
    // The table is sized by the polygon count at the time, 4, plus 1024 spare places, giving 1028.
    // Polygon 1500, tagged later, therefore lies past its end and forces a new table.
    EXPECT_EQ(map->tableCapacity, 4 + 1024);
    while (layer()->polygonCount < 2000) ASSERT_GE(add_polygon({0, 1, 2}), 0);
    EXPECT_STREQ(op->SetPolygonTag(db, 1500, kPart, "leg"), "leg");
    // Fetched again before use, so the checks do not rest on the pointer from before the growth.
    map = op->GetPolygonTagMap(db, 0);
    EXPECT_EQ(map->tableCapacity, 2000 + 1024);
    EXPECT_EQ(map->entryCount, 2);
    EXPECT_EQ(tag_text(3, kPart), "arm");
    EXPECT_EQ(tag_text(1500, kPart), "leg");
    // A place between the two tagged polygons must read as untagged, which shows that the new part
    // of the table was initialised.
    EXPECT_EQ(tag_text(1499, kPart), "<none>");
}

TEST_F(MapsTest, TaggingEachPolygonAsItArrivesKeepsEveryTag) {
    add_points(3);
    const char *names[] = {"head", "body", "tail"};
    for (int32_t i = 0; i < 3000; ++i) {
        // Adding and tagging alternate, so the tag table has to keep up with a polygon count that
        // rises by one each time.
        ASSERT_EQ(add_polygon({0, 1, 2}), i);
        ASSERT_STREQ(op->SetPolygonTag(db, i, kPart, names[i % 3]), names[i % 3]);
    }
    ASSERT_EQ(op->CountPolygonTagMaps(db, kPart), 1);
    EXPECT_EQ(op->GetPolygonTagMap(db, 0)->entryCount, 3000);
    // 3000 polygons share three tag texts: setting a known name again reuses the stored tag
    // instead of adding another.
    EXPECT_EQ(op->GetTagCount(db), 3);
    for (int32_t i = 0; i < 3000; ++i) ASSERT_EQ(tag_text(i, kPart), names[i % 3]) << i;
}

TEST_F(MapsTest, RetaggingAPolygonReplacesItsTagWithoutANewEntry) {
    add_points(3);
    add_polygon({0, 1, 2});
    EXPECT_STREQ(op->SetPolygonTag(db, 0, kPart, "arm"), "arm");
    EXPECT_STREQ(op->SetPolygonTag(db, 0, kPart, "leg"), "leg");
    ASSERT_EQ(op->CountPolygonTagMaps(db, 0), 1);
    // A polygon has at most one tag in a given map, so the second call changes which tag the entry
    // refers to and the count stays at 1.
    EXPECT_EQ(op->GetPolygonTagMap(db, 0)->entryCount, 1);
    Tag *tag = op->GetPolygonTag(db, op->GetPolygonTagMap(db, 0), 0);
    ASSERT_NE(tag, nullptr);
    EXPECT_STREQ(tag->text, "leg");
    EXPECT_EQ(tag->type, kPart);
    EXPECT_NE(op->FindTag(db, "arm", kPart), nullptr);  // tag texts are never removed
}

TEST_F(MapsTest, TagsGoToTheFirstMapOfTheirType) {
    add_points(3);
    add_polygon({0, 1, 2});
    add_polygon({0, 1, 2});
    ASSERT_EQ(op->AddPolygonTagMap(db, kPart), 0);
    ASSERT_EQ(op->AddPolygonTagMap(db, kSmgp), 1);
    // A second map of an existing type is allowed when added explicitly. Tags are set in the first
    // of that type, so this one stays empty.
    ASSERT_EQ(op->AddPolygonTagMap(db, kPart), 2);
    EXPECT_STREQ(op->SetPolygonTag(db, 1, kPart, "arm"), "arm");
    EXPECT_STREQ(op->SetPolygonTag(db, 1, kSmgp, "soft"), "soft");
    EXPECT_EQ(op->GetPolygonTagMap(db, 0)->entryCount, 1);
    EXPECT_EQ(op->GetPolygonTagMap(db, 1)->entryCount, 1);
    EXPECT_EQ(op->GetPolygonTagMap(db, 2)->entryCount, 0);
    PolygonTagMap *found = op->FindPolygonTagMap(db, nullptr, 1, kPart);
    EXPECT_EQ(found, op->GetPolygonTagMap(db, 0));
    // Passing the previous result continues the search behind it. The third map has the right type
    // but no tag for polygon 1, so it does not count as a match.
    EXPECT_EQ(op->FindPolygonTagMap(db, found, 1, kPart), nullptr);
    EXPECT_EQ(op->FindPolygonTagMap(db, nullptr, 0, kPart), nullptr);
    EXPECT_EQ(op->GetPolygonTag(db, op->GetPolygonTagMap(db, 0), 0), nullptr);
}

TEST_F(MapsTest, CopyPolygonTagsCopiesEveryTagThePolygonHas) {
    add_points(3);
    for (int i = 0; i < 3; ++i) add_polygon({0, 1, 2});
    op->SetPolygonTag(db, 0, kSurf, "red");
    op->SetPolygonTag(db, 0, kPart, "arm");
    op->SetPolygonTag(db, 2, kSmgp, "soft");
    EXPECT_EQ(op->CopyPolygonTags(db, 0, 1), DB_OK);
    EXPECT_EQ(tag_text(1, kSurf), "red");
    EXPECT_EQ(tag_text(1, kPart), "arm");
    EXPECT_EQ(tag_text(1, kSmgp), "<none>");
    EXPECT_EQ(op->CopyPolygonTags(db, 2, 1), DB_OK);
    // Copying adds to or replaces what the target has and removes nothing: polygon 2 has no part
    // tag, so the "arm" from the first copy stays on polygon 1.
    EXPECT_EQ(tag_text(1, kSmgp), "soft");
    EXPECT_EQ(tag_text(1, kPart), "arm");
}

TEST_F(MapsTest, DeletingTagMapsRenumbersAndStoresTheActiveSet) {
    add_points(3);
    add_polygon({0, 1, 2});
    op->AddPolygonTagMap(db, kSurf);
    op->AddPolygonTagMap(db, kPart);
    op->AddPolygonTagMap(db, kSmgp);
    op->AddPolygonTagMap(db, kPart);
    op->SetPolygonTag(db, 0, kSmgp, "soft");
    // A type slot keeps its own count and pointer for the type's tag maps. Deleting from the
    // active set must update this copy too, or a later switch back to faces would use an old
    // array.
    const PolygonTypeSlot &face = layer()->typeSlots[0];
    ASSERT_EQ(face.typeId, VZ_ID_FACE);

    EXPECT_EQ(op->DeletePolygonTagMap(db, 0), DB_OK);
    ASSERT_EQ(op->CountPolygonTagMaps(db, 0), 3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(op->GetPolygonTagMap(db, i)->index, i);
    // The four maps were surface, part, smoothing, part. Without the first, the smoothing map is
    // at index 1, and once both part maps go it is at index 0.
    EXPECT_EQ(op->GetPolygonTagMap(db, 1)->type, kSmgp);
    EXPECT_EQ(tag_text(0, kSmgp), "soft");
    EXPECT_EQ(face.tagMapCount, 3);
    EXPECT_EQ(face.tagMaps, layer()->tagMaps);

    EXPECT_EQ(op->DeletePolygonTagMaps(db, kPart), DB_OK);
    ASSERT_EQ(op->CountPolygonTagMaps(db, 0), 1);
    EXPECT_EQ(op->GetPolygonTagMap(db, 0)->index, 0);
    EXPECT_EQ(tag_text(0, kSmgp), "soft");
    EXPECT_EQ(face.tagMapCount, 1);

    EXPECT_EQ(op->DeletePolygonTagMaps(db, 0), DB_OK);
    EXPECT_EQ(layer()->tagMapCount, 0);
    EXPECT_EQ(layer()->tagMapCapacity, 0);
    EXPECT_EQ(layer()->tagMaps, nullptr);
    EXPECT_EQ(face.tagMapCount, 0);
    EXPECT_EQ(face.tagMaps, nullptr);
}

TEST_F(MapsTest, TagMapsBelongToTheirPolygonTypeAcrossASwitchAndBack) {
    add_points(3);
    op->SelectPolygonType(db, VZ_ID_FACE);
    for (int i = 0; i < 3; ++i) add_polygon({0, 1, 2}, "skin");
    op->SetPolygonTag(db, 1, kPart, "arm");

    op->SelectPolygonType(db, VZ_ID_CURV);
    // Each polygon type has its own tag maps, so a type selected for the first time starts with
    // none.
    EXPECT_EQ(op->CountPolygonTagMaps(db, 0), 0);
    add_polygon({0, 1}, "wire");
    add_polygon({1, 2}, "wire");
    // Polygon numbers also start again for each type: polygon 1 is a curve here and a different
    // polygon from the face 1 tagged "arm".
    op->SetPolygonTag(db, 1, kPart, "rail");

    op->SelectPolygonType(db, VZ_ID_FACE);
    EXPECT_EQ(op->CountPolygonTagMaps(db, 0), 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tag_text(i, kSurf), "skin");
    EXPECT_EQ(tag_text(1, kPart), "arm");
    EXPECT_EQ(tag_text(0, kPart), "<none>");

    op->SelectPolygonType(db, VZ_ID_CURV);
    EXPECT_EQ(op->CountPolygonTagMaps(db, 0), 2);
    EXPECT_EQ(tag_text(0, kSurf), "wire");
    EXPECT_EQ(tag_text(1, kPart), "rail");
    // There are two curves but three faces. An answer of "skin" for index 2 would mean that the
    // tags of the faces were still being consulted.
    EXPECT_EQ(tag_text(2, kSurf), "<none>");
}

TEST_F(MapsTest, TagMapsAddedBeforeAnyTypeWasChosenBelongToFaces) {
    // Such maps would otherwise sit in no type's set and vanish on the next switch.
    ASSERT_EQ(layer()->activeType, 0u);
    ASSERT_EQ(op->AddPolygonTagMap(db, kPart), 0);
    op->SelectPolygonType(db, VZ_ID_CURV);
    // The map was claimed for faces at the moment the type changed, so curves do not see it and a
    // return to faces brings it back.
    EXPECT_EQ(op->CountPolygonTagMaps(db, 0), 0);
    op->SelectPolygonType(db, VZ_ID_FACE);
    ASSERT_EQ(op->CountPolygonTagMaps(db, 0), 1);
    EXPECT_EQ(op->GetPolygonTagMap(db, 0)->type, kPart);
}

// -- Bad indices

TEST_F(MapsTest, BadIndicesGiveParamErrorOrNullAndChangeNothing) {
    add_points(3);
    add_polygon({0, 1, 2});
    add_polygon({0, 1, 2});
    ASSERT_EQ(op->AddVmap(db, kTxuv, "uv", 2), 0);
    ASSERT_EQ(op->AddVmad(db, kTxuv, "uv", 2), 0);
    set_vmap(0, 0, {1, 2});
    set_vmad(0, 0, 0, {3, 4});
    ASSERT_STREQ(op->SetPolygonTag(db, 0, kPart, "arm"), "arm");
    const float v[2] = {9, 9};
    // Far beyond any table. An operation that enlarged its table to fit the index, instead of
    // testing the index against the element count, would show itself here.
    const int32_t huge = 1 << 30;

    const struct {
        const char *what;
        std::function<DbError()> call;
    } codes[] = {
        {"SetVmapValue map -1", [&] { return op->SetVmapValue(db, -1, 1, v); }},
        {"SetVmapValue map count", [&] { return op->SetVmapValue(db, 1, 1, v); }},
        {"SetVmapValue point -1", [&] { return op->SetVmapValue(db, 0, -1, v); }},
        {"SetVmapValue point count", [&] { return op->SetVmapValue(db, 0, 3, v); }},
        {"SetVmapValue point huge", [&] { return op->SetVmapValue(db, 0, huge, v); }},
        {"SetVmadValue map -1", [&] { return op->SetVmadValue(db, -1, 1, 0, v); }},
        {"SetVmadValue map count", [&] { return op->SetVmadValue(db, 1, 1, 0, v); }},
        {"SetVmadValue point -1", [&] { return op->SetVmadValue(db, 0, -1, 0, v); }},
        {"SetVmadValue point count", [&] { return op->SetVmadValue(db, 0, 3, 0, v); }},
        {"DeleteVmap -1", [&] { return op->DeleteVmap(db, -1); }},
        {"DeleteVmap count", [&] { return op->DeleteVmap(db, 1); }},
        {"ClearVmap count", [&] { return op->ClearVmap(db, 1); }},
        {"RenameVmap count", [&] { return op->RenameVmap(db, 1, "x"); }},
        {"DeleteVmad count", [&] { return op->DeleteVmad(db, 1); }},
        {"ClearVmad -1", [&] { return op->ClearVmad(db, -1); }},
        {"DeletePolygonTagMap -1", [&] { return op->DeletePolygonTagMap(db, -1); }},
        {"DeletePolygonTagMap count", [&] { return op->DeletePolygonTagMap(db, 1); }},
    };
    for (const auto &c : codes) EXPECT_EQ(c.call(), DB_ERR_PARAM) << c.what;

    // The map pointers are taken after the calls above and used in lookups that must not add maps,
    // so they stay valid for the whole second table.
    Vmap *vmap = &layer()->vmaps[0];
    Vmad *vmad = &layer()->vmads[0];
    PolygonTagMap *tags = op->GetPolygonTagMap(db, 0);
    const struct {
        const char *what;
        std::function<const void *()> call;
    } nulls[] = {
        {"GetVmapValue null map", [&] { return op->GetVmapValue(db, nullptr, 0); }},
        {"GetVmapValue point -1", [&] { return op->GetVmapValue(db, vmap, -1); }},
        {"GetVmapValue point without value", [&] { return op->GetVmapValue(db, vmap, 1); }},
        {"GetVmapValue point count", [&] { return op->GetVmapValue(db, vmap, 3); }},
        {"GetVmapValue point huge", [&] { return op->GetVmapValue(db, vmap, huge); }},
        {"GetVmadValue null map", [&] { return op->GetVmadValue(db, nullptr, 0, 0); }},
        {"GetVmadValue point -1", [&] { return op->GetVmadValue(db, vmad, -1, 0); }},
        {"GetVmadValue other polygon", [&] { return op->GetVmadValue(db, vmad, 0, 1); }},
        {"GetVmadValue point huge", [&] { return op->GetVmadValue(db, vmad, huge, 0); }},
        {"GetPolygonTagMap -1", [&] { return op->GetPolygonTagMap(db, -1); }},
        {"GetPolygonTagMap count", [&] { return op->GetPolygonTagMap(db, 1); }},
        {"GetPolygonTag null map", [&] { return op->GetPolygonTag(db, nullptr, 0); }},
        {"GetPolygonTag polygon -1", [&] { return op->GetPolygonTag(db, tags, -1); }},
        {"GetPolygonTag polygon count", [&] { return op->GetPolygonTag(db, tags, 2); }},
        {"GetPolygonTag polygon huge", [&] { return op->GetPolygonTag(db, tags, huge); }},
        {"SetPolygonTag polygon -1", [&] { return op->SetPolygonTag(db, -1, kPart, "x"); }},
        {"SetPolygonTag polygon count", [&] { return op->SetPolygonTag(db, 2, kPart, "x"); }},
        {"SetPolygonTag polygon huge", [&] { return op->SetPolygonTag(db, huge, kPart, "x"); }},
        {"SetPolygonTag no name", [&] { return op->SetPolygonTag(db, 1, kPart, nullptr); }},
        {"FindPolygonTagMap polygon count", [&] { return op->FindPolygonTagMap(db, nullptr, 2, kPart); }},
    };
    for (const auto &c : nulls) EXPECT_EQ(c.call(), nullptr) << c.what;
    // Copying to a missing polygon is not an error: it reports success and must leave no trace,
    // which the checks below confirm.
    EXPECT_EQ(op->CopyPolygonTags(db, 0, 2), DB_OK) << "copying to a polygon that does not exist";

    EXPECT_EQ(op->CountVmaps(db, 0), 1);
    EXPECT_EQ(op->CountVmads(db, 0), 1);
    EXPECT_EQ(op->CountPolygonTagMaps(db, 0), 1);
    EXPECT_EQ(layer()->vmaps[0].entryCount, 1);
    EXPECT_EQ(vmap_value(0, 0), (std::vector<float>{1, 2}));
    EXPECT_EQ(vmad_value(0, 0, 0), (std::vector<float>{3, 4}));
    EXPECT_EQ(op->GetPolygonTagMap(db, 0)->entryCount, 1);
    EXPECT_TRUE(Consistent(db));
    // A polygon added later starts without tags.
    ASSERT_EQ(add_polygon({0, 1, 2}), 2);
    // Polygon 2 was the target of a rejected tag call and of a copy while it did not exist. Had
    // either stored something in the spare part of the table, the new polygon would now inherit a
    // tag.
    EXPECT_EQ(tag_text(2, kPart), "<none>");
}

// -- User data

struct UserDataKind {
    const char *name;
    DbError (*alloc)(ObjectDatabase *db, int32_t size);
    DbError (*release)(ObjectDatabase *db);
    void *Layer::*block;
    // Fetches the element again through the table on every call, so after a new allocation or a
    // release it gives the element's current pointer.
    void *(*user_data)(ObjectDatabase *db, int32_t i);
    int32_t (*count)(ObjectDatabase *db);
};

const UserDataKind kUserDataKinds[] = {
    {"points", [](ObjectDatabase *db, int32_t size) { return db->operations.AllocPointUserData(db, size); },
     [](ObjectDatabase *db) { return db->operations.FreePointUserData(db); }, &Layer::pointUserData,
     [](ObjectDatabase *db, int32_t i) { return db->operations.GetPoint(db, i)->userData; },
     [](ObjectDatabase *db) { return db->operations.GetPointCount(db); }},
    {"normals", [](ObjectDatabase *db, int32_t size) { return db->operations.AllocNormalUserData(db, size); },
     [](ObjectDatabase *db) { return db->operations.FreeNormalUserData(db); }, &Layer::normalUserData,
     [](ObjectDatabase *db, int32_t i) { return db->operations.GetNormal(db, i)->userData; },
     [](ObjectDatabase *db) { return db->operations.GetNormalCount(db); }},
    {"polygons", [](ObjectDatabase *db, int32_t size) { return db->operations.AllocPolygonUserData(db, size); },
     [](ObjectDatabase *db) { return db->operations.FreePolygonUserData(db); }, &Layer::polygonUserData,
     [](ObjectDatabase *db, int32_t i) { return db->operations.GetPolygon(db, i)->userData; },
     [](ObjectDatabase *db) { return db->operations.GetPolygonCount(db); }},
};

TEST_F(MapsTest, UserDataOnALayerWithoutElementsIsADatabaseError) {
    for (const UserDataKind &kind : kUserDataKinds) {
        SCOPED_TRACE(kind.name);
        db->lastError = DB_OK;
        // With no elements there is nothing to size a block for. The call fails with a return code
        // and lastError in agreement, and leaves the block pointer null.
        EXPECT_EQ(kind.alloc(db, 16), DB_ERR_DATABASE);
        EXPECT_EQ(db->lastError, DB_ERR_DATABASE);
        EXPECT_EQ(layer()->*kind.block, nullptr);
        EXPECT_STREQ(op->GetErrorText(db), "object database error");
    }
}

TEST_F(MapsTest, UserDataGivesEachElementItsOwnZeroedArea) {
    add_points(5);
    const double n[3] = {0, 0, 1};
    for (int i = 0; i < 4; ++i) op->AddNormal(db, n);
    for (int i = 0; i < 3; ++i) add_polygon({0, 1, 2});
    for (const UserDataKind &kind : kUserDataKinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_EQ(kind.alloc(db, 16), DB_OK);
        auto *base = static_cast<unsigned char *>(layer()->*kind.block);
        ASSERT_NE(base, nullptr);
        int32_t count = kind.count(db);
        for (int32_t i = 0; i < count; ++i) {
            auto *area = static_cast<unsigned char *>(kind.user_data(db, i));
            // The areas lie in one block, back to back: with size 16, element 3 begins at byte 48
            // of the block. The elements do not own separate allocations.
            ASSERT_EQ(area, base + 16 * i);
            for (int b = 0; b < 16; ++b) ASSERT_EQ(area[b], 0);
            // Each element gets a different byte value, 0x40 for element 0, 0x41 for element 1 and
            // so on. If two areas overlapped, the check after the loop would find a neighbour's
            // value in the last byte.
            std::memset(area, 0x40 + i, 16);  // every byte of the area is the caller's
        }
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(static_cast<unsigned char *>(kind.user_data(db, i))[15], 0x40 + i);
        // A second block replaces the first.
        ASSERT_EQ(kind.alloc(db, 8), DB_OK);
        // The last byte of the last area must be zero again, although the earlier 16-byte areas
        // had been filled with values from 0x40 up.
        EXPECT_EQ(static_cast<unsigned char *>(kind.user_data(db, count - 1))[7], 0);
        EXPECT_EQ(kind.release(db), DB_OK);
        EXPECT_EQ(layer()->*kind.block, nullptr);
        // Releasing the block must also reset the pointer in every element, since each pointed
        // into the freed memory.
        for (int32_t i = 0; i < count; ++i) EXPECT_EQ(kind.user_data(db, i), nullptr);
        EXPECT_EQ(kind.release(db), DB_OK) << "releasing twice";
    }
}

// -- Links

TEST_F(MapsTest, PointLinksListEveryCornerThatUsesAPoint) {
    add_points(6);  // point 5 is used by no polygon
    ASSERT_EQ(add_polygon({0, 1, 2, 3}), 0);
    ASSERT_EQ(add_polygon({2, 1, 4}), 1);  // shares the edge 1-2 with the quad
    ASSERT_EQ(op->BuildPointLinks(db), DB_OK);
    ASSERT_NE(layer()->pointUserData, nullptr);
    // Point 2 shows how the list reads: it is corner 2 of polygon 0 and corner 0 of polygon 1,
    // hence {0, 2} and {1, 0}. Point 5 has an empty list, not an error.
    const std::vector<LinkList> expected = {
        {{0, 0}}, {{0, 1}, {1, 1}}, {{0, 2}, {1, 0}}, {{0, 3}}, {{1, 2}}, {},
    };
    for (int32_t p = 0; p < 6; ++p) EXPECT_EQ(links_of(op->GetPoint(db, p)->userData), expected[p]) << "point " << p;

    // Building again starts over instead of appending.
    ASSERT_EQ(op->BuildPointLinks(db), DB_OK);
    EXPECT_EQ(links_of(op->GetPoint(db, 1)->userData), expected[1]);
    EXPECT_EQ(op->FreePointLinks(db), DB_OK);
    EXPECT_EQ(layer()->pointUserData, nullptr);
    for (int32_t p = 0; p < 6; ++p) EXPECT_EQ(op->GetPoint(db, p)->userData, nullptr);
}

TEST_F(MapsTest, PointLinksGrowPastEightUses) {
    add_points(22);
    // Triangles around point 0, polygon i - 1 being (0, i, i + 1). Point 0 occurs 20 times, while
    // an inner rim point such as 5 occurs twice: corner 2 of polygon 3 and corner 1 of polygon 4.
    for (int32_t i = 1; i <= 20; ++i) ASSERT_GE(add_polygon({0, i, i + 1}), 0);
    ASSERT_EQ(op->BuildPointLinks(db), DB_OK);
    EXPECT_EQ(links_of(op->GetPoint(db, 0)->userData), expected_links(layer(), 22, &Polygon::points)[0]);
    const auto *center = static_cast<const PointLinks *>(op->GetPoint(db, 0)->userData);
    EXPECT_EQ(center->count, 20);
    // Room is added in steps of 8: 20 links need 8, then 16, then 24 places. Doubling would have
    // given 32.
    EXPECT_EQ(center->capacity, 24);
    for (int32_t p = 1; p < 22; ++p)
        EXPECT_EQ(links_of(op->GetPoint(db, p)->userData), expected_links(layer(), 22, &Polygon::points)[p]) << p;
}

TEST_F(MapsTest, NormalLinksFollowTheNormalListsOnly) {
    add_points(4);
    const double n[3] = {0, 0, 1};
    for (int i = 0; i < 5; ++i) op->AddNormal(db, n);
    ASSERT_EQ(add_polygon({0, 1, 2}), 0);
    ASSERT_EQ(add_polygon({0, 2, 3}), 1);  // no normals list: contributes nothing
    ASSERT_EQ(add_polygon({3, 2, 1}), 2);
    const int32_t first[3] = {4, 0, 1};
    const int32_t third[3] = {1, 2, 4};
    ASSERT_EQ(op->SetPolygonNormalIndices(db, 0, 3, first), DB_OK);
    ASSERT_EQ(op->SetPolygonNormalIndices(db, 2, 3, third), DB_OK);
    ASSERT_EQ(op->BuildNormalLinks(db), DB_OK);
    // Normal 1 is the last corner of polygon 0 and the first of polygon 2, which gives {0, 2} and
    // {2, 0}. Normal 3 occurs in neither list, and polygon 1 is absent throughout.
    const std::vector<LinkList> expected = {{{0, 1}}, {{0, 2}, {2, 0}}, {{2, 1}}, {}, {{0, 0}, {2, 2}}};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(links_of(op->GetNormal(db, i)->userData), expected[i]) << "normal " << i;
    // Point and normal links live in separate blocks, so building one kind must leave the other
    // untouched.
    EXPECT_EQ(layer()->pointUserData, nullptr);
    EXPECT_EQ(op->FreeNormalLinks(db), DB_OK);
    EXPECT_EQ(layer()->normalUserData, nullptr);
    EXPECT_EQ(op->GetNormal(db, 4)->userData, nullptr);
}

TEST_F(MapsTest, LinksWithoutElementsAreAMemoryError) {
    // Nothing to build the block for: the links report that no block came.
    const struct {
        const char *what;
        DbError (*build)(ObjectDatabase *db);
    } cases[] = {{"points", [](ObjectDatabase *d) { return d->operations.BuildPointLinks(d); }},
                 {"normals", [](ObjectDatabase *d) { return d->operations.BuildNormalLinks(d); }}};
    for (const auto &c : cases) {
        db->lastError = DB_OK;
        // The code differs from that of a direct user data call on an empty layer, which reports a
        // database error. Callers of the link builders get the memory error instead.
        EXPECT_EQ(c.build(db), DB_ERR_MEMORY) << c.what;
        EXPECT_EQ(db->lastError, DB_ERR_MEMORY) << c.what;
    }
}

TEST_F(MapsTest, ReleasingUserDataReleasesTheLinksInIt) {
    // Under the address sanitizer a link array left behind shows as a leak.
    add_points(22);
    const double n[3] = {0, 1, 0};
    for (int i = 0; i < 22; ++i) op->AddNormal(db, n);
    // The same arrangement for points and normals: element 0 collects 20 links, so the release has
    // to deal with an array that has grown as well as with small ones.
    for (int32_t i = 1; i <= 20; ++i) {
        ASSERT_GE(add_polygon({0, i, i + 1}), 0);
        const int32_t normals[3] = {0, i, i + 1};
        ASSERT_EQ(op->SetPolygonNormalIndices(db, i - 1, 3, normals), DB_OK);
    }
    ASSERT_EQ(op->BuildPointLinks(db), DB_OK);
    ASSERT_EQ(op->BuildNormalLinks(db), DB_OK);
    // The links live in the user data block, so the plain release call must free the arrays of
    // each element before it frees the block that points to them.
    EXPECT_EQ(op->FreePointUserData(db), DB_OK);
    EXPECT_EQ(layer()->pointUserData, nullptr);
    EXPECT_EQ(op->GetPoint(db, 0)->userData, nullptr);
    // Replacing a links block by plain user data releases the links too.
    ASSERT_EQ(op->AllocNormalUserData(db, 4), DB_OK);
    EXPECT_EQ(op->FreeNormalUserData(db), DB_OK);
    // And links left in place are released with the layer.
    ASSERT_EQ(op->BuildPointLinks(db), DB_OK);
}

// Points 0..4: a quad (0 1 2 3) and a triangle (2 1 4), each corner with its
// own texture coordinate (0.1 * map index, 0, 0).
void make_mapped_pair(ObjectDatabase *db) {
    ObjectDatabaseOperations &op = db->operations;
    for (int i = 0; i < 5; ++i) {
        const double xyz[3] = {static_cast<double>(i), 0, 0};
        op.AddPoint(db, xyz);
    }
    const int32_t quad[4] = {0, 1, 2, 3};
    const int32_t triangle[3] = {2, 1, 4};
    op.AddPolygon(db, 4, quad, nullptr);
    op.AddPolygon(db, 3, triangle, nullptr);
    for (int i = 0; i < 7; ++i) op.AddMap(db, 0.1 * i, 0, 0);
    const int32_t quadMaps[4] = {0, 1, 2, 3};
    const int32_t triangleMaps[3] = {4, 5, 6};
    // The map list is selected for a polygon before its indices are set, once for each of the two
    // polygons.
    op.SelectPolygonMapList(db, 0, 1, 0);
    op.SetPolygonMapIndices(db, 0, 4, quadMaps);
    op.SelectPolygonMapList(db, 1, 1, 0);
    op.SetPolygonMapIndices(db, 1, 3, triangleMaps);
}

TEST_F(MapsTest, FindOrAddMapSearchesThroughPointLinks) {
    make_mapped_pair(db);
    ASSERT_EQ(op->GetMapCount(db), 7);
    ASSERT_EQ(op->BuildPointLinks(db), DB_OK);
    EXPECT_EQ(op->FindOrAddMap(db, 2, 0.4, 0, 0), 4);  // the triangle's corner 0 uses point 2
    EXPECT_EQ(op->FindOrAddMap(db, 1, 0.1, 0, 0), 1);
    EXPECT_EQ(op->GetMapCount(db), 7);
    // Map 4 has the wanted coordinate but sits at a corner of point 2. The search is limited to
    // corners of the given point, and point 3 has map 3 alone, so a new map with index 7 is made.
    EXPECT_EQ(op->FindOrAddMap(db, 3, 0.4, 0, 0), 7) << "map 4 is not at a corner of point 3";
    EXPECT_EQ(op->GetMapCount(db), 8);
}

TEST_F(MapsTest, PlainUserDataIsNotTakenForLinks) {
    // The caller fills its areas with anything; read as links they would send
    // FindOrAddMap and FreePointLinks through garbage counts and pointers.
    const int32_t sizes[] = {16, static_cast<int32_t>(sizeof(PointLinks))};
    for (int32_t size : sizes) {
        SCOPED_TRACE("area size " + std::to_string(size));
        Object o;
        ASSERT_NE(o.db, nullptr);
        make_mapped_pair(o.db);
        ASSERT_EQ(o.op().AllocPointUserData(o.db, size), DB_OK);
        // Every byte of every area is non-zero, so if an area were read as links, its count and
        // both its pointers would be nonsense values.
        for (int32_t p = 0; p < 5; ++p) std::memset(o.op().GetPoint(o.db, p)->userData, 0x35, size);
        EXPECT_EQ(o.op().FindOrAddMap(o.db, 2, 0.4, 0, 0), 4);
        // In double arithmetic 0.1 * 6 is not exactly equal to the literal 0.6, so finding map 6
        // also shows that the match does not rest on bit equality of doubles.
        EXPECT_EQ(o.op().FindOrAddMap(o.db, 4, 0.6, 0, 0), 6);
        EXPECT_EQ(o.op().GetMapCount(o.db), 7);
        // Also releases a plain block: the areas are dropped without following anything in them,
        // and the points' pointers are reset.
        EXPECT_EQ(o.op().FreePointLinks(o.db), DB_OK);
        EXPECT_EQ(o.layer()->pointUserData, nullptr);
        EXPECT_EQ(o.op().GetPoint(o.db, 0)->userData, nullptr);
    }
}

// -- Allocation failures

TEST(MapsAllocationFailure, VertexMapsKeepTheirValues) {
    // One base map and 15 fillers make 16, so adding the "paint" map in run has to allocate a
    // larger array, and that allocation can then be made to fail.
    constexpr int32_t kFillers = 15;  // with the base map the array is full
    auto setup = [](Object &o) {
        o.add_points(10);
        ASSERT_EQ(o.op().AddVmap(o.db, kTxuv, "base", 2), 0);
        for (int32_t p = 0; p < 10; ++p) {
            const float v[2] = {static_cast<float>(p), 0.5f};
            ASSERT_EQ(o.op().SetVmapValue(o.db, 0, p, v), DB_OK);
        }
        for (int32_t i = 0; i < kFillers; ++i) ASSERT_GE(o.op().AddVmap(o.db, kWght, "filler", 1), 0);
        // The base table was made with 10 points, which gives it 10 + 1024 = 1034 places. Point
        // 1105 is beyond that, so the first step of run must enlarge it.
        o.add_points(1110);  // past the base map's table
    };
    auto run = [](Object &o) {
        const float grown[2] = {11, 5};
        if (!step_ok(o.db, o.op().SetVmapValue(o.db, 0, 1105, grown))) return false;
        // An earlier failed run may already have added the map and then failed on a value. Looking
        // it up first keeps the repeat from adding a second one.
        Vmap *found = o.op().FindVmap(o.db, kRgba, "paint");
        int32_t paint = found ? found->index : o.op().AddVmap(o.db, kRgba, "paint", 4);
        // AddVmap reports failure as -1 in place of an index, so its error is checked here and not
        // through step_ok.
        if (paint < 0) {
            EXPECT_EQ(paint, -1);
            EXPECT_EQ(o.db->lastError, DB_ERR_MEMORY);
            return false;
        }
        for (int32_t p : {0, 500, 1109}) {
            const float colour[4] = {static_cast<float>(p), 1, 2, 3};
            if (!step_ok(o.db, o.op().SetVmapValue(o.db, paint, p, colour))) return false;
        }
        return true;
    };
    auto intact = [](Object &o) {
        // At least, not exactly: a failed run may or may not have got as far as adding the "paint"
        // map.
        ASSERT_GE(o.layer()->vmapCount, 1 + kFillers);
        Vmap *base = &o.layer()->vmaps[0];
        EXPECT_STREQ(base->name, "base");
        for (int32_t p = 0; p < 10; ++p)
            EXPECT_EQ(values_of(o.op().GetVmapValue(o.db, base, p), 2),
                      (std::vector<float>{static_cast<float>(p), 0.5f}));
        for (int32_t i = 1; i <= kFillers; ++i) EXPECT_STREQ(o.layer()->vmaps[i].name, "filler");
    };
    auto complete = [](Object &o) {
        EXPECT_EQ(values_of(o.op().GetVmapValue(o.db, &o.layer()->vmaps[0], 1105), 2), (std::vector<float>{11, 5}));
        Vmap *paint = o.op().FindVmap(o.db, kRgba, "paint");
        ASSERT_NE(paint, nullptr);
        // Values set before the failure are set again by the repeat, and the count of 3 shows that
        // they replaced their entries instead of adding new ones.
        EXPECT_EQ(paint->entryCount, 3);
        for (int32_t p : {0, 500, 1109})
            EXPECT_EQ(values_of(o.op().GetVmapValue(o.db, paint, p), 4),
                      (std::vector<float>{static_cast<float>(p), 1, 2, 3}));
    };
    sweep(setup, run, intact, complete);
}

TEST(MapsAllocationFailure, DiscontinuousMapsKeepTheirValues) {
    auto setup = [](Object &o) {
        o.add_points(10);
        ASSERT_EQ(o.op().AddVmad(o.db, kTxuv, "seams", 2), 0);
        const float a[2] = {7, 7}, b[2] = {9, 9};
        ASSERT_EQ(o.op().SetVmadValue(o.db, 0, 4, 7, a), DB_OK);
        ASSERT_EQ(o.op().SetVmadValue(o.db, 0, 4, 9, b), DB_OK);
        // Value maps filled at 10 points have room for 1034, so point 1050 needs a larger table
        // while the chain at point 4 has to be carried over.
        o.add_points(1100);
    };
    auto run = [](Object &o) {
        const float c[2] = {11, 11}, d[2] = {3, 3};
        // Stops at the first failure. The first step puts a third node on an existing chain, the
        // second starts an entry at a point past the old table. A repeat simply overwrites a step
        // that was already done.
        return step_ok(o.db, o.op().SetVmadValue(o.db, 0, 4, 11, c)) &&
               step_ok(o.db, o.op().SetVmadValue(o.db, 0, 1050, 3, d));
    };
    auto intact = [](Object &o) {
        Vmad *seams = &o.layer()->vmads[0];
        EXPECT_EQ(values_of(o.op().GetVmadValue(o.db, seams, 4, 7), 2), (std::vector<float>{7, 7}));
        EXPECT_EQ(values_of(o.op().GetVmadValue(o.db, seams, 4, 9), 2), (std::vector<float>{9, 9}));
    };
    auto complete = [](Object &o) {
        Vmad *seams = &o.layer()->vmads[0];
        // Two points have values, 4 and 1050. The three nodes at point 4 share one entry, and a
        // repeated run must not add another.
        EXPECT_EQ(seams->entryCount, 2);
        EXPECT_EQ(values_of(o.op().GetVmadValue(o.db, seams, 4, 11), 2), (std::vector<float>{11, 11}));
        EXPECT_EQ(values_of(o.op().GetVmadValue(o.db, seams, 1050, 3), 2), (std::vector<float>{3, 3}));
    };
    sweep(setup, run, intact, complete);
}

TEST(MapsAllocationFailure, PolygonTagsKeepEarlierTags) {
    auto setup = [](Object &o) {
        o.add_points(3);
        o.add_triangles(4);
        // Tagging now, with 4 polygons, fixes the table at 4 + 1024 = 1028 places, so polygon 1500
        // is past its end once 2000 polygons exist.
        ASSERT_STREQ(o.op().SetPolygonTag(o.db, 3, kPart, "arm"), "arm");
        o.add_triangles(2000);  // past the map's table
        // A full tag list, so that a new text has to grow it.
        for (int32_t i = 0; o.op().GetTagCount(o.db) < 64; ++i)
            ASSERT_GE(o.op().AddTag(o.db, ("filler " + std::to_string(i)).c_str(), kWght), 0);
        ASSERT_EQ(o.op().SelectPolygonType(o.db, VZ_ID_CURV), DB_OK);
        // Curves need a polygon that run can tag. It is added without a surface name, so the curve
        // set still has no tag map when run starts.
        ASSERT_EQ(o.add_polygon({0, 1}), 0);
        ASSERT_EQ(o.op().SelectPolygonType(o.db, VZ_ID_FACE), DB_OK);
    };
    auto tagged = [](Object &o, int32_t polygon, uint32_t type, const char *name) {
        // SetPolygonTag returns the text it stored, or null on failure, so here the error code can
        // be read from lastError alone.
        const char *text = o.op().SetPolygonTag(o.db, polygon, type, name);
        if (text) {
            EXPECT_STREQ(text, name);
            return true;
        }
        EXPECT_EQ(o.db->lastError, DB_ERR_MEMORY);
        return false;
    };
    auto run = [&tagged](Object &o) {
        if (!tagged(o, 1500, kPart, "leg") || !tagged(o, 10, kSmgp, "smooth")) return false;
        // A set without tag maps yet: the map array itself has to be made.
        o.op().SelectPolygonType(o.db, VZ_ID_CURV);
        // The result is kept until the type has been switched back. Returning at once on failure
        // would leave curves active, and the checks afterwards, as well as the repeat, expect
        // faces.
        bool done = tagged(o, 0, kPart, "rail");
        o.op().SelectPolygonType(o.db, VZ_ID_FACE);
        return done;
    };
    auto intact = [](Object &o) {
        EXPECT_EQ(o.layer()->activeType, VZ_ID_FACE);
        EXPECT_EQ(o.tag_text(3, kPart), "arm");
        // Tag texts added by a run that failed later may remain, so the count can be above the 64
        // that setup made, but never below.
        EXPECT_GE(o.op().GetTagCount(o.db), 64);
        EXPECT_EQ(o.op().GetPolygonCount(o.db), 2000);
    };
    auto complete = [](Object &o) {
        EXPECT_EQ(o.tag_text(1500, kPart), "leg");
        EXPECT_EQ(o.tag_text(10, kSmgp), "smooth");
        // One part map and one smoothing map. The faces have no surface names, and a repeat after
        // a failure must not have made a second map of either type.
        EXPECT_EQ(o.op().CountPolygonTagMaps(o.db, 0), 2);
        o.op().SelectPolygonType(o.db, VZ_ID_CURV);
        EXPECT_EQ(o.tag_text(0, kPart), "rail");
        o.op().SelectPolygonType(o.db, VZ_ID_FACE);
    };
    sweep(setup, run, intact, complete);
}

TEST(MapsAllocationFailure, UserDataAndLinks) {
    auto setup = [](Object &o) {
        o.add_points(13);
        const double n[3] = {0, 0, 1};
        for (int i = 0; i < 13; ++i) ASSERT_GE(o.op().AddNormal(o.db, n), 0);
        // A fan: point 0 is used eleven times, past the first room for eight.
        for (int32_t i = 1; i <= 11; ++i) {
            ASSERT_EQ(o.add_polygon({0, i, i + 1}), i - 1);
            const int32_t normals[3] = {0, i, i + 1};
            // Odd i gives polygons 0, 2, 4, 6, 8 and 10 a list of normals. Normal 0 therefore has
            // six links and fits the first room of eight, while point 0 with eleven does not.
            if (i % 2) {
                ASSERT_EQ(o.op().SetPolygonNormalIndices(o.db, i - 1, 3, normals), DB_OK);
            }
        }
    };
    auto run = [](Object &o) {
        // The three blocks are built in turn, so a failure can strike with earlier ones already in
        // place. The repeat replaces those blocks and starts over.
        return step_ok(o.db, o.op().AllocPolygonUserData(o.db, 8)) && step_ok(o.db, o.op().BuildPointLinks(o.db)) &&
               step_ok(o.db, o.op().BuildNormalLinks(o.db));
    };
    // Checks the elements themselves and not the user data, because after a failure any of the
    // three blocks may be present or missing.
    auto intact = [](Object &o) {
        EXPECT_EQ(o.op().GetPointCount(o.db), 13);
        EXPECT_EQ(o.op().GetPolygonCount(o.db), 11);
    };
    auto complete = [](Object &o) {
        for (int32_t p = 0; p < 11; ++p)
            EXPECT_EQ(o.op().GetPolygon(o.db, p)->userData, static_cast<char *>(o.layer()->polygonUserData) + 8 * p);
        auto points = expected_links(o.layer(), 13, &Polygon::points);
        for (int32_t p = 0; p < 13; ++p) EXPECT_EQ(links_of(o.op().GetPoint(o.db, p)->userData), points[p]) << p;
        auto normals = expected_links(o.layer(), 13, &Polygon::normals);
        for (int32_t i = 0; i < 13; ++i) EXPECT_EQ(links_of(o.op().GetNormal(o.db, i)->userData), normals[i]) << i;
        // Fixed totals guard the comparison itself: if expected_links returned empty lists by
        // mistake, matching empty results would otherwise pass.
        EXPECT_EQ(points[0].size(), 11u);
        EXPECT_EQ(normals[0].size(), 6u);
    };
    sweep(setup, run, intact, complete);
}

}  // namespace
