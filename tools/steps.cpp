/*
 * Runs the optional processing steps on a loaded object and copies their per-corner results into
 * its vertex maps. One table, kSteps, drives the work: add_step_options turns each row into a
 * flag, and run_steps later walks the same rows in the same order. A StepChoices ties the two
 * together by index, so it must be filled by add_step_options before run_steps reads it. Flag
 * values are checked and rewritten as decimal numbers during parsing, which lets run_steps convert
 * them without further tests. keep_corner_values is of use after run_steps, when the polygons hold
 * the new coordinates and colours.
 */
#include "steps.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "formats/path_service.h"
#include "files.h"

namespace {

// GetMaterial is given only an index, so the time goes in through the database. A null result must
// not pass for success: when no error code was recorded, DB_ERR_DATABASE stands in.
DbError build_materials(ObjectDatabase *db, uint32_t, const StepSettings &s) {
    db->time = s.time;
    for (int32_t i = 0; i < db->operations.GetSurfaceCount(db); ++i)
        if (!db->operations.GetMaterial(db, i)) return db->lastError ? db->lastError : DB_ERR_DATABASE;
    return DB_OK;
}

// The name of a channel value: that of its lowest set bit.
const char *channel_name(uint16_t channel) {
    // Entry n belongs to bit n: 0x0A has bits 1 and 3 set and gives "DIFF". Bits above 7 are not
    // looked at, so 0x100 gives "NONE".
    static constexpr const char *kNames[] = {"COLR", "DIFF", "LUMI", "SPEC", "REFL", "TRAN", "BUMP", "TRNL"};
    for (int bit = 0; bit < 8; ++bit)
        if (channel & (1u << bit)) return kNames[bit];
    return "NONE";
}

// The index of the current layer's discontinuous map of that type, name and
// dimension, added when there is none; -1 when it cannot be added.
int32_t vmad_index(ObjectDatabase *db, uint32_t type, const char *name, int32_t dimension) {
    // Dimension and name must both match, so that a second call with the same arguments finds the
    // map the first one added instead of adding another.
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
    {"--materials", nullptr, {}, "Build the material of every surface at the time --time gives (default 0)",
     "GetMaterial", false,
     build_materials},
    {"--project", "FLAGS",
     {{{2, "shared", "corners at one point with equal coordinates share a record"},
       {4, "shifted", "each polygon's coordinates moved into 0 to 1"},
       {8, "morla", "read the .morla file beside the object first"},
       {0x10, "morla-colors", "with morla: its colours too"},
       {0x20, "morla-normals", "with morla: its normals too"}}},
     "Project texture coordinates for the channels --channels names (default 1) and --texture-layers "
     "texture layers (default 1)",
     "ProjectMaps", true,
     [](ObjectDatabase *db, uint32_t a, const StepSettings &s) {
         return db->operations.ProjectMaps(db, s.channelMask, s.textureLayers, a);
     }},
    {"--normals", "FLAGS",
     {{{1, "any-angle", "smooth across every edge, whatever the smoothing angle"},
       {2, "per-point", "one normal per point"},
       {4, "shared", "equal normals at a point share a record"}}},
     "Compute vertex normals", "ComputeNormals", true,
     [](ObjectDatabase *db, uint32_t a, const StepSettings &) { return db->operations.ComputeNormals(db, a); }},
    {"--vertex-colors", "FLAGS",
     {{{1, "shared", "equal colours at a point share a record"},
       {2, "surface-colors", "corners without a colour take their surface's"}}},
     "Read the .vcl vertex-colour file beside the object",
     "LoadVertexColorFile", true,
     [](ObjectDatabase *db, uint32_t a, const StepSettings &) { return db->operations.LoadVertexColorFile(db, a); }},
    {"--morla", "FLAGS",
     {{{2, "shared", "corners at one point with equal coordinates share a record"},
       {0x10, "colors", "read the colours too"},
       {0x20, "normals", "read the normals too"}}},
     "Read the .morla file beside the object",
     "LoadMorlaMaps", true,
     [](ObjectDatabase *db, uint32_t a, const StepSettings &) { return db->operations.LoadMorlaMaps(db, a); }},
    {"--triangulate", "FLAGS",
     {{{1, "keep-quads", "split only polygons of 5 corners or more"},
       {2, "no-fans", "leave convex and self-crossing polygons whole"}}},
     "Split polygons into triangles",
     "TriangulatePolygons", true,
     [](ObjectDatabase *db, uint32_t a, const StepSettings &) { return db->operations.TriangulatePolygons(db, a); }},
    {"--sort", nullptr, {}, "Sort the polygons", "SortPolygons", true,
     [](ObjectDatabase *db, uint32_t, const StepSettings &) { return db->operations.SortPolygons(db); }},
    {"--edges", nullptr, {}, "Build the edges", "BuildEdges", true,
     [](ObjectDatabase *db, uint32_t, const StepSettings &) { return db->operations.BuildEdges(db); }},
    {"--meshes", nullptr, {}, "Build strips, fans, line strips and point lists (default options)", "BuildMeshes", true,
     [](ObjectDatabase *db, uint32_t, const StepSettings &) { return db->operations.BuildMeshes(db, nullptr); }},
}};

