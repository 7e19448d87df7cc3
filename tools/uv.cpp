// vedizavo uv: draws a surface's UV layout over its image as a PNG.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "files.h"
#include "image/decode.h"
#include "uv_draw.h"

namespace {

// Turns one surface of a loaded object into a PNG of its polygon outlines in texture space. run_uv
// settles the map name first, because collect needs it to gather outlines, then picks the surface,
// finds and decodes its image, draws the outlines over that background and writes the file. The
// helpers walk the layers by making each one current in the database, so the current layer is
// shared state that they change and don't restore. A missing image or missing outlines only
// produce a message and the picture is still written; a bad output path, a failed load, no map or
// no matching surface ends the run with 1.
constexpr uint32_t kTxuv = 0x54585556;  // "TXUV"
constexpr uint32_t kFace = 0x46414345;  // "FACE"

// Filled by the option parser and read by run_uv. An empty surface or map means "choose one", and
// an empty content means there is no extra folder to search.
struct UvArguments {
    std::string file;
    std::string surface;
    std::string map;
    std::string out;
    std::string content;
    int size = 512;
    bool quiet = false;
};

// "a/b.x" gives "a", "b.x" gives "." and "/b.x" gives "/"; without the last case the root folder
// would come out as an empty string.
std::string folder_of(const std::string &path) {
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// The first texture-coordinate map of any layer, per point or per polygon.
std::string first_uv_map(ObjectDatabase *db) {
    ObjectDatabaseOperations &op = db->operations;
    for (Layer *layer = op.GetNextLayer(db, nullptr); layer; layer = op.GetNextLayer(db, layer)) {
        op.SetCurrentLayer(db, layer->index);
        // Within a layer a per-point map wins over a per-polygon one, but a per-polygon map in an
        // earlier layer still wins over any map in a later one.
        if (Vmap *m = op.GetNextVmap(db, nullptr, kTxuv)) return m->name;
        if (Vmad *m = op.GetNextVmad(db, nullptr, kTxuv)) return m->name;
    }
    return {};
}

// Each inner vector is flat and holds complete polygons only: a quad gives 8 floats, u0 v0 u1 v1
// and so on.
struct Outlines {
    std::vector<std::vector<float>> polygons;  // u, v per corner
    size_t withoutUv = 0;                       // polygons of the surface lacking a value at some corner
};

// The outlines of every face of the surface, each corner's value taken from
// the per-polygon map where it has one, else the per-point map.
Outlines collect(ObjectDatabase *db, const std::string &surface, const std::string &map) {
    ObjectDatabaseOperations &op = db->operations;
    Outlines result;
    for (Layer *layer = op.GetNextLayer(db, nullptr); layer; layer = op.GetNextLayer(db, layer)) {
        op.SetCurrentLayer(db, layer->index);
        // Selected anew for each layer, before the count and the indexes below are used. A layer
        // where this fails adds nothing.
        if (op.SelectPolygonType(db, kFace) != DB_OK) continue;
        // Looked up by name per layer, since one layer may hold both kinds of map and another
        // neither; with both null, each polygon of the surface that has corners counts as lacking
        // values.
        Vmap *vmap = op.FindVmap(db, kTxuv, map.c_str());
        Vmad *vmad = op.FindVmad(db, kTxuv, map.c_str());
        for (int32_t i = 0; i < op.GetPolygonCount(db); ++i) {
            const Polygon *p = op.GetPolygon(db, i);
            // A negative surfaceName means no tag is assigned. Polygons are matched by the tag's
            // text, not by its index.
            Tag *tag = p && p->surfaceName >= 0 ? op.GetTag(db, p->surfaceName) : nullptr;
            if (!tag || surface != tag->text) continue;
            std::vector<float> uv;
            bool complete = true;
            for (int32_t j = 0; j < p->vertexCount && complete; ++j) {
                // A per-polygon value is keyed by point and polygon index together, so a point on
                // a seam can have a different UV in each polygon sharing it.
                const float *value = vmad ? op.GetVmadValue(db, vmad, p->points[j], i) : nullptr;
                if (!value && vmap) value = op.GetVmapValue(db, vmap, p->points[j]);
                // The first corner without a value ends the loop, so the polygon is counted once
                // in withoutUv and its partial outline is dropped.
                if (!value) complete = false;
                else uv.insert(uv.end(), {value[0], value[1]});
            }
            if (complete)
                result.polygons.push_back(std::move(uv));
            else
                ++result.withoutUv;
        }
    }
    return result;
}

// The surface's first image, as its material names it; "" for none.
std::string surface_image(ObjectDatabase *db, int32_t surface) {
    ObjectDatabaseOperations &op = db->operations;
    if (!op.GetMaterial) return {};
    Material *m = op.GetMaterial(db, surface);
    if (!m) return {};
    // Bounds the walk, so a list that loops back on itself still ends after 65536 entries.
    uint32_t guard = 0;
    for (const TextureLayer *t = m->textureLayers; t && guard < 65536; t = t->next, ++guard)
        if (t->flags & 0x0002) return std::string(t->imageName, strnlen(t->imageName, sizeof t->imageName));
    return {};
}

int run_uv(const UvArguments &a) {
    // Checked before loading, so an unusable output path is reported without first reading the
    // object.
    std::string problem = output_problem(a.out);
    if (!problem.empty()) {
        std::fprintf(stderr, "vedizavo uv: %s: %s\n", a.out.c_str(), problem.c_str());
        return 1;
    }
    ObjectDatabase *db = load_any(a.file.c_str());
    if (!db) return 1;
    // Destroys the database on every return below, early failures included.
    std::unique_ptr<ObjectDatabase, void (*)(ObjectDatabase *)> owner(db, [](ObjectDatabase *d) { DestroyDatabase(&d); });
    ObjectDatabaseOperations &op = db->operations;

    const std::string map = a.map.empty() ? first_uv_map(db) : a.map;
    if (map.empty()) {
        std::fprintf(stderr, "vedizavo uv: %s has no texture-coordinate (TXUV) map\n", a.file.c_str());
        return 1;
    }
    // The surface asked for, else the first one with outlines to draw.
    int32_t surfaceIndex = -1;
    Outlines outlines;
    for (int32_t i = 0; i < op.GetSurfaceCount(db); ++i) {
        SurfaceEntry *s = op.GetSurface(db, i);
        if (!a.surface.empty() && a.surface != s->name) continue;
        outlines = collect(db, s->name, map);
        // Set even when no outlines were found. With no surface asked for and none drawable, the
        // last one stays chosen and its background is drawn alone; -1 after the loop means nothing
        // matched.
        surfaceIndex = i;
        if (!a.surface.empty() || !outlines.polygons.empty()) break;
    }
    if (surfaceIndex < 0) {
        std::fprintf(stderr, "vedizavo uv: %s: %s\n", a.file.c_str(),
                     a.surface.empty() ? "the object has no surfaces"
                                       : ("no surface named \"" + a.surface + "\"").c_str());
        return 1;
    }
    const std::string surfaceName = op.GetSurface(db, surfaceIndex)->name;
    if (outlines.polygons.empty())
        std::fprintf(stderr, "vedizavo uv: warning: surface \"%s\" has no polygons with values in map \"%s\"\n",
                     surfaceName.c_str(), map.c_str());
    if (outlines.withoutUv > 0)
        std::fprintf(stderr, "vedizavo uv: warning: %zu polygon(s) of surface \"%s\" lack values in map \"%s\"\n",
                     outlines.withoutUv, surfaceName.c_str(), map.c_str());

    // The image as named, beside the object, then in the content folder.
    const std::string image = surface_image(db, surfaceIndex);
    std::string imageFile, looked, refused;
    vz::image::Image texture;
    // The picture samples the image at its own pixels: an image of up to 16
    // of them per picture pixel (at least 4096 x 4096) is plenty.
    const uint64_t picturePixels = uint64_t(a.size) * uint64_t(a.size);
    // For size 512, 16 * 262144 is 4194304, so the floor of 16777216 applies; above size 1024 the
    // product takes over, up to kDefaultMaxPixels.
    const uint64_t budget = std::min(vz::image::kDefaultMaxPixels, std::max<uint64_t>(16 * picturePixels, 4096u * 4096u));
    if (!image.empty()) {
        std::vector<std::string> places = {image};
        if (image[0] != '/') {
            // Standard input has no folder to look beside. An absolute name is tried only as it
            // stands.
            if (a.file != "-") places.push_back(folder_of(a.file) + "/" + image);
            if (!a.content.empty()) places.push_back(a.content + "/" + image);
        }
        for (size_t i = 0; i < places.size(); ++i) {
            const std::string &place = places[i];
            looked += (looked.empty() ? "" : ", ") + place;
            // Two places can be one file, such as "a.png" and "./a.png" when the object is in the
            // working folder; skipping the repeat avoids decoding it again and giving the same
            // reason twice.
            if (std::any_of(places.begin(), places.begin() + static_cast<ptrdiff_t>(i),
                            [&](const std::string &earlier) { return same_file(earlier, place); }))
                continue;
            std::string why;
            if (vz::image::decode_file(place, budget, texture, why)) {
                imageFile = place;
                break;
            }
            // Only a file that could be read but not decoded adds its reason here, which lets the
            // warnings below tell a refused image from one not found.
            if (input_problem(place).empty()) refused += (refused.empty() ? "" : "; ") + why;
        }
        if (imageFile.empty() && !refused.empty())
            std::fprintf(stderr, "vedizavo uv: warning: image \"%s\" not drawn: %s; drawing over a checker\n",
                         image.c_str(), refused.c_str());
        else if (imageFile.empty())
            std::fprintf(stderr, "vedizavo uv: warning: image \"%s\" not found or not readable (looked for %s); drawing over a checker\n",
                         image.c_str(), looked.c_str());
    } else if (!a.quiet) {
        std::fprintf(stderr, "vedizavo uv: surface \"%s\" names no image; drawing over a checker\n", surfaceName.c_str());
    }

    UvPicture picture = uv_background(a.size, texture.rgba.empty() ? nullptr : texture.rgba.data(),
                                      static_cast<int>(texture.width), static_cast<int>(texture.height));
    // The background holds its own pixels by now, so the decoded image is let go before encoding.
    texture = {};
    for (const std::vector<float> &uv : outlines.polygons) uv_draw_outline(picture, uv);
    vz::image::Image drawn{static_cast<uint32_t>(a.size), static_cast<uint32_t>(a.size), std::move(picture.rgba)};
    std::vector<uint8_t> png;
    std::string why;
    if (!vz::image::encode_png(drawn, png, why)) {
        std::fprintf(stderr, "vedizavo uv: %s: %s\n", a.out.c_str(), why.c_str());
        return 1;
    }
    std::FILE *file = std::fopen(a.out.c_str(), "wb");
    const bool written = file && std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // fclose is tested before written so that the file is closed after a short write too. Its
    // result counts because buffered bytes may only reach the disk, and fail, at that point.
    if (!file || std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "vedizavo uv: %s: cannot be written\n", a.out.c_str());
        return 1;
    }
    if (!a.quiet)
        std::printf("wrote %s: surface \"%s\", map \"%s\", %zu polygon(s) over %s\n", a.out.c_str(),
                    surfaceName.c_str(), map.c_str(), outlines.polygons.size(),
                    imageFile.empty() ? "a checker" : imageFile.c_str());
    return 0;
}

}  // namespace

