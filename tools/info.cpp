// vedizavo info: loads an object file and summarises what the database holds.
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "vedizavo/objdb.h"

namespace {

using json = nlohmann::ordered_json;

constexpr const char *kUsage =
    "usage: vedizavo info FILE [--json]\n"
    "\n"
    "Loads FILE (object format LWO2, else LWOB) and prints a summary of its\n"
    "layers, points, polygons, maps, tags, surfaces, clips and envelopes.\n"
    "  --json   print exactly one JSON object on stdout\n";

std::string id_text(uint32_t id) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((id >> (24 - 8 * i)) & 0xFF);
    return text;
}

template <class Map>
json map_list(ObjectDatabase *db, Map *(*next)(ObjectDatabase *, Map *, uint32_t)) {
    json list = json::array();
    for (Map *m = next(db, nullptr, 0); m; m = next(db, m, 0))
        list.push_back({{"type", id_text(m->type)}, {"name", m->name}, {"dimension", m->dimension},
                        {"entries", m->entryCount}});
    return list;
}

json describe(ObjectDatabase *db, const char *path) {
    ObjectDatabaseOperations &op = db->operations;
    json layers = json::array();
    for (Layer *layer = op.GetNextLayer(db, nullptr); layer; layer = op.GetNextLayer(db, layer)) {
        op.SetCurrentLayer(db, layer->index);
        json polygons = json::object();
        json tagMaps = json::array();
        uint32_t active = layer->activeType;
        for (uint32_t type = op.GetNextPolygonType(db, 0); type; type = op.GetNextPolygonType(db, type)) {
            op.SelectPolygonType(db, type);
            polygons[id_text(type)] = op.GetPolygonCount(db);
            for (PolygonTagMap *m = op.GetNextPolygonTagMap(db, nullptr, 0); m; m = op.GetNextPolygonTagMap(db, m, 0))
                tagMaps.push_back({{"polygonType", id_text(type)}, {"type", id_text(m->type)}, {"entries", m->entryCount}});
        }
        if (active) op.SelectPolygonType(db, active);
        double box[6] = {0, 0, 0, 0, 0, 0};
        op.ComputeLayerBounds(db);
        op.GetLayerBounds(db, box);
        layers.push_back({{"index", layer->index},
                          {"number", layer->number},
                          {"name", layer->name},
                          {"parent", layer->parent},
                          {"pivot", {layer->pivot[0], layer->pivot[1], layer->pivot[2]}},
                          {"points", op.GetPointCount(db)},
                          {"polygons", polygons},
                          {"bbox", {box[0], box[1], box[2], box[3], box[4], box[5]}},
                          {"vmaps", map_list<Vmap>(db, op.GetNextVmap)},
                          {"vmads", map_list<Vmad>(db, op.GetNextVmad)},
                          {"tagMaps", tagMaps}});
    }
    op.SetCurrentLayer(db, 0);
    json surfaces = json::array();
    for (int32_t i = 0; i < op.GetSurfaceCount(db); ++i) {
        SurfaceEntry *s = op.GetSurface(db, i);
        surfaces.push_back({{"name", s->name}, {"bytes", s->dataLength}});
    }
    json clips = json::array();
    for (int32_t i = 0; i < op.GetClipCount(db); ++i) {
        Clip *c = op.GetClip(db, i);
        clips.push_back({{"id", c->id}, {"name", c->name}, {"bytes", c->dataLength}});
    }
    json envelopes = json::array();
    for (int32_t i = 0; i < op.GetEnvelopeCount(db); ++i) {
        Envelope *e = op.GetEnvelope(db, i);
        envelopes.push_back({{"index", e->index}, {"bytes", e->dataLength}});
    }
    return {{"file", path},
            {"format", db->format == 1 ? "LWOB" : "LWO2"},
            {"layers", layers},
            {"tags", op.GetTagCount(db)},
            {"surfaces", surfaces},
            {"clips", clips},
            {"envelopes", envelopes}};
}

void print_text(const json &info) {
    std::printf("%s: %s object, %zu layer(s), %d tag(s)\n", info["file"].get<std::string>().c_str(),
                info["format"].get<std::string>().c_str(), info["layers"].size(), info["tags"].get<int>());
    for (const json &layer : info["layers"]) {
        std::printf("layer %d (number %d) \"%s\", parent %d: %d points\n", layer["index"].get<int>(),
                    layer["number"].get<int>(), layer["name"].get<std::string>().c_str(), layer["parent"].get<int>(),
                    layer["points"].get<int>());
        std::printf("  polygons:");
        for (auto it = layer["polygons"].begin(); it != layer["polygons"].end(); ++it)
            std::printf(" %s %d", it.key().c_str(), it.value().get<int>());
        const json &b = layer["bbox"];
        std::printf("\n  bounds: (%g %g %g) .. (%g %g %g)\n", b[0].get<double>(), b[1].get<double>(),
                    b[2].get<double>(), b[3].get<double>(), b[4].get<double>(), b[5].get<double>());
        for (const char *kind : {"vmaps", "vmads"})
            for (const json &m : layer[kind])
                std::printf("  %s %s \"%s\": dimension %d, %d points\n", kind, m["type"].get<std::string>().c_str(),
                            m["name"].get<std::string>().c_str(), m["dimension"].get<int>(), m["entries"].get<int>());
        for (const json &m : layer["tagMaps"])
            std::printf("  tag map %s on %s: %d polygons\n", m["type"].get<std::string>().c_str(),
                        m["polygonType"].get<std::string>().c_str(), m["entries"].get<int>());
    }
    for (const json &s : info["surfaces"])
        std::printf("surface \"%s\": %d bytes\n", s["name"].get<std::string>().c_str(), s["bytes"].get<int>());
    for (const json &c : info["clips"])
        std::printf("clip %u \"%s\": %d bytes\n", c["id"].get<unsigned>(), c["name"].get<std::string>().c_str(),
                    c["bytes"].get<int>());
    for (const json &e : info["envelopes"])
        std::printf("envelope %d: %d bytes\n", e["index"].get<int>(), e["bytes"].get<int>());
}

}  // namespace

int command_info(int argc, char **argv) {
    if (wants_help(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const char *path = nullptr;
    bool as_json = false;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--json") {
            as_json = true;
        } else if (!path && !arg.starts_with("--")) {
            path = argv[i];
        } else {
            std::fprintf(stderr, "vedizavo info: unexpected argument '%s'\n\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (!path) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    ObjectDatabase *db = load_any(path);
    if (!db) return 1;
    json info = describe(db, path);
    DestroyDatabase(&db);
    if (as_json)
        std::printf("%s\n", info.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    else
        print_text(info);
    return 0;
}
