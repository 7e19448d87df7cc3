// Pictures of a built mesh: OpenGL ES 3 through EGL on a display without a
// window system (Mesa's surfaceless platform, else an EGL device, else the
// default display with a pbuffer), so a machine without a GPU or an X server
// draws with the software rasteriser.
//
//   RenderStart                      starts GL on a thread while the caller loads
//   render_available(why)            whether a GL context can be had here
//   render_mesh(mesh, options, out, error, warnings)
//                                    draws the whole mesh framed from a view
//   parse_view / parse_size / parse_color
//                                    the command-line forms of the options
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "image/decode.h"
#include "meshbuild/build_mesh.h"
#include "meshbuild/built_mesh.h"

namespace vz::render {

// Pixels, rows from the top, 4 bytes (RGBA) per pixel: the image layer's.
using Picture = vz::image::Image;

enum class View : uint8_t { Front, Back, Left, Right, Top, Bottom, Iso };

// Largest picture side; more is refused, as is 0.
inline constexpr uint32_t kMaxSide = 8192;

struct RenderOptions {
    uint32_t width = 512, height = 512;
    View view = View::Iso;
    bool wireframe = false;                           // triangle edges drawn over the surfaces
    float background[4] = {0.20f, 0.21f, 0.23f, 1.0f};  // straight (not premultiplied) RGBA
    uint32_t samples = 4;                             // multisampling; 1 = none
    // The samples averaged by the driver's blit rather than by the
    // renderer's own pass (which gives the same pixels without compiling
    // the driver's resolve in every process).
    bool driverResolve = false;
    // Decoded images, one per BuiltMesh::images entry (may be shorter); an
    // empty picture draws the surface without its texture.
    const std::vector<Picture> *images = nullptr;
};

// Starts the process's GL context on a thread of its own and draws a small
// picture with it, so that the driver's start and its shader compilation
// overlap what the caller does meanwhile (loading the object, building its
// mesh); the next picture waits for it and finds everything ready. Does
// nothing when the context is made already. The destructor waits for the
// thread.
class RenderStart {
public:
    RenderStart();
    ~RenderStart();
    RenderStart(const RenderStart &) = delete;
    RenderStart &operator=(const RenderStart &) = delete;

private:
    std::thread thread_;
};

// A picture drawn while its mesh is built: given to build_mesh as its feed
// (BuildOptions::feed), it draws the opaque primitives of a one-layer
// object as they are welded, in their order, a large one in pieces, on the
// thread that builds. finish() draws the rest once the mesh is whole
// (transparent and textured surfaces, the images given now) and reads the
// picture back: the same pixels as render_mesh, which it falls back to
// when nothing could be drawn meanwhile (several layers or tiles, the
// wireframe, a mesh whose bounds are not those told).
class PictureFeed final : public meshbuild::MeshFeed {
public:
    // `mesh` is the one being built; options are copied (images: finish's).
    PictureFeed(const meshbuild::BuiltMesh &mesh, const RenderOptions &options, std::vector<std::string> *warnings);
    ~PictureFeed() override;
    PictureFeed(const PictureFeed &) = delete;
    PictureFeed &operator=(const PictureFeed &) = delete;

    void bounds(const meshbuild::MeshNode &node, const float lo[3], const float hi[3]) override;
    void welded(const meshbuild::MeshPrimitive &prim, size_t elements, size_t vertices, bool done) override;
    void made(const meshbuild::MeshPrimitive &prim, size_t from, size_t to) override;
    void bounds_differ() override;
    // As render_mesh, for the mesh built with this feed.
    bool finish(const std::vector<Picture> *images, Picture &out, std::string &error);

private:
    const meshbuild::BuiltMesh &mesh_;
    struct State;
    std::unique_ptr<State> state_;
};

// True when a GL ES 3 context can be made; else false with the reason.
bool render_available(std::string &why);

// Draws every node's primitives into a picture of options.width x height.
// Triangles with a corner index outside the vertices or a corner that is not
// a finite number are left out (and said in warnings). An object with nothing
// to draw gives the background. False with the reason in `error` when the
// size is refused, no GL context can be had or GL fails.
bool render_mesh(const vz::meshbuild::BuiltMesh &mesh, const RenderOptions &options, Picture &out,
                 std::string &error, std::vector<std::string> *warnings = nullptr);

// "front", "back", "left", "right", "top", "bottom", "iso".
bool parse_view(std::string_view text, View &view);
// "W" (square) or "WxH", each 1..kMaxSide; false with the reason.
bool parse_size(std::string_view text, uint32_t &width, uint32_t &height, std::string &error);
// "#rgb", "#rrggbb", "#rrggbbaa" (the # may be left out), "black", "white",
// "grey"/"gray", "transparent"; false with the reason.
bool parse_color(std::string_view text, float rgba[4], std::string &error);

}  // namespace vz::render
