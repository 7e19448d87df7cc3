// Large objects load the same on one thread and on two: the reader decodes
// the big point, polygon, tag and map chunks in two halves at once when it
// has a second thread, and must leave the same database, the same log and
// the same error as the reading in order (VEDIZAVO_THREADS=1), for whole
// files and for flawed and cut ones alike.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dump/dump.h"
#include "objdb/check.h"
#include "objdb/db_internal.h"
#include "objio/readers.h"
#include "support/dump_capture.h"
#include "support/env_var.h"
#include "support/iff_builder.h"

namespace {

// What to spoil in the grid object.
enum class Flaw {
    None,
    PolygonOutside,    // a polygon of the second half names a point past the layer
    PolygonNoCorners,  // a polygon without corners in the middle
    PolygonCut,        // the last polygon ends past its chunk
    TagRepeated,       // a polygon tagged twice: the later tag wins
    TagUnknown,        // an entry naming a tag that does not exist
    TagPolygonOutside, // an entry naming a polygon past the set
    MapRepeated,       // a point listed twice in the map: the later value wins
    MapOutside,        // a map entry naming a point past the layer
    MapCut,            // the map's last entry cut by its chunk end
};

// An n x n grid whose PNTS, POLS, PTAG and VMAP chunks each pass the size
// from which the reader splits them (1 MB) for n = 480, its polygons
// tagged with two surfaces and a part, then a small second layer.
std::vector<uint8_t> grid_object(int n, Flaw flaw) {
    const auto points = static_cast<uint32_t>(n * n);
    IffBuilder b;
    b.begin("FORM").id("LWO2");
    b.begin("TAGS").s0("Grid").s0("Rim").s0("Part").end();
    b.begin("LAYR").u2(0).u2(0).vec(0, 0, 0).s0("grid").end();
    b.begin("PNTS");
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) b.vec(static_cast<float>(x), static_cast<float>(y * y) * 0.01f, 0.5f * static_cast<float>(x % 7));
    b.end();
    b.begin("VMAP").id("TXUV").u2(2).s0("Texture");
    for (uint32_t p = 0; p < points; ++p) {
        if (flaw == Flaw::MapOutside && p == points - 100) b.vx(points + 3).f4(9).f4(9);
        b.vx(p).f4(static_cast<float>(p % 97) / 97.0f).f4(static_cast<float>(p) / static_cast<float>(points));
        if (flaw == Flaw::MapRepeated && p == points / 2 + 10) b.vx(17).f4(0.25f).f4(0.75f);
    }
    if (flaw == Flaw::MapCut) b.vx(3).f4(1);
    b.end();
    b.begin("POLS").id("FACE");
    uint32_t polygons = 0;
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x, ++polygons) {
            const auto p = static_cast<uint32_t>(y * n + x);
            if (flaw == Flaw::PolygonNoCorners && polygons == 5000) b.u2(0);
            const bool outside = flaw == Flaw::PolygonOutside && polygons == 200000;
            // Every third polygon a triangle with flags, the rest quads.
            if (polygons % 3 == 0)
                b.u2(0x0C03).vx(p).vx(p + 1).vx(outside ? points + 7 : p + 1 + static_cast<uint32_t>(n));
            else
                b.u2(4).vx(p).vx(p + 1).vx(p + 1 + static_cast<uint32_t>(n)).vx(outside ? points : p + static_cast<uint32_t>(n));
        }
    if (flaw == Flaw::PolygonCut) b.u2(4).vx(0).vx(1);
    b.end();
    b.begin("PTAG").id("SURF");
    for (uint32_t i = 0; i < polygons; ++i) {
        const uint32_t polygon = flaw == Flaw::TagPolygonOutside && i == polygons - 3 ? polygons + 50 : i;
        b.vx(polygon).u2(flaw == Flaw::TagUnknown && i == 150000 ? 9 : static_cast<uint16_t>(i % 5 == 0));
    }
    if (flaw == Flaw::TagRepeated) b.vx(42).u2(1);
    b.end();
    b.begin("PTAG").id("PART");
    for (uint32_t i = 0; i < polygons; i += 2) b.vx(i).u2(2);
    b.end();
    b.begin("SURF").s0("Grid").s0("").end();
    b.begin("LAYR").u2(1).u2(0).vec(0, 0, 0).s0("small").end();
    b.begin("PNTS").vec(0, 0, 0).vec(1, 0, 0).vec(1, 1, 0).end();
    b.begin("POLS").id("FACE").u2(3).vx(0).vx(1).vx(2).end();
    b.end();
    return b.bytes;
}