// The options keep references into the UvArguments and fill them during parsing, after this
// function has returned; the shared pointer captured by the returned callback keeps them alive
// until the command runs.
Command add_uv_command(CLI::App &program) {
    auto a = std::make_shared<UvArguments>();
    CLI::App *app = program.add_subcommand("uv", "Draw a surface's UV layout over its image as a PNG");
    app->footer(
        "Loads FILE and draws the outlines of the surface's polygons in texture space\n"
        "(per-polygon values of the map where present, else per-point values) over the\n"
        "image its material names, found as named, beside FILE, then in --content; a\n"
        "grey checker stands in for a missing image. u runs left to right, v bottom to\n"
        "top. Default surface: the first with outlines; default map: the first TXUV map.");
    app->add_option("FILE", a->file, "The object file, or - for standard input")->required();
    app->add_option("-o,--output", a->out, "The PNG file to write")->required()->type_name("OUT.png");
    app->add_option("--surface", a->surface, "The surface to draw")->type_name("NAME");
    app->add_option("--map", a->map, "The texture-coordinate map to draw")->type_name("NAME");
    app->add_option("--size", a->size, "Width and height of the picture in pixels (default 512)")
        ->type_name("N")
        ->check(CLI::Range(8, 8192));
    app->add_option("--content", a->content, "Another folder to look for the image in")->type_name("DIR");
    add_quiet_flag(*app, a->quiet);
    return {app, [a] { return run_uv(*a); }};
}
