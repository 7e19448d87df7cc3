// LoadMorlaMaps: the Morla file beside a loaded object, into the per-corner
// lists of the current layer; its refusals; and the same values as the import
// module sends to the host.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "colors/morla_maps.h"
#include "objdb/check.h"
#include "plugin/plugin_fixture.h"
#include "support/alloc_sweep.h"

using namespace plugin_test;

namespace {

// The 3 x 3 grid (9 points, 4 quads) on surface "Wood".
ObjectSpec grid_object() {
    ObjectSpec spec;
    spec.layers.push_back(grid_layer(3, 3, "Wood"));
    spec.surfaces.push_back({"Wood", surface_body(0.5f)});
    return spec;
}

// Corner values that depend on the point only, so that corners at one point
// agree: u = x / 2, v = y / 2; colour (x / 2, y / 2, 1).
MorlaSpec point_valued(const ObjectSpec &spec, const std::string &image = "wood.tga") {
    // Builds the file content from the object's own polygons, so corner order and point numbers in
    // the Morla text match the object. The image name becomes the surface's texture line, and
    // tests pass another one to change how that surface is treated.
    MorlaSpec morla;
    morla.surfaces.push_back({"Wood", image});
    // Channel number 0 is the one LoadMorlaMaps takes; a test that changes it to 1 gets a
    // successful read with no records.
    MorlaChannelSpec channel{0, {}};
    for (const ObjectPolygon &polygon : spec.layers[0].polygons) {
        MorlaPoly p{0, {}};
        for (int32_t point : polygon.points) {
            const auto &xyz = spec.layers[0].points[static_cast<size_t>(point)];
            // Halving keeps the values exact in float for this grid: point 3 lies at x = 0, y = 1
            // and is written as 0 and 0.5, so the tests can compare with equality.
            float u = static_cast<float>(xyz[0] / 2), v = static_cast<float>(xyz[1] / 2);
            // The order is texture u and v, then red, green and blue. Red and green repeat u and v
            // so that a colour can be checked from the position of its point.
            p.corners.push_back({u, v, u, v, 1.0f});
        }
        channel.polygons.push_back(p);
    }
    morla.channels.push_back(channel);
    return morla;
}

// Holds the scratch folder and one database for a test. A test calls load first, since op() and
// corner_maps() work on the database that load creates; TearDown then checks and frees whichever
// database is current.
class MorlaMapsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
    void TearDown() override {
        // Turns allocation failures off before anything else, because an armed count would
        // otherwise carry over into the consistency check, the destruction or the next test.
        vz::mem_test_fail_at(-1);
        // The pointer is null when a test ends before load has created a database, and then there
        // is nothing to check or free.
        if (db) {
            char message[256];
            EXPECT_TRUE(vz::check_database(db, message, sizeof message)) << message;
            DestroyDatabase(&db);
        }
    }

    // Writes name.lwo and name.morla (the text as given) and loads the object.
    void load(const std::string &name, const ObjectSpec &spec, const std::string &morla) {
        // A failed ASSERT here returns from load only, not from the calling test, which goes on
        // with whatever database is there.
        ASSERT_TRUE(write_object(dir.file(name + ".lwo"), spec));
        ASSERT_TRUE(write_file(dir.file(name + ".morla"), morla));
        // Frees the database of an earlier load, so that a test may load several times. Only the
        // last database reaches TearDown; one that is replaced here goes without a consistency
        // check unless the test makes its own.
        if (db) DestroyDatabase(&db);
        db = CreateDatabase(0);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(db->operations.LoadObject(db, dir.file(name + ".lwo").c_str(), 2, nullptr), DB_OK);
    }

    ObjectDatabaseOperations &op() { return db->operations; }

