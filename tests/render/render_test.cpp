// The renderer on hand-made meshes, judged by pixels: the picture's size, how
// much of it the object covers, where a texture's colours land, smooth
// shading of a smoothed sphere, culled back faces, and bad input that still
// gives a picture or a clear error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "meshbuild/build_mesh.h"
#include "render/render.h"
#include "support/gltf_objects.h"

namespace {

using vz::meshbuild::BuiltMesh;
using vz::meshbuild::MeshMaterial;
using vz::meshbuild::MeshNode;
using vz::meshbuild::MeshPrimitive;
using vz::render::Picture;
using vz::render::RenderOptions;
using vz::render::View;

constexpr double kPi = 3.14159265358979323846;

class RenderTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!vz::render::render_available(why)) GTEST_SKIP() << "no GL context on this machine: " << why;
    }
};

struct Rgb {
    int r, g, b;
};

Rgb at(const Picture &p, uint32_t x, uint32_t y) {
    const uint8_t *q = &p.rgba[(size_t(y) * p.width + x) * 4];
    return {q[0], q[1], q[2]};
}

bool is_background(const Picture &p, uint32_t x, uint32_t y, const RenderOptions &o) {
    Rgb c = at(p, x, y);
    auto near = [](int v, float f) { return std::abs(v - int(std::lround(f * 255))) <= 2; };
    return near(c.r, o.background[0]) && near(c.g, o.background[1]) && near(c.b, o.background[2]);
}

double covered_share(const Picture &p, const RenderOptions &o) {
    size_t n = 0;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) n += is_background(p, x, y, o) ? 0 : 1;
    return double(n) / double(size_t(p.width) * p.height);
}

// A mesh of one node and one triangle primitive with one material.
BuiltMesh one_primitive(MeshPrimitive primitive, MeshMaterial material = {}) {
    BuiltMesh mesh;
    primitive.vertexCount = static_cast<uint32_t>(primitive.positions.size() / 3);
    primitive.material = 0;
    mesh.materials.push_back(std::move(material));
    MeshNode node;
    node.name = "layer";
    node.primitives.push_back(std::move(primitive));
    mesh.nodes.push_back(std::move(node));
    return mesh;
}

// A square of side 2 at z = 0 facing +z (counter-clockwise seen from +z), with
// texture coordinates from the top left (0, 0) to the bottom right (1, 1).
MeshPrimitive square(bool facingFront = true) {
    MeshPrimitive p;
    p.positions = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    p.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    p.uvs = {{0, 1, 1, 1, 1, 0, 0, 0}};
    p.indices = facingFront ? vz::meshbuild::ScratchVector<uint32_t>{0, 1, 2, 0, 2, 3} : vz::meshbuild::ScratchVector<uint32_t>{0, 2, 1, 0, 3, 2};
    if (!facingFront)
        for (size_t i = 2; i < p.normals.size(); i += 3) p.normals[i] = -1;
    return p;
}

// A unit cube, each face with its own four vertices and normal.
MeshPrimitive cube() {
    MeshPrimitive p;
    const float faces[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto &n : faces) {
        // Two axes across the face, ordered so that the corners run counter-clockwise seen from outside.
        float u[3] = {n[1], n[2], n[0]}, v[3];
        v[0] = n[1] * u[2] - n[2] * u[1];
        v[1] = n[2] * u[0] - n[0] * u[2];
        v[2] = n[0] * u[1] - n[1] * u[0];
        const uint32_t first = static_cast<uint32_t>(p.positions.size() / 3);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto &c : corners) {
            for (int k = 0; k < 3; ++k) p.positions.push_back(0.5f * (n[k] + c[0] * u[k] + c[1] * v[k]));
            p.normals.insert(p.normals.end(), {n[0], n[1], n[2]});
        }
        p.indices.insert(p.indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    }
    return p;
}

