// The shipped examples through both Morla readers: the import module run by
// the stand-in host (its call trace records every value the module sends) and
// LoadMorlaMaps on the same object and Morla file. Both must give every corner
// the same texture coordinates and colours, in the same corner order.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "colors/morla_maps.h"
#include "plugin/plugin_fixture.h"

using namespace plugin_test;

namespace {

namespace fs = std::filesystem;

// One value the module sent: at a point, for one polygon or (-1) for the
// point as a whole.
struct Sent {
    long point;
    long polygon;
    std::vector<float> values;
    bool operator==(const Sent &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Sent &s) {
    out << "point " << s.point << " polygon " << s.polygon << " (";
    for (float v : s.values) out << ' ' << v;
    return out << " )";
}

// The first pass of each map type in the trace (that of channel 0: each
// channel's texture pass comes before its colour pass, every value right after
// a select of its map), with host handles turned into point and polygon
// indices.
struct FirstPasses {
    std::map<std::string, std::vector<Sent>> byType;  // "TXUV", "RGB "
};

FirstPasses read_trace(FILE *trace) {
    FirstPasses passes;
    std::map<long long, long> points, polygons;
    std::map<std::string, int> passState;  // 0 not begun, 1 in its first pass, 2 done
    std::string selected;
    std::rewind(trace);
    char line[8192];
    while (std::fgets(line, sizeof line, trace)) {
        const nlohmann::json call = nlohmann::json::parse(line);
        const std::string name = call["call"];
        const nlohmann::json &args = call["args"];
        if (name == "point" && call["result"].is_number()) {
            points[call["result"].get<long long>()] = static_cast<long>(points.size());
        } else if (name == "polygon" && call["result"].is_number()) {
            polygons[call["result"].get<long long>()] = static_cast<long>(polygons.size());
        } else if (name == "vmapSelect") {
            const std::string type = args[0];
            if (type != selected) {
                if (passState[selected] == 1) passState[selected] = 2;
                selected = type;
                if (passState[type] == 0) passState[type] = 1;
            }
        } else if ((name == "vmapValue" || name == "vmapPolygonValue") && passState[selected] == 1) {
            const bool perPolygon = name == "vmapPolygonValue";
            Sent s{points.at(args[0].get<long long>()),
                   perPolygon ? polygons.at(args[1].get<long long>()) : -1L,
                   {}};
            for (const auto &v : args[perPolygon ? 2 : 1]) s.values.push_back(static_cast<float>(v.get<double>()));
            passes.byType[selected].push_back(std::move(s));
        }
    }
    return passes;
}

class MorlaExamplesTest : public PluginTest {
protected:
    // What LoadMorlaMaps gives, as the module would send it: corner by corner
    // in polygon order, a per-point value for the first corner at a point and
    // per-polygon values after that. Texture coordinates only for polygons
    // that got a list; colours for every coloured polygon.
    static FirstPasses library_passes(ObjectDatabase *db) {
        ObjectDatabaseOperations &op = db->operations;
        FirstPasses passes;
        std::map<long, bool> uvSeen, colourSeen;
        for (int32_t i = 0; i < op.GetPolygonCount(db); ++i) {
            const Polygon *p = op.GetPolygon(db, i);
            const MapIndexList *list = op.FindPolygonMapList(db, i, 1, 0);
            for (int32_t j = 0; list && j < p->vertexCount; ++j) {
                const Map *m = op.GetMap(db, list->indices[j]);
                const long point = p->points[j];
                passes.byType["TXUV"].push_back(
                    {point, uvSeen[point] ? i : -1L, {static_cast<float>(m->u), static_cast<float>(m->v)}});
                uvSeen[point] = true;
            }
            for (int32_t j = 0; p->colors && j < p->vertexCount; ++j) {
                const Color *c = op.GetColor(db, p->colors[j]);
                const long point = p->points[j];
                passes.byType["RGB "].push_back({point, colourSeen[point] ? i : -1L, {c->r, c->g, c->b}});
                colourSeen[point] = true;
            }
        }
        return passes;
    }
};

TEST_F(MorlaExamplesTest, LibraryReaderGivesWhatTheModuleSends) {
    const fs::path examples = fs::path(VEDIZAVO_TEST_DATA) / ".." / ".." / "examples";
    // Every Morla file shipped beside crate.lwo, whatever its extension.
    std::vector<fs::path> morlaFiles;
    for (const auto &entry : fs::directory_iterator(examples)) {
        const fs::path &p = entry.path();
        if (p.stem() == "crate" && p.extension() != ".lwo" && (p.extension() == ".morla" || p.extension() == ".txt"))
            morlaFiles.push_back(p);
    }
    ASSERT_EQ(morlaFiles.size(), 2u);

    for (const fs::path &morla : morlaFiles) {
        SCOPED_TRACE(morla.filename().string());
        // The module reads the file under its own name; the library looks
        // for "crate.morla" beside the object.
        const fs::path folder = fs::path(dir.path()) / morla.extension().string().substr(1);
        fs::create_directories(folder);
        fs::copy_file(examples / "crate.lwo", folder / "crate.lwo", fs::copy_options::overwrite_existing);
        fs::copy_file(morla, folder / morla.filename(), fs::copy_options::overwrite_existing);
        if (morla.extension() != ".morla")
            fs::copy_file(morla, folder / "crate.morla", fs::copy_options::overwrite_existing);

        FILE *trace = std::tmpfile();
        ASSERT_NE(trace, nullptr);
        vz::host::HostSettings settings;
        settings.contentFolder = examples.string();
        settings.trace = trace;
        vz::host::Host host(settings);
        vz::host::ImportOutcome outcome = run(host, (folder / morla.filename()).string());
        ASSERT_EQ(outcome.result, 0) << outcome.failMessage;
        EXPECT_TRUE(outcome.hostErrors.empty());
        const FirstPasses sent = read_trace(trace);
        std::fclose(trace);

        ObjectDatabase *db = CreateDatabase(0);
        ASSERT_NE(db, nullptr);
        ObjectDatabaseOperations &op = db->operations;
        ASSERT_EQ(op.LoadObject(db, (folder / "crate.lwo").c_str(), 2, nullptr), DB_OK);
        ASSERT_EQ(op.LoadMorlaMaps(db, vz::kMorlaColors), DB_OK) << db->errorDetail;
        const FirstPasses read = library_passes(db);
        DestroyDatabase(&db);

        ASSERT_FALSE(sent.byType.count("TXUV") == 0);
        EXPECT_GT(sent.byType.at("TXUV").size(), 0u);
        for (const char *type : {"TXUV", "RGB "}) {
            SCOPED_TRACE(type);
            const auto s = sent.byType.find(type);
            const auto r = read.byType.find(type);
            const std::vector<Sent> none;
            EXPECT_EQ(r != read.byType.end() ? r->second : none, s != sent.byType.end() ? s->second : none);
        }
        // Only the keyword layout carries colours.
        EXPECT_EQ(read.byType.count("RGB "), morla.extension() == ".morla" ? 1u : 0u);
    }
}

}  // namespace
