// The mesh builder's own ways to the library's results: its normals against
// ComputeNormals corner by corner, and its direct split of quads against the
// mesh of the same object split by TriangulatePolygons first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "meshbuild/build_mesh.h"
#include "meshbuild/corner_normals.h"
#include "support/env_var.h"
#include "support/gltf_objects.h"
#include "vedizavo/objdb.h"

namespace {

namespace fs = std::filesystem;

// A jittered grid of quads, some concave, crossing, with a repeated corner,
// turned the other way, five-sided or triangles, on two surfaces that smooth
// at different angles; a point shared by many triangles.
std::vector<uint8_t> mixed_object() {
    gltf_objects::Lwo2 o;
    o.tags({"Wide", "Narrow"});
    o.layer(0, "mixed", 0, 0, 0);
    constexpr uint32_t n = 40;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> jitter(-0.45f, 0.45f);
    std::vector<float> xyz;
    for (uint32_t y = 0; y <= n; ++y)
        for (uint32_t x = 0; x <= n; ++x)
            xyz.insert(xyz.end(), {static_cast<float>(x) + jitter(random), static_cast<float>(y) + jitter(random),
                                   jitter(random)});
    auto at = [](uint32_t x, uint32_t y) { return y * (n + 1) + x; };
    std::vector<std::vector<uint32_t>> polygons;
    std::vector<uint16_t> tags;
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) {
            const uint32_t a = at(x, y), b = at(x + 1, y), c = at(x + 1, y + 1), d = at(x, y + 1);
            switch ((x * 7 + y * 3) % 11) {
            case 0: polygons.push_back({a, b, d, c}); break;     // crossing
            case 1: polygons.push_back({a, a, b, c, d}); break;  // repeated corner
            case 2: polygons.push_back({d, c, b, a}); break;     // turned
            case 3: polygons.push_back({a, b, c}); break;
            default: polygons.push_back({a, b, c, d});
            }
            tags.push_back(static_cast<uint16_t>((x + y) % 2));
        }
    const uint32_t centre = at(n / 2, n / 2);
    for (uint32_t k = 0; k < 30; ++k) polygons.push_back({centre, at(k % n, 0), at((k + 1) % n, 0)});
    tags.resize(polygons.size(), 0);
    o.points(xyz);
    o.polygons("FACE", polygons);
    o.surfaces_of(tags);
    o.surface("Wide", 1, 1, 1).begin("SMAN", true).f4(1.2f).end();
    o.end_surface();
    o.surface("Narrow", 1, 1, 1).begin("SMAN", true).f4(0.15f).end();
    o.end_surface();
    return o.bytes();
}