// A sphere of radius 1 in rings and segments; with `smooth` each vertex's
// normal is its direction from the centre, else there are none (flat faces).
MeshPrimitive sphere(int rings, int segments, bool smooth) {
    MeshPrimitive p;
    for (int i = 0; i <= rings; ++i) {
        const double theta = kPi * i / rings;
        for (int j = 0; j <= segments; ++j) {
            const double phi = 2 * kPi * j / segments;
            const float x = float(std::sin(theta) * std::cos(phi)), y = float(std::cos(theta)),
                        z = float(-std::sin(theta) * std::sin(phi));
            p.positions.insert(p.positions.end(), {x, y, z});
            if (smooth) p.normals.insert(p.normals.end(), {x, y, z});
        }
    }
    const uint32_t row = static_cast<uint32_t>(segments + 1);
    for (uint32_t i = 0; i < uint32_t(rings); ++i)
        for (uint32_t j = 0; j < uint32_t(segments); ++j) {
            const uint32_t a = i * row + j, b = a + row;
            p.indices.insert(p.indices.end(), {a, b, b + 1, a, b + 1, a + 1});
        }
    return p;
}

bool write_file(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

// The object at path as either version reads it; nullptr when neither does.
ObjectDatabase *load_object(const std::filesystem::path &path) {
    for (int32_t format : {2, 1}) {
        ObjectDatabase *db = CreateDatabase(0);
        if (db && db->operations.LoadObject(db, path.c_str(), format, nullptr) == DB_OK) return db;
        DestroyDatabase(&db);
    }
    return nullptr;
}

Picture render(const BuiltMesh &mesh, const RenderOptions &o, std::vector<std::string> *warnings = nullptr) {
    Picture picture;
    std::string error;
    EXPECT_TRUE(vz::render::render_mesh(mesh, o, picture, error, warnings)) << error;
    return picture;
}

TEST_F(RenderTest, PictureHasTheSizeAskedForAndTheObjectFillsASensibleShareFromEveryView) {
    const BuiltMesh mesh = one_primitive(cube());
    for (View view : {View::Front, View::Back, View::Left, View::Right, View::Top, View::Bottom, View::Iso}) {
        RenderOptions o;
        o.width = 96;
        o.height = 64;
        o.view = view;
        Picture p = render(mesh, o);
        ASSERT_EQ(p.width, 96u);
        ASSERT_EQ(p.height, 64u);
        ASSERT_EQ(p.rgba.size(), 96u * 64u * 4u);
        const double share = covered_share(p, o);
        EXPECT_GT(share, 0.15) << "view " << int(view);
        EXPECT_LT(share, 0.85) << "view " << int(view);
        // The whole object is inside: the border is background.
        for (uint32_t x = 0; x < p.width; ++x) {
            EXPECT_TRUE(is_background(p, x, 0, o));
            EXPECT_TRUE(is_background(p, x, p.height - 1, o));
        }
    }
}

// Pictures larger than a tile are drawn in parts: the same framing, and the
// surfaces drawn in every part (with and without their edges).
TEST_F(RenderTest, LargePictureDrawnInTilesMatchesASmallOne) {
    const BuiltMesh mesh = one_primitive(cube());
    RenderOptions small;
    small.width = 150;
    small.height = 110;
    const double expected = covered_share(render(mesh, small), small);
    for (bool wireframe : {false, true}) {
        RenderOptions large = small;
        large.width = 2100;  // tiles meet near the middle
        large.height = 1540;
        large.wireframe = wireframe;
        Picture p = render(mesh, large);
        ASSERT_EQ(p.rgba.size(), 2100u * 1540u * 4u);
        EXPECT_NEAR(covered_share(p, large), expected, 0.02) << "wireframe " << wireframe;
        // Around the middle, in four tiles: lit surfaces, not background or an edge.
        for (auto [x, y] : {std::pair{990u, 450u}, {1110u, 450u}, {990u, 800u}, {1110u, 800u}}) {
            const Rgb c = at(p, x, y);
            EXPECT_FALSE(is_background(p, x, y, large)) << x << "," << y;
            EXPECT_GT(c.r + c.g + c.b, 150) << x << "," << y;
        }
    }
}

TEST_F(RenderTest, FaceMappedToARedAndBlueImageShowsRedLeftAndBlueRight) {
    Picture image;
    image.width = 8;
    image.height = 8;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) image.rgba.insert(image.rgba.end(), {uint8_t(x < 4 ? 255 : 0), 0, uint8_t(x < 4 ? 0 : 255), 255});
    std::vector<Picture> images = {image};
    MeshMaterial m;
    m.baseColor[0] = m.baseColor[1] = m.baseColor[2] = 1;
    m.image = 0;
    BuiltMesh mesh = one_primitive(square(), m);
    mesh.images.push_back({"halves.png", "/somewhere/halves.png", {}});
    RenderOptions o;
    o.width = o.height = 100;
    o.view = View::Front;
    o.images = &images;
    Picture p = render(mesh, o);
    for (uint32_t y : {35u, 50u, 65u}) {
        const Rgb left = at(p, 35, y), right = at(p, 65, y);
        EXPECT_GT(left.r, 150);
        EXPECT_LT(left.b, 40);
        EXPECT_GT(right.b, 150);
        EXPECT_LT(right.r, 40);
    }
    // Without its image the surface keeps its own colour (here white): no red or blue cast.
    RenderOptions without = o;
    without.images = nullptr;
    const Rgb plain = at(render(mesh, without), 50, 50);
    EXPECT_GT(plain.r, 150);
    EXPECT_NEAR(plain.r, plain.b, 3);
}

