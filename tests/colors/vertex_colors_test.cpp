/*
 * Checks how colours reach the corners of a mesh through LoadVertexColorFile: from a text file
 * beside the object, from colour vertex maps in the layer, or from the surface colours when
 * kColorsSurface asks for them. The fixture points db->fileName into a scratch folder and gives
 * the database two surfaces; a test then adds its points and polygons, usually writes box.vcl,
 * loads, and follows the polygons' colour indices to the colour records. The mesh has to exist
 * before the load, because the file's point count and polygon numbers are compared with it.
 * Refused, truncated and patched files and failing allocations must leave either a complete set of
 * colours or none.
 */
#include "colors/vertex_colors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "colors/vcl_read.h"
#include "support/mesh_fixture.h"
#include "support/alloc_sweep.h"

using namespace mesh_test;
using vz::kColorsShare;
using vz::kColorsSurface;

namespace {

// 1/255 as a float. Expected colours are written as byte * kByte, so 128 in the file is compared
// with 128 * kByte; 255 * kByte rounds to 1.0.
constexpr float kByte = 0.003921569f;
constexpr uint32_t kRGBA = VZ_ID4('R', 'G', 'B', 'A');
// An id has four characters, so the three-component type is padded with a blank.
constexpr uint32_t kRGB = VZ_ID4('R', 'G', 'B', ' ');

// Two triangles sharing the edge 1-2: (0, 1, 2) and (1, 3, 2).
// Each point lists its colour in every triangle that uses it.
const char *const kTwoTriangles =
    "VCLFILE\n"        // 1
    "two triangles\n"  // 2
    "by hand\n"        // 3
    "4\n"              // 4: points
    "6\n"              // 5: entries
    "1\n"              // 6: point 0
    "0 255 0 0 255\n"  // 7
    "2\n"              // 8: point 1
    "0 0 255 0 255\n"  // 9
    "1 0 255 0 128\n"  // 10
    "2\n"              // 11: point 2
    "1 10 20 30 40\n"  // 12
    "0 0 0 255 255\n"  // 13
    "1\n"              // 14: point 3
    "1 1 2 3 4\n";     // 15

// Red and Blue each have a single component at 1, so a corner that took the colour of the wrong
// surface shows up at once in the comparison.
class VertexColorTest : public MeshTest {
protected:
    void SetUp() override {
        MeshTest::SetUp();
        // Stops before a path is built on an empty folder name, which would make the test write
        // somewhere else.
        ASSERT_FALSE(folder.path().empty());
        object = folder.file("box.lwo");
        vcl = folder.file("box.vcl");
        // Only the name matters: the colour file is looked for beside it, and no test here creates
        // box.lwo itself.
        std::snprintf(db->fileName, sizeof db->fileName, "%s", object.c_str());
        red = surface("Red", colour(1, 0, 0));
        blue = surface("Blue", colour(0, 0, 1));
    }

    // Has to agree with kTwoTriangles. Corner order differs from point order in the second
    // triangle: its corners 0, 1, 2 are points 1, 3, 2, so the file's line for point 3 is expected
    // at corner 1.
    void two_triangles() {
        add_point(0, 0, 0), add_point(1, 0, 0), add_point(0, 1, 0), add_point(1, 1, 0);
        polygon({0, 1, 2}, "Red");
        polygon({1, 3, 2}, "Blue");
    }

    // Replaces the file that vcl names, so one test can load many versions of it in turn. The
    // result is false when writing fails, and callers assert on it to avoid loading the previous
    // text.
    bool write_vcl(const std::string &text) { return folder.write("box.vcl", text); }

