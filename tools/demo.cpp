// vedizavo demo: builds a small object in the database and describes it.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "vedizavo/objdb.h"

namespace {

// Builds a cube in a new database through the operations table and prints it back by walking
// layers, polygon types, polygons, vertex maps and surfaces. Adding and reading both depend on the
// database's current layer and selected polygon type, so run_demo sets these before the calls that
// need them. The four-character ids are printed through one caller-owned buffer that each
// conversion overwrites, so a printf may use it only once.
const char *id_text(uint32_t id, char (&buffer)[5]) {
    for (int i = 0; i < 4; ++i) buffer[i] = static_cast<char>((id >> (24 - 8 * i)) & 0xFF);
    buffer[4] = '\0';
    return buffer;
}

// A cube of six quads on two surfaces with a UV map: enough to see every kind
// of record the database holds.
int run_demo() {
    ObjectDatabase *db = CreateDatabase(0);
    if (!db) {
        std::fputs("vedizavo: cannot create the database: memory error\n", stderr);
        return 1;
    }
    ObjectDatabaseOperations &op = db->operations;
    op.AddLayer(db, "cube");
    // Corner i + 4 is corner i moved from z = -1 to z = 1. The faces and the texture coordinates
    // below refer to corners by their place in this table.
    static const double corners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                         {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    for (const auto &c : corners) op.AddPoint(db, c);
    op.AddSurface(db, "Wood");
    op.AddSurface(db, "Metal");
    // Each quad lists its corners so that the right-hand rule points outward: 4, 5, 6 runs along
    // +x, then +y, which gives +z. Reordering the corners can turn a face around.
    static const int32_t faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                        {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    op.SelectPolygonType(db, VZ_ID_FACE);
    // The first four quads, the z and y sides, become Wood; the two x sides become Metal.
    for (int i = 0; i < 6; ++i) op.AddPolygon(db, 4, faces[i], i < 4 ? "Wood" : "Metal");
    op.StorePolygonType(db);
    int32_t uv = op.AddVmap(db, VZ_ID_TXUV, "Texture", 2);
    for (int32_t p = 0; p < 8; ++p) {
        // Projects along z: u follows the sign of x and v that of y, so corner 2 at (1, 1, -1)
        // gets (1, 1) and corner 7 at (-1, 1, 1) gets (0, 1). On the x sides u is constant.
        const float value[2] = {corners[p][0] > 0 ? 1.0f : 0.0f, corners[p][1] > 0 ? 1.0f : 0.0f};
        op.SetVmapValue(db, uv, p, value);
    }
    op.ComputeLayerBounds(db);

    char id[5];
    std::printf("library %s\n", op.GetVersion(db));
    for (Layer *layer = op.GetNextLayer(db, nullptr); layer; layer = op.GetNextLayer(db, layer)) {
        op.SetCurrentLayer(db, layer->index);
        double bounds[6];
        op.GetLayerBounds(db, bounds);
        std::printf("layer %d \"%s\": %s, bounds (%g %g %g) .. (%g %g %g)\n", layer->index, layer->name,
                    plural(op.GetPointCount(db), "point", "points").c_str(), bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]);
        for (uint32_t type = op.GetNextPolygonType(db, 0); type; type = op.GetNextPolygonType(db, type)) {
            op.SelectPolygonType(db, type);
            int32_t count = op.GetPolygonCount(db);
            if (count == 0) continue;
            std::printf("  %s: %s, %s\n", id_text(type, id), plural(count, "polygon", "polygons").c_str(),
                        plural(op.GetPolygonVertexTotal(db), "corner", "corners").c_str());
            for (int32_t i = 0; i < count; ++i) {
                double n[3];
                op.GetPolygonNormal(db, i, n);
                Polygon *polygon = op.GetPolygon(db, i);
                std::printf("    polygon %d: surface %d, normal (%g %g %g)\n", i, polygon->surfaceNumber, n[0], n[1],
                            n[2]);
            }
        }
        for (Vmap *map = op.GetNextVmap(db, nullptr, 0); map; map = op.GetNextVmap(db, map, 0))
            std::printf("  vmap %s \"%s\": dimension %d, %s\n", id_text(map->type, id), map->name,
                        map->dimension, plural(map->entryCount, "value", "values").c_str());
    }
    // The printing loops moved the current layer and the selected polygon type, so both are put
    // back before faces are counted per surface.
    op.SetCurrentLayer(db, 0);
    op.SelectPolygonType(db, VZ_ID_FACE);
    for (const char *name = op.GetNextSurfaceName(db, nullptr); name; name = op.GetNextSurfaceName(db, name))
        std::printf("surface \"%s\": %s\n", name, plural(op.CountPolygonsWithSurface(db, name), "face", "faces").c_str());
    std::printf("tags: %d\n", op.GetTagCount(db));
    DestroyDatabase(&db);
    return 0;
}

}  // namespace

Command add_demo_command(CLI::App &program) {
    CLI::App *app = program.add_subcommand("demo", "Build a small textured object in the database and describe it");
    app->footer("Builds a small object in the database and prints what it holds.");
    auto quiet = std::make_shared<bool>(false);  // the demo has no notes; accepted as every command does
    add_quiet_flag(*app, *quiet);
    // quiet is captured only to keep the bool alive, since the flag writes to it by reference
    // after this function has returned.
    return {app, [quiet] { return run_demo(); }};
}