// The largest step in brightness between neighbours along the middle row,
// over the middle 60 % of the sphere's outline (towards the outline the
// light falls off steeply even on a perfect sphere).
int largest_step(const Picture &p, const RenderOptions &o) {
    const uint32_t y = p.height / 2;
    uint32_t first = 0, last = 0;
    for (uint32_t x = 0; x < p.width; ++x)
        if (!is_background(p, x, y, o)) {
            if (!first) first = x;
            last = x;
        }
    int step = 0;
    const uint32_t margin = (last - first) / 5;
    for (uint32_t x = first + margin; x + margin < last; ++x) {
        const Rgb a = at(p, x, y), b = at(p, x + 1, y);
        step = std::max(step, std::abs((a.r + a.g + a.b) - (b.r + b.g + b.b)));
    }
    return step;
}

TEST_F(RenderTest, SmoothedSphereShadesWithoutFacetEdgesAcrossTheMiddle) {
    RenderOptions o;
    o.width = o.height = 160;
    o.view = View::Front;
    const int smooth = largest_step(render(one_primitive(sphere(10, 14, true)), o), o);
    const int faceted = largest_step(render(one_primitive(sphere(10, 14, false)), o), o);
    EXPECT_LE(smooth, 6) << "facet edges show on the smoothed sphere";
    // The measure sees facets where there are some.
    EXPECT_GT(faceted, 2 * smooth + 6);
}

TEST_F(RenderTest, BackFacingOneSidedSurfaceIsNotDrawnAndADoubleSidedOneIs) {
    RenderOptions o;
    o.width = o.height = 64;
    o.view = View::Front;
    BuiltMesh mesh = one_primitive(square(false));
    Picture oneSided = render(mesh, o);
    EXPECT_EQ(covered_share(oneSided, o), 0.0);
    mesh.materials[0].doubleSided = true;
    Picture twoSided = render(mesh, o);
    EXPECT_GT(covered_share(twoSided, o), 0.3);
    // Lit from the camera on its back side too, not black.
    const Rgb c = at(twoSided, 32, 32);
    EXPECT_GT(c.r, 120);
}

