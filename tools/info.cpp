// vedizavo info: loads an object file and summarises what the database holds.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "vedizavo/objdb.h"

namespace {

using json = nlohmann::ordered_json;

std::string id_text(uint32_t id) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((id >> (24 - 8 * i)) & 0xFF);
    return text;
}

// Values a map holds: one per entry of a VMAP, one per (point, polygon) of a VMAD.
int64_t value_count(const Vmap *m) { return m->entryCount; }
int64_t value_count(const Vmad *m) {
    int64_t n = 0;
    for (int32_t i = 0; i < m->entryCount && m->entries; ++i)
        for (const VmadValue *v = m->entries[i].first; v; v = v->next) ++n;
    return n;
}

template <class Map>
json map_list(ObjectDatabase *db, Map *(*next)(ObjectDatabase *, Map *, uint32_t)) {
    json list = json::array();
    for (Map *m = next(db, nullptr, 0); m; m = next(db, m, 0))
        list.push_back({{"type", id_text(m->type)}, {"name", m->name}, {"dimension", m->dimension},
                        {"entries", m->entryCount}, {"values", value_count(m)}});
    return list;
}

const char *channel_text(uint16_t channel) {
    static const char *const kNames[] = {"colour", "diffuse", "luminosity", "specular",
                                         "reflection", "transparency", "bump", "translucency"};
    for (int bit = 0; bit < 8; ++bit)
        if (channel & (1u << bit)) return kNames[bit];
    return "none";
}

// The evaluated base colour and the image layers of a surface's material.
json material_summary(ObjectDatabase *db, int32_t surface) {
    Material *m = db->operations.GetMaterial(db, surface);
    if (!m) return nullptr;
    json images = json::array();
    uint32_t guard = 0;
    for (const TextureLayer *t = m->textureLayers; t && guard < 65536; t = t->next, ++guard) {
        if (!(t->flags & 0x0002)) continue;
        images.push_back({{"channel", channel_text(t->channel)},
                          {"layer", t->imageLayer},
                          {"image", std::string(t->imageName, strnlen(t->imageName, sizeof t->imageName))},
                          {"projection", t->projection}});
    }
    return {{"color", {shortest(m->surfaceColor[0]), shortest(m->surfaceColor[1]), shortest(m->surfaceColor[2])}},
            {"images", images}};
}

