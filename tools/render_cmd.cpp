// vedizavo render: a shaded, textured picture of an object, drawn by the
// renderer on the machine's GL (a software rasteriser will do), as PNG.
#include "render_cmd.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands.h"
#include "files.h"

#ifdef VEDIZAVO_HAVE_RENDER
#include "meshbuild/build_mesh.h"
#include "render/render.h"
#include "image/decode.h"
#endif

namespace {

// Returns 1 so that a caller can report and leave in one statement; a refusal that must exit with
// 2 ignores the result.
int failed(const char *command, const std::string &message) {
    std::fprintf(stderr, "vedizavo %s: %s\n", command, message.c_str());
    return 1;
}

// Writes the bytes to OUT as every output is written (files.h).
bool write_output(const char *command, const std::string &out, const std::vector<uint8_t> &bytes) {
    // open and commit give their own text in error; a missing stream or a short write takes it
    // from errno. All of these end at the one message below.
    OutputFile file;
    std::string error;
    if (file.open(out, error)) {
        FILE *stream = file.stream();
        if (stream && std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size()) {
            if (file.commit(error)) return true;
        } else {
            error = std::string("write error: ") + std::strerror(errno);
        }
    }
    failed(command, file.shown() + ": " + error);
    return false;
}

#ifdef VEDIZAVO_HAVE_RENDER

// The pixels one image may have, and all images of a picture together: an
// 8192 x 8192 texture, and two of them (about 512 MB of pixels).
constexpr uint64_t kImagePixels = 8192ull * 8192ull;
constexpr uint64_t kAllImagePixels = 2 * kImagePixels;

// Decodes the images the mesh found; one that is missing or does not decode
// is an empty picture and a warning, and its surfaces keep their colour.
std::vector<vz::render::Picture> decode_images(const char *command, const vz::meshbuild::BuiltMesh &mesh) {
    // One slot per mesh image, in the same order. A failed image keeps its empty slot, so the
    // indices of the others do not shift.
    std::vector<vz::render::Picture> images(mesh.images.size());
    uint64_t left = kAllImagePixels;
    for (size_t i = 0; i < mesh.images.size(); ++i) {
        const vz::meshbuild::MeshImage &image = mesh.images[i];
        if (image.path.empty()) {
            std::string looked;
            for (const std::string &place : image.looked) looked += (looked.empty() ? "" : ", ") + place;
            std::fprintf(stderr, "vedizavo %s: warning: image \"%s\" not found (looked for %s); its surfaces are drawn in their colour\n",
                         command, image.storedName.c_str(), looked.empty() ? "nothing" : looked.c_str());
            continue;
        }
        std::string error;
        // The limit is the smaller of the per-image bound and what is left of the total. After two
        // 8192 x 8192 textures left is 0, so a third is decoded with a limit of 0.
        if (!vz::image::decode_file(image.path, std::min(kImagePixels, left), images[i], error)) {
            std::fprintf(stderr, "vedizavo %s: warning: image %s: %s; its surfaces are drawn in their colour\n", command,
                         image.path.c_str(), error.c_str());
            images[i] = {};
            continue;
        }
        // The cast makes the product 64 bits wide. The limit passed above is never higher than
        // left, which keeps this subtraction from wrapping.
        left -= uint64_t(images[i].width) * images[i].height;
    }
    return images;
}

#endif

// DestroyDatabase takes the address of a pointer, so the default deleter of unique_ptr will not
// do.
struct DbDeleter {
    void operator()(ObjectDatabase *db) const { DestroyDatabase(&db); }
};
using DbOwner = std::unique_ptr<ObjectDatabase, DbDeleter>;

// render_object; with `owned` set the database is the caller's no more: it
// is freed on a thread of its own once the mesh is built, beside the drawing.
int render_loaded(const char *command, DbOwner owned, ObjectDatabase *db, const PictureRequest &request) {
#ifdef VEDIZAVO_HAVE_RENDER
    vz::render::RenderOptions options;
    options.width = request.width;
    options.height = request.height;
    options.wireframe = request.wireframe;
    std::string error;
    if (!vz::render::parse_view(request.view, options.view)) return failed(command, "'" + request.view + "' is not a view");
    if (!request.background.empty() && !vz::render::parse_color(request.background, options.background, error))
        return failed(command, "--background: " + error);

    vz::meshbuild::BuildOptions build;
    build.time = request.time;
    build.objectPath = request.objectPath;
    build.contentDir = request.contentDir;
    // Drawing order does not matter here; the vertex cache order is left out.
    build.optimize = false;
    build.polygonOrder = true;
    vz::meshbuild::BuiltMesh mesh;
    // The picture draws while the mesh welds (docs/render.md, "Speed"); the
    // warnings are the drawing's.
    std::vector<std::string> warnings;
    // The feed is tied to mesh, options and warnings, so all three are declared before it and are
    // destroyed after it. It must exist before build_mesh runs, which is handed its address.
    vz::render::PictureFeed feed(mesh, options, &warnings);
    build.feed = &feed;
    if (!vz::meshbuild::build_mesh(db, build, mesh, error)) return failed(command, error);
    // A jthread joins when it is destroyed, so the function does not return before the database is
    // gone. With owned set, db must not be used from here on; the code below works from mesh. With
    // owned empty no thread is started and db stays the caller's.
    std::jthread dropping;
    if (owned) {
        try {
            // The capture takes the database out of owned before the thread starts; mutable is
            // needed because reset changes the captured pointer.
            dropping = std::jthread([d = std::move(owned)]() mutable { d.reset(); });
        } catch (const std::system_error &) {
            owned.reset();  // no thread: freed here
        }
    }
    // The images drawn are inputs too: the picture never replaces one.
    std::vector<std::string> imagePaths;
    for (const vz::meshbuild::MeshImage &image : mesh.images) imagePaths.push_back(image.path);
    // The image paths are known only once the mesh is built, so this check cannot be made with the
    // other argument checks. An empty result means no match.
    const std::string image = same_file_as_any_input(request.out, imagePaths);
    if (!request.force && !image.empty()) {
        failed(command, request.out + " is the image " + image + " the object uses; use --force to write over it");
        return 2;
    }
    if (!request.quiet)
        for (const std::string &note : mesh.notes) std::fprintf(stderr, "vedizavo %s: note: %s\n", command, note.c_str());

    const std::vector<vz::render::Picture> images = decode_images(command, mesh);
    options.images = &images;
    vz::render::Picture picture;
    // The warnings are printed after finish because the drawing may still add to them until then.
    if (!feed.finish(&images, picture, error)) return failed(command, error);
    for (const std::string &w : warnings) std::fprintf(stderr, "vedizavo %s: warning: %s\n", command, w.c_str());

    std::vector<uint8_t> png;
    // Encoded in memory first, so a picture that cannot be encoded is found before write_output
    // opens OUT.
    if (!vz::image::encode_png(picture, png, error, true)) return failed(command, "the picture cannot be encoded: " + error);
    if (!write_output(command, request.out, png)) return 1;
    // With - the PNG goes to standard output, so this line moves to standard error to stay out of
    // the image data.
    if (!request.quiet)
        std::fprintf(request.out == "-" ? stderr : stdout, "wrote %s: %ux%u, %s view\n",
                     request.out == "-" ? "standard output" : request.out.c_str(), picture.width, picture.height,
                     request.view.c_str());
    return 0;
#else
    (void)owned;
    (void)db;
    (void)request;
    (void)write_output;
    return failed(command, "no EGL display can be had: this program was built without EGL and GL ES");
#endif
}

}  // namespace