TEST_F(RenderTest, VertexColoursTransparencyAndWireframe) {
    RenderOptions o;
    o.width = o.height = 64;
    o.view = View::Front;
    o.background[0] = o.background[1] = o.background[2] = 0;

    MeshMaterial white;
    white.baseColor[0] = white.baseColor[1] = white.baseColor[2] = 1;
    MeshPrimitive coloured = square();
    coloured.colors.assign(16, 0.0f);
    for (size_t v = 0; v < 4; ++v) coloured.colors[v * 4 + 1] = coloured.colors[v * 4 + 3] = 1;  // green
    const Rgb green = at(render(one_primitive(coloured, white), o), 32, 32);
    EXPECT_GT(green.g, 150);
    EXPECT_LT(green.r, 20);

    MeshMaterial glass = white;
    glass.baseColor[3] = 0.5f;
    glass.blend = true;
    const Rgb half = at(render(one_primitive(square(), glass), o), 32, 32);
    const Rgb full = at(render(one_primitive(square(), white), o), 32, 32);
    EXPECT_NEAR(half.r, full.r / 2, 6);

    o.wireframe = true;
    o.background[0] = o.background[1] = o.background[2] = 1;
    Picture wire = render(one_primitive(square(), white), o);
    // The diagonal edge of the two triangles crosses the middle in dark.
    int dark = 0;
    for (uint32_t x = 20; x < 44; ++x) dark += at(wire, x, 63 - x).r < 60 ? 1 : 0;
    EXPECT_GT(dark, 10);
}

