#include "steps.h"

#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

DbError build_materials(ObjectDatabase *db, uint32_t, const StepSettings &s) {
    db->time = s.time;
    for (int32_t i = 0; i < db->operations.GetSurfaceCount(db); ++i)
        if (!db->operations.GetMaterial(db, i)) return db->lastError ? db->lastError : DB_ERR_DATABASE;
    return DB_OK;
}

// The name of a channel value: that of its lowest set bit.
const char *channel_name(uint16_t channel) {
    static constexpr const char *kNames[] = {"COLR", "DIFF", "LUMI", "SPEC", "REFL", "TRAN", "BUMP", "TRNL"};
    for (int bit = 0; bit < 8; ++bit)
        if (channel & (1u << bit)) return kNames[bit];
    return "NONE";
}

// The index of the current layer's discontinuous map of that type, name and
// dimension, added when there is none; -1 when it cannot be added.
int32_t vmad_index(ObjectDatabase *db, uint32_t type, const char *name, int32_t dimension) {
    for (Vmad *map = db->operations.GetNextVmad(db, nullptr, type); map;
         map = db->operations.GetNextVmad(db, map, type))
        if (map->dimension == dimension && std::strcmp(map->name, name) == 0) return map->index;
    return db->operations.AddVmad(db, type, name, dimension);
}

// Step indices in kSteps.
constexpr size_t kProjectStep = 1, kVertexColorsStep = 3, kMorlaStep = 4;

}  // namespace

// In the order LoadObject runs its steps, with the materials first (the
// others read them) and the Morla file and the meshes where their inputs are
// ready.
const std::array<Step, 9> kSteps = {{
    {"--materials", nullptr, "Build the material of every surface at the time --time gives (default 0)",
     "GetMaterial", false, build_materials},
    {"--project", "FLAGS",
     "Project texture coordinates for the channels --channels names (default 1) and --texture-layers "
     "texture layers (default 1); =FLAGS passes projection flags (default 0)",
     "ProjectMaps", true,
     [](ObjectDatabase *db, uint32_t a, const StepSettings &s) {
         return db->operations.ProjectMaps(db, s.channelMask, s.textureLayers, a);
     }},
    {"--normals", "FLAGS", "Compute vertex normals; =FLAGS passes normal flags (default 0)", "ComputeNormals", true,
     [](ObjectDatabase *db, uint32_t a, const StepSettings &) { return db->operations.ComputeNormals(db, a); }},
    {"--vertex-colors", "ARG", "Read the .vcl vertex-colour file beside the object; =ARG passes its argument (default 0)",
     "LoadVertexColorFile", true,
     [](ObjectDatabase *db, uint32_t a, const StepSettings &) { return db->operations.LoadVertexColorFile(db, a); }},
    {"--morla", "FLAGS", "Read the .morla file beside the object; =FLAGS passes reader flags (default 0)",
     "LoadMorlaMaps", true,
     [](ObjectDatabase *db, uint32_t a, const StepSettings &) { return db->operations.LoadMorlaMaps(db, a); }},
    {"--triangulate", "FLAGS", "Split polygons into triangles; =FLAGS passes triangulation flags (default 0)",
     "TriangulatePolygons", true,
     [](ObjectDatabase *db, uint32_t a, const StepSettings &) { return db->operations.TriangulatePolygons(db, a); }},
    {"--sort", nullptr, "Sort the polygons", "SortPolygons", true,
     [](ObjectDatabase *db, uint32_t, const StepSettings &) { return db->operations.SortPolygons(db); }},
    {"--edges", nullptr, "Build the edges", "BuildEdges", true,
     [](ObjectDatabase *db, uint32_t, const StepSettings &) { return db->operations.BuildEdges(db); }},
    {"--meshes", nullptr, "Build strips, fans, line strips and point lists (default options)", "BuildMeshes", true,
     [](ObjectDatabase *db, uint32_t, const StepSettings &) { return db->operations.BuildMeshes(db, nullptr); }},
}};

bool StepChoices::any() const {
    for (const CLI::Option *o : options)
        if (o && o->count() > 0) return true;
    return false;
}

void add_step_options(CLI::App &app, StepChoices &choices) {
    for (size_t i = 0; i < kSteps.size(); ++i) {
        const Step &step = kSteps[i];
        if (step.argument) {
            // A flag: a value only as "--normals=3", so the next argument is
            // never taken for one. Alone it reads "true", which means 0.
            choices.options[i] = app.add_flag(step.option, choices.arguments[i], step.help)
                                     ->type_name(std::string("[=") + step.argument + "]")
                                     ->transform(CLI::Validator(
                                         [](std::string &text) {
                                             if (text == "true") text = "0";
                                             return std::string();
                                         },
                                         ""))
                                     ->check(unsigned_number(32))
                                     ->group("Post-processing");
        } else {
            choices.options[i] = app.add_flag(step.option, step.help)->group("Post-processing");
        }
    }
    app.add_option("--time", choices.settings.time, "Evaluation time of --materials")
        ->type_name("T")
        ->needs(choices.options[0])
        ->group("Post-processing");
    app.add_option("--channels", choices.settings.channelMask, "Channel bits --project fills (default 1)")
        ->type_name("MASK")
        ->needs(choices.options[1])
        ->group("Post-processing");
    app.add_option("--texture-layers", choices.settings.textureLayers, "Texture layers per channel (default 1)")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber)
        ->needs(choices.options[1])
        ->group("Post-processing");
}

