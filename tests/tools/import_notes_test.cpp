// 'vedizavo import' says what the import leaves out (layers after the first,
// the object's own maps, UVs of surfaces without an image, channels that
// replace an earlier one's values), warns about words that are no Morla
// keywords with their file and line, and the stand-in host stores a corner's
// own value only where it differs from the point's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "vedizavo/objdb.h"

#ifdef VEDIZAVO_CLI_PATH

namespace {

std::string folder(const char *name) {
    std::string dir = testing::TempDir() + name;
    std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return dir;
}

// Two quads side by side, sharing points 1 and 4:
//   3---4---5
//   | 0 | 1 |
//   0---1---2
// on `left` and `right`; with `secondLayer`, a triangle in a layer of its own;
// with `ownMap`, a per-point UV map of the object's own.
void write_object(const std::string &path, const char *left, const char *right, bool secondLayer, bool ownMap) {
    ObjectDatabase *db = CreateDatabase(0);
    ASSERT_NE(db, nullptr);
    ObjectDatabaseOperations &op = db->operations;
    op.AddSurface(db, left);
    op.AddSurface(db, right);
    op.AddLayer(db, "quads");
    const double points[6][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
    for (const auto &p : points) op.AddPoint(db, p);
    op.SelectPolygonType(db, VZ_ID_FACE);
    const int32_t a[4] = {0, 1, 4, 3}, b[4] = {1, 2, 5, 4};
    op.AddPolygon(db, 4, a, left);
    op.AddPolygon(db, 4, b, right);
    op.StorePolygonType(db);
    if (ownMap) {
        int32_t map = op.AddVmap(db, VZ_ID_TXUV, "own", 2);
        const float uv[2] = {0.5f, 0.5f};
        op.SetVmapValue(db, map, 0, uv);
    }
    if (secondLayer) {
        op.AddLayer(db, "extra");
        for (int k = 0; k < 3; ++k) op.AddPoint(db, points[k]);
        op.SelectPolygonType(db, VZ_ID_FACE);
        const int32_t t[3] = {0, 1, 2};
        op.AddPolygon(db, 3, t, left);
        op.StorePolygonType(db);
    }
    ASSERT_EQ(op.SaveObject(db, path.c_str(), 2, 0), DB_OK) << db->errorDetail;
    DestroyDatabase(&db);
}

// One channel's records: polygon 0's corners u = 0..1, polygon 1's u = 1..2,
// or with `seam` u = 0..1 again (so the shared points 1 and 4 differ); every
// u moved by `shift`.
std::string channel(int number, int records, bool seam, double shift = 0) {
    std::string text = "CHANNEL " + std::to_string(number) + "\nPOLY_COUNT " + std::to_string(records) + "\n";
    for (int i = 0; i < records; ++i) {
        const double u0 = (i == 1 && !seam ? 1 : 0) + shift;
        text += "POLY " + std::to_string(i) + "\nPOLY_SURF " + std::to_string(i == 1 ? 1 : 0) +
                "\nPOLY_VERT_COUNT 4\n";
        const double u[4] = {u0, u0 + 1, u0 + 1, u0}, v[4] = {1, 1, 0, 0};
        for (int j = 0; j < 4; ++j)
            text += "VERT " + std::to_string(j) + "\nVERT_UV " + std::to_string(u[j]) + " " + std::to_string(v[j]) + "\n";
    }
    return text;
}

void write_morla(const std::string &path, const char *left, const char *right, const char *rightImage,
                 const std::string &channels) {
    std::ofstream out(path);
    out << "4\nVERSION 4\nSURFACE_COUNT 2\nSURFACE 0\nSURFACE_NAME\n" << left << "\nSURFACE_IMAGE_FILE\nimage.tga\n"
        << "SURFACE 1\nSURFACE_NAME\n" << right << "\nSURFACE_IMAGE_FILE\n" << rightImage << "\n" << channels;
}

int run(const std::string &dir, const std::string &arguments, const std::string &environment = "") {
    std::string command = "cd '" + dir + "' && " + environment + " USERPROFILE='" + dir + "' '" VEDIZAVO_CLI_PATH "' " +
                          arguments + " >out.txt 2>err.txt";
    return std::system(command.c_str());
}

std::string read_text(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(ImportNotes, SayWhatIsLeftOutAndWarnAboutUnknownWords) {
    const std::string dir = folder("vz_import_notes");
    write_object(dir + "/m.lwo", "Wood", "Bare", true, true);
    std::ofstream(dir + "/image.tga") << "stand-in";
    // The unknown words follow the channels: 13 lines of surfaces, then 2
    // lines and 11 per record of each channel.
    write_morla(dir + "/m.morla", "Wood", "Bare", "NULL",
                channel(0, 3, false) + channel(1, 2, false, 0.5) + "vert_uv 0 0\nFOO_BAR 1\n");
    ASSERT_EQ(run(dir, "import m.morla -o out.lwo"), 0) << read_text(dir + "/err.txt");
    const std::string err = read_text(dir + "/err.txt");
    const int last = 13 + (2 + 3 * 11) + (2 + 2 * 11);  // the channels' last line
    for (const std::string &expected :
         {std::string("note: the object has 2 layers; the import brings the first; 1 Morla polygon record is not used"),
          std::string("note: the object's own maps are not carried (the maps come from the Morla file): vertex map TXUV \"own\""),
          std::string("note: the UVs of surface \"Bare\" are not sent: it names no image"),
          // Polygon 0's 4 points (polygon 1's surface has no image, so sends none).
          std::string("note: channels 0 and 1 give UVs; at 4 points a later channel's values replace an earlier one's"),
          "m.morla:" + std::to_string(last + 1) + ": warning: \"vert_uv\" is not a Morla keyword",
          "m.morla:" + std::to_string(last + 2) + ": warning: \"FOO_BAR\" is not a Morla keyword"})
        EXPECT_NE(err.find(expected), std::string::npos) << "no '" << expected << "' in:\n" << err;

    // The same whether the object was loaded before the reading (one
    // thread) or beside it.
    for (const char *threads : {"1", "2"}) {
        ASSERT_EQ(run(dir, "import m.morla -o out.lwo", std::string("VEDIZAVO_THREADS=") + threads), 0);
        EXPECT_EQ(read_text(dir + "/err.txt"), err) << threads;
    }

    // A channel that repeats another's values replaces nothing: no note.
    write_morla(dir + "/m.morla", "Wood", "Bare", "NULL", channel(0, 3, false) + channel(1, 2, false));
    ASSERT_EQ(run(dir, "import m.morla -o out.lwo"), 0) << read_text(dir + "/err.txt");
    EXPECT_EQ(read_text(dir + "/err.txt").find("a later channel's values"), std::string::npos)
        << read_text(dir + "/err.txt");
    write_morla(dir + "/m.morla", "Wood", "Bare", "NULL",
                channel(0, 3, false) + channel(1, 2, false, 0.5) + "vert_uv 0 0\nFOO_BAR 1\n");

    // -q keeps the warnings and drops the notes.
    ASSERT_EQ(run(dir, "import m.morla -o out.lwo -q"), 0) << read_text(dir + "/err.txt");
    const std::string quiet = read_text(dir + "/err.txt");
    EXPECT_EQ(quiet.find("note:"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("\"FOO_BAR\" is not a Morla keyword"), std::string::npos) << quiet;
}

TEST(ImportNotes, CornerValuesAreStoredOnlyWhereTheyDifferFromThePoint) {
    const std::string dir = folder("vz_import_stored");
    write_object(dir + "/m.lwo", "A", "B", false, false);
    std::ofstream(dir + "/image.tga") << "stand-in";
    const struct {
        bool seam;
        const char *counts;
        const char *stored;  // what the written object holds
    } kCases[] = {
        // 8 corners on 6 points: the 2 later corners at the shared points
        // send their values as the polygon's; equal to the point's, kept once.
        {false, "UV map \"Texture\": stored 6 values at points and 0 values for single corners; received 6 and 2", nullptr},
        {true, "UV map \"Texture\": stored 6 values at points and 2 values for single corners; received 6 and 2",
         "per-polygon vertex map TXUV \"Texture\" (dimension 2): 2 values at 2 points"},
    };
    for (const auto &c : kCases) {
        write_morla(dir + "/m.morla", "A", "B", "image.tga", channel(0, 2, c.seam));
        ASSERT_EQ(run(dir, "import m.morla -o out.lwo -q"), 0) << read_text(dir + "/err.txt");
        const std::string out = read_text(dir + "/out.txt");
        EXPECT_NE(out.find(c.counts), std::string::npos) << out;
        ASSERT_EQ(run(dir, "info out.lwo"), 0) << read_text(dir + "/err.txt");
        const std::string info = read_text(dir + "/out.txt");
        if (c.stored)
            EXPECT_NE(info.find(c.stored), std::string::npos) << info;
        else
            EXPECT_EQ(info.find("per-polygon vertex map"), std::string::npos) << info;
    }
}

#endif
