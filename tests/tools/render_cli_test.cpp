// 'vedizavo render' and 'vedizavo import --render' end to end: every shipped
// object gives a picture of the size asked for, the imported example is
// drawn, a textured triangle shows its image and falls back to its colour
// with a warning when the image is gone, and bad requests are refused.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include "render/render.h"
#include "support/red_triangle.h"
#include "vedizavo/objdb.h"

#ifdef VEDIZAVO_CLI_PATH

namespace {

class RenderCommand : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!vz::render::render_available(why)) GTEST_SKIP() << "no GL context on this machine: " << why;
        // A folder per test: the shards run the tests side by side.
        dir_ = testing::TempDir() + "vz_render_cli_" + testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string command = "rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // The exit status of the program run in the scratch folder.
    int run(const std::string &arguments) const {
        const std::string command = "cd '" + dir_ + "' && USERPROFILE='" + dir_ + "' '" VEDIZAVO_CLI_PATH "' " +
                                    arguments + " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string text(const char *name) const {
        std::ifstream in(dir_ + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir_;
};

struct Png {
    int width = 0, height = 0;
    unsigned char *pixels = nullptr;
    explicit Png(const std::string &path) {
        int channels = 0;
        pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
    }
    ~Png() { stbi_image_free(pixels); }
    const unsigned char *at(int x, int y) const { return pixels + (size_t(y) * size_t(width) + size_t(x)) * 3; }
    // The share of pixels that differ from the top-left one (the background).
    double covered() const {
        size_t n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k)
                    if (std::abs(at(x, y)[k] - at(0, 0)[k]) > 3) {
                        ++n;
                        break;
                    }
        return double(n) / (double(width) * height);
    }
};

TEST_F(RenderCommand, EveryShippedObjectGivesAPictureOfTheSizeAskedFor) {
    const std::string data = VEDIZAVO_TEST_DATA;
    const std::string examples = data + "/../../examples";
    for (const std::string &file : {data + "/box_no_layer.lwo", data + "/small_v1.lwo", data + "/two_layers.lwo",
                                   examples + "/crate.lwo"}) {
        ASSERT_EQ(run("render '" + file + "' -o picture.png --size 80x60 -q --content '" + examples + "'"), 0)
            << file << ": " << text("err.txt");
        Png png(dir_ + "/picture.png");
        ASSERT_NE(png.pixels, nullptr) << file;
        EXPECT_EQ(png.width, 80) << file;
        EXPECT_EQ(png.height, 60) << file;
    }
    Png crate(dir_ + "/picture.png");
    EXPECT_GT(crate.covered(), 0.15);
    EXPECT_LT(crate.covered(), 0.85);
}

TEST_F(RenderCommand, TheImportedExampleIsDrawn) {
    const std::string examples = std::string(VEDIZAVO_TEST_DATA) + "/../../examples";
    ASSERT_EQ(run("import '" + examples + "/crate.morla' -o imported.lwo --content '" + examples +
                  "' --render crate.png"),
              0)
        << text("err.txt");
    EXPECT_NE(text("out.txt").find("wrote crate.png: 512x512"), std::string::npos) << text("out.txt");
    Png png(dir_ + "/crate.png");
    ASSERT_NE(png.pixels, nullptr);
    EXPECT_EQ(png.width, 512);
    EXPECT_GT(png.covered(), 0.15);
    EXPECT_LT(png.covered(), 0.85);
}

// One triangle of the surface "Red", mapped over the whole of red.tga; its
// face is towards +z, seen from the back view.
void write_textured_triangle(const std::string &dir) {
    red_triangle::write_object(dir + "/tri.lwo");
    red_triangle::write_tga(dir + "/red.tga", 200, 30, 40);
    std::ofstream morla(dir + "/tri.morla");
    morla << "4\nVERSION 4\nSURFACE_COUNT 1\nSURFACE 0\nSURFACE_NAME\nRed\nSURFACE_IMAGE_FILE\nred.tga\n"
             "CHANNEL 0\nPOLY_COUNT 1\nPOLY 0\nPOLY_SURF 0\nPOLY_VERT_COUNT 3\n"
             "VERT 0\nVERT_UV 0 1\nVERT 1\nVERT_UV 1 1\nVERT 2\nVERT_UV 0 0\n";
}

