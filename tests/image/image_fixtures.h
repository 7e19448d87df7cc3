// Small images made in the test: PNG and JPEG by their own libraries'
// encoders, TGA by hand, all of one known picture.
#pragma once
#include <png.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace image_fixtures {

// The reference picture: every pixel different, alpha varying.
inline void pixel(uint32_t x, uint32_t y, uint8_t out[4]) {
    out[0] = static_cast<uint8_t>(x * 37 + 11);
    out[1] = static_cast<uint8_t>(y * 53 + 7);
    out[2] = static_cast<uint8_t>((x + y) * 29);
    out[3] = static_cast<uint8_t>(255 - (x * 13 + y * 3));
}

struct PngKind {
    int colorType;    // PNG_COLOR_TYPE_*
    int depth;        // 8 or 16 (palette: 8)
    bool interlaced;  // Adam7
};

// A PNG of the reference picture as the kind stores it: grey takes the red
// channel, kinds without alpha drop it, a palette holds the picture's
// colours; 16-bit samples are v * 257.
inline std::vector<uint8_t> png(uint32_t w, uint32_t h, PngKind kind) {
    std::vector<uint8_t> bytes;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return {};
    }
    png_set_write_fn(
        p, &bytes,
        [](png_structp s, png_bytep data, size_t n) {
            auto *v = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(s));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(p, info, w, h, kind.depth, kind.colorType,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const bool palette = kind.colorType == PNG_COLOR_TYPE_PALETTE;
    if (palette) {
        // Entry i is pixel (i, 0); the picture then uses index x.
        std::vector<png_color> colors(w);
        std::vector<png_byte> alpha(w);
        for (uint32_t i = 0; i < w; ++i) {
            uint8_t c[4];
            pixel(i, 0, c);
            colors[i] = {c[0], c[1], c[2]};
            alpha[i] = c[3];
        }
        png_set_PLTE(p, info, colors.data(), static_cast<int>(w));
        png_set_tRNS(p, info, alpha.data(), static_cast<int>(w), nullptr);
    }
    png_write_info(p, info);
    const int channels = palette ? 1 : png_get_channels(p, info);
    const int sampleBytes = kind.depth / 8;
    std::vector<png_byte> image(size_t{w} * h * channels * sampleBytes);
    std::vector<png_bytep> rows(h);
    for (uint32_t y = 0; y < h; ++y) {
        rows[y] = &image[size_t{y} * w * channels * sampleBytes];
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t c[4];
            pixel(x, palette ? 0 : y, c);
            uint8_t v[4] = {c[0], c[1], c[2], c[3]};
            if (kind.colorType == PNG_COLOR_TYPE_GRAY) v[0] = c[0];
            if (kind.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) v[1] = c[3];
            if (palette) v[0] = static_cast<uint8_t>(x);
            for (int k = 0; k < channels; ++k) {
                png_bytep at = rows[y] + (size_t{x} * channels + k) * sampleBytes;
                for (int b = 0; b < sampleBytes; ++b) at[b] = v[k];
            }
        }
    }
    png_write_image(p, rows.data());
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &info);
    return bytes;
}

// What a PNG of the kind decodes to at (x, y).
inline void png_expected(PngKind kind, uint32_t x, uint32_t y, uint8_t out[4]) {
    pixel(x, kind.colorType == PNG_COLOR_TYPE_PALETTE ? 0 : y, out);
    if (kind.colorType == PNG_COLOR_TYPE_GRAY || kind.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) out[1] = out[2] = out[0];
    if (!(kind.colorType & PNG_COLOR_MASK_ALPHA) && kind.colorType != PNG_COLOR_TYPE_PALETTE) out[3] = 255;
}

struct JpegKind {
    J_COLOR_SPACE input;  // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK
    bool progressive;
};

// A JPEG of one flat colour (c: the samples as stored, 1, 3 or 4 of them).
inline std::vector<uint8_t> jpeg(uint32_t w, uint32_t h, JpegKind kind, const uint8_t *c) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &buffer, &length);
    const int n = kind.input == JCS_GRAYSCALE ? 1 : kind.input == JCS_RGB ? 3 : 4;
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = n;
    cinfo.in_color_space = kind.input;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (kind.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t{w} * n);
    for (uint32_t x = 0; x < w; ++x) std::memcpy(&row[size_t{x} * n], c, n);
    while (cinfo.next_scanline < h) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> bytes(buffer, buffer + length);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

inline void put16(std::vector<uint8_t> &v, size_t at, unsigned value) {
    v[at] = static_cast<uint8_t>(value);
    v[at + 1] = static_cast<uint8_t>(value >> 8);
}

// An 18-byte TGA header.
inline std::vector<uint8_t> tga_header(uint8_t mapType, uint8_t imageType, unsigned mapLength, uint8_t mapBits,
                                       unsigned w, unsigned h, uint8_t bits, uint8_t descriptor) {
    std::vector<uint8_t> v(18, 0);
    v[1] = mapType;
    v[2] = imageType;
    put16(v, 5, mapLength);
    v[7] = mapBits;
    put16(v, 12, w);
    put16(v, 14, h);
    v[16] = bits;
    v[17] = descriptor;
    return v;
}

}  // namespace image_fixtures