// Everything a load leaves, pointers aside: counts, records (normals to the
// bit), map tables, tags and surfaces (as a digest of each part), the dump
// when asked for, the log and the error.
struct Loaded {
    DbError rc = DB_OK;
    std::string error, log, dump;
    std::vector<uint64_t> records;
};

// FNV-1a over the bytes of values, one digest per part of the database.
class Digest {
public:
    template <class T>
    Digest &operator<<(const T &value) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (unsigned char b : bytes) hash_ = (hash_ ^ b) * 0x100000001b3ull;
        return *this;
    }
    Digest &text(const char *t) {
        for (; *t; ++t) *this << *t;
        return *this << '\0';
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xcbf29ce484222325ull;
};

std::vector<uint64_t> records_of(ObjectDatabase *db) {
    std::vector<uint64_t> parts;
    Digest names;
    names << db->layerCount << db->tagCount << db->surfaceCount;
    for (int32_t t = 0; t < db->tagCount; ++t) names.text(db->tags[t].text) << db->tags[t].type;
    for (int32_t s = 0; s < db->surfaceCount; ++s) names.text(db->surfaces[s].name);
    parts.push_back(names.value());
    for (Layer *layer = db->firstLayer; layer; layer = layer->next) {
        db->currentLayer = layer;
        Digest points;
        points.text(layer->name) << layer->index << layer->pointCount;
        for (int32_t i = 0; i < layer->pointCount; ++i) {
            const Point &p = layer->points[i];
            points << p.x << p.y << p.z << p.edgeNo << (p.userData != nullptr);
        }
        parts.push_back(points.value());
        for (uint32_t type : vz::kPolygonTypes) {
            vz::SelectPolygonType(db, type);
            Digest polygons, tags;
            polygons << type << layer->polygonCount;
            for (int32_t i = 0; i < layer->polygonCount; ++i) {
                const Polygon &q = layer->polygons[i];
                polygons << q.index << q.flags << q.surfaceName << q.surfaceNumber << q.edgeNo << q.meshUsed << q.sortKey
                         << q.normal[0] << q.normal[1] << q.normal[2] << q.vertexCount
                         << (q.normals || q.colors || q.mapLists || q.maps || q.userData);
                for (int32_t k = 0; k < q.vertexCount; ++k) polygons << q.points[k];
            }
            for (int32_t m = 0; m < layer->tagMapCount; ++m) {
                const PolygonTagMap &map = layer->tagMaps[m];
                tags << map.type << map.entryCount << map.tableCapacity;
                for (int32_t e = 0; e < map.entryCount; ++e) tags << map.entryPolygons[e] << map.entryTags[e];
                for (int32_t p = 0; p < map.tableCapacity; ++p) tags << map.polygonEntries[p];
            }
            parts.push_back(polygons.value());
            parts.push_back(tags.value());
        }
        vz::SelectPolygonType(db, VZ_ID_FACE);
        Digest maps;
        for (int32_t m = 0; m < layer->vmapCount; ++m) {
            const Vmap &map = layer->vmaps[m];
            maps << map.type << map.dimension << map.entryCount << map.tableCapacity;
            maps.text(map.name);
            for (int32_t e = 0; e < map.entryCount; ++e) maps << map.entryPoints[e];
            for (int64_t v = 0; v < int64_t{map.entryCount} * map.dimension; ++v) maps << map.values[v];
            for (int32_t p = 0; p < map.tableCapacity; ++p) maps << map.pointEntries[p];
        }
        maps << layer->vmadCount;
        parts.push_back(maps.value());
    }
    vz::SetCurrentLayer(db, 0);
    return parts;
}

