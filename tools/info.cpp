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

// Unpacks the id from the highest byte down, so 0x53555246 gives "SURF". The bytes are copied as
// they are, printable or not.
std::string id_text(uint32_t id) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((id >> (24 - 8 * i)) & 0xFF);
    return text;
}

// Values a map holds: one per entry of a VMAP, one per (point, polygon) of a VMAD.
int64_t value_count(const Vmap *m) { return m->entryCount; }
// Walks the list that hangs from each entry, so the cost grows with the values and not just with
// the points. A point with values for three polygons is one entry but adds 3. A null entry array
// gives 0.
int64_t value_count(const Vmad *m) {
    int64_t n = 0;
    for (int32_t i = 0; i < m->entryCount && m->entries; ++i)
        for (const VmadValue *v = m->entries[i].first; v; v = v->next) ++n;
    return n;
}

// Serves both map kinds: the type of m picks the value_count overload. For a Vmap "entries" and
// "values" are therefore the same number, while for a Vmad they may differ.
template <class Map>
json map_entry(Map *m) {
    return {{"type", id_text(m->type)}, {"name", m->name}, {"dimension", m->dimension},
            {"entries", m->entryCount}, {"values", value_count(m)}};
}

// Names one channel even if several bits are set: the lowest bit wins, so 0x0006 gives "diffuse".
// A value with none of the low eight bits set gives "none".
const char *channel_text(uint16_t channel) {
    static const char *const kNames[] = {"colour", "diffuse", "luminosity", "specular",
                                         "reflection", "transparency", "bump", "translucency"};
    for (int bit = 0; bit < 8; ++bit)
        if (channel & (1u << bit)) return kNames[bit];
    return "none";
}

// The evaluated base colour and the image layers of a surface's material.
json material_summary(ObjectDatabase *db, int32_t surface) {
    // A failed build becomes a JSON null, not an empty object. describe() tests for that null, and
    // TextSink prints "-" for it.
    Material *m = db->operations.GetMaterial(db, surface);
    if (!m) return nullptr;
    json images = json::array();
    // Bounds the walk should the next pointers ever form a loop. Layers that the flag test skips
    // count towards the limit too.
    uint32_t guard = 0;
    for (const TextureLayer *t = m->textureLayers; t && guard < 65536; t = t->next, ++guard) {
        if (!(t->flags & 0x0002)) continue;
        // strnlen stops at the end of the array, so a name that fills imageName without a
        // terminating zero is still read within bounds.
        images.push_back({{"channel", channel_text(t->channel)},
                          {"layer", t->imageLayer},
                          {"image", std::string(t->imageName, strnlen(t->imageName, sizeof t->imageName))},
                          {"projection", t->projection}});
    }
    return {{"color", {shortest(m->surfaceColor[0]), shortest(m->surfaceColor[1]), shortest(m->surfaceColor[2])}},
            {"images", images}};
}

// Where describe() hands the summary, one piece at a time as it is made: the
// summary of a large object is never held whole.
class InfoSink {
public:
    // The calls come in a fixed order: begin; for each layer begin_layer, its maps, begin_vmads,
    // begin_tag_maps and end_layer; then begin_surfaces, begin_clips, begin_envelopes and end. The
    // begin_ calls are made even when a section is empty, because JsonSink closes one array and
    // opens the next in them.
    virtual ~InfoSink() = default;
    // The document's fields before the layers (schema .. totals).
    virtual void begin(const json &head) = 0;
    // A layer's fields before its maps (index .. bbox), then its vertex maps,
    // per-polygon vertex maps and tag maps in turn.
    virtual void begin_layer(const json &head) = 0;
    virtual void vmap(const json &map) = 0;
    virtual void begin_vmads() = 0;
    virtual void vmad(const json &map) = 0;
    virtual void begin_tag_maps() = 0;
    virtual void tag_map(const json &map) = 0;
    virtual void end_layer() = 0;
    // width: the surface table's name column.
    virtual void begin_surfaces(const json &tags, int64_t count, int width) = 0;
    virtual void surface(const json &surface) = 0;
    virtual void begin_clips() = 0;
    virtual void clip(const json &clip) = 0;
    virtual void begin_envelopes() = 0;
    virtual void envelope(const json &envelope) = 0;
    virtual void end() = 0;
};

