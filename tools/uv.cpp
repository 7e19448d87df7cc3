// vedizavo uv: draws a surface's UV layout over its image as a PNG.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/decode.h"

#include "commands.h"
#include "files.h"
#include "uv_draw.h"

namespace {

constexpr uint32_t kTxuv = 0x54585556;  // "TXUV"
constexpr uint32_t kFace = 0x46414345;  // "FACE"

struct UvArguments {
    std::string file;
    std::string surface;
    std::string map;
    std::string out;
    std::string content;
    int size = 512;
    bool quiet = false;
    bool force = false;
};

int fail(const std::string &message, int status = 1) {
    std::fprintf(stderr, "vedizavo uv: %s\n", message.c_str());
    return status;
}

// The names of the object's texture-coordinate maps, per point or per
// polygon, of every layer, each once in order of first appearance.
std::vector<std::string> uv_maps(ObjectDatabase *db) {
    ObjectDatabaseOperations &op = db->operations;
    std::vector<std::string> names;
    auto add = [&names](const char *name) {
        for (const std::string &known : names)
            if (known == name) return;
        names.emplace_back(name);
    };
    for (Layer *layer = op.GetNextLayer(db, nullptr); layer; layer = op.GetNextLayer(db, layer)) {
        op.SetCurrentLayer(db, layer->index);
        for (Vmap *m = op.GetNextVmap(db, nullptr, kTxuv); m; m = op.GetNextVmap(db, m, kTxuv)) add(m->name);
        for (Vmad *m = op.GetNextVmad(db, nullptr, kTxuv); m; m = op.GetNextVmad(db, m, kTxuv)) add(m->name);
    }
    return names;
}

std::string listed(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "\"" : ", \"") + name + "\"";
    return text;
}

// The surface's first image texture as its material has it; null for none.
const TextureLayer *surface_texture(ObjectDatabase *db, int32_t surface) {
    ObjectDatabaseOperations &op = db->operations;
    if (!op.GetMaterial) return nullptr;
    Material *m = op.GetMaterial(db, surface);
    if (!m) return nullptr;
    uint32_t guard = 0;
    for (const TextureLayer *t = m->textureLayers; t && guard < 65536; t = t->next, ++guard)
        if ((t->flags & 0x0002) && t->imageName[0]) return t;
    return nullptr;
}

std::string image_name(const TextureLayer *texture) {
    return texture ? std::string(texture->imageName, strnlen(texture->imageName, sizeof texture->imageName)) : "";
}

constexpr int16_t kUvProjection = 5;

struct Outlines {
    std::vector<std::vector<float>> polygons;  // u, v per corner
    size_t withoutUv = 0;                       // polygons of the surface lacking a value at some corner
};