Loaded load(const std::vector<uint8_t> &bytes, const char *threads, bool dump) {
    EnvVar count{"VEDIZAVO_THREADS", threads};
    Loaded result;
    ObjectDatabase *db = CreateDatabase(0);
    if (!db) return result;
    db->logStream = std::tmpfile();
    std::vector<uint8_t> copy(bytes);
    FILE *file = fmemopen(copy.data(), copy.size(), "rb");
    result.rc = vz::lwo2_read_stream(db, file, "grid.lwo", 0);
    std::fclose(file);
    result.error = db->errorDetail;
    std::rewind(db->logStream);
    char line[512];
    while (std::fgets(line, sizeof line, db->logStream)) result.log += line;
    std::fclose(db->logStream);
    db->logStream = nullptr;
    char message[256];
    EXPECT_TRUE(vz::check_database(db, message, sizeof message)) << message;
    result.records = records_of(db);
    if (dump) result.dump = dump_test::capture([&](FILE *stream) { vz::DumpObject(db, stream); });
    DestroyDatabase(&db);
    return result;
}

// The two-thread load, after checking it against the one-thread load.
Loaded expect_same_on_one_and_two_threads(const std::vector<uint8_t> &bytes, const std::string &what,
                                          bool dump = false) {
    const Loaded one = load(bytes, "1", dump), two = load(bytes, "2", dump);
    EXPECT_EQ(one.rc, two.rc) << what;
    EXPECT_EQ(one.error, two.error) << what;
    EXPECT_EQ(one.log, two.log) << what;
    EXPECT_EQ(one.records, two.records) << what << ": the records differ (names, then per layer points, "
                                                   "polygons and tag maps of each type, maps)";
    EXPECT_TRUE(one.dump == two.dump) << what << ": the dumps differ";
    return two;
}

constexpr int kGrid = 480;

TEST(Lwo2Parallel, WholeAndFlawedObjectsLoadTheSameOnOneAndTwoThreads) {
    struct Case {
        Flaw flaw;
        const char *what;
        DbError rc;
    };
    const Case cases[] = {
        {Flaw::None, "a whole object", DB_OK},
        {Flaw::PolygonOutside, "a polygon naming a point past the layer", DB_ERR_BAD_POLYGON},
        {Flaw::PolygonNoCorners, "a polygon without corners", DB_OK},
        {Flaw::PolygonCut, "the last polygon cut by its chunk", DB_ERR_BAD_POLYGON},
        {Flaw::TagRepeated, "a polygon tagged twice", DB_OK},
        {Flaw::TagUnknown, "a tag that does not exist", DB_OK},
        {Flaw::TagPolygonOutside, "a tag on a polygon past the set", DB_OK},
        {Flaw::MapRepeated, "a map point listed twice", DB_OK},
        {Flaw::MapOutside, "a map entry past the layer", DB_OK},
        {Flaw::MapCut, "a map entry cut by its chunk", DB_OK},
    };
    for (const Case &c : cases) {
        const Loaded two = expect_same_on_one_and_two_threads(grid_object(kGrid, c.flaw), c.what, c.flaw == Flaw::None);
        EXPECT_EQ(two.rc, c.rc) << c.what << ": " << two.error;
    }
}

TEST(Lwo2Parallel, CutObjectsKeepTheSameOnOneAndTwoThreads) {
    const std::vector<uint8_t> whole = grid_object(kGrid, Flaw::None);
    // Cuts inside the points, the map, the polygons, both tag chunks and the
    // small layer.
    for (double at : {0.2, 0.5, 0.7, 0.9, 0.9999}) {
        const auto size = static_cast<size_t>(static_cast<double>(whole.size()) * at);
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const Loaded two = expect_same_on_one_and_two_threads(cut, "cut at " + std::to_string(size));
        EXPECT_EQ(two.rc, DB_ERR_FILE_READ) << "cut at " << size << ": " << two.error;
    }
}

}  // namespace