// The one JSON object of --json, written field by field: the same bytes
// ordered_json dumps for the whole document.
class JsonSink final : public InfoSink {
public:
    // Leaves both the document object and its "layers" array open. begin_surfaces() closes the
    // array and end() closes the object.
    void begin(const json &head) override {
        fields(head);
        open("layers", layers_);
    }
    void begin_layer(const json &head) override {
        // Layers need a counter of their own: count_ goes back to 0 with each array inside a
        // layer, while the layers array is still open.
        if (layers_++) std::fputc(',', stdout);
        fields(head);
        open("vmaps", count_);
    }
    void vmap(const json &map) override { element(map); }
    void begin_vmads() override { next("vmads"); }
    void vmad(const json &map) override { element(map); }
    void begin_tag_maps() override { next("tagMaps"); }
    void tag_map(const json &map) override { element(map); }
    // Closes the "tagMaps" array, the last one opened, and then the layer object.
    void end_layer() override { std::fputs("]}", stdout); }
    void begin_surfaces(const json &tags, int64_t, int) override {
        // The leading bracket ends the "layers" array. The count and the width serve the text
        // table only.
        std::printf("],\"tags\":%s", dump(tags).c_str());
        open("surfaces", count_);
    }
    void surface(const json &surface) override { element(surface); }
    void begin_clips() override { next("clips"); }
    void clip(const json &clip) override { element(clip); }
    void begin_envelopes() override { next("envelopes"); }
    void envelope(const json &envelope) override { element(envelope); }
    void end() override { std::fputs("]}\n", stdout); }

private:
    // Names and ids come from the loaded file and need not be valid UTF-8. With the replace
    // handler a bad byte becomes U+FFFD, where the default handler would throw in the middle of
    // the output. The -1 keeps everything on one line.
    static std::string dump(const json &value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
    // An object's fields without its closing brace: more follow.
    static void fields(const json &object) {
        // The object must have at least one field, since open() goes on with a comma: {"a":1} is
        // written as {"a":1 and followed by ,"layers":[.
        std::string text = dump(object);
        text.pop_back();
        std::fputs(text.c_str(), stdout);
    }
    // Resets the counter passed in, so that the first element of the new array gets no comma
    // before it.
    static void open(const char *key, int64_t &count) {
        std::printf(",\"%s\":[", key);
        count = 0;
    }
    // Moves from one array to its sibling in the same object. It may be called only while an array
    // counted by count_ is open.
    void next(const char *key) {
        std::fputc(']', stdout);
        open(key, count_);
    }
    // Puts the comma before an element instead of after it, so nothing has to know which element
    // is the last.
    void element(const json &value) {
        if (count_++) std::fputc(',', stdout);
        std::fputs(dump(value).c_str(), stdout);
    }
    int64_t layers_ = 0, count_ = 0;
};

// The text form, a line as soon as its piece is known.
class TextSink final : public InfoSink {
public:
    // Reads the fields by the keys describe() writes. operator[] on a const json does not create a
    // missing key and its behaviour is then undefined, so a key renamed there must be renamed here
    // as well.
    void begin(const json &info) override {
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
        // Kept until begin_clips(), where the line that closes the surface table needs it.
        untagged_ = t["polygonsWithoutSurface"].get<int64_t>();
    }
    void begin_layer(const json &layer) override {
        std::printf("layer %d (number %d) \"%s\", parent %d: %s\n", layer["index"].get<int>(),
                    layer["number"].get<int>(), layer["name"].get<std::string>().c_str(), layer["parent"].get<int>(),
                    plural(layer["points"].get<int64_t>(), "point", "points").c_str());
        std::printf("  polygons:");
        // The types appear in the order describe_layer() added them, for example " FACE 12 PTCH
        // 3". The line is ended by the newline that starts the bounds.
        for (auto it = layer["polygons"].begin(); it != layer["polygons"].end(); ++it)
            std::printf(" %s %d", it.key().c_str(), it.value().get<int>());
        const json &b = layer["bbox"];
        std::printf("\n  bounds: (%g %g %g) .. (%g %g %g)\n", b[0].get<double>(), b[1].get<double>(),
                    b[2].get<double>(), b[3].get<double>(), b[4].get<double>(), b[5].get<double>());
    }
    void vmap(const json &m) override {
        std::printf("  vertex map %s \"%s\" (dimension %d): %s\n", m["type"].get<std::string>().c_str(),
                    m["name"].get<std::string>().c_str(), m["dimension"].get<int>(),
                    plural(m["values"].get<int64_t>(), "value", "values").c_str());
    }
    // The text form has no arrays to close, so this and the other empty overrides print nothing.
    void begin_vmads() override {}
    // Gives both counts because they differ here: a point shared by three polygons may hold three
    // values, shown as "3 values at 1 point".
    void vmad(const json &m) override {
        std::printf("  per-polygon vertex map %s \"%s\" (dimension %d): %s at %s\n",
                    m["type"].get<std::string>().c_str(), m["name"].get<std::string>().c_str(),
                    m["dimension"].get<int>(), plural(m["values"].get<int64_t>(), "value", "values").c_str(),
                    plural(m["entries"].get<int64_t>(), "point", "points").c_str());
    }
    void begin_tag_maps() override {}
    void tag_map(const json &m) override {
        std::printf("  tag map %s on %s: %s\n", m["type"].get<std::string>().c_str(),
                    m["polygonType"].get<std::string>().c_str(),
                    plural(m["entries"].get<int64_t>(), "polygon", "polygons").c_str());
    }
    void end_layer() override {}
    // Stores the width for the rows, so that heading and rows line up. With no surfaces the
    // heading is left out.
    void begin_surfaces(const json &, int64_t count, int width) override {
        surfaces_ = count;
        width_ = width;
        if (count) std::printf("%-*s %8s  %-20s %s\n", width_, "surface", "polygons", "colour", "images");
    }
    void surface(const json &s) override {
        // The quotes are part of the padded column, which is why describe() adds 2 to the name's
        // length.
        std::string quoted = "\"" + s["name"].get<std::string>() + "\"";
        // The dash stays both when the "material" key is absent (the library builds none) and when
        // it is null (the build failed).
        std::string colour = "-", images;
        if (s.contains("material") && !s["material"].is_null()) {
            const json &c = s["material"]["color"];
            char text[64];
            // One %.3g number takes at most 10 characters, as in -1.23e-308, so three of them with
            // two spaces and the final zero need 33 of the 64 bytes.
            std::snprintf(text, sizeof text, "%.3g %.3g %.3g", c[0].get<double>(), c[1].get<double>(),
                          c[2].get<double>());
            colour = text;
            // Joins the layers into one cell, such as "wood.png (colour), (no image) (bump)". The
            // separator is chosen before the append, so the first image gets none.
            for (const json &image : s["material"]["images"])
                images += (images.empty() ? "" : ", ") +
                          (image["image"].get<std::string>().empty() ? "(no image)" : image["image"].get<std::string>()) + " (" +
                          image["channel"].get<std::string>() + ")";
        }
        std::printf("%-*s %8lld  %-20s %s\n", width_, quoted.c_str(), static_cast<long long>(s["polygons"].get<int64_t>()),
                    colour.c_str(), images.empty() ? "-" : images.c_str());
    }
    // The surface table ends with the polygons it does not list.
    void begin_clips() override {
        // Depends on begin_clips() being called after the last surface, even for an object without
        // clips.
        if (surfaces_ && untagged_ > 0) std::printf("%s have no surface\n", plural(untagged_, "polygon", "polygons").c_str());
    }
    void clip(const json &c) override {
        std::printf("clip %u \"%s\": %d bytes\n", c["id"].get<unsigned>(), c["name"].get<std::string>().c_str(),
                    c["bytes"].get<int>());
    }
    void begin_envelopes() override {}
    void envelope(const json &e) override {
        std::printf("envelope %d: %d bytes\n", e["index"].get<int>(), e["bytes"].get<int>());
    }
    void end() override {}

private:
    int64_t untagged_ = 0;
    int64_t surfaces_ = 0;
    int width_ = 0;
};

// Polygons of every layer and type by their surface's name (SURF tag), and
// the totals the summary starts with.
struct Census {
    // Keyed by the tag's text, because describe() looks the counts up by surface name. Polygons
    // tagged with a name that has no surface entry are counted here too, and not as untagged.
    std::map<std::string, int64_t> bySurface;
    // The counts in bySurface and untagged add up to polygons, since each polygon goes to exactly
    // one of the two.
    int64_t layers = 0, points = 0, polygons = 0, untagged = 0;
};

// Goes through all layers once before anything is printed. It leaves the last layer current, so
// callers must select the layer they need afterwards.
Census count_polygons(ObjectDatabase *db) {
    ObjectDatabaseOperations &op = db->operations;
    Census census;
    for (Layer *layer = op.GetNextLayer(db, nullptr); layer; layer = op.GetNextLayer(db, layer)) {
        // The point, type and polygon calls below take no layer argument: they work on the current
        // one, so this has to come first.
        op.SetCurrentLayer(db, layer->index);
        ++census.layers;
        census.points += op.GetPointCount(db);
        // The loop below changes the selected polygon type. The layer's own choice is remembered
        // here and put back after it; 0 means there is nothing to restore.
        uint32_t active = layer->activeType;
        for (uint32_t type = op.GetNextPolygonType(db, 0); type; type = op.GetNextPolygonType(db, type)) {
            op.SelectPolygonType(db, type);
            for (int32_t i = 0; i < op.GetPolygonCount(db); ++i) {
                const Polygon *p = op.GetPolygon(db, i);
                // A missing polygon, a negative tag index and an index GetTag finds no tag for all
                // end up as a null tag, and so as untagged.
                Tag *tag = p && p->surfaceName >= 0 ? op.GetTag(db, p->surfaceName) : nullptr;
                if (tag)
                    ++census.bySurface[tag->text];
                else
                    ++census.untagged;
                ++census.polygons;
            }
        }
        if (active) op.SelectPolygonType(db, active);
    }
    return census;
}

// The current layer, to the sink.
void describe_layer(ObjectDatabase *db, Layer *layer, InfoSink &sink) {
    ObjectDatabaseOperations &op = db->operations;
    json polygons = json::object();
    // The caller must have made this layer current. Both walks over the polygon types below change
    // the selection, and each is followed by a restore from this value.
    uint32_t active = layer->activeType;
    for (uint32_t type = op.GetNextPolygonType(db, 0); type; type = op.GetNextPolygonType(db, type)) {
        op.SelectPolygonType(db, type);
        polygons[id_text(type)] = op.GetPolygonCount(db);
    }
    if (active) op.SelectPolygonType(db, active);
    // Starts as zeros so that defined numbers are reported even if GetLayerBounds writes nothing.
    double box[6] = {0, 0, 0, 0, 0, 0};
    // Has to run before GetLayerBounds, so that the box read is one worked out for this layer now.
    op.ComputeLayerBounds(db);
    op.GetLayerBounds(db, box);
    sink.begin_layer({{"index", layer->index},
                      {"number", layer->number},
                      {"name", layer->name},
                      {"parent", layer->parent},
                      {"pivot", {layer->pivot[0], layer->pivot[1], layer->pivot[2]}},
                      {"points", op.GetPointCount(db)},
                      {"polygons", polygons},
                      {"bbox", {box[0], box[1], box[2], box[3], box[4], box[5]}}});
    // A null map starts the walk and each later call continues from the map before it, so the maps
    // must not be changed or freed on the way.
    for (Vmap *m = op.GetNextVmap(db, nullptr, 0); m; m = op.GetNextVmap(db, m, 0)) sink.vmap(map_entry(m));
    sink.begin_vmads();
    for (Vmad *m = op.GetNextVmad(db, nullptr, 0); m; m = op.GetNextVmad(db, m, 0)) sink.vmad(map_entry(m));
    sink.begin_tag_maps();
    // Tag maps belong to the selected polygon type, hence another walk over the types. The sink
    // gets them as one list, in which "polygonType" tells them apart.
    for (uint32_t type = op.GetNextPolygonType(db, 0); type; type = op.GetNextPolygonType(db, type)) {
        op.SelectPolygonType(db, type);
        for (PolygonTagMap *m = op.GetNextPolygonTagMap(db, nullptr, 0); m; m = op.GetNextPolygonTagMap(db, m, 0))
            sink.tag_map({{"polygonType", id_text(type)}, {"type", id_text(m->type)}, {"entries", m->entryCount}});
    }
    if (active) op.SelectPolygonType(db, active);
    sink.end_layer();
}

// Returns the number of surfaces whose material could not be built for want
// of memory (each named on stderr): the summary then lacks them.
int describe(ObjectDatabase *db, const char *path, InfoSink &sink) {
    int unbuilt = 0;
    ObjectDatabaseOperations &op = db->operations;
    // Must come before begin(): the totals head the output, and the sinks print at once and cannot
    // go back. The counts by name are used again for the surfaces.
    const Census census = count_polygons(db);
    sink.begin({{"schema", kJsonSchema},
                {"command", "info"},
                {"file", path},
                {"format", db->format == 1 ? "LWOB" : "LWO2"},
                {"totals",
                 {{"layers", census.layers},
                  {"points", census.points},
                  {"polygons", census.polygons},
                  {"polygonsWithoutSurface", census.untagged},
                  {"surfaces", op.GetSurfaceCount(db)},
                  {"clips", op.GetClipCount(db)},
                  {"envelopes", op.GetEnvelopeCount(db)},
                  {"tags", op.GetTagCount(db)}}}});
    for (Layer *layer = op.GetNextLayer(db, nullptr); layer; layer = op.GetNextLayer(db, layer)) {
        op.SetCurrentLayer(db, layer->index);
        describe_layer(db, layer, sink);
    }
    // Both walks moved the current layer; this sets it to index 0 before the surfaces are handled.
    op.SetCurrentLayer(db, 0);
    // Name column as wide as the longest quoted name.
    int width = 7;
    // The starting width of 7 fits the heading "surface". A name of 9 characters needs 11 with its
    // quotes and widens the column to that.
    for (int32_t i = 0; i < op.GetSurfaceCount(db); ++i)
        width = std::max(width, static_cast<int>(std::strlen(op.GetSurface(db, i)->name)) + 2);
    // The first argument turns into a JSON number, so "tags" in the output is a count and not a
    // list.
    sink.begin_surfaces(op.GetTagCount(db), op.GetSurfaceCount(db), width);
    for (int32_t i = 0; i < op.GetSurfaceCount(db); ++i) {
        SurfaceEntry *s = op.GetSurface(db, i);
        // A surface that no polygon uses has no entry in the census and is reported with 0.
        auto counted = census.bySurface.find(s->name);
        json surface = {{"name", s->name},
                        {"bytes", s->dataLength},
                        {"polygons", counted == census.bySurface.end() ? 0 : counted->second}};
        // The library may leave this pointer null. The "material" key is then absent, which
        // differs from a null material, the sign of a failed build.
        if (op.GetMaterial) {
            // Taken before the build, since GetMaterial may fill s->material. A material that was
            // there already is not this loop's to free.
            const bool cached = s->material;
            // Cleared so that an error left by an earlier call is not taken for this surface's.
            db->lastError = DB_OK;
            surface["material"] = material_summary(db, i);
            // Only a lack of memory counts as unbuilt and changes the exit status. A null material
            // for another reason just shows up as null.
            if (surface["material"].is_null() && db->lastError == DB_ERR_MEMORY) {
                std::fprintf(stderr, "vedizavo info: %s: surface \"%s\": out of memory while building its material\n",
                             path, s->name);
                ++unbuilt;
            }
            // Nothing asks for it again: materials built one at a time and
            // dropped keep the summary's memory to one surface's.
            if (!cached && s->material && op.FreeMaterial) {
                // The summary already holds copies of the colour, names and numbers, so the
                // material can go before the surface reaches the sink.
                op.FreeMaterial(db, s->material);
                // Without this the entry would keep pointing at freed memory, which
                // DestroyDatabase or a later GetMaterial could come across.
                s->material = nullptr;
            }
        }
        sink.surface(surface);
    }
    sink.begin_clips();
    for (int32_t i = 0; i < op.GetClipCount(db); ++i) {
        Clip *c = op.GetClip(db, i);
        sink.clip({{"id", c->id}, {"name", c->name}, {"bytes", c->dataLength}});
    }
    sink.begin_envelopes();
    for (int32_t i = 0; i < op.GetEnvelopeCount(db); ++i) {
        Envelope *e = op.GetEnvelope(db, i);
        sink.envelope({{"index", e->index}, {"bytes", e->dataLength}});
    }
    sink.end();
    return unbuilt;
}

struct InfoArguments {
    std::string path;
    bool json = false;
    bool quiet = false;
};

// Returns the exit status: 1 if loading fails or a material could not be built for want of memory,
// else 0. In the second case the summary is still written to its end.
int run_info(const InfoArguments &a) {
    std::string error;
    // The message is collected only for --json, where it becomes part of the JSON error object.
    ObjectDatabase *db = load_any(a.path.c_str(), a.json ? &error : nullptr);
    if (!db) {
        if (a.json) print_json_error("info", "load-failed", error);
        return 1;
    }
    int unbuilt = 0;
    if (a.json) {
        JsonSink sink;
        unbuilt = describe(db, a.path.c_str(), sink);
    } else {
        TextSink sink;
        unbuilt = describe(db, a.path.c_str(), sink);
    }
    // Comes after describe() has returned, as the layers, surfaces and maps it walks belong to the
    // database.
    DestroyDatabase(&db);
    // A summary that lacks a material is not a success.
    return unbuilt > 0 ? 1 : 0;
}

}  // namespace

Command add_info_command(CLI::App &program) {
    // Shared because the options below write into these fields during parsing, after this function
    // has returned. The lambda in the returned Command holds the last reference, so the Command
    // must be kept until parsing and the run are over.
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
