// SaveGltf read back by an independent reader: geometry in the flipped frame
// with its front faces kept, texture coordinates and colours corner by
// corner, welding of exactly the equal corners, nodes, materials and images,
// and bad input that still gives a valid file or a clear error.
#include <gtest/gtest.h>
#include <tiny_gltf.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "objdb/check.h"
#include "support/gltf_objects.h"
#include "vedizavo/export.h"
#include "vedizavo/objdb.h"

namespace {

namespace fs = std::filesystem;

// Owns one database for the length of a test. The destructor passes the address of the pointer,
// and a copied Db would hold the same pointer and destroy it a second time, so the helpers take it
// by reference.
struct Db {
    ObjectDatabase *db = CreateDatabase(0);
    ~Db() { DestroyDatabase(&db); }
    ObjectDatabaseOperations &op() { return db->operations; }
};

// Gives each test a private folder holding the feature objects. Every export of a test goes there
// too, so relative image lookups and the files written beside the output stay inside it.
class GltfExport : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps apart tests that run at the same time in separate
        // processes.
        dir = fs::temp_directory_path() / ("vz_gltf_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Files left by an interrupted run with the same name could satisfy the existence checks,
        // so the folder starts empty.
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto &f : gltf_objects::feature_files()) {
            FILE *file = std::fopen((dir / f.name).c_str(), "wb");
            // A fatal failure in SetUp makes the framework skip the test body, so no test runs on
            // a partly written set of objects. TearDown still removes the folder.
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(std::fwrite(f.bytes.data(), 1, f.bytes.size(), file), f.bytes.size());
            std::fclose(file);
        }
    }
    void TearDown() override { fs::remove_all(dir); }

    // Loads a feature object into d.
    void load(Db &d, const std::string &name) {
        // The short-circuit means the second call, with 1, runs only when the call with 2 did not
        // return DB_OK. The comparison with true turns "either one worked" into a single
        // assertion, and the helper returns void because ASSERT macros leave the enclosing
        // function with a plain return.
        ASSERT_EQ(d.op().LoadObject(d.db, (dir / name).c_str(), 2, nullptr) == DB_OK ||
                      d.op().LoadObject(d.db, (dir / name).c_str(), 1, nullptr) == DB_OK,
                  true)
            << name;
    }

    // Exports and reads the file back; notes collects what SaveGltf reported.
    bool export_and_read(Db &d, tinygltf::Model &model, int format = VZ_EXPORT_GLB, int normals = 1, int optimize = 1,
                         const std::string &name = "out") {
        ExportOptions o;
        InitExportOptions(&o);
        o.format = format;
        o.normals = normals;
        o.optimize = optimize;
        char *text = nullptr;
        size_t size = 0;
        // The stream owns a growing buffer and sets text and size only on a flush or close. It
        // must therefore be closed before text is read, and the buffer is then released with free.
        o.notes = open_memstream(&text, &size);
        const std::string ext = format == VZ_EXPORT_GLB ? ".glb" : format == VZ_EXPORT_GLTF ? ".gltf" : ".obj";
        // The path is kept in the fixture so a test can open the raw file afterwards. Two exports
        // with the same name and format write to the same path, so the later one replaces the
        // earlier.
        out = (dir / (name + ext)).string();
        DbError rc = SaveGltf(d.db, out.c_str(), &o);
        std::fclose(o.notes);
        notes = text ? text : "";
        std::free(text);
        // EXPECT is used here instead of ASSERT because the function returns a value. The result
        // code is tested again below so that a failed export is not handed to the reader.
        EXPECT_EQ(rc, DB_OK) << d.db->errorDetail;
        // The database stays whole: no list points into a released pool.
        char message[256];
        // Run whatever the result code was, since a failed export must leave the database as whole
        // as a successful one.
        EXPECT_TRUE(vz::check_database(d.db, message, sizeof message)) << message;
        // An OBJ export ends here with the model untouched, so after it the caller's model still
        // holds whatever an earlier read put there.
        if (rc != DB_OK || format == VZ_EXPORT_OBJ) return rc == DB_OK;
        tinygltf::TinyGLTF reader;
        std::string err, warn;
        // Reader warnings are only printed when the load fails, while any error text fails the
        // test even if the load reports success.
        bool ok = format == VZ_EXPORT_GLB ? reader.LoadBinaryFromFile(&model, &err, &warn, out)
                                          : reader.LoadASCIIFromFile(&model, &err, &warn, out);
        EXPECT_TRUE(ok) << err << warn;
        EXPECT_EQ(err, "");
        return ok;
    }

    fs::path dir;
    // Both describe the latest export_and_read call only; each call overwrites them.
    std::string out, notes;
};