struct Loaded {
    ObjectDatabase *db = CreateDatabase(0);
    explicit Loaded(const std::vector<uint8_t> &bytes) {
        const fs::path file = fs::temp_directory_path() / ("vz_mesh_paths_" + std::to_string(::getpid()) + ".lwo");
        FILE *f = std::fopen(file.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        ok = db && db->operations.LoadObject(db, file.c_str(), 2, nullptr) == DB_OK;
        fs::remove(file);
    }
    ~Loaded() { DestroyDatabase(&db); }
    bool ok = false;
};

TEST(MeshPaths, NormalsAreTheLibrarysToTheBit) {
    Loaded l(mixed_object());
    ASSERT_TRUE(l.ok);
    ObjectDatabaseOperations &op = l.db->operations;
    ASSERT_EQ(op.SelectPolygonType(l.db, VZ_ID_FACE), DB_OK);
    vz::meshbuild::CornerNormals own;
    ASSERT_TRUE(vz::meshbuild::corner_normals(l.db, own));
    ASSERT_EQ(op.ComputeNormals(l.db, 0), DB_OK);
    size_t smoothed = 0;
    for (int32_t i = 0; i < op.GetPolygonCount(l.db); ++i) {
        const Polygon *p = op.GetPolygon(l.db, i);
        for (int32_t k = 0; k < p->vertexCount; ++k) {
            const vz::meshbuild::CornerNormals::Vec *mine = own.at(i, k);
            const Normal *theirs = p->normals ? op.GetNormal(l.db, p->normals[k]) : nullptr;
            ASSERT_EQ(mine != nullptr, theirs != nullptr) << "polygon " << i << " corner " << k;
            if (!mine) continue;
            EXPECT_EQ(std::memcmp(&mine->x, &theirs->x, sizeof(double)), 0) << "polygon " << i << " corner " << k;
            EXPECT_EQ(std::memcmp(&mine->y, &theirs->y, sizeof(double)), 0) << "polygon " << i << " corner " << k;
            EXPECT_EQ(std::memcmp(&mine->z, &theirs->z, sizeof(double)), 0) << "polygon " << i << " corner " << k;
            smoothed += mine->x != p->normal[0] || mine->y != p->normal[1] || mine->z != p->normal[2];
        }
    }
    EXPECT_GT(smoothed, 1000u);  // the smoothing is really exercised
    op.FreeNormals(l.db);
}

// Each triangle by its corners' positions, started at its smallest corner so
// that the winding counts and the rotation does not; sorted.
std::vector<std::array<float, 9>> triangle_set(const vz::meshbuild::MeshPrimitive &prim) {
    std::vector<std::array<float, 9>> out;
    for (size_t t = 0; t + 2 < prim.indices.size(); t += 3) {
        std::array<std::array<float, 3>, 3> c;
        for (size_t k = 0; k < 3; ++k)
            for (size_t i = 0; i < 3; ++i) c[k][i] = prim.positions[prim.indices[t + k] * 3 + i];
        const size_t first = static_cast<size_t>(std::min_element(c.begin(), c.end()) - c.begin());
        std::array<float, 9> key;
        for (size_t k = 0; k < 3; ++k)
            for (size_t i = 0; i < 3; ++i) key[k * 3 + i] = c[(first + k) % 3][i];
        out.push_back(key);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The quads the builder splits itself, and the others it hands to the
// library, give the triangles (diagonal and winding) of the object split by
// the library beforehand. (Their order is the library's within a batch of
// polygons, and differs here only because the split object's triangles stand
// in polygon order.)
TEST(MeshPaths, QuadsSplitAsTheLibrarySplitsThem) {
    vz::meshbuild::BuildOptions opts;
    opts.normals = false;
    opts.optimize = false;
    vz::meshbuild::BuiltMesh direct, library;
    std::string error;
    {
        Loaded l(mixed_object());
        ASSERT_TRUE(l.ok);
        ASSERT_TRUE(vz::meshbuild::build_mesh(l.db, opts, direct, error)) << error;
    }
    {
        Loaded l(mixed_object());
        ASSERT_TRUE(l.ok);
        ObjectDatabaseOperations &op = l.db->operations;
        ASSERT_EQ(op.SelectPolygonType(l.db, VZ_ID_FACE), DB_OK);
        ASSERT_EQ(op.TriangulatePolygons(l.db, 0), DB_OK);
        ASSERT_TRUE(vz::meshbuild::build_mesh(l.db, opts, library, error)) << error;
    }
    ASSERT_EQ(direct.nodes.size(), 1u);
    ASSERT_EQ(library.nodes.size(), 1u);
    const auto &a = direct.nodes[0].primitives, &b = library.nodes[0].primitives;
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(triangle_set(a[i]), triangle_set(b[i])) << "primitive " << i;
        EXPECT_GT(a[i].indices.size(), 3000u);
    }
}

// The builder's work spread over threads (the chunks gathered, the batches
// split and written, the points' spots beside them) or done in order on the
// calling thread (VEDIZAVO_THREADS=1) gives the same mesh, in each order it
// is asked for.
TEST(MeshPaths, OneThreadAndSeveralBuildTheSameMesh) {
    ObjectDatabase *db = CreateDatabase(0);
    ASSERT_TRUE(db);
    ObjectDatabaseOperations &op = db->operations;
    ASSERT_TRUE(op.AddLayer(db, "grid"));
    op.AddSurface(db, "A");
    op.AddSurface(db, "B");
    // More polygons than a chunk of the gathering and a batch of the split.
    constexpr int n = 181;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double p[3] = {static_cast<double>(x), 0.01 * ((x * 7 + y * 3) % 5), static_cast<double>(y)};
            op.AddPoint(db, p);
        }
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const int32_t q[4] = {y * n + x, (y + 1) * n + x, (y + 1) * n + x + 1, y * n + x + 1};
            op.AddPolygon(db, (x + y) % 9 == 0 ? 3 : 4, q, y < n / 3 ? "A" : "B");
        }
    for (bool byPolygon : {false, true})
        for (bool optimize : {false, true}) {
            vz::meshbuild::BuildOptions opts;
            opts.polygonOrder = byPolygon;
            opts.optimize = optimize;
            vz::meshbuild::BuiltMesh one, several;
            std::string error;
            {
                EnvVar threads{"VEDIZAVO_THREADS", "1"};
                ASSERT_TRUE(vz::meshbuild::build_mesh(db, opts, one, error)) << error;
            }
            {
                EnvVar threads{"VEDIZAVO_THREADS", "4"};
                ASSERT_TRUE(vz::meshbuild::build_mesh(db, opts, several, error)) << error;
            }
            ASSERT_EQ(one.nodes.size(), 1u);
            ASSERT_EQ(several.nodes.size(), 1u);
            const auto &a = one.nodes[0].primitives, &b = several.nodes[0].primitives;
            ASSERT_EQ(a.size(), 2u);
            ASSERT_EQ(b.size(), 2u);
            for (size_t i = 0; i < a.size(); ++i) {
                SCOPED_TRACE("primitive " + std::to_string(i) + (byPolygon ? ", by polygon" : "") +
                             (optimize ? ", optimised" : ""));
                EXPECT_EQ(a[i].vertexCount, b[i].vertexCount);
                EXPECT_TRUE(a[i].indices == b[i].indices);
                EXPECT_TRUE(a[i].positions == b[i].positions);
                EXPECT_TRUE(a[i].normals == b[i].normals);
                EXPECT_GT(a[i].indices.size(), 30000u);
            }
        }
    DestroyDatabase(&db);
}