    // Goes from the polygon's index array to the colour record. The assertions end only this
    // helper and not the calling test, so further corners are still compared after a failure.
    void expect_colour(int32_t polygonIndex, int32_t corner, float r, float g, float b, float a) {
        const Polygon &p = poly(polygonIndex);
        ASSERT_NE(p.colors, nullptr) << "polygon " << polygonIndex;
        const Color *c = op->GetColor(db, p.colors[corner]);
        ASSERT_NE(c, nullptr);
        EXPECT_FLOAT_EQ(c->r, r) << polygonIndex << "/" << corner;
        EXPECT_FLOAT_EQ(c->g, g) << polygonIndex << "/" << corner;
        EXPECT_FLOAT_EQ(c->b, b) << polygonIndex << "/" << corner;
        EXPECT_FLOAT_EQ(c->a, a) << polygonIndex << "/" << corner;
    }

    // Looks at both sides, the record count and each polygon's index array, because a polygon that
    // kept its array after the records went would refer to nothing.
    void expect_no_colours() {
        EXPECT_EQ(op->GetColorCount(db), 0);
        each_polygon([&](int32_t i, const Polygon &p) { EXPECT_EQ(p.colors, nullptr) << i; });
    }

    // Every polygon of a surface has its surface's colour record.
    void expect_surface_colours() {
        // One record per surface, stored in surface order; that is why a corner's colour index can
        // be compared directly with the surface number below.
        ASSERT_EQ(op->GetColorCount(db), 2);
        each_polygon([&](int32_t i, const Polygon &p) {
            ASSERT_NE(p.colors, nullptr) << i;
            for (int32_t k = 0; k < p.vertexCount; ++k) EXPECT_EQ(p.colors[k], p.surfaceNumber) << i;
        });
        expect_colour(0, 0, 1, 0, 0, 1);
        expect_colour(1, 0, 0, 0, 1, 1);
    }