// The outlines of every face of the surface: with a UV map, each corner's
// value from the per-polygon map where it has one, else the per-point map;
// for a projected texture, the coordinates its projection gives.
Outlines collect(ObjectDatabase *db, const std::string &surface, const std::string &map, const TextureLayer *projected) {
    ObjectDatabaseOperations &op = db->operations;
    Outlines result;
    std::vector<CornerResult> corners;
    for (Layer *layer = op.GetNextLayer(db, nullptr); layer; layer = op.GetNextLayer(db, layer)) {
        op.SetCurrentLayer(db, layer->index);
        if (op.SelectPolygonType(db, kFace) != DB_OK) continue;
        Vmap *vmap = op.FindVmap(db, kTxuv, map.c_str());
        Vmad *vmad = op.FindVmad(db, kTxuv, map.c_str());
        for (int32_t i = 0; i < op.GetPolygonCount(db); ++i) {
            const Polygon *p = op.GetPolygon(db, i);
            Tag *tag = p && p->surfaceName >= 0 ? op.GetTag(db, p->surfaceName) : nullptr;
            if (!tag || surface != tag->text) continue;
            std::vector<float> uv;
            bool complete = true;
            if (projected) {
                corners.assign(static_cast<size_t>(p->vertexCount > 0 ? p->vertexCount : 0), CornerResult{});
                complete = op.ProjectPolygonMaps(db, const_cast<TextureLayer *>(projected), 0, i, corners.data()) == DB_OK;
                for (const CornerResult &c : corners)
                    uv.insert(uv.end(), {static_cast<float>(c.u), static_cast<float>(c.v)});
            }
            for (int32_t j = 0; j < p->vertexCount && complete && !projected; ++j) {
                const float *value = vmad ? op.GetVmadValue(db, vmad, p->points[j], i) : nullptr;
                if (!value && vmap) value = op.GetVmapValue(db, vmap, p->points[j]);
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

// The places an image named by an object is looked for: as named, beside
// FILE and in the content folder; a name none of them has is tried again by
// its base name there, for objects saved on another machine (whose paths,
// "C:\\maps\\wood.jpg" or "/home/x/wood.jpg", lead nowhere here).
std::vector<std::string> image_places(const std::string &image, const std::string &file, const std::string &content) {
    std::vector<std::string> places = {image};
    std::vector<std::string> folders;
    if (file != "-") folders.push_back(folder_of(file));
    if (!content.empty()) folders.push_back(content);
    if (!is_absolute_path(image))
        for (const std::string &folder : folders) places.push_back(folder + "/" + image);
    const std::string base = base_name_of(image);
    if (base != image || is_absolute_path(image))
        for (const std::string &folder : folders) places.push_back(folder + "/" + base);
    return places;
}

struct Image {
    std::string file;  // where it was found; "" for none
    vz::image::Image decoded;
};

// The first of the places that decodes within the pixel budget; the places
// tried in `looked`, and why a file that exists was not drawn in `refused`.
bool find_image(const std::vector<std::string> &places, uint64_t budget, Image &image, std::string &looked,
                std::string &refused) {
    for (size_t i = 0; i < places.size(); ++i) {
        const std::string &place = places[i];
        looked += (looked.empty() ? "" : ", ") + place;
        // One file under two spellings ("wood.tga", "./wood.tga") is tried once.
        if (std::any_of(places.begin(), places.begin() + static_cast<ptrdiff_t>(i),
                        [&](const std::string &earlier) { return same_file(earlier, place); }))
            continue;
        std::string why;
        if (vz::image::decode_file(place, budget, image.decoded, why)) {
            image.file = place;
            return true;
        }
        if (input_problem(place).empty()) refused += (refused.empty() ? "" : "; ") + why;
    }
    return false;
}

// One picture: a surface, its outlines, and the image they are drawn over.
struct Drawing {
    std::string surface;
    std::string map;  // "" for a projected texture
    Outlines outlines;
    Image image;
    std::string out;
};

// "OUT.png" for one surface, "OUT-Wood.png" and so on for --surface all.
std::string output_for(const std::string &out, const std::string &surface) {
    const std::string base = base_name_of(out);
    size_t dot = base.find_last_of('.');
    const size_t stem = dot == std::string::npos || dot == 0 ? out.size() : out.size() - (base.size() - dot);
    std::string name;
    for (char c : surface) name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return out.substr(0, stem) + "-" + name + (stem < out.size() ? out.substr(stem) : ".png");
}

// Which surfaces to draw: the one named, every one with an image ("all"),
// or by default the first with an image (else the first with outlines).
// None, with the reason in `problem`, when there is nothing to draw.
std::vector<int32_t> choose_surfaces(ObjectDatabase *db, const std::string &asked,
                                     const std::vector<std::string> &maps, std::string &problem) {
    ObjectDatabaseOperations &op = db->operations;
    const bool all = asked == "all";
    std::vector<int32_t> chosen;
    const int32_t surfaces = op.GetSurfaceCount(db);
    for (int32_t i = 0; i < surfaces; ++i)
        if ((all && surface_texture(db, i)) || (!all && asked == op.GetSurface(db, i)->name)) chosen.push_back(i);
    if (asked.empty()) {
        for (int32_t i = 0; i < surfaces && chosen.empty(); ++i)
            if (surface_texture(db, i)) chosen.push_back(i);
        for (int32_t i = 0; i < surfaces && chosen.empty() && !maps.empty(); ++i)
            if (!collect(db, op.GetSurface(db, i)->name, maps[0], nullptr).polygons.empty()) chosen.push_back(i);
        if (chosen.empty() && surfaces > 0) chosen.push_back(0);
    }
    if (!chosen.empty()) return chosen;
    if (surfaces == 0) {
        problem = "the object has no surfaces";
        return chosen;
    }
    std::vector<std::string> names;
    for (int32_t i = 0; i < surfaces; ++i) names.emplace_back(op.GetSurface(db, i)->name);
    problem = (all ? "no surface has an image texture; its surfaces: "
                   : "no surface named \"" + asked + "\"; its surfaces: ") + listed(names);
    return chosen;
}

int run_uv(const UvArguments &a) {
    const bool all = a.surface == "all";
    if (all && a.out == "-") return fail("--surface all writes one file per surface; give OUT a file name");
    if (!a.force && !same_file_as_any_input(a.out, {a.file}).empty())
        return fail(a.out + " is the input file; use --force to write over it", 2);
    ObjectDatabase *db = load_any(a.file.c_str());
    if (!db) return 1;
    std::unique_ptr<ObjectDatabase, void (*)(ObjectDatabase *)> owner(db, [](ObjectDatabase *d) { DestroyDatabase(&d); });
    ObjectDatabaseOperations &op = db->operations;

    const std::vector<std::string> maps = uv_maps(db);
    if (!a.map.empty() && std::find(maps.begin(), maps.end(), a.map) == maps.end())
        return fail(a.file + ": no texture-coordinate map named \"" + a.map + "\"" +
                    (maps.empty() ? "; the object has none" : "; its maps: " + listed(maps)));

    std::string problem;
    const std::vector<int32_t> chosen = choose_surfaces(db, a.surface, maps, problem);
    if (chosen.empty()) return fail(a.file + ": " + problem);

    // The picture samples the image at its own pixels: an image of up to 16
    // of them per picture pixel (at least 4096 x 4096) is plenty.
    const uint64_t picturePixels = uint64_t(a.size) * uint64_t(a.size);
    const uint64_t budget = std::min(vz::image::kDefaultMaxPixels, std::max<uint64_t>(16 * picturePixels, 4096u * 4096u));
    std::vector<std::unique_ptr<Drawing>> drawings;
    for (int32_t index : chosen) {
        auto d = std::make_unique<Drawing>();
        d->surface = op.GetSurface(db, index)->name;
        d->out = all ? output_for(a.out, d->surface) : a.out;
        const TextureLayer *texture = surface_texture(db, index);
        const bool projected = texture && texture->projection != kUvProjection && a.map.empty();
        if (!projected) {
            // The map asked for, else the one the texture names, else the first.
            const std::string named = texture ? std::string(texture->uvMapName, strnlen(texture->uvMapName, sizeof texture->uvMapName)) : "";
            d->map = !a.map.empty() ? a.map
                     : std::find(maps.begin(), maps.end(), named) != maps.end() ? named
                     : maps.empty() ? ""
                                    : maps[0];
            if (d->map.empty())
                return fail(a.file + ": the object has no texture-coordinate (TXUV) map" +
                            (texture ? "" : " and surface \"" + d->surface + "\" no projected texture"));
        }
        d->outlines = collect(db, d->surface, d->map, projected ? texture : nullptr);
        const std::string what = projected ? "its projected texture" : "map \"" + d->map + "\"";
        if (d->outlines.polygons.empty())
            std::fprintf(stderr, "vedizavo uv: warning: surface \"%s\" has no polygons with coordinates from %s\n",
                         d->surface.c_str(), what.c_str());
        if (d->outlines.withoutUv > 0)
            std::fprintf(stderr, "vedizavo uv: warning: %zu %s of surface \"%s\" %s no values in %s\n",
                         d->outlines.withoutUv, d->outlines.withoutUv == 1 ? "polygon" : "polygons",
                         d->surface.c_str(), d->outlines.withoutUv == 1 ? "has" : "have", what.c_str());
        const std::string image = image_name(texture);
        std::string looked, refused;
        if (image.empty()) {
            if (!a.quiet)
                std::fprintf(stderr, "vedizavo uv: surface \"%s\" names no image; drawing over a checker\n",
                             d->surface.c_str());
        } else if (!find_image(image_places(image, a.file, a.content), budget, d->image, looked, refused)) {
            if (!refused.empty())
                std::fprintf(stderr, "vedizavo uv: warning: image \"%s\" not drawn: %s; drawing over a checker\n",
                             image.c_str(), refused.c_str());
            else
                std::fprintf(stderr,
                             "vedizavo uv: warning: image \"%s\" not found or not readable (looked for %s); drawing over a checker\n",
                             image.c_str(), looked.c_str());
        }
        // Only the picture being written holds its image's pixels.
        if (chosen.size() > 1) d->image.decoded = {};
        std::string input = same_file_as_any_input(d->out, {a.file, d->image.file});
        if (!a.force && !input.empty())
            return fail(d->out + " is " + (input == a.file ? "the input file" : "the image " + input + " it reads") +
                        "; use --force to write over it", 2);
        drawings.push_back(std::move(d));
    }

    for (const std::unique_ptr<Drawing> &d : drawings) {
        OutputFile out;
        std::string error;
        const std::string shown = d->out == "-" ? "standard output" : d->out;
        if (!out.open(d->out, error)) return fail(shown + ": " + error);
        vz::image::Image &texture = d->image.decoded;
        std::string why;
        if (!d->image.file.empty() && texture.rgba.empty() &&
            !vz::image::decode_file(d->image.file, budget, texture, why))
            return fail(why);
        UvPicture picture = uv_background(a.size, texture.rgba.empty() ? nullptr : texture.rgba.data(),
                                          static_cast<int>(texture.width), static_cast<int>(texture.height));
        texture = {};
        for (const std::vector<float> &uv : d->outlines.polygons) uv_draw_outline(picture, uv);
        vz::image::Image drawn{static_cast<uint32_t>(a.size), static_cast<uint32_t>(a.size), std::move(picture.rgba)};
        std::vector<uint8_t> png;
        if (!vz::image::encode_png(drawn, png, why)) return fail(shown + ": " + why);
        std::FILE *file = std::fopen(out.path().c_str(), "wb");
        const bool written = file && std::fwrite(png.data(), 1, png.size(), file) == png.size();
        if (!file || std::fclose(file) != 0 || !written) return fail(shown + ": cannot be written");
        if (!out.commit(error)) return fail(shown + ": " + error);
        if (!a.quiet) {
            const size_t n = d->outlines.polygons.size();
            std::fprintf(out.is_standard_output() ? stderr : stdout, "wrote %s: surface \"%s\", %s, %zu %s over %s\n",
                         shown.c_str(), d->surface.c_str(),
                         d->map.empty() ? "projected" : ("map \"" + d->map + "\"").c_str(), n,
                         n == 1 ? "polygon" : "polygons", d->image.file.empty() ? "a checker" : d->image.file.c_str());
        }
    }
    return 0;
}

}  // namespace

Command add_uv_command(CLI::App &program) {
    auto a = std::make_shared<UvArguments>();
    CLI::App *app = program.add_subcommand("uv", "Draw a surface's UV layout over its image as a PNG");
    app->footer(
        "Loads FILE and draws the outlines of the surface's polygons in texture space\n"
        "(per-polygon values of the map where present, else per-point values) over the\n"
        "image its material names, found as named, beside FILE, then in --content, then\n"
        "by its base name in both (for paths of another machine); a grey checker stands\n"
        "in for a missing image. u runs left to right, v bottom to top.\n"
        "Default surface: the first with an image texture (else the first with\n"
        "outlines); --surface all draws every surface with an image, each to OUT with\n"
        "\"-SURFACE\" before its extension. Default map: the one the texture names,\n"
        "else the first TXUV map; a texture that is projected (planar, cylindrical,\n"
        "spherical, cubic, front) is drawn from its projection unless --map is given.\n"
        "OUT - writes the PNG to standard output; OUT may be FILE or the image only\n"
        "with --force.");
    app->add_option("FILE", a->file, "The object file, or - for standard input")->required();
    app->add_option("-o,--output", a->out, "The PNG file to write (- for standard output)")->required()->type_name("OUT.png");
    app->add_option("--surface", a->surface, "The surface to draw, or all")->type_name("NAME|all");
    app->add_option("--map", a->map, "The texture-coordinate map to draw")->type_name("NAME");
    app->add_option("--size", a->size, "Width and height of the picture in pixels (default 512)")
        ->type_name("N")
        ->check(CLI::Range(8, 8192));
    app->add_option("--content", a->content, "Another folder to look for the image in")->type_name("DIR");
    app->add_flag("--force", a->force, "Write OUT even when it is FILE or the image");
    add_quiet_flag(*app, a->quiet);
    return {app, [a] { return run_uv(*a); }};
}