// What a feed is told while the mesh welds: the node's bounds first, then
// each primitive in the node's order, growing, its told part final (the
// elements and vertices then are those of the end), last in whole; the
// mesh is the one built without a feed, on one thread or several.
TEST(MeshPaths, AFeedIsToldOfEachPrimitiveAsItWelds) {
    struct Recorder final : vz::meshbuild::MeshFeed {
        float lo[3] = {}, hi[3] = {};
        int boundsCalls = 0;
        struct Told {
            const uint32_t *indices;
            size_t elements, vertices;
            bool done;
            uint32_t lastIndex;
            float lastPosition;
        };
        std::vector<Told> told;
        void bounds(const vz::meshbuild::MeshNode &, const float l[3], const float h[3]) override {
            ++boundsCalls;
            std::copy(l, l + 3, lo);
            std::copy(h, h + 3, hi);
        }
        // On the welding thread (read here only once the build is done): the
        // vertices come in order, each once.
        size_t madeTo = 0;
        const uint32_t *madeFor = nullptr;
        double madeSum = 0;
        void made(const vz::meshbuild::MeshPrimitive &p, size_t from, size_t to) override {
            if (p.indices.data() != madeFor) madeFor = p.indices.data(), madeTo = 0;
            EXPECT_EQ(from, madeTo);
            for (size_t v = from; v < to; ++v) madeSum += p.positions.data()[v * 3];
            madeTo = to;
        }
        void welded(const vz::meshbuild::MeshPrimitive &p, size_t elements, size_t vertices, bool done) override {
            told.push_back({p.indices.data(), elements, vertices, done, p.indices.data()[elements - 1],
                            p.positions.data()[vertices * 3 - 1]});
            for (size_t i = 0; i < elements; i += 997) EXPECT_LT(p.indices.data()[i], vertices);
        }
    };
    ObjectDatabase *db = CreateDatabase(0);
    ASSERT_TRUE(db);
    ObjectDatabaseOperations &op = db->operations;
    ASSERT_TRUE(op.AddLayer(db, "grid"));
    op.AddSurface(db, "A");
    op.AddSurface(db, "B");
    constexpr int n = 260;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double p[3] = {static_cast<double>(x) - 7, 0.01 * ((x * 7 + y * 3) % 5), static_cast<double>(y)};
            op.AddPoint(db, p);
        }
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const int32_t q[4] = {y * n + x, (y + 1) * n + x, (y + 1) * n + x + 1, y * n + x + 1};
            op.AddPolygon(db, 4, q, x < 20 ? "B" : "A");
        }
    vz::meshbuild::BuildOptions opts;
    opts.optimize = false;
    opts.polygonOrder = true;
    vz::meshbuild::BuiltMesh plain;
    std::string error;
    ASSERT_TRUE(vz::meshbuild::build_mesh(db, opts, plain, error)) << error;
    for (const char *threads : {"1", "2"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        EnvVar count{"VEDIZAVO_THREADS", threads};
        Recorder feed;
        vz::meshbuild::BuildOptions fedOpts = opts;
        fedOpts.feed = &feed;
        vz::meshbuild::BuiltMesh fed;
        ASSERT_TRUE(vz::meshbuild::build_mesh(db, fedOpts, fed, error)) << error;
        ASSERT_EQ(feed.boundsCalls, 1);
        const auto &prims = fed.nodes.at(0).primitives;
        ASSERT_EQ(prims.size(), 2u);
        // The bounds are those of the vertices.
        for (int k = 0; k < 3; ++k) {
            float lo = 1e30f, hi = -1e30f;
            for (const auto &p : prims)
                for (size_t v = 0; v < p.vertexCount; ++v)
                    lo = std::min(lo, p.positions[v * 3 + size_t(k)]), hi = std::max(hi, p.positions[v * 3 + size_t(k)]);
            EXPECT_EQ(feed.lo[k], lo);
            EXPECT_EQ(feed.hi[k], hi);
        }
        // In order; the large one in more than one piece.
        size_t at = 0;
        for (size_t i = 0; i < prims.size(); ++i) {
            const auto &p = prims[i];
            size_t pieces = 0, elements = 0;
            for (; at < feed.told.size() && feed.told[at].indices == p.indices.data(); ++at, ++pieces) {
                const auto &t = feed.told[at];
                EXPECT_GE(t.elements, elements);
                elements = t.elements;
                EXPECT_EQ(t.lastIndex, p.indices[t.elements - 1]);
                EXPECT_EQ(t.lastPosition, p.positions[t.vertices * 3 - 1]);
                if (t.done) {
                    EXPECT_EQ(t.elements, p.indices.size());
                    EXPECT_EQ(t.vertices, p.vertexCount);
                }
            }
            ASSERT_GT(pieces, 0u) << "primitive " << i;
            EXPECT_TRUE(feed.told[at - 1].done);
            const auto &q = plain.nodes[0].primitives[i];
            EXPECT_EQ(p.vertexCount, q.vertexCount);
            EXPECT_TRUE(p.indices == q.indices);
            EXPECT_TRUE(p.positions == q.positions);
            EXPECT_TRUE(p.normals == q.normals);
        }
        EXPECT_EQ(at, feed.told.size());
        // The large primitive's vertices were all made (the feed saw their positions).
        const auto &large = prims[0].indices.size() > prims[1].indices.size() ? prims[0] : prims[1];
        double sum = 0;
        for (size_t v = 0; v < large.vertexCount; ++v) sum += large.positions[v * 3];
        EXPECT_EQ(feed.madeFor, large.indices.data());
        EXPECT_EQ(feed.madeSum, sum);
    }
    DestroyDatabase(&db);
}

}  // namespace