// Copies count * width values out of the buffer in one block, starting at the view's offset plus
// the accessor's. Eight positions of width 3 give 24 floats, or 96 bytes. Neither the component
// type nor a byte stride is looked at, so T and width must match the accessor and its data must be
// tightly packed.
template <typename T>
std::vector<T> floats(const tinygltf::Model &m, int accessor, int width) {
    const auto &a = m.accessors[static_cast<size_t>(accessor)];
    const auto &v = m.bufferViews[static_cast<size_t>(a.bufferView)];
    const auto &b = m.buffers[static_cast<size_t>(v.buffer)];
    std::vector<T> out(a.count * static_cast<size_t>(width));
    std::memcpy(out.data(), b.data.data() + v.byteOffset + a.byteOffset, out.size() * sizeof(T));
    return out;
}

// Widens the index list to 32 bits so callers need not care which size the exporter chose.
// Everything that is not unsigned short is read as four bytes per index.
std::vector<uint32_t> indices(const tinygltf::Model &m, int accessor) {
    const auto &a = m.accessors[static_cast<size_t>(accessor)];
    const auto &v = m.bufferViews[static_cast<size_t>(a.bufferView)];
    const uint8_t *p = m.buffers[static_cast<size_t>(v.buffer)].data.data() + v.byteOffset + a.byteOffset;
    std::vector<uint32_t> out(a.count);
    for (size_t i = 0; i < a.count; ++i) {
        if (a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
            uint16_t s;
            // memcpy reads the value without requiring the byte pointer to be aligned for it.
            std::memcpy(&s, p + 2 * i, 2);
            out[i] = s;
        } else {
            std::memcpy(&out[i], p + 4 * i, 4);
        }
    }
    return out;
}

// One triangle corner as read back: position (node-relative), uv, colour.
struct ReadCorner {
    // Attributes the primitive lacks stay at zero, so a comparison with a nonzero expected value
    // also catches a missing attribute.
    std::array<float, 3> p{}, n{};
    std::array<float, 2> uv{};
    std::array<float, 4> c{};
};

// Undoes the indexing: each index is looked up and its attributes copied, giving three full
// corners per triangle whether or not vertices were welded. Tests can then compare corners without
// depending on vertex order. The primitive must be an indexed triangle list; a missing POSITION
// throws from at(), while the other attributes are optional.
std::vector<std::array<ReadCorner, 3>> triangles(const tinygltf::Model &m, const tinygltf::Primitive &prim) {
    const auto pos = floats<float>(m, prim.attributes.at("POSITION"), 3);
    std::vector<float> nrm, uv, col;
    if (prim.attributes.count("NORMAL")) nrm = floats<float>(m, prim.attributes.at("NORMAL"), 3);
    if (prim.attributes.count("TEXCOORD_0")) uv = floats<float>(m, prim.attributes.at("TEXCOORD_0"), 2);
    if (prim.attributes.count("COLOR_0")) col = floats<float>(m, prim.attributes.at("COLOR_0"), 4);
    const auto idx = indices(m, prim.indices);
    std::vector<std::array<ReadCorner, 3>> out;
    // Written as t + 2 < size because size - 2 would wrap around for an empty list. One or two
    // left-over indices are ignored.
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
        std::array<ReadCorner, 3> tri;
        for (int k = 0; k < 3; ++k) {
            const size_t v = idx[t + static_cast<size_t>(k)];
            for (size_t i = 0; i < 3; ++i) tri[k].p[i] = pos[v * 3 + i];
            for (size_t i = 0; i < 3 && !nrm.empty(); ++i) tri[k].n[i] = nrm[v * 3 + i];
            for (size_t i = 0; i < 2 && !uv.empty(); ++i) tri[k].uv[i] = uv[v * 2 + i];
            for (size_t i = 0; i < 4 && !col.empty(); ++i) tri[k].c[i] = col[v * 4 + i];
        }
        out.push_back(tri);
    }
    return out;
}