    // The texture coordinates of each polygon's corners through its
    // colour-channel list; empty for a polygon without one.
    std::vector<std::vector<std::array<double, 3>>> corner_maps() {
        // The result has one entry per polygon, in polygon order, so its index is the polygon
        // index even where a polygon has no list.
        std::vector<std::vector<std::array<double, 3>>> out;
        for (int32_t i = 0; i < op().GetPolygonCount(db); ++i) {
            const Polygon *p = op().GetPolygon(db, i);
            std::vector<std::array<double, 3>> corners;
            if (const MapIndexList *list = op().FindPolygonMapList(db, i, 1, 0)) {
                for (int32_t j = 0; j < p->vertexCount; ++j) {
                    const Map *m = op().GetMap(db, list->indices[j]);
                    EXPECT_NE(m, nullptr);
                    // A missing record is reported and left out, which makes the entry shorter
                    // than the polygon's corner count instead of dereferencing null.
                    if (m) corners.push_back({m->u, m->v, m->w});
                }
            }
            out.push_back(corners);
        }
        return out;
    }

    Scratch dir;
    ObjectDatabase *db = nullptr;
};

// -- Reading

TEST_F(MorlaMapsTest, KeywordLayoutGivesEveryCornerItsRecord) {
    ObjectSpec spec = grid_object();
    load("grid", spec, morla_text(point_valued(spec)));
    // With no flags, corners are not merged: 4 quads with 4 corners each give 16 records, although
    // the grid has only 9 points.
    EXPECT_EQ(op().LoadMorlaMaps(db, 0), DB_OK);
    EXPECT_EQ(db->lastError, DB_OK);
    // A record per corner, (u, 1 - v, 1).
    EXPECT_EQ(op().GetMapCount(db), 16);
    auto maps = corner_maps();
    for (size_t i = 0; i < maps.size(); ++i) {
        ASSERT_EQ(maps[i].size(), 4u) << i;
        for (size_t j = 0; j < 4; ++j) {
            // The expected numbers take the same route as the file's: halved, narrowed to float,
            // widened again, and only then is v subtracted from 1 in double. A point at y = 2 is
            // written as v = 1 and must come back as 0.
            const auto &xyz = spec.layers[0].points[static_cast<size_t>(spec.layers[0].polygons[i].points[j])];
            EXPECT_EQ(maps[i][j][0], static_cast<double>(static_cast<float>(xyz[0] / 2)));
            EXPECT_EQ(maps[i][j][1], 1.0 - static_cast<double>(static_cast<float>(xyz[1] / 2)));
            EXPECT_EQ(maps[i][j][2], 1.0);
        }
    }
    // Colours and normals only when asked for.
    EXPECT_EQ(op().GetColorCount(db), 0);
    EXPECT_EQ(op().GetPolygon(db, 0)->colors, nullptr);
}

TEST_F(MorlaMapsTest, SharedRecordsColoursAndNormalsByFlag) {
    ObjectSpec spec = grid_object();
    std::string text = morla_text(point_valued(spec));
    // A normal for every corner after its colour.
    std::string withNormals;
    // Copies the text line by line, newline included. It relies on the text ending in a newline,
    // since find would otherwise give npos, and npos + 1 is 0, the start of the text.
    for (size_t at = 0, next; at < text.size(); at = next) {
        next = text.find('\n', at) + 1;
        withNormals += text.substr(at, next - at);
        if (text.compare(at, 8, "VERT_RGB") == 0) withNormals += "VERT_NORMAL 0 0 1\n";
    }
    load("grid", spec, withNormals);
    EXPECT_EQ(op().LoadMorlaMaps(db, vz::kMorlaShareMaps | vz::kMorlaColors | vz::kMorlaNormals), DB_OK);
    // Sharing merges texture records only. The 16 corners fall to 9 records here, while colours
    // and normals below keep one record per corner.
    EXPECT_EQ(op().GetMapCount(db), 9);  // one per point: corners at a point agree
    EXPECT_EQ(op().GetColorCount(db), 16);
    EXPECT_EQ(op().GetNormalCount(db), 16);
    const Polygon *p = op().GetPolygon(db, 3);
    ASSERT_NE(p->colors, nullptr);
    ASSERT_NE(p->normals, nullptr);
    const Color *c = op().GetColor(db, p->colors[2]);
    const auto &xyz = spec.layers[0].points[static_cast<size_t>(p->points[2])];
    EXPECT_EQ(c->r, static_cast<float>(xyz[0] / 2));
    EXPECT_EQ(c->g, static_cast<float>(xyz[1] / 2));
    EXPECT_EQ(c->b, 1.0f);
    // The file gives three colour numbers, so alpha is filled in as 1 by the reader.
    EXPECT_EQ(c->a, 1.0f);
    EXPECT_EQ(op().GetNormal(db, p->normals[1])->z, 1.0);
}