// A null owner leaves the database with the caller, who may go on using it after the picture is
// written.
int render_object(const char *command, ObjectDatabase *db, const PictureRequest &request) {
    return render_loaded(command, nullptr, db, request);
}

namespace {

// size stays text until run_render turns it into the request's width and height; force is copied
// into the request there too.
struct RenderArguments {
    std::string file;
    std::string size = "512";
    bool force = false;
    PictureRequest request;
};

// Replaces the extension, but only when the last dot belongs to the file name: "a.b/ship" has its
// dot at 1 and its separator at 3, so it becomes "a.b/ship.png".
std::string default_output(const std::string &file) {
    if (file == "-") return "-";
    std::string out = file;
    size_t dot = out.find_last_of('.');
    size_t separator = out.find_last_of("/\\");
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) out.erase(dot);
    return out + ".png";
}

// --size ("W" or "WxH", each 1 to 8192) and --background, as the renderer reads them.
bool read_size(const std::string &text, uint32_t &width, uint32_t &height, std::string &error);
bool read_color(const std::string &text, float rgba[4], std::string &error);

// Bad arguments exit with 2 before anything is loaded; a failed open or load gives 1.
int run_render(RenderArguments &a) {
    PictureRequest &r = a.request;
    std::string error;
    if (!read_size(a.size, r.width, r.height, error)) {
        std::fprintf(stderr, "vedizavo render: --size: %s\n", error.c_str());
        return 2;
    }
    // The parsed colour is thrown away. The check is made here so that a bad value exits with 2
    // before loading; render_loaded parses it again for the drawing.
    float colour[4];
    if (!r.background.empty() && !read_color(r.background, colour, error)) {
        std::fprintf(stderr, "vedizavo render: --background: %s\n", error.c_str());
        return 2;
    }
    if (!std::isfinite(r.time)) {
        std::fprintf(stderr, "vedizavo render: --time: not a finite number\n");
        return 2;
    }
    // The default must be set before the input check: for the input "ship.png" it is "ship.png"
    // again, which is then refused without --force.
    if (r.out.empty()) r.out = default_output(a.file);
    if (!a.force && !same_file_as_any_input(r.out, {a.file}).empty()) {
        std::fprintf(stderr, "vedizavo render: %s is the input file; use --force to write over it\n", r.out.c_str());
        return 2;
    }
    r.force = a.force;
    if (r.out != "-") {
        // The probe is opened but never committed, and it is gone at the end of this block, before
        // write_output opens the same name. It finds a destination that cannot be opened before
        // time is spent on loading and drawing.
        OutputFile probe;
        std::string problem;
        if (!probe.open(r.out, problem)) return failed("render", r.out + ": " + problem);
    }
#ifdef VEDIZAVO_HAVE_RENDER
    // GL starts on the other core while this one loads the object.
    vz::render::RenderStart start;
#endif
    ObjectDatabase *db = load_any(a.file.c_str());
    if (!db) return 1;
    // Standard input has no folder to look for images in, so the path stays empty.
    r.objectPath = a.file == "-" ? std::string() : a.file;
    return render_loaded("render", DbOwner(db), db, r);
}