TEST_F(RenderTest, OwnResolveGivesTheDriversPixels) {
    // Edges, shading, vertex colours and blending, in one tile and in four,
    // with 4 and 2 samples: every byte as the driver's resolve gives it.
    MeshMaterial white;
    white.baseColor[0] = white.baseColor[1] = white.baseColor[2] = 1;
    MeshMaterial glass = white;
    glass.baseColor[3] = 0.4f;
    glass.blend = true;
    BuiltMesh mesh = one_primitive(sphere(12, 18, true), white);
    MeshPrimitive coloured = square();
    coloured.colors.assign(16, 0.0f);
    for (size_t v = 0; v < 4; ++v) coloured.colors[v * 4 + v % 3] = coloured.colors[v * 4 + 3] = 1;
    coloured.material = 1;
    coloured.vertexCount = 4;
    mesh.materials.push_back(glass);
    mesh.nodes[0].primitives.push_back(std::move(coloured));
    struct Case {
        uint32_t size, samples;
    };
    for (const Case c : {Case{96, 4}, Case{96, 2}, Case{3000, 4}}) {
        RenderOptions o;
        o.width = o.height = c.size;
        o.samples = c.samples;
        const Picture own = render(mesh, o);
        o.driverResolve = true;
        const Picture driver = render(mesh, o);
        ASSERT_EQ(own.rgba.size(), driver.rgba.size());
        size_t differing = 0;
        for (size_t i = 0; i < own.rgba.size(); ++i) differing += own.rgba[i] != driver.rgba[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << c.size << " pixels, " << c.samples << " samples";
        EXPECT_GT(covered_share(own, o), 0.2) << c.size;
    }
}

TEST_F(RenderTest, BadGeometryGivesAPictureWithWarnings) {
    RenderOptions o;
    o.width = o.height = 32;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case {
        const char *what;
        BuiltMesh mesh;
        bool drawn;
    };
    std::vector<Case> cases;
    cases.push_back({"no nodes", BuiltMesh{}, false});
    {
        BuiltMesh m;
        m.nodes.push_back(MeshNode{});
        cases.push_back({"a layer without polygons", m, false});
    }
    {
        MeshPrimitive p = cube();
        p.positions[0] = nan;
        p.positions[4] = inf;
        cases.push_back({"NaN and infinite coordinates", one_primitive(p), true});
    }
    {
        MeshPrimitive p = cube();
        for (float &x : p.positions) x *= 3e38f;
        cases.push_back({"huge coordinates", one_primitive(p), true});
    }
    {
        MeshPrimitive p = cube();
        for (float &x : p.positions) x *= 1e-30f;
        cases.push_back({"a tiny object far away", one_primitive(p), true});
    }
    {
        MeshPrimitive p = cube();
        p.indices[0] = 1000000;
        p.indices.push_back(2);  // an incomplete triangle at the end
        p.normals.resize(6);     // too few normals: none are used
        p.uvs = {{0.5f}};        // too few coordinates
        BuiltMesh m = one_primitive(p);
        m.materials[0].image = 7;   // no such image
        m.materials[0].uvSet = -3;  // no such set
        m.nodes[0].parent = 0;      // its own parent
        cases.push_back({"indices, streams and references out of range", m, true});
    }
    {
        MeshPrimitive p = cube();
        BuiltMesh m = one_primitive(p);
        m.nodes[0].primitives[0].material = 99;
        m.nodes[0].primitives[0].vertexCount = 1u << 30;  // more than the positions hold
        cases.push_back({"a material and a vertex count out of range", m, true});
    }
    for (const Case &c : cases) {
        std::vector<std::string> warnings;
        Picture p;
        std::string error;
        ASSERT_TRUE(vz::render::render_mesh(c.mesh, o, p, error, &warnings)) << c.what << ": " << error;
        EXPECT_EQ(p.rgba.size(), 32u * 32u * 4u) << c.what;
        EXPECT_EQ(covered_share(p, o) > 0.05, c.drawn) << c.what;
        if (!c.drawn) {
            EXPECT_FALSE(warnings.empty()) << c.what;
        }
    }
}

TEST_F(RenderTest, SizesOutsideTheLimitAreRefused) {
    const BuiltMesh mesh = one_primitive(cube());
    for (auto [w, h] : {std::pair{0u, 10u}, {10u, 0u}, {8193u, 8u}, {1000000u, 1000000u}}) {
        RenderOptions o;
        o.width = w;
        o.height = h;
        Picture p;
        std::string error;
        EXPECT_FALSE(vz::render::render_mesh(mesh, o, p, error)) << w << "x" << h;
        EXPECT_NE(error.find("refused"), std::string::npos) << error;
    }
    RenderOptions thin;
    thin.width = 1;
    thin.height = 300;
    EXPECT_EQ(render(mesh, thin).rgba.size(), 300u * 4u);
}

// Each triangle of a primitive by its corners' whole vertices (position,
// normal, texture coordinates, colour), started at its smallest corner; sorted.

// A grid of quads on two surfaces in a database of its own, large enough
// for a primitive told of in pieces.
ObjectDatabase *grid_database(int n) {
    ObjectDatabase *db = CreateDatabase(0);
    if (!db) return nullptr;
    ObjectDatabaseOperations &op = db->operations;
    op.AddLayer(db, "grid");
    op.AddSurface(db, "A");
    op.AddSurface(db, "B");
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double p[3] = {static_cast<double>(x), 0.3 * std::sin(x * 0.1) * std::cos(y * 0.07),
                                 static_cast<double>(y)};
            op.AddPoint(db, p);
        }
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const int32_t q[4] = {y * n + x, (y + 1) * n + x, (y + 1) * n + x + 1, y * n + x + 1};
            op.AddPolygon(db, 4, q, x < n / 5 ? "B" : "A");
        }
    return db;
}