TEST_F(MorlaMapsTest, PositionalLayoutKeepsTheThirdNumberAsW) {
    ObjectSpec spec = grid_object();
    // The positional header is the version, the surface count, a name and an image for the
    // surface, and the polygon count. Each polygon then starts with its index and corner count.
    std::string text = "2\n1\nWood\nwood.tga\n4\n";
    for (int i = 0; i < 4; ++i) {
        text += std::to_string(i) + " 4\n";
        // Two numbers give w = 0; a third is w; other text after v is ignored.
        text += "0.25 0.75\n0.5 0.5 0.125\n1 0 text\n0 1 2 3\n";
    }
    load("v2", spec, text);
    EXPECT_EQ(op().LoadMorlaMaps(db, 0), DB_OK);
    auto maps = corner_maps();
    ASSERT_EQ(maps.size(), 4u);
    // v is flipped here as in the keyword layout, so 0.75 becomes 0.25, and "0 1 2 3" becomes (0,
    // 0, 2) with its fourth number dropped. w is kept as read.
    const std::vector<std::array<double, 3>> expected = {
        {0.25, 0.25, 0.0}, {0.5, 0.5, 0.125}, {1.0, 1.0, 0.0}, {0.0, 0.0, 2.0}};
    for (const auto &polygon : maps) EXPECT_EQ(polygon, expected);
}

TEST_F(MorlaMapsTest, OnlyChannelZeroAndImagedSurfacesCount) {
    ObjectSpec spec = grid_object();
    MorlaSpec moved = point_valued(spec);
    moved.channels[0].number = 1;
    load("moved", spec, morla_text(moved));
    EXPECT_EQ(op().LoadMorlaMaps(db, vz::kMorlaColors), DB_OK);
    EXPECT_EQ(op().GetMapCount(db), 0);
    EXPECT_EQ(op().GetColorCount(db), 0);

    // A surface whose image line is NULL gets no coordinates; colours still come.
    load("plain", spec, morla_text(point_valued(spec, "")));
    EXPECT_EQ(op().LoadMorlaMaps(db, vz::kMorlaColors), DB_OK);
    EXPECT_EQ(op().GetMapCount(db), 0);
    EXPECT_EQ(op().FindPolygonMapList(db, 0, 1, 0), nullptr);
    EXPECT_EQ(op().GetColorCount(db), 16);
}

TEST_F(MorlaMapsTest, ImagedSurfaceGetsAClipAndATextureLayer) {
    ObjectSpec spec = grid_object();
    load("grid", spec, morla_text(point_valued(spec, "tex/wood.tga")));
    EXPECT_EQ(op().LoadMorlaMaps(db, 0), DB_OK);
    EXPECT_EQ(db->clipCount, 1);
    // The two functions may be null in the table, so the test stops here rather than call them;
    // the clip count above has been checked by then.
    if (!op().GetMaterial || !op().GetTextureLayer) GTEST_SKIP() << "materials are not built in this tree yet";
    Material *m = op().GetMaterial(db, 0);
    ASSERT_NE(m, nullptr);
    TextureLayer *layer = op().GetTextureLayer(db, m, 1, 0);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->flags & 0x0002);
    EXPECT_EQ(layer->channel, 1);
    EXPECT_EQ(layer->imageLayer, 0);
    EXPECT_EQ(layer->projection, 5);
    // The forward slash of the file's image path is stored as a backslash.
    EXPECT_STREQ(layer->imageName, "tex\\wood.tga");
    EXPECT_EQ(std::string(m->morlaFileName), dir.file("grid.morla"));
}