#ifdef VEDIZAVO_HAVE_RENDER
bool read_size(const std::string &text, uint32_t &width, uint32_t &height, std::string &error) {
    return vz::render::parse_size(text, width, height, error);
}
bool read_color(const std::string &text, float rgba[4], std::string &error) {
    return vz::render::parse_color(text, rgba, error);
}
#else
// Without the renderer any text is accepted and nothing is written to the results; the command
// then fails in render_loaded with the message about EGL.
bool read_size(const std::string &, uint32_t &, uint32_t &, std::string &) { return true; }
bool read_color(const std::string &, float *, std::string &) { return true; }
#endif

}  // namespace

Command add_render_command(CLI::App &program) {
    auto a = std::make_shared<RenderArguments>();
    CLI::App *app = program.add_subcommand("render", "Draw a shaded, textured picture of an object as a PNG");
    app->footer(
        "Loads FILE (- reads standard input), builds the triangulated mesh the glTF\n"
        "writer builds (materials evaluated at --time, normals from each surface's\n"
        "smoothing, images found as named, beside FILE, then in --content) and draws it\n"
        "with OpenGL ES through EGL, without a window system (Mesa's software\n"
        "rasteriser will do): perspective, the whole object framed from --view, one\n"
        "light at the camera and an ambient term. A missing image leaves its surfaces\n"
        "in their colour, with a warning. OUT defaults to FILE with \".png\"; - writes\n"
        "standard output. Exit status 1 when no EGL display can be had (docs/render.md).");
    app->add_option("FILE", a->file, "The object file, or - for standard input")->required();
    app->add_option("-o,--output", a->request.out, "The PNG file to write, or - for standard output")->type_name("OUT.png");
    app->add_option("--size", a->size, "Picture size in pixels, W or WxH, each 1 to 8192 (default 512)")->type_name("W[xH]");
    app->add_option("--view", a->request.view, "Where the camera looks from (default iso)")
        ->type_name("VIEW")
        ->check(CLI::IsMember({"front", "back", "left", "right", "top", "bottom", "iso"}));
    app->add_option("--time", a->request.time, "Evaluate the materials' envelopes at this time, in seconds (default 0)")
        ->type_name("T");
    app->add_option("--content", a->request.contentDir, "Another folder to look for images in")->type_name("DIR");
    app->add_flag("--wireframe", a->request.wireframe, "Draw the triangles' edges over the surfaces");
    app->add_option("--background", a->request.background,
                    "Background colour: #rgb, #rrggbb, #rrggbbaa, black, white, grey, transparent")
        ->type_name("COLOR");
    app->add_flag("--force", a->force, "Write OUT even when it is the input file or an image it uses");
    add_quiet_flag(*app, a->request.quiet);
    return {app, [a] { return run_render(*a); }};
}