// Cross product of the edges from corner 0 to corners 1 and 2, left unnormalised, so only its
// direction matters. It points to the side from which the corners run counter-clockwise, which is
// the front in glTF. For (0,1,0), (3,1,0), (3,1,-2) the edges are (3,0,0) and (3,0,-2), and y is
// 0*3 - 3*(-2) = 6, facing up.
std::array<double, 3> face_normal(const std::array<ReadCorner, 3> &t) {
    const double a[3] = {t[1].p[0] - t[0].p[0], t[1].p[1] - t[0].p[1], t[1].p[2] - t[0].p[2]};
    const double b[3] = {t[2].p[0] - t[0].p[0], t[2].p[1] - t[0].p[1], t[2].p[2] - t[0].p[2]};
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Counts per mesh, not per node, and leaves out line and point primitives, whose index counts are
// not multiples of a triangle.
size_t triangle_count(const tinygltf::Model &m) {
    size_t n = 0;
    for (const auto &mesh : m.meshes)
        for (const auto &p : mesh.primitives)
            if (p.mode == TINYGLTF_MODE_TRIANGLES) n += m.accessors[static_cast<size_t>(p.indices)].count / 3;
    return n;
}

TEST_F(GltfExport, QuadFacingUpFacesUpInTheFlippedFrameAtItsPivot) {
    Db d;
    auto &op = d.op();
    Layer *layer = op.AddLayer(d.db, "Floor");
    // The pivot has no zero in x or z, so a missing subtraction or a missing z flip changes the
    // expected numbers. Both values are exact in binary, which lets the test compare floats for
    // equality.
    layer->pivot[0] = 0.5, layer->pivot[1] = 0, layer->pivot[2] = 0.25;
    // Seen from +y these corners run clockwise: the object format's front.
    const double pts[4][3] = {{0, 1, 0}, {0, 1, 2}, {3, 1, 2}, {3, 1, 0}};
    for (const auto &p : pts) op.AddPoint(d.db, p);
    const int32_t quad[4] = {0, 1, 2, 3};
    op.AddPolygon(d.db, 4, quad, "Floor");
    double n[3];
    op.GetPolygonNormal(d.db, 0, n);
    // Confirms that the input faces up before exporting, so a later failure points at the export
    // and not at the corner order above.
    ASSERT_GT(n[1], 0.99);
    tinygltf::Model m;
    ASSERT_TRUE(export_and_read(d, m));
    ASSERT_EQ(m.nodes.size(), 1u);
    EXPECT_EQ(m.nodes[0].name, "Floor");
    ASSERT_EQ(m.nodes[0].translation.size(), 3u);
    EXPECT_DOUBLE_EQ(m.nodes[0].translation[0], 0.5);
    EXPECT_DOUBLE_EQ(m.nodes[0].translation[2], -0.25);
    ASSERT_EQ(triangle_count(m), 2u);
    std::set<std::array<float, 3>> world;
    for (const auto &tri : triangles(m, m.meshes[0].primitives[0])) {
        const auto fn = face_normal(tri);
        EXPECT_GT(fn[1], 0.0) << "the front face points down";
        EXPECT_NEAR(fn[0], 0.0, 1e-6);
        EXPECT_NEAR(fn[2], 0.0, 1e-6);
        for (const auto &c : tri) {
            EXPECT_NEAR(c.n[1], 1.0f, 1e-6f);
            // Adds the node translation back to get object positions in the flipped frame. The
            // point (0, 1, 2) is stored as (-0.5, 1, -1.75) and returns to (0, 1, -2).
            world.insert({c.p[0] + 0.5f, c.p[1], c.p[2] - 0.25f});
        }
    }
    EXPECT_NE(notes.find("1 polygon names surface \"Floor\", which the object does not have"), std::string::npos) << notes;
    EXPECT_EQ(m.meshes[0].primitives[0].material, -1);
    std::set<std::array<float, 3>> expected;
    // Negating a zero z gives -0.0, which compares equal to 0.0 both in the set's ordering and in
    // the final comparison.
    for (const auto &p : pts) expected.insert({static_cast<float>(p[0]), static_cast<float>(p[1]), -static_cast<float>(p[2])});
    EXPECT_EQ(world, expected);
    const auto &position = m.accessors[static_cast<size_t>(m.meshes[0].primitives[0].attributes.at("POSITION"))];
    ASSERT_EQ(position.minValues.size(), 3u);
    // The bounds are node-relative like the stored positions: the smallest z is -1.75 and the
    // largest x is 2.5.
    EXPECT_DOUBLE_EQ(position.minValues[2], -2.0 + 0.25);
    EXPECT_DOUBLE_EQ(position.maxValues[0], 3.0 - 0.5);
}

TEST_F(GltfExport, SeamsSplitVerticesAndNothingElseDoes) {
    Db d;
    load(d, "seams.lwo");
    // The corner values have to come out the same with and without optimisation.
    for (int optimize : {1, 0}) {
        tinygltf::Model m;
        ASSERT_TRUE(export_and_read(d, m, VZ_EXPORT_GLB, 1, optimize));
        ASSERT_EQ(m.meshes.size(), 1u);
        const auto &prim = m.meshes[0].primitives[0];
        // Polygon 0 has the per-point values, polygon 1 its own at points 2
        // and 3 (UV) and 3 (colour): 4 + 4 distinct corner tuples.
        EXPECT_EQ(m.accessors[static_cast<size_t>(prim.attributes.at("POSITION"))].count, 8u);
        // Expected values by point index, for the points listed in px in object coordinates.
        // Points 2 and 3 lie on the edge x = 1 that both polygons share.
        const float uv[6][2] = {{0, 0}, {0, 1}, {0.5f, 1}, {0.5f, 0}, {1, 1}, {1, 0}};
        const float rgba[6][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 0, 1, 0.5f}};
        const float px[6][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {2, 0, 1}, {2, 0, 0}};
        size_t checked = 0;
        for (const auto &tri : triangles(m, prim)) {
            // The polygon is recovered from the triangle's centroid. Polygon 0 spans x 0..1, so
            // its triangles average 1/3 or 2/3; polygon 1 spans 1..2 and gives 4/3 or 5/3, so none
            // falls on the limit of 1.
            const float cx = (tri[0].p[0] + tri[1].p[0] + tri[2].p[0]) / 3;
            const int polygon = cx < 1 ? 0 : 1;
            for (const auto &c : tri) {
                // Vertex order is up to the exporter, so the source point is found by exact
                // position with z negated. A corner matching no point leaves -1 and stops the
                // test.
                int point = -1;
                for (int i = 0; i < 6; ++i)
                    if (c.p[0] == px[i][0] && c.p[1] == px[i][1] && c.p[2] == -px[i][2]) point = i;
                ASSERT_GE(point, 0);
                float u = uv[point][0], v = uv[point][1];
                // Polygon 1 overrides only u, so at point 2 it expects u 0.75 instead of 0.5 and
                // keeps v = 1.
                if (polygon == 1 && (point == 2 || point == 3)) u = 0.75f;
                EXPECT_FLOAT_EQ(c.uv[0], u) << "point " << point << " polygon " << polygon;
                // glTF puts the texture origin at the top, so v = 1 in the object is read back as
                // 0.
                EXPECT_FLOAT_EQ(c.uv[1], 1.0f - v) << "point " << point << " polygon " << polygon;
                for (int i = 0; i < 4; ++i) {
                    // Polygon 1 has its own colour at point 3 only, (0.25, 0.25, 0.25, 1); all
                    // other corners use the point's colour.
                    const float want = polygon == 1 && point == 3 ? (i == 3 ? 1.0f : 0.25f) : rgba[point][i];
                    EXPECT_FLOAT_EQ(c.c[static_cast<size_t>(i)], want) << "point " << point << " polygon " << polygon;
                }
                ++checked;
            }
        }
        // Two quads make four triangles of three corners. Without this count, a primitive with no
        // triangles would pass the loop unchecked.
        EXPECT_EQ(checked, 12u);
        ASSERT_EQ(m.images.size(), 1u);
        EXPECT_EQ(m.images[0].mimeType, "image/png");
    }
}