// -- Refusals

TEST_F(MorlaMapsTest, MissingFileIsErrorTwo) {
    ObjectSpec spec = grid_object();
    load("grid", spec, "");
    // load always writes both files, so the Morla file is removed afterwards, leaving an object
    // that is loaded with nothing beside it.
    std::remove(dir.file("grid.morla").c_str());
    EXPECT_EQ(op().LoadMorlaMaps(db, 0), DB_ERR_FILE_OPEN);
    EXPECT_EQ(std::string(db->errorDetail), dir.file("grid.morla"));
    // A refusal is told by the returned code and errorDetail alone; lastError stays DB_OK. A
    // failed allocation differs, as the sweep below checks that it sets lastError too.
    EXPECT_EQ(db->lastError, DB_OK);
}

// The file beside the object comes from the file name's extension only.
TEST_F(MorlaMapsTest, FileIsFoundBesideTheObject) {
    ObjectSpec spec = grid_object();
    // The folder name has a dot of its own. Cutting the path there would lead to v1.morla, whose
    // text is no valid Morla file, instead of v1.2/car.morla.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("v1.2")));
    ASSERT_TRUE(write_file(dir.file("v1.morla"), "garbage\n"));
    load("v1.2/car", spec, morla_text(point_valued(spec)));
    EXPECT_EQ(op().LoadMorlaMaps(db, 0), DB_OK);
    EXPECT_EQ(op().GetMapCount(db), 16);
}