TEST_F(RenderCommand, TextureShowsAndAMissingImageLeavesTheSurfaceColourWithAWarning) {
    write_textured_triangle(dir_);
    // Without a colour map, which would tint the texture.
    ASSERT_EQ(run("options --uv on --colors off"), 0) << text("err.txt");
    ASSERT_EQ(run("import tri.morla -o imported.lwo -q"), 0) << text("err.txt");
    ASSERT_EQ(run("render imported.lwo --view back --size 64 --background black"), 0) << text("err.txt");
    {
        Png png(dir_ + "/imported.png");
        ASSERT_NE(png.pixels, nullptr);
        const unsigned char *c = png.at(44, 44);  // inside the triangle, lower right as seen from behind
        EXPECT_GT(c[0], 2 * c[1] + 20) << int(c[0]) << " " << int(c[1]) << " " << int(c[2]);
        EXPECT_GT(c[0], 2 * c[2]) << int(c[0]) << " " << int(c[1]) << " " << int(c[2]);
    }
    ASSERT_EQ(std::remove((dir_ + "/red.tga").c_str()), 0);
    ASSERT_EQ(run("render imported.lwo --view back --size 64 --background black -o plain.png"), 0) << text("err.txt");
    EXPECT_NE(text("err.txt").find("image \"red.tga\" not found"), std::string::npos) << text("err.txt");
    Png png(dir_ + "/plain.png");
    ASSERT_NE(png.pixels, nullptr);
    const unsigned char *c = png.at(44, 44);
    EXPECT_GT(c[0] + c[1] + c[2], 100);  // drawn, in the surface's own (grey) colour
    EXPECT_LT(std::abs(c[0] - c[2]), 20);
}

TEST_F(RenderCommand, BadRequestsAreRefused) {
    const std::string crate = std::string(VEDIZAVO_TEST_DATA) + "/../../examples/crate.lwo";
    const struct {
        std::string arguments;
        int status;
        const char *says;
    } kCases[] = {
        {"render '" + crate + "' -o a.png --size 0", 2, "refused"},
        {"render '" + crate + "' -o a.png --size 9000x10", 2, "refused"},
        {"render '" + crate + "' -o a.png --size 10x", 2, "not a size"},
        {"render '" + crate + "' -o a.png --view sideways", 2, "sideways"},
        {"render '" + crate + "' -o a.png --background pink", 2, "not a colour"},
        {"render '" + std::string(VEDIZAVO_TEST_DATA) + "/not_an_object.iff' -o a.png", 1, "not an object"},
        {"render no_such_file.lwo", 1, "no_such_file.lwo"},
        {"import '" + std::string(VEDIZAVO_TEST_DATA) + "/../../examples/crate.morla' -o a.lwo --render -", 2,
         "--render needs a file"},
        {"render '" + crate + "' -o no_such_folder/a.png", 1, "no_such_folder"},
    };
    for (const auto &c : kCases) {
        EXPECT_EQ(run(c.arguments), c.status) << c.arguments;
        EXPECT_NE(text("err.txt").find(c.says), std::string::npos) << c.arguments << ": " << text("err.txt");
    }
    // Never over the object it reads.
    ASSERT_EQ(std::system(("cp '" + crate + "' '" + dir_ + "/crate.lwo'").c_str()), 0);
    EXPECT_EQ(run("render crate.lwo -o crate.lwo"), 2);
    EXPECT_NE(text("err.txt").find("--force"), std::string::npos);
}

}  // namespace

#endif