// The picture drawn while its mesh is built (the large primitive in pieces,
// the others whole or after the build) has the pixels and warnings of the
// picture of the built mesh: for the grid, also where it falls back (tiles,
// wireframe), and for every feature object.
TEST_F(RenderTest, PictureDrawnWhileTheMeshBuildsIsThePictureOfTheBuiltMesh) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("vz_render_feed_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    struct Case {
        std::string name;
        ObjectDatabase *db;
        RenderOptions options;
    };
    std::vector<Case> cases;
    RenderOptions plain, tiled, wire, top;
    plain.width = plain.height = 160;
    tiled.width = 1100, tiled.height = 90;
    wire.width = wire.height = 120, wire.wireframe = true;
    top.width = 200, top.height = 100, top.view = View::Top;
    for (const RenderOptions &o : {plain, tiled, wire, top}) cases.push_back({"grid", grid_database(300), o});
    for (const gltf_objects::File &f : gltf_objects::feature_files()) {
        const fs::path path = folder / f.name;
        if (path.extension() != ".lwo") continue;
        ASSERT_TRUE(write_file(path, f.bytes)) << f.name;
        ObjectDatabase *db = load_object(path);
        ASSERT_TRUE(db) << f.name;
        cases.push_back({f.name, db, plain});
    }
    for (Case &c : cases) {
        ASSERT_TRUE(c.db) << c.name;
        vz::meshbuild::BuildOptions build;
        build.optimize = false;
        build.polygonOrder = true;
        BuiltMesh fed, whole;
        std::vector<std::string> fedWarnings, wholeWarnings;
        std::string error;
        vz::render::PictureFeed feed(fed, c.options, &fedWarnings);
        build.feed = &feed;
        ASSERT_TRUE(vz::meshbuild::build_mesh(c.db, build, fed, error)) << c.name << ": " << error;
        Picture a, b;
        ASSERT_TRUE(feed.finish(nullptr, a, error)) << c.name << ": " << error;
        build.feed = nullptr;
        ASSERT_TRUE(vz::meshbuild::build_mesh(c.db, build, whole, error)) << c.name << ": " << error;
        ASSERT_TRUE(vz::render::render_mesh(whole, c.options, b, error, &wholeWarnings)) << c.name << ": " << error;
        EXPECT_TRUE(a.rgba == b.rgba) << c.name << " at " << c.options.width << "x" << c.options.height;
        EXPECT_EQ(fedWarnings, wholeWarnings) << c.name;
        if (c.name == "grid") {
            EXPECT_GT(covered_share(a, c.options), 0.02);
        }
        DestroyDatabase(&c.db);
    }
    fs::remove_all(folder);
}

