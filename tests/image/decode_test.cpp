// The image decoder: every kind of PNG, JPEG and TGA it reads comes out as
// the right RGBA; cut or damaged files and files that declare more than
// they hold are refused with a message, never a crash; the crafted files
// that once cost gigabytes are refused within a small address space.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

#include "image/decode.h"
#include "image_fixtures.h"
#include "support/address_limit.h"

namespace {

using vz::image::Format;
using vz::image::Image;
namespace fx = image_fixtures;

struct Fixture {
    std::string name;
    Format format;
    std::vector<uint8_t> bytes;
    uint32_t width, height;
    std::vector<uint8_t> expected;  // RGBA
    int tolerance;                  // per channel
};

std::vector<uint8_t> png_picture(uint32_t w, uint32_t h, fx::PngKind kind) {
    std::vector<uint8_t> v(size_t{w} * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) fx::png_expected(kind, x, y, &v[(size_t{y} * w + x) * 4]);
    return v;
}

std::vector<uint8_t> flat(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < size_t{w} * h; ++i) v.insert(v.end(), {r, g, b, 255});
    return v;
}

// TGA pixels of the reference picture, with the header's origin and depth.
Fixture tga_true_colour(const char *name, uint8_t bits, bool topDown, bool rle) {
    const uint32_t w = 5, h = 3;
    Fixture f{name, Format::Tga, fx::tga_header(0, rle ? 10 : 2, 0, 0, w, h, bits, topDown ? 0x20 : 0), w, h, {}, 0};
    f.expected.resize(size_t{w} * h * 4);
    for (uint32_t row = 0; row < h; ++row) {
        const uint32_t y = topDown ? row : h - 1 - row;
        // Run-length: the last stored row is one run of its first pixel.
        const bool run = rle && row == h - 1;
        if (rle) f.bytes.push_back(static_cast<uint8_t>(run ? 0x80 | (w - 1) : w - 1));
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t c[4];
            fx::pixel(run ? 0 : x, y, c);
            if (bits == 24) c[3] = 255;
            if (!run || x == 0) {
                f.bytes.insert(f.bytes.end(), {c[2], c[1], c[0]});
                if (bits == 32) f.bytes.push_back(c[3]);
            }
            std::memcpy(&f.expected[(size_t{y} * w + x) * 4], c, 4);
        }
    }
    return f;
}

Fixture tga_mapped() {
    const uint32_t w = 6, h = 2;
    Fixture f{"TgaColourMapped", Format::Tga, fx::tga_header(1, 1, w, 24, w, h, 8, 0x20), w, h, {}, 0};
    for (uint32_t i = 0; i < w; ++i) {
        uint8_t c[4];
        fx::pixel(i, 0, c);
        f.bytes.insert(f.bytes.end(), {c[2], c[1], c[0]});
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            f.bytes.push_back(static_cast<uint8_t>(x));
            uint8_t c[4];
            fx::pixel(x, 0, c);
            f.expected.insert(f.expected.end(), {c[0], c[1], c[2], 255});
        }
    return f;
}

Fixture tga_grey() {
    const uint32_t w = 4, h = 4;
    Fixture f{"TgaGrey", Format::Tga, fx::tga_header(0, 3, 0, 0, w, h, 8, 0x20), w, h, {}, 0};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t c[4];
            fx::pixel(x, y, c);
            f.bytes.push_back(c[0]);
            f.expected.insert(f.expected.end(), {c[0], c[0], c[0], 255});
        }
    return f;
}