TEST_F(MorlaMapsTest, EveryRefusalNamesWhatAndTheFile) {
    ObjectSpec spec = grid_object();
    const std::string good = morla_text(point_valued(spec));
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string t = good;
        size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) t.replace(at, from.size(), to);
        return t;
    };
    struct Case {
        const char *what;
        std::string text;
        DbError result;
        std::string detail;  // before the path
        bool mapsDropped;    // the object's records were gone by then
    } cases[] = {
        {"version 3", "3\nVERSION 4\n", DB_ERR_BAD_FORMAT, "BAD_VERSION {3} ", false},
        {"no version line", "# only a comment\n", DB_ERR_BAD_FORMAT, "BAD_VERSION {} ", false},
        {"VERSION line says 5", "4\nVERSION 5\n", DB_ERR_BAD_FORMAT, "BAD VERSION [5]", false},
        {"surface the object lacks", replaced("SURFACE_NAME\nWood", "SURFACE_NAME\nSteel"), DB_ERR_BAD_FORMAT,
         "BAD_SURFACE [0] {Steel} ", false},
        {"one polygon fewer", replaced("POLY_COUNT 4", "POLY_COUNT 3"), DB_ERR_BAD_FORMAT,
         "BAD_NUMOFPOLY {POLY_COUNT} ", false},
        {"corner count differs", replaced("POLY_VERT_COUNT 4", "POLY_VERT_COUNT 3"), DB_ERR_BAD_FORMAT,
         "BAD_POLY IDX[0] NUM[3] ", true},
        {"not a number", replaced("VERT_UV 0 0", "VERT_UV one zero"), DB_ERR_BAD_FORMAT,
         "LINE[15] VERT_UV: \"one\" is not a number ", true},
        {"corner missing its values", replaced("VERT 3\nVERT_UV 0 0.5\nVERT_RGB 0 0.5 1\n", ""),
         DB_ERR_BAD_FORMAT, "LINE[13] POLY_VERT_COUNT declares 4 corners; the file gives 3 ", true},
        {"file ends early", good.substr(0, good.find("POLY 2")), DB_ERR_BAD_FORMAT,
         "LINE[10] POLY_COUNT declares 4 polygons; the file gives 2 ", true},
        {"polygon outside the object", replaced("POLY 3", "POLY 4"), DB_ERR_BAD_FORMAT,
         "LINE[56] POLY 4 is outside 0 to 3 ", true},
        {"surface index outside the table", replaced("POLY_SURF 0", "POLY_SURF 1"), DB_ERR_BAD_FORMAT,
         "LINE[12] POLY_SURF 1 is outside the 1 surfaces ", true},
        {"polygon visited again", good + "POLY 0\nVERT 1\nVERT_UV 0 0\n", DB_ERR_BAD_FORMAT,
         "LINE[73] corner values for polygon 0 after its corners were closed ", true},
        {"uv for some corners only", replaced("VERT 3\nVERT_UV 0 0.5\n", "VERT 3\n"), DB_ERR_BAD_FORMAT,
         "LINE[25] polygon 0 has texture coordinates for 3 of its 4 corners ", true},
        {"positional polygon outside", "2\n1\nWood\nwood.tga\n4\n4 4\n", DB_ERR_BAD_FORMAT,
         "LINE[6] polygon 4 is outside 0 to 3 ", true},
        {"positional corner count differs", "2\n1\nWood\nwood.tga\n4\n0 3\n", DB_ERR_BAD_FORMAT,
         "BAD_POLY IDX[0] NUM[3] ", true},
        {"positional polygon count differs", "2\n1\nWood\nwood.tga\n5\n", DB_ERR_BAD_FORMAT,
         "BAD_NUMOFPOLY {5} ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load("refused", spec, c.text);
        // A record the object had before the call.
        ASSERT_EQ(op().AddMap(db, 0.5, 0.5, 0.5), 0);
        EXPECT_EQ(op().LoadMorlaMaps(db, vz::kMorlaColors), c.result);
        EXPECT_EQ(std::string(db->errorDetail), c.detail + dir.file("refused.morla"));
        EXPECT_EQ(db->lastError, DB_OK);
        if (c.mapsDropped)
            EXPECT_NE(op().GetMapCount(db) > 0 ? op().GetMap(db, 0)->w : 0.0, 0.5);
        else
            EXPECT_EQ(op().GetMapCount(db), 1);
        // The image lines read before the refusal give no texture layer.
        Material *m = op().GetMaterial(db, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->textureLayerCount, 0u);
        EXPECT_STREQ(m->morlaFileName, "");
    }
}

// Every allocation of a read failing in turn: 1 or a finished read, the
// database consistent (checked at tear-down) and nothing leaked.
TEST_F(MorlaMapsTest, AllocationFailureSweep) {
    ObjectSpec spec = grid_object();
    bool finished = false;
    for (long n = 0; n < 400 && !finished; ++n) {
        load("sweep", spec, morla_text(point_valued(spec)));
        DbError r =
            alloc_sweep::failing_at(n, [&] { return op().LoadMorlaMaps(db, vz::kMorlaShareMaps | vz::kMorlaColors); });
        char message[256];
        ASSERT_TRUE(vz::check_database(db, message, sizeof message)) << message << " at " << n;
        if (r == DB_OK) {
            finished = true;
            EXPECT_EQ(op().GetMapCount(db), 9);
        } else {
            EXPECT_EQ(r, DB_ERR_MEMORY) << n;
            EXPECT_EQ(db->lastError, DB_ERR_MEMORY) << n;
        }
    }
    EXPECT_TRUE(finished);
}

// -- The same values as the import module sends

// The crate example through the import module (to a recording host) and
// through LoadMorlaMaps: every corner of every polygon gets the same texture
// coordinates and colours.
class MorlaMapsAgainstImport : public ImportCallsTest {};