// A row lists its flags first and leaves the rest of the array zero, so the first zero bit ends
// the list. A step without flags gives an empty text.
std::string flags_text(const Step &step) {
    std::string text;
    for (const StepFlag &f : step.flags) {
        if (!f.bit) break;
        text += (text.empty() ? "" : ", ") + std::to_string(f.bit) + " " + f.name + " (" + f.meaning + ")";
    }
    return text;
}

namespace {

// A step's =VALUE as a number: a number, or flag names joined by ',' or
// '+'; alone ("true") it means 0. Bits the step does not know are refused.
std::string flags_value(const Step &step, std::string &text) {
    if (text == "true") text = "0";
    uint32_t known = 0, value = 0;
    for (const StepFlag &f : step.flags) known |= f.bit;
    // The first character decides how the whole value is read: "6" as a number, "shared+shifted"
    // as names. A mixed form such as "2+shifted" is taken for a number and left to
    // unsigned_number.
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) {
        std::string number = text;
        std::string problem = unsigned_number(32)(number);
        if (!problem.empty()) return problem;
        value = number_value(text);
    } else {
        size_t start = 0;
        // The comparison includes the end of the text, so an empty value or a trailing comma
        // yields an empty name and is refused. "shared,shifted" for --project is cut at 6 and 14
        // and gives 2 | 4 = 6.
        while (start <= text.size()) {
            size_t end = text.find_first_of(",+", start);
            if (end == std::string::npos) end = text.size();
            const std::string name = text.substr(start, end - start);
            bool found = false;
            for (const StepFlag &f : step.flags)
                if (f.bit && name == f.name) {
                    value |= f.bit;
                    found = true;
                }
            if (!found) return "'" + name + "' is not a flag of " + step.option + "; its flags: " + flags_text(step);
            start = end + 1;
        }
    }
    // Names can only set known bits, so this concerns numbers: --triangulate knows 1 and 2, and =5
    // is refused for 0x4.
    if (value & ~known) {
        char bits[16];
        std::snprintf(bits, sizeof bits, "0x%X", static_cast<unsigned>(value & ~known));
        return std::string("bits ") + bits + " mean nothing to " + step.option + "; its flags: " + flags_text(step);
    }
    text = std::to_string(value);
    return {};
}

}  // namespace

// Lists the names a command may read for one input, whether or not the companions exist. Standard
// input has no companions.
std::vector<std::string> files_read(const std::string &in) {
    if (in == "-") return {in};
    // The extension replaced, as the library finds the files beside an object.
    std::string stem = in;
    // The dot is sought in the base name, so one in a folder name does not count. For
    // "v1.2/ship.lwo" the base has 8 characters and its dot at 4, so the last 4 are erased.
    const std::string base = base_name_of(in);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) stem.erase(stem.size() - (base.size() - dot));
    return {in, stem + ".vcl", stem + ".morla"};
}

bool StepChoices::any() const {
    for (const CLI::Option *o : options)
        if (o && o->count() > 0) return true;
    return false;
}