TEST_F(GltfExport, LayersBecomeNodesWithParentsAndPivots) {
    Db d;
    load(d, "layers.lwo");
    tinygltf::Model m;
    ASSERT_TRUE(export_and_read(d, m));
    ASSERT_EQ(m.nodes.size(), 4u);
    EXPECT_EQ(m.nodes[0].name, "Base");
    EXPECT_EQ(m.nodes[0].children, std::vector<int>({1}));
    EXPECT_EQ(m.nodes[1].children, std::vector<int>({2, 3}));
    EXPECT_EQ(m.nodes[2].mesh, -1) << "a layer without polygons has no mesh";
    // Arm's pivot (0, 2, 1) relative to Base's (1, 0, 0), z negated.
    EXPECT_EQ(m.nodes[1].translation, std::vector<double>({-1, 2, -1}));
    // Hand's points, assembled through the chain of translations, are where the object has them.
    std::array<double, 3> t = {0, 0, 0};
    // Walks from Hand up to the root by hand: node 3, then its parent 1, then 0. Node 2 is a
    // sibling and must not be added, hence the special step from 3 to 1.
    for (int n = 3; n >= 0; n = n == 3 ? 1 : n - 1) {
        // A node may be stored without a translation, which counts as zero.
        for (int i = 0; i < 3 && !m.nodes[static_cast<size_t>(n)].translation.empty(); ++i)
            t[static_cast<size_t>(i)] += m.nodes[static_cast<size_t>(n)].translation[static_cast<size_t>(i)];
        if (n == 0) break;
    }
    // Starts above any coordinate of the cube so that the first corner replaces it.
    float lo[3] = {1e9f, 1e9f, 1e9f};
    for (const auto &tri : triangles(m, m.meshes[static_cast<size_t>(m.nodes[3].mesh)].primitives[0]))
        for (const auto &c : tri)
            for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], static_cast<float>(c.p[static_cast<size_t>(i)] + t[static_cast<size_t>(i)]));
    // The Hand cube spans x -1..1, y 5..7, z -3..-1 in the object: z 1..3 flipped.
    EXPECT_FLOAT_EQ(lo[0], -1.0f);
    EXPECT_FLOAT_EQ(lo[1], 5.0f);
    EXPECT_FLOAT_EQ(lo[2], 1.0f);
    EXPECT_EQ(triangle_count(m), 36u);
}