const std::vector<Fixture> &fixtures() {
    static const std::vector<Fixture> all = [] {
        std::vector<Fixture> v;
        const struct {
            const char *name;
            fx::PngKind kind;
        } pngs[] = {
            {"PngRgba", {PNG_COLOR_TYPE_RGBA, 8, false}},
            {"PngRgb", {PNG_COLOR_TYPE_RGB, 8, false}},
            {"PngGrey", {PNG_COLOR_TYPE_GRAY, 8, false}},
            {"PngGreyAlpha", {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false}},
            {"PngPaletteTransparent", {PNG_COLOR_TYPE_PALETTE, 8, false}},
            {"PngRgba16", {PNG_COLOR_TYPE_RGBA, 16, false}},
            {"PngRgbInterlaced", {PNG_COLOR_TYPE_RGB, 8, true}},
        };
        for (const auto &p : pngs)
            v.push_back({p.name, Format::Png, fx::png(9, 7, p.kind), 9, 7, png_picture(9, 7, p.kind), 0});
        const uint8_t grey[1] = {90}, rgb[3] = {200, 30, 40}, cmyk[4] = {200, 30, 40, 255};
        v.push_back({"JpegGrey", Format::Jpeg, fx::jpeg(16, 8, {JCS_GRAYSCALE, false}, grey), 16, 8,
                     flat(16, 8, 90, 90, 90), 3});
        v.push_back({"JpegRgb", Format::Jpeg, fx::jpeg(17, 9, {JCS_RGB, false}, rgb), 17, 9, flat(17, 9, 200, 30, 40), 4});
        v.push_back({"JpegRgbProgressive", Format::Jpeg, fx::jpeg(24, 16, {JCS_RGB, true}, rgb), 24, 16,
                     flat(24, 16, 200, 30, 40), 4});
        // libjpeg marks CMYK as Adobe's, stored inverted: red = C * K / 255.
        v.push_back({"JpegCmyk", Format::Jpeg, fx::jpeg(8, 8, {JCS_CMYK, false}, cmyk), 8, 8, flat(8, 8, 200, 30, 40), 4});
        v.push_back(tga_true_colour("Tga24BottomUp", 24, false, false));
        v.push_back(tga_true_colour("Tga32TopDown", 32, true, false));
        v.push_back(tga_true_colour("Tga24RunLength", 24, false, true));
        v.push_back(tga_mapped());
        v.push_back(tga_grey());
        return v;
    }();
    return all;
}

class Decodes : public ::testing::TestWithParam<Fixture> {};

TEST_P(Decodes, ToTheRightPixels) {
    const Fixture &f = GetParam();
    ASSERT_FALSE(f.bytes.empty());
    EXPECT_EQ(vz::image::sniff(f.bytes.data(), f.bytes.size()), f.format);
    Format format = Format::Unknown;
    uint32_t w = 0, h = 0;
    std::string error;
    ASSERT_TRUE(vz::image::probe(f.bytes.data(), f.bytes.size(), format, w, h, error)) << error;
    EXPECT_EQ(format, f.format);
    EXPECT_EQ(w, f.width);
    EXPECT_EQ(h, f.height);
    Image image;
    ASSERT_TRUE(vz::image::decode(f.bytes.data(), f.bytes.size(), vz::image::kDefaultMaxPixels, image, error)) << error;
    ASSERT_EQ(image.width, f.width);
    ASSERT_EQ(image.height, f.height);
    ASSERT_EQ(image.rgba.size(), f.expected.size());
    for (size_t i = 0; i < image.rgba.size(); ++i)
        ASSERT_NEAR(image.rgba[i], f.expected[i], f.tolerance) << "pixel " << i / 4 << " channel " << i % 4;
    // Exactly its pixels fit; one fewer is refused, naming both.
    const uint64_t pixels = uint64_t{f.width} * f.height;
    EXPECT_TRUE(vz::image::decode(f.bytes.data(), f.bytes.size(), pixels, image, error)) << error;
    EXPECT_FALSE(vz::image::decode(f.bytes.data(), f.bytes.size(), pixels - 1, image, error));
    EXPECT_NE(error.find(std::to_string(f.width) + " x " + std::to_string(f.height)), std::string::npos) << error;
    EXPECT_NE(error.find("limit of " + std::to_string(pixels - 1) + " pixels"), std::string::npos) << error;
    EXPECT_TRUE(image.rgba.empty());
}

// Every prefix of every fixture: refused with a message and nothing
// decoded, or (a JPEG missing only its end, a PNG only its last chunk)
// decoded at the full size. TGA and PNG are refused whenever pixel data is
// cut.
TEST_P(Decodes, EveryCutIsRefusedOrWhole) {
    const Fixture &f = GetParam();
    const size_t pixelsEnd = f.format == Format::Png ? f.bytes.size() - 12 : f.bytes.size();
    for (size_t n = 0; n < f.bytes.size(); ++n) {
        const std::vector<uint8_t> cut(f.bytes.begin(), f.bytes.begin() + static_cast<ptrdiff_t>(n));
        Image image;
        std::string error;
        if (vz::image::decode(cut.data(), cut.size(), vz::image::kDefaultMaxPixels, image, error)) {
            EXPECT_NE(f.format, Format::Tga) << n;
            EXPECT_FALSE(f.format == Format::Png && n < pixelsEnd) << n;
            EXPECT_EQ(image.width, f.width) << n;
            EXPECT_EQ(image.rgba.size(), f.expected.size()) << n;
        } else {
            EXPECT_FALSE(error.empty()) << n;
            EXPECT_TRUE(image.rgba.empty()) << n;
        }
    }
}