int run_steps(ObjectDatabase *db, const StepChoices &choices, const char *command) {
    ObjectDatabaseOperations &op = db->operations;
    auto run = [&](size_t i, int32_t layer) {
        const Step &step = kSteps[i];
        uint32_t argument = step.argument ? number_value(choices.arguments[i]) : 0;
        db->lastError = DB_OK;
        db->errorDetail[0] = '\0';
        DbError rc = step.run(db, argument, choices.settings);
        if (rc == DB_OK) return true;
        // The message of the step's own code.
        db->lastError = rc;
        const char *text = op.GetErrorText(db);
        std::string where = layer < 0 ? std::string("the object") : "layer " + std::to_string(layer);
        std::fprintf(stderr, "vedizavo %s: %s (%s) failed on %s: %s", command, step.option, step.operation,
                     where.c_str(), text);
        if (db->errorDetail[0]) std::fprintf(stderr, " (%.*s)", static_cast<int>(sizeof db->errorDetail), db->errorDetail);
        std::fputc('\n', stderr);
        return false;
    };
    for (size_t i = 0; i < kSteps.size(); ++i)
        if (!kSteps[i].perLayer && choices.options[i]->count() > 0 && !run(i, -1)) return 1;
    int32_t layers = op.GetLayerCount(db);
    for (int32_t layer = 0; layer < layers; ++layer) {
        if (op.SetCurrentLayer(db, layer) != DB_OK) continue;
        for (size_t i = 0; i < kSteps.size(); ++i)
            if (kSteps[i].perLayer && choices.options[i]->count() > 0 && !run(i, layer)) return 1;
    }
    if (layers > 0) op.SetCurrentLayer(db, 0);
    return 0;
}

int keep_corner_values(ObjectDatabase *db, const StepChoices &choices, const char *command) {
    auto chosen = [&](size_t i) { return choices.options[i] && choices.options[i]->count() > 0; };
    const bool maps = chosen(kProjectStep) || chosen(kMorlaStep);
    const bool colours = chosen(kVertexColorsStep) || chosen(kMorlaStep);
    if (!maps && !colours) return 0;
    ObjectDatabaseOperations &op = db->operations;
    constexpr uint32_t kTxuv = VZ_ID4('T', 'X', 'U', 'V');
    constexpr uint32_t kRgba = VZ_ID4('R', 'G', 'B', 'A');
    const int32_t layers = op.GetLayerCount(db);
    for (int32_t layer = 0; layer < layers; ++layer) {
        if (op.SetCurrentLayer(db, layer) != DB_OK) continue;
        auto fail = [&](const char *what) {
            std::fprintf(stderr, "vedizavo %s: keeping the %s of layer %d: memory error\n", command, what, layer);
            op.SetCurrentLayer(db, 0);
            return 1;
        };
        const int32_t polygons = op.GetPolygonCount(db);
        for (int32_t i = 0; i < polygons; ++i) {
            const Polygon *p = op.GetPolygon(db, i);
            for (const MapIndexList *list = maps ? p->mapLists : nullptr; list; list = list->next) {
                char name[32];
                std::snprintf(name, sizeof name, "%s.%u", channel_name(list->channel),
                              static_cast<unsigned>(list->textureLayer));
                const int32_t map = vmad_index(db, kTxuv, name, 2);
                if (map < 0) return fail("texture coordinates");
                for (int32_t j = 0; j < p->vertexCount; ++j) {
                    const Map *m = op.GetMap(db, list->indices[j]);
                    if (!m) continue;
                    const float uv[2] = {static_cast<float>(m->u), static_cast<float>(m->v)};
                    if (op.SetVmadValue(db, map, p->points[j], i, uv) != DB_OK) return fail("texture coordinates");
                }
            }
            if (!colours || !p->colors) continue;
            const int32_t map = vmad_index(db, kRgba, "Vertex Color", 4);
            if (map < 0) return fail("colours");
            for (int32_t j = 0; j < p->vertexCount; ++j) {
                const Color *c = op.GetColor(db, p->colors[j]);
                if (!c) continue;
                const float rgba[4] = {c->r, c->g, c->b, c->a};
                if (op.SetVmadValue(db, map, p->points[j], i, rgba) != DB_OK) return fail("colours");
            }
        }
    }
    if (layers > 0) op.SetCurrentLayer(db, 0);
    return 0;
}
