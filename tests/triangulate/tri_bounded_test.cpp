// Outlines that run over themselves are the worst case of triangulation:
// every edge lies on a few others. Triangulating them must stay within an
// address space of 64 bytes per byte of the file that could carry them
// (2 bytes per corner and 12 per point, as in an LWOB) plus 32 MB, beside
// the triangles it makes (each a polygon record and its corner list, about
// 160 bytes), and must still give n - 2 triangles per polygon.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "support/address_limit.h"
#include "vedizavo/objdb.h"

namespace {

constexpr size_t kBytesPerFileByte = 64;
constexpr size_t kFixedBytes = size_t{32} << 20;
constexpr size_t kBytesPerTriangle = 160;

struct Case {
    const char *name;
    int polygons;
    int corners;
    int spots;  // the corners cycle over this many points of a triangle
};

const Case kCases[] = {
    {"one_polygon_over_three_points", 1, 16384, 3},
    {"four_polygons_over_three_points", 4, 32767, 3},
    {"many_polygons_over_three_points", 500, 1023, 3},
    {"back_and_forth_over_two_points", 4, 32767, 2},
};

#ifdef VZ_ADDRESS_LIMIT
int triangulate_limited(const Case &c) {
    ObjectDatabase *db = CreateDatabase(0);
    if (!db) return 10;
    ObjectDatabaseOperations &op = db->operations;
    op.AddLayer(db, "b");
    op.SelectPolygonType(db, VZ_ID_FACE);
    const double spots[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (const auto &s : spots) op.AddPoint(db, s);
    std::vector<int32_t> corners;
    for (int k = 0; k < c.corners; ++k) corners.push_back(k % c.spots);
    for (int p = 0; p < c.polygons; ++p)
        if (op.AddPolygon(db, c.corners, corners.data(), "S") < 0) return 11;
    const size_t fileBytes = 3 * 12 + static_cast<size_t>(c.polygons) * (2 + 2 * static_cast<size_t>(c.corners));
    // The clean-up drops a last corner on the first one's point.
    const int32_t kept = (c.corners - 1) % c.spots == 0 ? c.corners - 1 : c.corners;
    const int32_t expected = c.polygons * (kept - 2);
    if (!address_limit::limit_growth(kBytesPerFileByte * fileBytes + kBytesPerTriangle * static_cast<size_t>(expected) +
                                     kFixedBytes))
        return 12;
    if (op.TriangulatePolygons(db, 0) != DB_OK) {
        std::fprintf(stderr, "%s: %s\n", c.name, op.GetErrorText(db));
        return 13;
    }
    if (op.GetPolygonCount(db) != expected) {
        std::fprintf(stderr, "%s: %d polygons, not %d\n", c.name, op.GetPolygonCount(db), expected);
        return 14;
    }
    for (int32_t i = 0; i < expected; ++i)
        if (op.GetPolygon(db, i)->vertexCount != 3) return 15;
    if (!std::strstr(db->errorDetail, "cut by ear clipping")) {
        std::fprintf(stderr, "%s: detail \"%s\"\n", c.name, db->errorDetail);
        return 16;
    }
    DestroyDatabase(&db);
    return 0;
}
#endif

class TriangulateBoundedCost : public ::testing::TestWithParam<Case> {};

TEST_P(TriangulateBoundedCost, OverlappingOutlinesStayWithinTheirFileSize) {
#ifndef VZ_ADDRESS_LIMIT
    GTEST_SKIP() << "an address-space limit cannot measure a sanitized build";
#else
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(triangulate_limited(GetParam()));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << GetParam().name;
#endif
}

INSTANTIATE_TEST_SUITE_P(Overlaps, TriangulateBoundedCost, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &param) { return param.param.name; });

}  // namespace