TEST_F(GltfExport, ProjectionsGiveEveryTexturedSurfaceCoordinates) {
    Db d;
    load(d, "projections.lwo");
    tinygltf::Model m;
    ASSERT_TRUE(export_and_read(d, m));
    EXPECT_EQ(triangle_count(m), 60u);
    ASSERT_EQ(m.meshes[0].primitives.size(), 5u);
    for (const auto &prim : m.meshes[0].primitives) {
        ASSERT_TRUE(prim.attributes.count("TEXCOORD_0"));
        const auto &mat = m.materials[static_cast<size_t>(prim.material)];
        EXPECT_GE(mat.pbrMetallicRoughness.baseColorTexture.index, 0) << mat.name;
    }
    // Planar along x with size 2: u = z / 2 + 0.5 and v = y / 2 + 0.5, v flipped.
    for (const auto &tri : triangles(m, m.meshes[0].primitives[0]))
        for (const auto &c : tri) {
            // The exported z is the negated object z, so the sign is turned back first. An
            // exported z of -1 gives u = 1, and y = 1 gives v = 1, which is 0 after the flip.
            EXPECT_FLOAT_EQ(c.uv[0], -c.p[2] / 2 + 0.5f);
            EXPECT_FLOAT_EQ(c.uv[1], 1.0f - (c.p[1] / 2 + 0.5f));
        }
    // The TGA is stored converted to PNG.
    ASSERT_EQ(m.images.size(), 1u);
    // The export embeds the converted image, so the type is read from the output and not from the
    // source file's extension.
    EXPECT_EQ(m.images[0].mimeType, "image/png");
    EXPECT_EQ(m.images[0].width, 4);
    EXPECT_NE(notes.find("front projection"), std::string::npos) << notes;
}