TEST_F(MorlaMapsAgainstImport, CrateCornersAgree) {
    const std::string examples = std::string(VEDIZAVO_TEST_DATA) + "/../../examples/";
    std::filesystem::copy_file(examples + "crate.lwo", dir.file("crate.lwo"));
    std::filesystem::copy_file(examples + "crate.morla", dir.file("crate.morla"));
    ASSERT_EQ(host.run(dir.file("crate.morla")), 0);
    ASSERT_EQ(host.record().result, 0);

    // What the module sent per corner in its pass over channel 0 (the one the
    // library reads; channel 2 follows into the same maps): the per-polygon
    // value, else the per-point one (host IDs count from 1). A pass sends one
    // per-point value per point, so the next pass begins where a point gets
    // its second.
    using Key = std::pair<long, long>;
    // Values are kept apart by map type, then by host point ID, or by point and polygon ID
    // together.
    std::map<uint32_t, std::map<long, std::vector<float>>> perPoint;
    std::map<uint32_t, std::map<Key, std::vector<float>>> perPolygon;
    std::map<uint32_t, bool> passDone;
    for (const Call &c : host.calls) {
        // Each type closes its own pass. If point 5 gets a second per-point value for texture
        // coordinates, that value and all later ones of the type are ignored, while colours go on
        // being recorded until one of their points repeats.
        if (passDone[c.type]) continue;
        if (c.kind == "value") {
            if (perPoint[c.type].count(c.point)) {
                passDone[c.type] = true;
                continue;
            }
            perPoint[c.type][c.point] = c.values;
        }
        if (c.kind == "pvalue") perPolygon[c.type][{c.point, c.polygon}] = c.values;
    }
    // A polygon's own value goes before the point's, since it overrides it at that corner. With
    // neither, the result is empty, which the comparisons below report as a difference.
    auto host_value = [&](uint32_t type, long point, long polygon) -> std::vector<float> {
        auto a = perPolygon[type].find({point, polygon});
        if (a != perPolygon[type].end()) return a->second;
        auto b = perPoint[type].find(point);
        return b != perPoint[type].end() ? b->second : std::vector<float>{};
    };

    ObjectDatabase *db = CreateDatabase(0);
    ASSERT_NE(db, nullptr);
    ObjectDatabaseOperations &op = db->operations;
    ASSERT_EQ(op.LoadObject(db, dir.file("crate.lwo").c_str(), 2, nullptr), DB_OK);
    ASSERT_EQ(op.LoadMorlaMaps(db, vz::kMorlaColors), DB_OK) << db->errorDetail;
    size_t uvCorners = 0;
    for (int32_t i = 0; i < op.GetPolygonCount(db); ++i) {
        const Polygon *p = op.GetPolygon(db, i);
        const MapIndexList *list = op.FindPolygonMapList(db, i, 1, 0);
        for (int32_t j = 0; j < p->vertexCount; ++j) {
            SCOPED_TRACE(testing::Message() << "polygon " << i << " corner " << j);
            // Object indices start at 0, so polygon 0 at point 0 is looked up as point 1, polygon
            // 1.
            std::vector<float> uv = host_value(kTxuv, p->points[j] + 1, i + 1);
            if (list) {
                const Map *m = op.GetMap(db, list->indices[j]);
                ASSERT_EQ(uv.size(), 2u);
                // The database holds doubles and the recording holds floats, so the database value
                // is narrowed before the exact comparison.
                EXPECT_EQ(static_cast<float>(m->u), uv[0]);
                EXPECT_EQ(static_cast<float>(m->v), uv[1]);
                ++uvCorners;
            }
            // Colours are required on every polygon of the crate, while texture coordinates are
            // compared only where the polygon has a list.
            ASSERT_NE(p->colors, nullptr);
            const Color *c = op.GetColor(db, p->colors[j]);
            EXPECT_EQ(host_value(kRgb, p->points[j] + 1, i + 1), (std::vector<float>{c->r, c->g, c->b}));
        }
    }
    // Guards against a run in which no polygon had a list and so no texture coordinate was
    // compared.
    EXPECT_GT(uvCorners, 0u);
    DestroyDatabase(&db);
}

}  // namespace