// Each byte of each fixture set to a few values: whatever it decodes to has
// the size it claims (the sanitizer build watches the memory).
TEST_P(Decodes, DamagedBytesNeverCrash) {
    const Fixture &f = GetParam();
    std::vector<uint8_t> bytes = f.bytes;
    for (size_t at = 0; at < bytes.size(); ++at)
        for (uint8_t value : {uint8_t{0}, uint8_t{0xff}, static_cast<uint8_t>(f.bytes[at] ^ 0x10)}) {
            bytes[at] = value;
            Image image;
            std::string error;
            if (vz::image::decode(bytes.data(), bytes.size(), 1u << 16, image, error))
                EXPECT_EQ(image.rgba.size(), size_t{image.width} * image.height * 4) << at;
            else
                EXPECT_FALSE(error.empty()) << at;
            bytes[at] = f.bytes[at];
        }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Decodes, ::testing::ValuesIn(fixtures()),
                         [](const ::testing::TestParamInfo<Fixture> &p) { return p.param.name; });

TEST(ImageSniff, TellsFormatsByTheirHeaders) {
    const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const uint8_t jpeg[3] = {0xff, 0xd8, 0xff};
    const std::vector<uint8_t> tga = fx::tga_header(0, 2, 0, 0, 4, 4, 24, 0);
    std::vector<uint8_t> noWidth = tga, badDepth = tga, mapWithoutMapType = fx::tga_header(0, 1, 4, 24, 4, 4, 8, 0);
    noWidth[12] = 0;
    badDepth[16] = 17;
    const uint8_t text[] = "just some text, long enough";
    EXPECT_EQ(vz::image::sniff(png, sizeof png), Format::Png);
    EXPECT_EQ(vz::image::sniff(png, 7), Format::Unknown);
    EXPECT_EQ(vz::image::sniff(jpeg, sizeof jpeg), Format::Jpeg);
    EXPECT_EQ(vz::image::sniff(tga.data(), tga.size()), Format::Tga);
    EXPECT_EQ(vz::image::sniff(tga.data(), 17), Format::Unknown);
    for (const auto *bad : {&noWidth, &badDepth, &mapWithoutMapType})
        EXPECT_EQ(vz::image::sniff(bad->data(), bad->size()), Format::Unknown);
    EXPECT_EQ(vz::image::sniff(text, sizeof text), Format::Unknown);
    EXPECT_EQ(vz::image::sniff(nullptr, 0), Format::Unknown);
    EXPECT_STREQ(vz::image::format_name(Format::Png), "PNG");
    EXPECT_STREQ(vz::image::format_name(Format::Jpeg), "JPEG");
    EXPECT_STREQ(vz::image::format_name(Format::Tga), "TGA");
    EXPECT_STREQ(vz::image::format_name(Format::Unknown), "unknown");
    Image image;
    std::string error;
    EXPECT_FALSE(vz::image::decode(text, sizeof text, 1000, image, error));
    EXPECT_EQ(error, "not a PNG, JPEG or TGA image");
}

