// Small meshes with surfaces whose materials the database builds: a cube,
// polygons from coordinates, surfaces from sub-chunk bodies, texture layers
// set by hand, and a scratch folder for files beside an object.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/db_fixture.h"
#include "support/subchunk_builder.h"

namespace mesh_test {

using subchunk_test::Body;

constexpr double kPi = 3.14159265358979323846;

inline double radians(double degrees) { return degrees * kPi / 180.0; }

// A surface body with a smoothing angle (in degrees).
inline Body smoothing(double degrees) { return Body().sub("SMAN", Body().f4(static_cast<float>(radians(degrees)))); }

// A surface body with a colour.
inline Body colour(float r, float g, float b) { return Body().sub("COLR", Body().f4(r).f4(g).f4(b).vx(0)); }

// The cube's points: index bit 0 is x, bit 1 is y, bit 2 is z (0: -1, 1: +1).
// Faces wind so that their normals point outwards.
inline constexpr int32_t kCubeFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                             {2, 6, 7, 3}, {1, 3, 7, 5}, {0, 4, 6, 2}};

class MeshTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        db->format = 2;
        ASSERT_NE(op->AddLayer(db, "mesh"), nullptr);
        op->SelectPolygonType(db, VZ_ID_FACE);
    }

    // Adds (or replaces the body of) a surface; returns its index.
    int32_t surface(const char *name, const Body &body = Body()) {
        op->AddSurface(db, name);
        op->SetSurfaceData(db, name, static_cast<int32_t>(body.size()), body.bytes.data());
        return op->FindSurface(db, name)->index;
    }

    Material *material(int32_t surfaceIndex) {
        Material *m = op->GetMaterial(db, surfaceIndex);
        EXPECT_NE(m, nullptr);
        return m;
    }

    // A texture layer added by hand to a surface's material.
    TextureLayer *texture(int32_t surfaceIndex, uint16_t channel, int16_t projection, uint16_t axis = 2) {
        TextureLayer *t = op->CreateTextureLayer(db, material(surfaceIndex));
        EXPECT_NE(t, nullptr);
        t->channel = channel;
        t->projection = projection;
        t->axis = axis;
        return t;
    }

    int32_t polygon(const std::vector<int32_t> &points, const char *surfaceName) {
        return op->AddPolygon(db, static_cast<int32_t>(points.size()), points.data(), surfaceName);
    }

    // A polygon on new points at the given positions.
    int32_t polygon_at(const std::vector<std::vector<double>> &positions, const char *surfaceName) {
        std::vector<int32_t> points;
        for (const auto &p : positions) points.push_back(add_point(p[0], p[1], p[2]));
        return polygon(points, surfaceName);
    }

    // The unit cube around the origin (side 2): 8 points, 6 quads.
    void cube(const char *surfaceName, int32_t firstPoint = -1) {
        if (firstPoint < 0) {
            firstPoint = op->GetPointCount(db);
            for (int32_t i = 0; i < 8; ++i) add_point(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1);
        }
        for (const auto &face : kCubeFaces)
            polygon({firstPoint + face[0], firstPoint + face[1], firstPoint + face[2], firstPoint + face[3]},
                    surfaceName);
    }

    const Polygon &poly(int32_t index) { return *op->GetPolygon(db, index); }
    const Normal &normal_at(int32_t polygonIndex, int32_t corner) {
        return *op->GetNormal(db, poly(polygonIndex).normals[corner]);
    }

    // Every polygon of the set, each with its index.
    template <class F>
    void each_polygon(F f) {
        for (int32_t i = 0; i < op->GetPolygonCount(db); ++i) f(i, poly(i));
    }
};

// A scratch folder removed with its files at the end of the test.
class ScratchFolder {
public:
    ScratchFolder() {
        char pattern[] = "/tmp/vedizavo_shading_XXXXXX";
        const char *made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    ~ScratchFolder() {
        for (const std::string &f : files_) std::remove(f.c_str());
        if (!path_.empty()) std::remove(path_.c_str());
    }
    std::string file(const std::string &name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }
    bool write(const std::string &name, const std::string &text) {
        FILE *f = std::fopen(file(name).c_str(), "wb");
        if (!f) return false;
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        return std::fclose(f) == 0 && ok;
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> files_;
};

}  // namespace mesh_test