json describe(ObjectDatabase *db, const char *path) {
    ObjectDatabaseOperations &op = db->operations;
    json layers = json::array();
    // Polygons of every layer and type by their surface's name (SURF tag).
    std::map<std::string, int64_t> bySurface;
    int64_t points = 0, polygonTotal = 0, untagged = 0;
    for (Layer *layer = op.GetNextLayer(db, nullptr); layer; layer = op.GetNextLayer(db, layer)) {
        op.SetCurrentLayer(db, layer->index);
        json polygons = json::object();
        json tagMaps = json::array();
        uint32_t active = layer->activeType;
        for (uint32_t type = op.GetNextPolygonType(db, 0); type; type = op.GetNextPolygonType(db, type)) {
            op.SelectPolygonType(db, type);
            polygons[id_text(type)] = op.GetPolygonCount(db);
            for (int32_t i = 0; i < op.GetPolygonCount(db); ++i) {
                const Polygon *p = op.GetPolygon(db, i);
                Tag *tag = p && p->surfaceName >= 0 ? op.GetTag(db, p->surfaceName) : nullptr;
                if (tag)
                    ++bySurface[tag->text];
                else
                    ++untagged;
                ++polygonTotal;
            }
            for (PolygonTagMap *m = op.GetNextPolygonTagMap(db, nullptr, 0); m; m = op.GetNextPolygonTagMap(db, m, 0))
                tagMaps.push_back({{"polygonType", id_text(type)}, {"type", id_text(m->type)}, {"entries", m->entryCount}});
        }
        if (active) op.SelectPolygonType(db, active);
        double box[6] = {0, 0, 0, 0, 0, 0};
        op.ComputeLayerBounds(db);
        op.GetLayerBounds(db, box);
        points += op.GetPointCount(db);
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
        auto counted = bySurface.find(s->name);
        json surface = {{"name", s->name},
                        {"bytes", s->dataLength},
                        {"polygons", counted == bySurface.end() ? 0 : counted->second}};
        if (op.GetMaterial) surface["material"] = material_summary(db, i);
        surfaces.push_back(surface);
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
    return {{"schema", kJsonSchema},
            {"command", "info"},
            {"file", path},
            {"format", db->format == 1 ? "LWOB" : "LWO2"},
            {"totals",
             {{"layers", layers.size()},
              {"points", points},
              {"polygons", polygonTotal},
              {"polygonsWithoutSurface", untagged},
              {"surfaces", surfaces.size()},
              {"clips", clips.size()},
              {"envelopes", envelopes.size()},
              {"tags", op.GetTagCount(db)}}},
            {"layers", layers},
            {"tags", op.GetTagCount(db)},
            {"surfaces", surfaces},
            {"clips", clips},
            {"envelopes", envelopes}};
}

void print_text(const json &info) {
    const json &t = info["totals"];
    std::printf("%s: %s object, %s, %s, %s, %s, %s, %s, %s\n", info["file"].get<std::string>().c_str(),
                info["format"].get<std::string>().c_str(),
                plural(t["layers"].get<int64_t>(), "layer", "layers").c_str(),
                plural(t["points"].get<int64_t>(), "point", "points").c_str(),
                plural(t["polygons"].get<int64_t>(), "polygon", "polygons").c_str(),
                plural(t["surfaces"].get<int64_t>(), "surface", "surfaces").c_str(),
                plural(t["clips"].get<int64_t>(), "clip", "clips").c_str(),
                plural(t["envelopes"].get<int64_t>(), "envelope", "envelopes").c_str(),
                plural(t["tags"].get<int64_t>(), "tag", "tags").c_str());
    for (const json &layer : info["layers"]) {
        std::printf("layer %d (number %d) \"%s\", parent %d: %s\n", layer["index"].get<int>(),
                    layer["number"].get<int>(), layer["name"].get<std::string>().c_str(), layer["parent"].get<int>(),
                    plural(layer["points"].get<int64_t>(), "point", "points").c_str());
        std::printf("  polygons:");
        for (auto it = layer["polygons"].begin(); it != layer["polygons"].end(); ++it)
            std::printf(" %s %d", it.key().c_str(), it.value().get<int>());
        const json &b = layer["bbox"];
        std::printf("\n  bounds: (%g %g %g) .. (%g %g %g)\n", b[0].get<double>(), b[1].get<double>(),
                    b[2].get<double>(), b[3].get<double>(), b[4].get<double>(), b[5].get<double>());
        for (const json &m : layer["vmaps"])
            std::printf("  vertex map %s \"%s\" (dimension %d): %s\n", m["type"].get<std::string>().c_str(),
                        m["name"].get<std::string>().c_str(), m["dimension"].get<int>(),
                        plural(m["values"].get<int64_t>(), "value", "values").c_str());
        for (const json &m : layer["vmads"])
            std::printf("  per-polygon vertex map %s \"%s\" (dimension %d): %s at %s\n",
                        m["type"].get<std::string>().c_str(), m["name"].get<std::string>().c_str(),
                        m["dimension"].get<int>(), plural(m["values"].get<int64_t>(), "value", "values").c_str(),
                        plural(m["entries"].get<int64_t>(), "point", "points").c_str());
        for (const json &m : layer["tagMaps"])
            std::printf("  tag map %s on %s: %s\n", m["type"].get<std::string>().c_str(),
                        m["polygonType"].get<std::string>().c_str(),
                        plural(m["entries"].get<int64_t>(), "polygon", "polygons").c_str());
    }
    if (!info["surfaces"].empty()) {
        // Name column as wide as the longest name.
        int width = 7;
        for (const json &s : info["surfaces"])
            width = std::max(width, static_cast<int>(s["name"].get<std::string>().size()) + 2);
        std::printf("%-*s %8s  %-20s %s\n", width, "surface", "polygons", "colour", "images");
        for (const json &s : info["surfaces"]) {
            std::string quoted = "\"" + s["name"].get<std::string>() + "\"";
            std::string colour = "-", images;
            if (s.contains("material") && !s["material"].is_null()) {
                const json &c = s["material"]["color"];
                char text[64];
                std::snprintf(text, sizeof text, "%.3g %.3g %.3g", c[0].get<double>(), c[1].get<double>(),
                              c[2].get<double>());
                colour = text;
                for (const json &image : s["material"]["images"])
                    images += (images.empty() ? "" : ", ") +
                              (image["image"].get<std::string>().empty() ? "(no image)" : image["image"].get<std::string>()) + " (" +
                              image["channel"].get<std::string>() + ")";
            }
            std::printf("%-*s %8lld  %-20s %s\n", width, quoted.c_str(), static_cast<long long>(s["polygons"].get<int64_t>()),
                        colour.c_str(), images.empty() ? "-" : images.c_str());
        }
        if (t["polygonsWithoutSurface"].get<int64_t>() > 0)
            std::printf("%s have no surface\n",
                        plural(t["polygonsWithoutSurface"].get<int64_t>(), "polygon", "polygons").c_str());
    }
    for (const json &c : info["clips"])
        std::printf("clip %u \"%s\": %d bytes\n", c["id"].get<unsigned>(), c["name"].get<std::string>().c_str(),
                    c["bytes"].get<int>());
    for (const json &e : info["envelopes"])
        std::printf("envelope %d: %d bytes\n", e["index"].get<int>(), e["bytes"].get<int>());
}

struct InfoArguments {
    std::string path;
    bool json = false;
    bool quiet = false;
};

int run_info(const InfoArguments &a) {
    std::string error;
    ObjectDatabase *db = load_any(a.path.c_str(), a.json ? &error : nullptr);
    if (!db) {
        if (a.json) print_json_error("info", "load-failed", error);
        return 1;
    }
    json info = describe(db, a.path.c_str());
    DestroyDatabase(&db);
    if (a.json)
        std::printf("%s\n", info.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    else
        print_text(info);
    return 0;
}

}  // namespace

Command add_info_command(CLI::App &program) {
    auto a = std::make_shared<InfoArguments>();
    CLI::App *app = program.add_subcommand("info", "Load an object file and summarise it");
    app->footer(
        "Loads FILE (object format LWO2, else LWOB; - reads standard input) and prints\n"
        "a summary of its layers, points, polygons, maps, tags, surfaces, clips and\n"
        "envelopes; with a library that builds materials, also each surface's evaluated\n"
        "base colour and image layers.");
    app->add_option("FILE", a->path, "The object file, or - for standard input")->required();
    app->add_flag("--json", a->json, "Print exactly one JSON object on stdout (docs/json.md), errors included");
    add_quiet_flag(*app, a->quiet);
    return {app, [a] { return run_info(*a); }};
}