// The header alone gives the size: a PNG cut after its header chunk, a JPEG
// cut at its first scan's data, a bare TGA header.
TEST(ImageProbe, ReadsTheSizeFromTheHeaderAlone) {
    const std::vector<uint8_t> png = fx::png(300, 200, {PNG_COLOR_TYPE_RGB, 8, false});
    const uint8_t rgb[3] = {1, 2, 3};
    const std::vector<uint8_t> jpeg = fx::jpeg(640, 48, {JCS_RGB, true}, rgb);
    size_t sos = 0;
    while (sos + 1 < jpeg.size() && !(jpeg[sos] == 0xff && jpeg[sos + 1] == 0xda)) ++sos;
    const std::vector<uint8_t> tga = fx::tga_header(0, 10, 0, 0, 1000, 20, 32, 0);
    const struct {
        const uint8_t *data;
        size_t size;
        Format format;
        uint32_t width, height;
    } cases[] = {
        {png.data(), 33 + 12, Format::Png, 300, 200},
        {jpeg.data(), sos + 14, Format::Jpeg, 640, 48},
        {tga.data(), tga.size(), Format::Tga, 1000, 20},
    };
    for (const auto &c : cases) {
        Format format = Format::Unknown;
        uint32_t w = 0, h = 0;
        std::string error;
        ASSERT_TRUE(vz::image::probe(c.data, c.size, format, w, h, error)) << error;
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    Format format = Format::Unknown;
    uint32_t w = 0, h = 0;
    std::string error;
    EXPECT_FALSE(vz::image::probe(png.data(), 20, format, w, h, error));
    EXPECT_NE(error.find("PNG"), std::string::npos) << error;
}

TEST(ImageFiles, DecodeFileNamesTheFile) {
    const std::string path = testing::TempDir() + "vz_image_file.png";
    Image picture{2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(vz::image::encode_png(picture, png, error)) << error;
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(png.data(), 1, png.size(), f), png.size());
    std::fclose(f);
    Image image;
    ASSERT_TRUE(vz::image::decode_file(path, 4, image, error)) << error;
    EXPECT_EQ(image.rgba, picture.rgba);
    EXPECT_FALSE(vz::image::decode_file(path, 3, image, error));
    EXPECT_EQ(error.rfind(path + ": PNG image of 2 x 2 pixels", 0), 0u) << error;
    std::remove(path.c_str());
    EXPECT_FALSE(vz::image::decode_file(path, 4, image, error));
    EXPECT_EQ(error.rfind(path + ": cannot be opened", 0), 0u) << error;
    EXPECT_FALSE(vz::image::encode_png(Image{}, png, error));
    EXPECT_FALSE(vz::image::encode_png(Image{2, 2, {1, 2, 3}}, png, error));
}

// Both encodings (the fast one filters every row by its left neighbour, with
// differences that wrap) decode to the same pixels.
TEST(ImageFiles, FastPngHasTheSamePixels) {
    Image picture{37, 5, std::vector<uint8_t>(37 * 5 * 4)};
    uint32_t state = 12345;
    for (uint8_t &b : picture.rgba) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    for (bool fast : {false, true}) {
        std::vector<uint8_t> png;
        std::string error;
        ASSERT_TRUE(vz::image::encode_png(picture, png, error, fast)) << error;
        Image image;
        ASSERT_TRUE(vz::image::decode(png.data(), png.size(), 1000, image, error)) << error;
        EXPECT_EQ(image.width, 37u);
        EXPECT_EQ(image.height, 5u);
        EXPECT_EQ(image.rgba, picture.rgba) << (fast ? "fast" : "default");
    }
}

// ---- crafted files ----

void put32be(std::vector<uint8_t> &v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

void png_chunk(std::vector<uint8_t> &v, const char *type, const std::vector<uint8_t> &body) {
    put32be(v, static_cast<uint32_t>(body.size()));
    const size_t start = v.size();
    v.insert(v.end(), type, type + 4);
    v.insert(v.end(), body.begin(), body.end());
    put32be(v, static_cast<uint32_t>(crc32(0, &v[start], static_cast<uInt>(v.size() - start))));
}

// An RGBA PNG of w x h whose data chunk holds `idat` (as given).
std::vector<uint8_t> png_with(uint32_t w, uint32_t h, const std::vector<uint8_t> &idat) {
    std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    put32be(ihdr, w);
    put32be(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    png_chunk(v, "IHDR", ihdr);
    png_chunk(v, "IDAT", idat);
    png_chunk(v, "IEND", {});
    return v;
}

std::vector<uint8_t> deflated_zeros(size_t n) {
    std::vector<uint8_t> zeros(n), out(compressBound(static_cast<uLong>(n)));
    uLongf length = static_cast<uLongf>(out.size());
    compress2(out.data(), &length, zeros.data(), static_cast<uLong>(n), 9);
    out.resize(length);
    return out;
}

// SOI, a frame header (SOF2: progressive) of one grey component and the
// scan header that follows it: 25 bytes; with `tables`, a quantiser and
// Huffman tables before them, so that the scan is decoded (and found empty).
std::vector<uint8_t> jpeg_progressive_header(uint16_t w, uint16_t h, bool tables = false) {
    std::vector<uint8_t> v = {0xff, 0xd8};
    if (tables) {
        v.insert(v.end(), {0xff, 0xdb, 0, 67, 0});
        v.insert(v.end(), 64, 1);
        for (const uint8_t table : {uint8_t{0x00}, uint8_t{0x10}}) {  // DC, AC: one code "0" for symbol 0
            v.insert(v.end(), {0xff, 0xc4, 0, 20, table, 1});
            v.insert(v.end(), 16, 0);
        }
    }
    v.insert(v.end(), {0xff, 0xc2, 0, 11, 8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 1, 1, 0x11, 0,
                       0xff, 0xda, 0, 8, 1, 1, 0x00, 0, 0, 0});
    return v;
}

// A whole progressive grey 8 x 8 JPEG (every block two bits: a DC of 0,
// then the end of the block) whose AC scan is repeated: 1 + `acScans` scans.
std::vector<uint8_t> jpeg_many_scans(int acScans) {
    std::vector<uint8_t> v = jpeg_progressive_header(8, 8, true);
    v.push_back(0x7f);
    for (int i = 0; i < acScans; ++i) v.insert(v.end(), {0xff, 0xda, 0, 8, 1, 1, 0x00, 1, 63, 0, 0x7f});
    v.insert(v.end(), {0xff, 0xd9});
    return v;
}

// A Huffman table whose 16 code counts are 255 each, 4,080 codes where at
// most 256 can be, with as many symbol bytes after them.
std::vector<uint8_t> jpeg_overfull_huffman() {
    std::vector<uint8_t> v = {0xff, 0xd8, 0xff, 0xc4};
    const size_t length = 2 + 1 + 16 + 16 * 255;
    v.insert(v.end(), {uint8_t(length >> 8), uint8_t(length), 0x00});
    v.insert(v.end(), 16, 255);
    v.insert(v.end(), 16 * 255, 1);
    v.insert(v.end(), {0xff, 0xd9});
    return v;
}

struct Crafted {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *message;  // part of the refusal
};

std::vector<Crafted> crafted() {
    std::vector<uint8_t> tga = fx::tga_header(0, 2, 0, 0, 23000, 23000, 24, 0);
    tga.resize(23);
    return {
        {"TgaHeaderOf23000Squared", tga, "TGA image of 23000 x 23000 pixels (529000000) is over the limit of 67108864"},
        {"TgaShortOfItsPixels", [] {
             std::vector<uint8_t> v = fx::tga_header(0, 2, 0, 0, 4000, 4000, 32, 0);
             v.resize(4096, 0x55);
             return v;
         }(), "pixels need more than the 4096 bytes of the file (64000018)"},
        {"TgaRunLengthShortOfItsPixels", [] {
             std::vector<uint8_t> v = fx::tga_header(0, 10, 0, 0, 8000, 8000, 32, 0);
             v.resize(4096, 0xff);
             return v;
         }(), "8000 x 8000 pixels need more than the 4096 bytes of the file"},
        {"JpegProgressiveHeaderHuge", jpeg_progressive_header(60000, 60000),
         "JPEG image of 60000 x 60000 pixels (3600000000) is over the limit"},
        // Within the budget, but its scan holds no data: refused as cut
        // short, or in this small address space as out of memory for the
        // coefficients (which it reserves but never touches).
        {"JpegProgressiveHeaderNoData", jpeg_progressive_header(8000, 8000, true), "JPEG: "},
        {"JpegOf101Scans", jpeg_many_scans(100), "JPEG: more than 100 scans"},
        {"JpegHuffmanCountsOver256", jpeg_overfull_huffman(), "Huffman"},
        {"PngOf16000SquaredOfZeros", png_with(16000, 16000, deflated_zeros(4u << 20)),
         "PNG image of 16000 x 16000 pixels (256000000) is over the limit"},
        {"PngEmptyData", png_with(4, 4, {}), "PNG: "},
        {"PngDataShortOfItsRows", png_with(4000, 4000, deflated_zeros(1000)),
         "PNG: 4000 x 4000 pixels need at least 62015 bytes of image data, the file has"},
    };
}

class CraftedImage : public ::testing::TestWithParam<Crafted> {};

// In a child whose address space may grow by 64 bytes per byte of input and
// 32 MB (sanitizer builds, which reserve far more, decode in the test itself).
TEST_P(CraftedImage, IsRefusedWithinItsMemory) {
    const Crafted &c = GetParam();
    auto run = [&c]() -> int {
        Image image;
        std::string error;
        if (vz::image::decode(c.bytes.data(), c.bytes.size(), vz::image::kDefaultMaxPixels, image, error)) return 20;
        if (error.find(c.message) == std::string::npos || !image.rgba.empty()) {
            std::fprintf(stderr, "%s: %s\n", c.name, error.c_str());
            return 21;
        }
        return 0;
    };
#ifndef VZ_ADDRESS_LIMIT
    EXPECT_EQ(run(), 0);
#else
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!address_limit::limit_growth(64 * c.bytes.size() + (32u << 20))) _exit(11);
        _exit(run());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.bytes.size() << " bytes";
#endif
}

INSTANTIATE_TEST_SUITE_P(Files, CraftedImage, ::testing::ValuesIn(crafted()),
                         [](const ::testing::TestParamInfo<Crafted> &p) { return p.param.name; });

TEST(ImageJpeg, AHundredScansStillDecode) {
    const std::vector<uint8_t> bytes = jpeg_many_scans(99);
    Image image;
    std::string error;
    ASSERT_TRUE(vz::image::decode(bytes.data(), bytes.size(), 64, image, error)) << error;
    EXPECT_EQ(image.width, 8u);
}

}  // namespace