    ScratchFolder folder;
    std::string object, vcl;
    int32_t red = 0, blue = 0;
};

// -- Reading the file

TEST_F(VertexColorTest, ColoursEveryCornerFromTheFileBesideTheObject) {
    two_triangles();
    ASSERT_TRUE(write_vcl(kTwoTriangles));
    ASSERT_EQ(op->LoadVertexColorFile(db, 0), DB_OK);
    EXPECT_STREQ(db->errorDetail, "");
    // One record for each of the 3 + 3 corners.
    EXPECT_EQ(op->GetColorCount(db), 6);
    expect_colour(0, 0, 1, 0, 0, 1);  // 255 gives 1.0
    expect_colour(0, 1, 0, 1, 0, 1);
    expect_colour(0, 2, 0, 0, 1, 1);
    // Corner 0 of polygon 1 is point 1, whose second entry in the file is "1 0 255 0 128".
    expect_colour(1, 0, 0, 1, 0, 128 * kByte);
    expect_colour(1, 1, 1 * kByte, 2 * kByte, 3 * kByte, 4 * kByte);
    // Corner 2 is point 2. Its entry for polygon 1 comes before the one for polygon 0 in the file,
    // so entries must be matched by polygon number and not by their position.
    expect_colour(1, 2, 10 * kByte, 20 * kByte, 30 * kByte, 40 * kByte);
}

// Comment lines may come even before the VCLFILE line, and words after the numbers are ignored: "4
// points" reads as 4. Text joined to a number is another matter, as the refusal of "2x" shows
// further down.
TEST_F(VertexColorTest, CommentsEmptyLinesWindowsLineEndsAndTrailingText) {
    two_triangles();
    ASSERT_TRUE(write_vcl(
        "# made by hand\r\nVCLFILE\r\n\r\nname\r\nx\r\n4 points\r\n6\r\n1\r\n0 255 0 0 255 first\r\n"
        "2\r\n0 0 255 0 255\r\n# point 1, polygon 1\r\n1 0 255 0 128\r\n2\r\n1 10 20 30 40\r\n0 0 0 255 255\r\n"
        "1\r\n1 1 2 3 4\r\n\r\n# end\r\n"));
    ASSERT_EQ(op->LoadVertexColorFile(db, 0), DB_OK) << db->errorDetail;
    expect_colour(0, 0, 1, 0, 0, 1);
    expect_colour(1, 1, 1 * kByte, 2 * kByte, 3 * kByte, 4 * kByte);
}

TEST_F(VertexColorTest, EqualColoursAtOnePointShareARecord) {
    two_triangles();
    // Points 1 and 2 have the same colour in both triangles.
    ASSERT_TRUE(write_vcl("VCLFILE\na\nb\n4\n6\n1\n0 1 1 1 1\n2\n0 2 2 2 2\n1 2 2 2 2\n2\n0 3 3 3 3\n1 3 3 3 3\n1\n1 4 4 4 4\n"));
    ASSERT_EQ(op->LoadVertexColorFile(db, kColorsShare), DB_OK);
    // Six entries, of which points 1 and 2 each repeat one: 6 - 2 = 4 records.
    EXPECT_EQ(op->GetColorCount(db), 4);
    EXPECT_EQ(poly(0).colors[1], poly(1).colors[0]);  // point 1
    EXPECT_EQ(poly(0).colors[2], poly(1).colors[2]);  // point 2
    // Sharing must leave nothing behind in the points' userData.
    EXPECT_EQ(op->GetPoint(db, 0)->userData, nullptr);
    // Loading again replaces the four shared records; without the flag each corner has its own,
    // equal or not.
    ASSERT_EQ(op->LoadVertexColorFile(db, 0), DB_OK);
    EXPECT_EQ(op->GetColorCount(db), 6);
}

// Shared records are what FindOrAddColor would give corner by corner:
// polygons repeating a point, points listing a polygon twice (the first
// entry counts), entries out of polygon order and a palette small enough
// for colours to repeat.
TEST_F(VertexColorTest, SharedColoursAreTheRecordsASearchWouldFind) {
    constexpr int32_t kPoints = 12;
    for (int32_t i = 0; i < kPoints; ++i) add_point(static_cast<float>(i), 0, 0);
    std::vector<std::vector<int32_t>> polygons;
    // A fixed seed gives the same mesh and the same file on every run, so a failure can be
    // repeated.
    uint32_t seed = 7;
    auto next = [&seed](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        // Takes the upper 16 bits, since the low bits of such a generator repeat after a short
        // period.
        return (seed >> 16) % below;
    };
    for (int i = 0; i < 40; ++i) {
        std::vector<int32_t> corners;
        // Between 1 and 5 corners drawn from 12 points with repetition, so some polygons use a
        // point more than once.
        for (uint32_t k = 0, n = 1 + next(5); k < n; ++k) corners.push_back(static_cast<int32_t>(next(kPoints)));
        polygons.push_back(corners);
        polygon(corners, i % 2 ? "Red" : "Blue");
    }
    // Per point its entries, in a mixed order, some polygons twice.
    std::vector<std::vector<std::string>> lines(kPoints);
    // first[point][polygon] is the palette index of the entry that counts, or -1 while the point
    // has no entry for that polygon.
    std::vector<std::vector<int>> first(kPoints, std::vector<int>(polygons.size(), -1));  // palette index
    // Counts down to 0 without wrapping: the test is made before the decrement, so the body sees
    // size - 1 first and 0 last.
    for (size_t i = polygons.size(); i-- > 0;)
        for (int32_t point : polygons[i]) {
            auto &listed = first[static_cast<size_t>(point)][i];
            const int colour = static_cast<int>(next(3));
            // A repeated corner either adds no line or adds a second one with a newly drawn
            // colour. In both cases listed keeps the first colour, so a loader that let the later
            // entry win would give different indices.
            if (listed < 0) listed = colour;
            else if (next(2) == 0) continue;  // a corner repeating the point
            // Palette index 2 in polygon 7 gives the line "7 200 5 6 253".
            lines[static_cast<size_t>(point)].push_back(std::to_string(i) + " " + std::to_string(colour * 100) + " 5 6 " +
                                                      std::to_string(255 - colour));
        }
    // Polygons come last to first; the first entry of a pair is the one drawn first.
    std::string text = "VCLFILE\na\nb\n" + std::to_string(kPoints) + "\n";
    std::string body;
    int entries = 0;
    for (auto &list : lines) {
        body += std::to_string(list.size()) + "\n";
        for (const std::string &line : list) body += line + "\n", ++entries;
    }
    ASSERT_TRUE(write_vcl(text + std::to_string(entries) + "\n" + body));
    ASSERT_EQ(op->LoadVertexColorFile(db, kColorsShare), DB_OK) << db->errorDetail;
    std::vector<std::vector<int32_t>> given;
    // Copies the index arrays now, because FreeColors below discards what the load produced.
    for (size_t i = 0; i < polygons.size(); ++i)
        given.emplace_back(poly(static_cast<int32_t>(i)).colors, poly(static_cast<int32_t>(i)).colors + polygons[i].size());
    const int32_t records = op->GetColorCount(db);

    // The same colours through FindOrAddColor, one polygon after another.
    op->FreeColors(db);
    for (size_t i = 0; i < polygons.size(); ++i) {
        std::vector<int32_t> indices;
        for (int32_t point : polygons[i]) {
            const int colour = first[static_cast<size_t>(point)][i];
            // Uses the remembered first entry for the corner, with the components scaled from
            // bytes as the loader scales them.
            indices.push_back(op->FindOrAddColor(db, point, static_cast<float>(colour * 100) * kByte, 5 * kByte,
                                                 6 * kByte, static_cast<float>(255 - colour) * kByte));
        }
        ASSERT_EQ(op->SetPolygonColorIndices(db, static_cast<int32_t>(i), static_cast<int32_t>(indices.size()),
                                             indices.data()),
                  DB_OK);
        // Compares the index numbers themselves and not just the colours. The file lists entries
        // by point, so the loader must still number new records in polygon and corner order.
        EXPECT_EQ(given[i], indices) << "polygon " << i;
    }
    EXPECT_EQ(records, op->GetColorCount(db));
    EXPECT_LT(records, static_cast<int32_t>(entries));  // colours were shared
}

// A layer's point count sizes nothing before the lines that list the points
// are read: a short file for a huge layer is refused, not out of memory.
TEST(VclRead, AHugeLayerWithAShortFileIsRefusedWithoutATable) {
    // Announces 1000000000 points and 2000000000 entries, then gives only point 0, with no
    // entries.
    const std::string text = "VCLFILE\na\nb\n1000000000\n2000000000\n0\n";
    std::vector<char> bytes(text.begin(), text.end());
    // Reads from the bytes in memory, so they must stay alive until the stream is closed.
    FILE *f = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(f, nullptr);
    vz::VclTables tables;
    char message[200];
    // The point count passed in equals the one in the file, so the reader cannot stop at a
    // mismatch and has to go on to the missing line for point 1.
    EXPECT_EQ(vz::vcl_read(f, 1000000000, 1, tables, message, sizeof message), DB_ERR_BAD_FORMAT);
    std::fclose(f);
    EXPECT_STREQ(message, "LINE[6] file ends before the entry count of point 1 ");
    EXPECT_EQ(tables.pointCount, 1);
    // The table grows with the lines actually read, so one stored point must not need more than a
    // small first block.
    EXPECT_LE(tables.pointCapacity, 1024);
}

// -- Refusals: each names the line and the file, and leaves no colours

struct Refusal {
    // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char *name;
    int line;            // line of kTwoTriangles to replace; 0 appends text, -1 makes text the file
    const char *text;    // the replacement (null removes the line)
    const char *detail;  // the detail text before the path
};

class VclRefusal : public VertexColorTest, public ::testing::WithParamInterface<Refusal> {};

// Builds the file text for one case by copying kTwoTriangles line by line and replacing or
// dropping the line asked for.
std::string edited(const Refusal &r) {
    if (r.line < 0) return r.text;
    std::string out;
    int n = 0;
    const char *p = kTwoTriangles;
    while (*p) {
        // Relies on each line of kTwoTriangles ending in a line feed; without one on the last
        // line, end would be null.
        const char *end = std::strchr(p, '\n');
        ++n;
        if (n == r.line) {
            if (r.text) out += r.text;
        } else {
            out.append(p, static_cast<size_t>(end - p + 1));
        }
        p = end + 1;
    }
    // Line numbers start at 1, so 0 matched nothing above and the complete text is extended here.
    if (r.line == 0) out += r.text;
    return out;
}

TEST_P(VclRefusal, IsRefusedWithTheLine) {
    const Refusal &r = GetParam();
    two_triangles();
    ASSERT_TRUE(write_vcl(edited(r)));
    // Sharing takes its own path to the records, so the refusal must be the same with and without
    // it.
    for (uint32_t flags : {0u, kColorsShare}) {
        // Cleared so that the text left by the previous pass cannot satisfy the comparison.
        db->errorDetail[0] = '\0';
        EXPECT_EQ(op->LoadVertexColorFile(db, flags), DB_ERR_BAD_FORMAT);
        EXPECT_EQ(db->lastError, DB_ERR_BAD_FORMAT);
        EXPECT_EQ(std::string(db->errorDetail), std::string(r.detail) + vcl);
        expect_no_colours();
    }
    // Surface colours stand in; the refusal is still reported.
    EXPECT_EQ(op->LoadVertexColorFile(db, kColorsSurface), DB_ERR_BAD_FORMAT);
    EXPECT_EQ(std::string(db->errorDetail), std::string(r.detail) + vcl);
    expect_surface_colours();
}

// Longer than the 4095 characters a line may have. It is a constant of its own because Refusal
// keeps only the pointer from c_str(), which must stay valid while the tests run.
const std::string kLongLine = std::string(5000, 'x') + "\n";

INSTANTIATE_TEST_SUITE_P(
    Vcl, VclRefusal,
    ::testing::Values(
        Refusal{"NotVclFile", 1, "VCLFILE \n", "NOT VCL FILE {VCLFILE } "},
        Refusal{"EmptyFile", -1, "", "NOT VCL FILE {} "},
        Refusal{"OnlyComments", -1, "# VCLFILE\n\n", "NOT VCL FILE {} "},
        Refusal{"PointCountNotANumber", 4, "four\n", "LINE[4] point count 'four' is not a number "},
        Refusal{"EntryCountNegative", 5, "-6\n", "LINE[5] entry count -6 is negative "},
        Refusal{"EntriesPastTheCount", 5, "5\n", "LINE[14] point 3 lists 1 entries, past the 5 announced "},
        Refusal{"FewerEntriesThanCounted", 5, "7\n", "LINE[5] 7 entries announced, 6 listed "},
        Refusal{"PointEntryCountNotANumber", 8, "two\n", "LINE[8] entry count 'two' is not a number "},
        Refusal{"PointEntryCountNegative", 6, "-1\n", "LINE[6] entry count -1 is negative "},
        Refusal{"EndsEarly", 15, nullptr, "LINE[14] file ends before entry 0 of point 3 "},
        Refusal{"LastLineWithoutLineEnd", 15, "1 1 2 3 4", "LINE[15] file ends before entry 0 of point 3 "},
        Refusal{"PolygonOutside", 15, "2 1 2 3 4\n", "LINE[15] polygon 2 is outside the 2 polygons "},
        Refusal{"PolygonNegative", 7, "-1 1 2 3 4\n", "LINE[7] polygon -1 is outside the 2 polygons "},
        Refusal{"NotANumber", 12, "1 10 2x 30 40\n", "LINE[12] '2x' is not a number "},
        Refusal{"HexIsNotANumber", 12, "1 0x10 2 30 40\n", "LINE[12] '0x10' is not a number "},
        Refusal{"ComponentTooLarge", 7, "0 256 0 0 255\n", "LINE[7] colour component 256 is outside 0 to 255 "},
        Refusal{"ComponentNegative", 7, "0 0 0 0 -1\n", "LINE[7] colour component -1 is outside 0 to 255 "},
        Refusal{"TooFewNumbers", 15, "1 1 2 3\n",
                "LINE[15] entry needs five numbers: polygon, red, green, blue, alpha "},
        Refusal{"TextAfterTheLastEntry", 0, "extra\n", "LINE[16] text after the last entry "},
        Refusal{"CornerWithoutEntry", 15, "0 1 2 3 4\n", "LINE[14] point 3 lists no colour for polygon 1 "},
        Refusal{"LineTooLong", 2, kLongLine.c_str(), "LINE[2] longer than 4095 characters "}),
    [](const ::testing::TestParamInfo<Refusal> &param) { return std::string(param.param.name); });


// Every prefix of a good file: only the whole file is taken; the others are
// refused without reading past what is there.
TEST_F(VertexColorTest, EveryTruncatedFileIsRefused) {
    two_triangles();
    const std::string whole = kTwoTriangles;
    // Runs up to and including the full length. The prefix one byte shorter lacks only the final
    // line feed and must be refused as well.
    for (size_t n = 0; n <= whole.size(); ++n) {
        ASSERT_TRUE(write_vcl(whole.substr(0, n)));
        const DbError rc = op->LoadVertexColorFile(db, kColorsShare);
        if (n == whole.size()) {
            EXPECT_EQ(rc, DB_OK);
        } else {
            EXPECT_EQ(rc, DB_ERR_BAD_FORMAT) << n;
            expect_no_colours();
        }
        char message[256];
        ASSERT_TRUE(vz::check_database(db, message, sizeof message)) << message;
    }
}

// Any one byte changed: a result of 0 colours every corner or (a file for
// another number of points) none; any other result is a refusal that leaves
// none.
TEST_F(VertexColorTest, EveryPatchedByteGivesAllColoursOrNone) {
    two_triangles();
    const std::string whole = kTwoTriangles;
    for (size_t n = 0; n < whole.size(); ++n) {
        // Digits alter counts and indices, a blank or line feed splits numbers and lines, '-'
        // makes values negative, '#' turns a line into a comment and 'x' spoils a number. Where
        // the byte already has that value, the file is still good and must load.
        for (char c : {'9', '0', ' ', '\n', '-', '#', 'x'}) {
            std::string text = whole;
            text[n] = c;
            ASSERT_TRUE(write_vcl(text));
            const DbError rc = op->LoadVertexColorFile(db, 0);
            if (rc == DB_OK) {
                // Taken whole, or (another point count) not at all.
                const bool taken = poly(0).colors != nullptr;
                // DB_OK may also mean the file was passed over, as when the point count 4 becomes
                // 9. What must not happen is one polygon with colours and the other without.
                each_polygon([&](int32_t i, const Polygon &p) { EXPECT_EQ(p.colors != nullptr, taken) << n << c << i; });
            } else {
                EXPECT_EQ(rc, DB_ERR_BAD_FORMAT) << n << c;
                expect_no_colours();
            }
            char message[256];
            ASSERT_TRUE(vz::check_database(db, message, sizeof message)) << message;
        }
    }
}

// A file for another number of points belongs to another layer: not taken,
// and not a failure.
TEST_F(VertexColorTest, FileForAnotherNumberOfPointsIsLeftAside) {
    two_triangles();
    add_point(5, 5, 5), add_point(6, 6, 6);  // 6 points against the file's 4
    ASSERT_TRUE(write_vcl(kTwoTriangles));
    EXPECT_EQ(op->LoadVertexColorFile(db, kColorsShare), DB_OK);
    EXPECT_STREQ(db->errorDetail, "");
    expect_no_colours();
    // A file that is passed over counts as no file, so the surface colours stand in and the result
    // stays DB_OK, unlike after a refusal.
    EXPECT_EQ(op->LoadVertexColorFile(db, kColorsSurface), DB_OK);
    expect_surface_colours();
}

// -- No file

TEST_F(VertexColorTest, WithoutAFileNothingIsColouredUnlessSurfaceColoursAreAsked) {
    // A missing file is no failure: the result is DB_OK, and neither lastError nor the detail text
    // is touched.
    two_triangles();
    db->lastError = DB_ERR_FILE_READ;  // an earlier failure stays recorded
    EXPECT_EQ(op->LoadVertexColorFile(db, kColorsShare), DB_OK);
    EXPECT_EQ(db->lastError, DB_ERR_FILE_READ);
    EXPECT_STREQ(db->errorDetail, "");
    expect_no_colours();
    EXPECT_EQ(op->LoadVertexColorFile(db, kColorsSurface), DB_OK);
    expect_surface_colours();
}

TEST_F(VertexColorTest, ObjectWithoutExtensionAndTooLongAName) {
    two_triangles();
    // With no extension to replace, "box" must still lead to box.vcl.
    std::snprintf(db->fileName, sizeof db->fileName, "%s", (folder.path() + "/box").c_str());
    ASSERT_TRUE(write_vcl(kTwoTriangles));
    ASSERT_EQ(op->LoadVertexColorFile(db, 0), DB_OK);
    EXPECT_EQ(op->GetColorCount(db), 6);
    // A name that would be cut names no file.
    std::memset(db->fileName, 'a', sizeof db->fileName - 1);
    db->fileName[sizeof db->fileName - 1] = '\0';
    // The name fills the whole buffer, so no extension can be added. The load still removes the
    // six colours of the previous one, so finding nothing to take does not keep old colours.
    EXPECT_EQ(op->LoadVertexColorFile(db, 0), DB_OK);
    expect_no_colours();
}

// -- Colour vertex maps

TEST_F(VertexColorTest, ColourMapOfTheLayerIsUsedInsteadOfTheFile) {
    two_triangles();
    // Reading this text would be refused, so DB_OK below shows that the file was never consulted.
    ASSERT_TRUE(write_vcl("not a vcl file\n"));
    const int32_t map = op->AddVmap(db, kRGB, "Paint", 3);
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    op->SetVmapValue(db, map, 0, grey);
    // No material names the map and no polygon is tagged: no colours, and
    // the file is not looked at.
    EXPECT_EQ(op->LoadVertexColorFile(db, 0), DB_OK);
    EXPECT_STREQ(db->errorDetail, "");
    expect_no_colours();
    EXPECT_EQ(op->LoadVertexColorFile(db, kColorsSurface), DB_OK);
    // Six records and not the two of expect_surface_colours: with a colour map in the layer, each
    // corner gets its own record even when it takes the surface colour.
    EXPECT_EQ(op->GetColorCount(db), 6);  // each corner its surface colour
    expect_colour(0, 0, 1, 0, 0, 1);
    expect_colour(1, 2, 0, 0, 1, 1);
}

TEST_F(VertexColorTest, MapNamedByTheMaterialBlendsOverTheSurfaceColour) {
    const int32_t paint =
        surface("Paint", Body().append(colour(0, 0, 1)).sub("VCOL", Body().f4(1).vx(0).id("RGBA").s0("Wear")));
    add_point(0, 0, 0), add_point(1, 0, 0), add_point(0, 1, 0), add_point(1, 1, 0);
    polygon({0, 1, 2}, "Paint");
    polygon({1, 3, 2}, "Paint");
    ASSERT_EQ(poly(0).surfaceNumber, paint);
    const int32_t map = op->AddVmap(db, kRGBA, "Wear", 4);
    // The alpha is the weight over the blue surface: red becomes 1 * 0.25 and blue 1 * 0.75, while
    // the stored alpha stays 0.25.
    const float worn[4] = {1, 0, 0, 0.25f};
    for (int32_t q : {0, 1, 2}) op->SetVmapValue(db, map, q, worn);  // point 3 has none
    const int32_t mad = op->AddVmad(db, kRGBA, "Wear", 4);
    const float green[4] = {0, 1, 0, 1};
    // Belongs to point 2 in polygon 1 only. Its alpha of 1 covers the surface colour completely,
    // giving plain green at corner 2.
    op->SetVmadValue(db, mad, 2, 1, green);  // point 2 in triangle 1
    ASSERT_EQ(op->LoadVertexColorFile(db, kColorsSurface), DB_OK);
    expect_colour(0, 0, 0.25f, 0, 0.75f, 0.25f);
    expect_colour(1, 1, 0, 0, 1, 1);  // no value: the surface colour
    expect_colour(1, 2, 0, 1, 0, 1);  // the per-polygon value wins
    ASSERT_EQ(op->LoadVertexColorFile(db, 0), DB_OK);
    // Without kColorsSurface the map's values are used unblended.
    expect_colour(0, 0, 1, 0, 0, 0.25f);
    // Point 3 has no value in the map, and the surface colour fills in even without the flag.
    expect_colour(1, 1, 0, 0, 1, 1);
}

TEST_F(VertexColorTest, PolygonTagNamesItsColourMap) {
    two_triangles();
    add_point(2, 2, 0);
    polygon({3, 4, 2}, "Red");
    const int32_t rgba = op->AddVmap(db, kRGBA, "Tagged", 4);
    const int32_t rgb = op->AddVmap(db, kRGB, "Plain", 3);
    const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    // The three-component map takes the first three of the four numbers, which is why polygon 1
    // ends up with alpha 1 below.
    for (int32_t q = 0; q < 4; ++q) op->SetVmapValue(db, rgba, q, half), op->SetVmapValue(db, rgb, q, half);
    op->SetPolygonTag(db, 0, kRGBA, "Tagged");
    op->SetPolygonTag(db, 1, kRGB, "Plain");
    op->SetPolygonTag(db, 2, kRGBA, "Tagged");  // point 4 has no value
    ASSERT_EQ(op->LoadVertexColorFile(db, 0), DB_OK);
    expect_colour(0, 2, 0.5f, 0.5f, 0.5f, 0.5f);
    expect_colour(1, 1, 0.5f, 0.5f, 0.5f, 1.0f);
    // One corner without a value leaves the whole polygon uncoloured; a map named by a tag has no
    // surface colour to fall back on here.
    EXPECT_EQ(poly(2).colors, nullptr);
}

// -- Failures

TEST_F(VertexColorTest, EveryAllocationFailureIsReported) {
    two_triangles();
    ASSERT_TRUE(write_vcl(kTwoTriangles));
    for (uint32_t flags : {0u, kColorsShare, kColorsShare | kColorsSurface}) {
        bool succeeded = false;
        // Lets allocation n fail, counting up until a load needs fewer allocations than that and
        // succeeds. The bound of 200 keeps a load that never succeeds from looping for ever.
        for (long n = 0; n < 200 && !succeeded; ++n) {
            const DbError rc = alloc_sweep::failing_at(n, [&] { return op->LoadVertexColorFile(db, flags); });
            char message[256];
            // Examined after failures too: a load that stops halfway must leave a consistent
            // database.
            ASSERT_TRUE(vz::check_database(db, message, sizeof message)) << message;
            if (rc == DB_OK) {
                succeeded = true;
                EXPECT_EQ(op->GetColorCount(db), 6);
            } else {
                // Holds with kColorsSurface as well: running out of memory is reported and not
                // covered up with surface colours.
                EXPECT_EQ(rc, DB_ERR_MEMORY) << n;
                EXPECT_EQ(db->lastError, DB_ERR_MEMORY);
                // Reset so that the next failure has to record the error itself.
                db->lastError = DB_OK;
            }
        }
        EXPECT_TRUE(succeeded);
    }
}

TEST_F(VertexColorTest, WithoutALayer) {
    db->currentLayer = nullptr;
    EXPECT_EQ(op->LoadVertexColorFile(db, 0), DB_ERR_PARAM);
    // Selects the layer again, so the fixture takes down the database in its usual state.
    db->currentLayer = db->firstLayer;
}

}  // namespace