TEST_F(GltfExport, MaterialsAndImagesMapAndMissingImagesOnlyWarn) {
    Db d;
    load(d, "materials.lwo");
    tinygltf::Model m;
    ASSERT_TRUE(export_and_read(d, m));
    // The map points into m.materials, so m must not be reloaded while it is in use. If two
    // materials share a name the later one wins, and at() throws when a name is absent.
    std::map<std::string, const tinygltf::Material *> byName;
    for (const auto &mat : m.materials) byName[mat.name] = &mat;
    const auto *glass = byName.at("Glass");
    EXPECT_EQ(glass->alphaMode, "BLEND");
    EXPECT_NEAR(glass->pbrMetallicRoughness.baseColorFactor[3], 0.4, 1e-6);
    EXPECT_NEAR(glass->pbrMetallicRoughness.baseColorFactor[1], 0.8, 1e-6);
    EXPECT_TRUE(glass->doubleSided);
    EXPECT_NEAR(glass->emissiveFactor[2], 0.3, 1e-6);
    EXPECT_NEAR(glass->pbrMetallicRoughness.roughnessFactor, 0.2, 1e-6);
    EXPECT_EQ(glass->pbrMetallicRoughness.metallicFactor, 0.0);
    // An index of -1 is the reader's value for no texture: the material survives although its
    // image could not be used.
    EXPECT_EQ(byName.at("Lost")->pbrMetallicRoughness.baseColorTexture.index, -1);
    EXPECT_EQ(byName.at("Broken")->pbrMetallicRoughness.baseColorTexture.index, -1);
    EXPECT_GE(byName.at("Foreign")->pbrMetallicRoughness.baseColorTexture.index, 0)
        << "another machine's path is found by its base name beside the object";
    EXPECT_NE(notes.find("IMAGE2.jpg\" not found (looked in: " + (dir / "IMAGE2.jpg").string()), std::string::npos) << notes;
    EXPECT_NE(notes.find("broken.png"), std::string::npos) << notes;
    // Glass is smoothed: its cube's corners have normals between the faces.
    bool smoothed = false;
    // At a cube corner three perpendicular faces meet, and their averaged normal has components of
    // 1/sqrt(3), about 0.57735. Unsmoothed corners would have 0 or 1 there, so one matching corner
    // is enough to show smoothing.
    for (const auto &mesh : m.meshes)
        for (const auto &prim : mesh.primitives)
            if (prim.material >= 0 && m.materials[static_cast<size_t>(prim.material)].name == "Glass")
                for (const auto &tri : triangles(m, prim))
                    smoothed = smoothed || std::fabs(std::fabs(tri[0].n[0]) - 0.57735f) < 1e-4f;
    EXPECT_TRUE(smoothed);
}

TEST_F(GltfExport, LinesPointsAndPatchesEachGetTheirPrimitive) {
    Db d;
    load(d, "lines_points.lwo");
    tinygltf::Model m;
    ASSERT_TRUE(export_and_read(d, m));
    // Sums indices by primitive mode: 4 line indices are two segments, 2 point indices are two
    // points, and 12 triangle indices are four triangles. A mode that never occurs reads as 0 and
    // fails its check.
    std::map<int, size_t> elements;
    for (const auto &prim : m.meshes[0].primitives)
        elements[prim.mode] += m.accessors[static_cast<size_t>(prim.indices)].count;
    EXPECT_EQ(elements[TINYGLTF_MODE_LINE], 4u);
    EXPECT_EQ(elements[TINYGLTF_MODE_POINTS], 2u);
    EXPECT_EQ(elements[TINYGLTF_MODE_TRIANGLES], 12u) << "the quad and the patch's cage";
    EXPECT_NE(notes.find("1 bone skipped"), std::string::npos) << notes;
    EXPECT_NE(notes.find("1 curve skipped"), std::string::npos) << notes;
    EXPECT_NE(notes.find("cage"), std::string::npos) << notes;
    // A surface without a body gets the default material.
    bool nowhere = false;
    // The flag stays false if no material has this name, so the check covers both its presence and
    // its colour.
    for (const auto &mat : m.materials)
        if (mat.name == "Nowhere") nowhere = std::fabs(mat.pbrMetallicRoughness.baseColorFactor[0] - 0.78) < 1e-6;
    EXPECT_TRUE(nowhere);
}