// The parser keeps references to the fields of choices, so choices must outlive the parsing and
// must not be moved before it.
void add_step_options(CLI::App &app, StepChoices &choices) {
    for (size_t i = 0; i < kSteps.size(); ++i) {
        const Step &step = kSteps[i];
        if (step.argument) {
            // A flag: a value only as "--normals=3", so the next argument is
            // never taken for one. Alone it reads "true", which means 0.
            choices.options[i] = app.add_flag(step.option, choices.arguments[i], step.help + ("; =" + std::string(step.argument) + ": " + flags_text(step)))
                                     ->type_name(std::string("[=") + step.argument + "]")
                                     ->transform(CLI::Validator(
                                         [&step](std::string &text) { return flags_value(step, text); }, ""))
                                     ->group("Post-processing");
        } else {
            choices.options[i] = app.add_flag(step.option, step.help)->group("Post-processing");
        }
    }
    // Index 0 is --materials and index 1, used for the next two, is --project. These numbers
    // follow the order of kSteps and must change with it.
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

// A file a step reads beside the object, missing: a note, and the step goes
// on without it (the Morla step has nothing to do then). A file that is there
// but refused fails the step, with the reader's detail of file and line.
bool companion_missing(const ObjectDatabase *db, size_t step, const char *command, bool quiet) {
    const char *extension = step == kMorlaStep ? ".morla" : step == kVertexColorsStep ? ".vcl" : nullptr;
    if (!extension) return false;
    char path[vz::PATH_FIELD_SIZE];
    if (!std::memchr(db->fileName, '\0', sizeof db->fileName) || !vz::path_with_extension(db->fileName, extension, path))
        return false;  // the reader says what is wrong with the name
    if (FILE *file = std::fopen(path, "rb")) {
        std::fclose(file);
        return false;
    }
    if (!quiet)
        std::fprintf(stderr, "vedizavo %s: note: %s: no %s beside the object, so nothing is read from it\n", command,
                     kSteps[step].option, path);
    return true;
}

// Returns 0 when all chosen steps ran, or 1 at the first failure, with the later steps left
// undone. add_step_options must have run: the option pointers are used here without a null test.
int run_steps(ObjectDatabase *db, const StepChoices &choices, const char *command, bool quiet) {
    ObjectDatabaseOperations &op = db->operations;
    // Found out once, before any step, so the note about a missing file is printed once and not
    // for each layer.
    std::array<bool, kSteps.size()> skipped{};
    for (size_t i = 0; i < kSteps.size(); ++i) {
        if (choices.options[i]->count() == 0) continue;
        const bool missing = companion_missing(db, i, command, quiet);
        skipped[i] = missing && i == kMorlaStep;  // without its file the colour step still gives surface colours
    }
    // A layer of -1 stands for the whole object and only changes the wording of the message. A
    // skipped step counts as a success.
    auto run = [&](size_t i, int32_t layer) {
        const Step &step = kSteps[i];
        if (skipped[i]) return true;
        uint32_t argument = step.argument ? number_value(choices.arguments[i]) : 0;
        // Cleared so that an error left by an earlier call cannot be reported as this step's;
        // build_materials also reads lastError.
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
        // strnlen stops at the size of the array, so a detail without a terminator is not read
        // past its end.
        if (db->errorDetail[0])
            std::fprintf(stderr, ": %s",
                         readable_detail(std::string(db->errorDetail, strnlen(db->errorDetail, sizeof db->errorDetail))).c_str());
        std::fputc('\n', stderr);
        return false;
    };
    for (size_t i = 0; i < kSteps.size(); ++i)
        if (!kSteps[i].perLayer && choices.options[i]->count() > 0 && !run(i, -1)) return 1;
    // The outer loop goes over layers: one layer passes through all its chosen steps before the
    // next is made current. A layer that cannot be selected is passed over without a message.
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
    // The Morla step can fill both coordinates and colours, so it counts for both.
    const bool maps = chosen(kProjectStep) || chosen(kMorlaStep);
    const bool colours = chosen(kVertexColorsStep) || chosen(kMorlaStep);
    if (!maps && !colours) return 0;
    ObjectDatabaseOperations &op = db->operations;
    constexpr uint32_t kTxuv = VZ_ID4('T', 'X', 'U', 'V');
    constexpr uint32_t kRgba = VZ_ID4('R', 'G', 'B', 'A');
    const int32_t layers = op.GetLayerCount(db);
    for (int32_t layer = 0; layer < layers; ++layer) {
        if (op.SetCurrentLayer(db, layer) != DB_OK) continue;
        // Puts layer 0 back before it returns, so a failure leaves the same current layer as a
        // full run.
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
                // Channel and texture layer make the name, so each pair gets a map of its own:
                // channel 1 with texture layer 0 is "COLR.0".
                std::snprintf(name, sizeof name, "%s.%u", channel_name(list->channel),
                              static_cast<unsigned>(list->textureLayer));
                const int32_t map = vmad_index(db, kTxuv, name, 2);
                if (map < 0) return fail("texture coordinates");
                for (int32_t j = 0; j < p->vertexCount; ++j) {
                    const Map *m = op.GetMap(db, list->indices[j]);
                    if (!m) continue;
                    const float uv[2] = {static_cast<float>(m->u), static_cast<float>(m->v)};
                    // The value is stored for the point within polygon i, so neighbours that share
                    // the point can keep different coordinates.
                    if (op.SetVmadValue(db, map, p->points[j], i, uv) != DB_OK) return fail("texture coordinates");
                }
            }
            if (!colours || !p->colors) continue;
            // Looked up only for a polygon that has colours, so a layer without any gets no empty
            // map.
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
