// 'vedizavo uv' end to end: an object imported with a Morla file and an
// image is drawn, and the picture's pixels show the image inside the UV
// triangle and the outline colour on its edges.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include "support/red_triangle.h"
#include "vedizavo/objdb.h"

#ifdef VEDIZAVO_CLI_PATH

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

constexpr Rgb kImage{200, 30, 40};
constexpr Rgb kLine{255, 0, 255};

std::string folder() {
    std::string dir = testing::TempDir() + "vz_uv_picture";
    std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return dir;
}

// Object-space UV (0.25, 0.25), (0.75, 0.25), (0.25, 0.75); the Morla file
// counts v the other way.
void write_morla(const std::string &path) {
    std::ofstream out(path);
    out << "4\nVERSION 4\nSURFACE_COUNT 1\nSURFACE 0\nSURFACE_NAME\nRed\nSURFACE_IMAGE_FILE\nred.tga\n"
           "CHANNEL 0\nPOLY_COUNT 1\nPOLY 0\nPOLY_SURF 0\nPOLY_VERT_COUNT 3\n"
           "VERT 0\nVERT_UV 0.25 0.75\nVERT 1\nVERT_UV 0.75 0.75\nVERT 2\nVERT_UV 0.25 0.25\n";
}

int run(const std::string &dir, const std::string &arguments) {
    std::string command = "cd '" + dir + "' && USERPROFILE='" + dir + "' '" VEDIZAVO_CLI_PATH "' " + arguments +
                          " >out.txt 2>err.txt";
    return std::system(command.c_str());
}

std::string read_text(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Picture {
    int width = 0, height = 0;
    unsigned char *pixels = nullptr;
    explicit Picture(const std::string &path) {
        int channels = 0;
        pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
    }
    ~Picture() { stbi_image_free(pixels); }
    // The pixel where (u, v) falls; v runs bottom to top.
    Rgb at(double u, double v) const {
        int x = static_cast<int>(u * width), y = static_cast<int>((1.0 - v) * height);
        const unsigned char *p = pixels + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
        return {p[0], p[1], p[2]};
    }
};

}  // namespace

TEST(UvPicture, ImageInsideTheTriangleOutlineOnItsEdges) {
    const std::string dir = folder();
    red_triangle::write_object(dir + "/tri.lwo");
    red_triangle::write_tga(dir + "/red.tga", kImage.r, kImage.g, kImage.b);
    write_morla(dir + "/tri.morla");
    ASSERT_EQ(run(dir, "import tri.morla -o imported.lwo -q"), 0) << read_text(dir + "/err.txt");
    ASSERT_EQ(run(dir, "uv imported.lwo -o uv.png --size 64"), 0) << read_text(dir + "/err.txt");
    EXPECT_NE(read_text(dir + "/out.txt").find("1 polygon over red.tga"), std::string::npos) << read_text(dir + "/out.txt");

    Picture picture(dir + "/uv.png");
    ASSERT_NE(picture.pixels, nullptr);
    ASSERT_EQ(picture.width, 64);
    ASSERT_EQ(picture.height, 64);
    const struct {
        double u, v;
        Rgb expected;
    } kCases[] = {
        {0.40, 0.40, kImage},  // inside the triangle
        {0.30, 0.30, kImage},
        {0.50, 0.25, kLine},   // bottom edge
        {0.25, 0.50, kLine},   // left edge
        {0.50, 0.50, kLine},   // long edge
        {0.25, 0.25, kLine},   // corner
        {0.90, 0.90, kImage},  // outside: the image still shows
    };
    for (const auto &c : kCases) {
        Rgb got = picture.at(c.u, c.v);
        EXPECT_EQ(got, c.expected) << "at (" << c.u << ", " << c.v << "): " << got.r << " " << got.g << " " << got.b;
    }

    // Without the image: a grey checker under the same outline, and a warning.
    ASSERT_EQ(std::remove((dir + "/red.tga").c_str()), 0);
    ASSERT_EQ(run(dir, "uv imported.lwo -o checker.png --size 64"), 0) << read_text(dir + "/err.txt");
    EXPECT_NE(read_text(dir + "/err.txt").find("image \"red.tga\" not found"), std::string::npos)
        << read_text(dir + "/err.txt");
    Picture checker(dir + "/checker.png");
    ASSERT_NE(checker.pixels, nullptr);
    Rgb inside = checker.at(0.40, 0.40);
    EXPECT_TRUE(inside.r == inside.g && inside.g == inside.b && (inside.r == 150 || inside.r == 200));
    EXPECT_EQ(checker.at(0.50, 0.25), kLine);
}

#endif