TEST_F(GltfExport, VersionOneAndJsonAndObjOutputsKeepTheirFilesBeside) {
    Db d;
    load(d, "version1.lwo");
    tinygltf::Model m;
    ASSERT_TRUE(export_and_read(d, m, VZ_EXPORT_GLTF));
    ASSERT_EQ(m.buffers.size(), 1u);
    // The references are bare file names, resolved relative to the .gltf, so the files must stay
    // together in one folder.
    EXPECT_EQ(m.buffers[0].uri, "out.bin");
    ASSERT_EQ(m.images.size(), 1u);
    EXPECT_EQ(m.images[0].uri, "out.tex.png");
    EXPECT_TRUE(fs::exists(dir / "out.tex.png"));
    EXPECT_EQ(triangle_count(m), 3u);
    EXPECT_EQ(m.materials[0].alphaMode, "BLEND");
    // From here on, out names the .obj file, while m still holds the glTF result.
    ASSERT_TRUE(export_and_read(d, m, VZ_EXPORT_OBJ));
    EXPECT_TRUE(fs::exists(dir / "out.mtl"));
    std::string obj;
    {
        FILE *f = std::fopen(out.c_str(), "rb");
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) obj.append(buffer, n);
        std::fclose(f);
    }
    EXPECT_NE(obj.find("mtllib out.mtl\n"), std::string::npos);
    EXPECT_NE(obj.find("usemtl Old\n"), std::string::npos);
    size_t faces = 0;
    // Counts faces by the "f " at the start of a line. The search resumes one character later so
    // the same match is not found again.
    for (size_t at = obj.find("\nf "); at != std::string::npos; at = obj.find("\nf ", at + 1)) ++faces;
    EXPECT_EQ(faces, 3u);
}

TEST_F(GltfExport, NeverWritesOverWhatItReads) {
    Db d;
    load(d, "seams.lwo");
    const std::string object = (dir / "seams.lwo").string();
    const std::string other = (dir / "other.txt").string();
    std::FILE *f = std::fopen(other.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("kept", f);
    std::fclose(f);
    // Taken before the refused export, so that a truncated or replaced object shows up as a
    // changed size.
    const auto size = fs::file_size(object);
    ExportOptions o;
    InitExportOptions(&o);
    // The object itself, and a further file the caller names as read.
    EXPECT_EQ(SaveGltf(d.db, object.c_str(), &o), DB_ERR_FILE_OPEN);
    EXPECT_NE(std::string(d.db->errorDetail).find("which the export reads"), std::string::npos) << d.db->errorDetail;
    EXPECT_EQ(fs::file_size(object), size);
    // The list ends with a null pointer. The options keep only its address, so the array must live
    // until the last SaveGltf call that uses it.
    const char *read[] = {other.c_str(), nullptr};
    o.readFiles = read;
    EXPECT_EQ(SaveGltf(d.db, other.c_str(), &o), DB_ERR_FILE_OPEN);
    // Still the four bytes of "kept": the refusal came before anything was written.
    EXPECT_EQ(fs::file_size(other), 4u);
    // Allowed when asked; no temporary file stays.
    o.overwriteInputs = 1;
    EXPECT_EQ(SaveGltf(d.db, other.c_str(), &o), DB_OK) << d.db->errorDetail;
    EXPECT_GT(fs::file_size(other), 4u);
    // By now the folder has seen refused exports and a successful one, and neither kind may leave
    // a temporary file.
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
}

TEST_F(GltfExport, BadInputGivesAValidFileOrAClearError) {
    {
        Db d;
        load(d, "nan.lwo");
        tinygltf::Model m;
        ASSERT_TRUE(export_and_read(d, m));
        EXPECT_EQ(triangle_count(m), 2u) << "the quad stays, the triangle on the NaN point goes";
        EXPECT_NE(notes.find("non-finite"), std::string::npos) << notes;
    }
    {
        Db d;
        load(d, "seams.lwo");
        ExportOptions o;
        InitExportOptions(&o);
        o.layer = 3;
        const std::string path = (dir / "none.glb").string();
        EXPECT_EQ(SaveGltf(d.db, path.c_str(), &o), DB_ERR_PARAM);
        EXPECT_NE(std::string(d.db->errorDetail).find("no layer 3"), std::string::npos) << d.db->errorDetail;
        const std::string nowhere = (dir / "no_such_folder" / "x.glb").string();
        // Takes back the missing layer, so that the next failure comes from the folder and not
        // from the layer check.
        o.layer = -1;
        // Only failure is required here, not a particular code; the message must still name the
        // folder.
        EXPECT_NE(SaveGltf(d.db, nowhere.c_str(), &o), DB_OK);
        EXPECT_NE(std::string(d.db->errorDetail).find("no_such_folder"), std::string::npos) << d.db->errorDetail;
        o.format = 7;
        EXPECT_EQ(SaveGltf(d.db, path.c_str(), &o), DB_ERR_PARAM);
        // Neither of the refused calls with this path, for the missing layer and for the unknown
        // format, may have created the file.
        EXPECT_FALSE(fs::exists(path));
        // With no database there is no errorDetail to read, so the return code is the whole
        // report.
        EXPECT_EQ(SaveGltf(nullptr, path.c_str(), &o), DB_ERR_PARAM);
    }
    {
        // 10^6 triangles over 10^3 surfaces: one primitive each, 32-bit indices where they must be.
        Db d;
        auto &op = d.op();
        op.AddLayer(d.db, "Many");
        constexpr int kSurfaces = 1000, kPerSurface = 1000;
        std::vector<std::string> names;
        for (int s = 0; s < kSurfaces; ++s) {
            names.push_back("S" + std::to_string(s));
            op.AddSurface(d.db, names.back().c_str());
        }
        for (int i = 0; i < kSurfaces * kPerSurface; ++i) {
            // Lays the points on a 1000 by 1000 grid: i = 1234 becomes (234, 1, 0).
            const double a[3] = {static_cast<double>(i % 1000), static_cast<double>(i / 1000), 0};
            op.AddPoint(d.db, a);
        }
        for (int i = 0; i < kSurfaces * kPerSurface; ++i) {
            // Joins each point to the next one and to the one a row above. The remainder keeps
            // indices in range, so i = 999999 uses points 999999, 0 and 999. The wrapped triangles
            // still have area, so all of them are expected in the output.
            const int32_t tri[3] = {i, (i + 1) % (kSurfaces * kPerSurface), (i + 1000) % (kSurfaces * kPerSurface)};
            // Consecutive triangles change surface, so the exporter has to gather each surface's
            // 1000 triangles from all over the polygon list.
            op.AddPolygon(d.db, 3, tri, names[static_cast<size_t>(i % kSurfaces)].c_str());
        }
        tinygltf::Model m;
        ASSERT_TRUE(export_and_read(d, m, VZ_EXPORT_GLB, 0, 1, "many"));
        EXPECT_EQ(m.meshes[0].primitives.size(), static_cast<size_t>(kSurfaces));
        EXPECT_EQ(triangle_count(m), static_cast<size_t>(kSurfaces * kPerSurface));
    }
}

}  // namespace