std::vector<std::vector<float>> triangles_of(const MeshPrimitive &p) {
    auto vertex = [&](uint32_t v) {
        std::vector<float> t(p.positions.begin() + v * 3, p.positions.begin() + v * 3 + 3);
        if (!p.normals.empty()) t.insert(t.end(), p.normals.begin() + v * 3, p.normals.begin() + v * 3 + 3);
        for (const std::vector<float> &uv : p.uvs) t.insert(t.end(), uv.begin() + v * 2, uv.begin() + v * 2 + 2);
        if (!p.colors.empty()) t.insert(t.end(), p.colors.begin() + v * 4, p.colors.begin() + v * 4 + 4);
        return t;
    };
    std::vector<std::vector<float>> out;
    for (size_t t = 0; t + 2 < p.indices.size(); t += 3) {
        std::vector<float> c[3] = {vertex(p.indices[t]), vertex(p.indices[t + 1]), vertex(p.indices[t + 2])};
        const size_t first = static_cast<size_t>(std::min_element(c, c + 3) - c);
        std::vector<float> key;
        for (size_t k = 0; k < 3; ++k) key.insert(key.end(), c[(first + k) % 3].begin(), c[(first + k) % 3].end());
        out.push_back(key);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The mesh 'vedizavo render' asks for, each polygon's triangles together, is
// the exporter's mesh in another order: the same primitives, vertices and
// triangles (fans, the library's splits of other polygons, lines, points).
TEST(RenderMesh, PolygonOrderKeepsTheExportersTrianglesAndVertices) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("vz_render_order_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    size_t compared = 0, reordered = 0;
    for (const gltf_objects::File &f : gltf_objects::feature_files()) {
        const fs::path path = folder / f.name;
        ASSERT_TRUE(write_file(path, f.bytes)) << f.name;
        if (path.extension() != ".lwo") continue;
        ObjectDatabase *db = load_object(path);
        ASSERT_TRUE(db) << f.name;
        vz::meshbuild::BuildOptions plain;
        plain.optimize = false;
        plain.objectPath = path.string();
        vz::meshbuild::BuildOptions byPolygon = plain;
        byPolygon.polygonOrder = true;
        BuiltMesh a, b;
        std::string error;
        ASSERT_TRUE(vz::meshbuild::build_mesh(db, plain, a, error)) << f.name << ": " << error;
        ASSERT_TRUE(vz::meshbuild::build_mesh(db, byPolygon, b, error)) << f.name << ": " << error;
        DestroyDatabase(&db);
        ASSERT_EQ(a.nodes.size(), b.nodes.size()) << f.name;
        for (size_t n = 0; n < a.nodes.size(); ++n) {
            ASSERT_EQ(a.nodes[n].primitives.size(), b.nodes[n].primitives.size()) << f.name;
            for (size_t k = 0; k < a.nodes[n].primitives.size(); ++k) {
                const MeshPrimitive &pa = a.nodes[n].primitives[k], &pb = b.nodes[n].primitives[k];
                EXPECT_EQ(pa.vertexCount, pb.vertexCount) << f.name;
                EXPECT_EQ(pa.indices.size(), pb.indices.size()) << f.name;
                reordered += pa.indices != pb.indices;
                if (pa.mode == vz::meshbuild::PrimitiveMode::Triangles)
                    EXPECT_EQ(triangles_of(pa), triangles_of(pb)) << f.name << " node " << n << " primitive " << k;
                else
                    EXPECT_EQ(pa.indices, pb.indices) << f.name;
                ++compared;
            }
        }
    }
    fs::remove_all(folder);
    EXPECT_GT(compared, 10u);
    EXPECT_GT(reordered, 0u);  // the order really differs somewhere
}

TEST(RenderOptionsText, SizesViewsAndColours) {
    uint32_t w = 0, h = 0;
    std::string error;
    EXPECT_TRUE(vz::render::parse_size("640x480", w, h, error));
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    EXPECT_TRUE(vz::render::parse_size("256", w, h, error));
    EXPECT_EQ(w, 256u);
    EXPECT_EQ(h, 256u);
    for (const char *bad : {"", "0", "0x10", "8193", "x", "10x", "-5", "1e3", "99999999999999", "12x12x12"}) {
        EXPECT_FALSE(vz::render::parse_size(bad, w, h, error)) << bad;
        EXPECT_FALSE(error.empty());
    }

    View view = View::Iso;
    EXPECT_TRUE(vz::render::parse_view("top", view));
    EXPECT_EQ(view, View::Top);
    EXPECT_FALSE(vz::render::parse_view("Top", view));
    EXPECT_FALSE(vz::render::parse_view("", view));

    float c[4];
    EXPECT_TRUE(vz::render::parse_color("#ff8000", c, error));
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_NEAR(c[1], 128 / 255.0, 1e-6);
    EXPECT_FLOAT_EQ(c[3], 1.0f);
    EXPECT_TRUE(vz::render::parse_color("f00", c, error));
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_TRUE(vz::render::parse_color("#00000080", c, error));
    EXPECT_NEAR(c[3], 128 / 255.0, 1e-6);
    EXPECT_TRUE(vz::render::parse_color("transparent", c, error));
    EXPECT_FLOAT_EQ(c[3], 0.0f);
    for (const char *bad : {"", "#", "#12", "#12345", "red!", "#gggggg"})
        EXPECT_FALSE(vz::render::parse_color(bad, c, error)) << bad;
}

}  // namespace