namespace {

// Enough quads for several triangulation batches and two primitives large
// enough to be welded side by side: the result is the same as in order.
TEST_F(GltfExport, ManyQuadsTriangulateAndWeldOnThreads) {
    Db d;
    auto &op = d.op();
    op.AddLayer(d.db, "Grid");
    op.AddSurface(d.db, "A");
    op.AddSurface(d.db, "B");
    // 201 points a side make 40401 points and 200 * 200 = 40000 quads.
    constexpr int n = 201;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double p[3] = {static_cast<double>(x), 0, static_cast<double>(y)};
            op.AddPoint(d.db, p);
        }
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            // Same corner order as the quad facing up in the first test, so every triangle must
            // come out with a positive y normal.
            const int32_t q[4] = {y * n + x, (y + 1) * n + x, (y + 1) * n + x + 1, y * n + x + 1};
            // Rows 0 to 99 go to A and 100 to 199 to B, which gives two primitives of 20000 quads
            // each.
            op.AddPolygon(d.db, 4, q, y < n / 2 ? "A" : "B");
        }
    tinygltf::Model m;
    ASSERT_TRUE(export_and_read(d, m, VZ_EXPORT_GLB, 1, 1, "grid"));
    EXPECT_EQ(triangle_count(m), 2u * 200 * 200);
    ASSERT_EQ(m.meshes[0].primitives.size(), 2u);
    size_t vertices = 0;
    for (const auto &prim : m.meshes[0].primitives) {
        vertices += m.accessors[static_cast<size_t>(prim.attributes.at("POSITION"))].count;
        for (const auto &tri : triangles(m, prim)) EXPECT_GT(face_normal(tri)[1], 0.0);
    }
    // Flat and coplanar: the two surfaces share only their boundary row's points, each keeps its own.
    EXPECT_EQ(vertices, static_cast<size_t>(n * n + n));
}

}  // namespace
