// PNG writing with stb_image_write, its deflate done by zlib where the build
// has it: stb's own compressor does not check its allocations.
#include <climits>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <new>

#include "image/decode.h"

#ifdef VZ_IMAGE_HAVE_ZLIB
#include <zlib.h>

namespace {

unsigned char *zlib_compress(unsigned char *data, int length, int *out_length, int quality) {
    uLongf bound = compressBound(static_cast<uLong>(length));
    auto *out = static_cast<unsigned char *>(std::malloc(bound));
    if (!out) return nullptr;
    const int level = quality < 1 ? 1 : quality > 9 ? 9 : quality;
    if (compress2(out, &bound, data, static_cast<uLong>(length), level) != Z_OK || bound > INT_MAX) {
        std::free(out);
        return nullptr;
    }
    *out_length = static_cast<int>(bound);
    return out;
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

// One chunk: its length, type and data, and the CRC of the type and data.
void put_chunk(std::vector<uint8_t> &out, const char *type, const uint8_t *data, size_t size) {
    put32(out, static_cast<uint32_t>(size));
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    put32(out, static_cast<uint32_t>(crc32(0, &out[at], static_cast<uInt>(size + 4))));
}

// RGBA rows, each filtered by its left neighbour (Sub), compressed at
// zlib's fastest level: a third of the time of trying every filter per row
// at the default level. False only when memory runs out.
bool encode_png_fast(const uint8_t *rgba, uint32_t width, uint32_t height, std::vector<uint8_t> &out) {
    const size_t row = size_t{width} * 4, filtered = (row + 1) * height;
    std::vector<uint8_t> rows(filtered);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *in = rgba + y * row;
        uint8_t *o = &rows[y * (row + 1)];
        o[0] = 1;
        std::memcpy(o + 1, in, 4);
        for (size_t i = 4; i < row; ++i) o[1 + i] = static_cast<uint8_t>(in[i] - in[i - 4]);
    }
    uLongf packed = compressBound(static_cast<uLong>(filtered));
    std::vector<uint8_t> idat(packed);
    if (compress2(idat.data(), &packed, rows.data(), static_cast<uLong>(filtered), 1) != Z_OK) return false;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.assign(kSignature, kSignature + 8);
    out.reserve(8 + 25 + packed + 12 + 12);
    uint8_t header[13] = {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                          uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height),
                          8, 6, 0, 0, 0};  // 8 bits, RGBA, deflate, adaptive filtering, no interlace
    put_chunk(out, "IHDR", header, sizeof header);
    put_chunk(out, "IDAT", idat.data(), packed);
    put_chunk(out, "IEND", nullptr, 0);
    return true;
}

}  // namespace

#define STBIW_ZLIB_COMPRESS zlib_compress
#endif

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace vz::image {

bool encode_png(const Image &image, std::vector<uint8_t> &out, std::string &error, bool fast) {
    out.clear();
    if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t{image.width} * image.height * 4) {
        error = "PNG: the image has no pixels or not 4 bytes for each";
        return false;
    }
    // stb_image_write counts its filtered copy of the rows in int.
    if ((uint64_t{image.width} * 4 + 1) * image.height > INT_MAX) {
        error = "PNG: " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels are too many to write";
        return false;
    }
#ifdef VZ_IMAGE_HAVE_ZLIB
    if (fast) {
        try {
            if (encode_png_fast(image.rgba.data(), image.width, image.height, out)) return true;
        } catch (const std::bad_alloc &) {
        }
        out.clear();
        error = "PNG: out of memory writing " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels";
        return false;
    }
#else
    (void)fast;
#endif
    struct Sink {
        std::vector<uint8_t> *bytes;
        bool failed;
    } sink{&out, false};
    auto append = [](void *context, void *data, int size) {
        Sink *s = static_cast<Sink *>(context);
        try {
            const auto *p = static_cast<const uint8_t *>(data);
            s->bytes->insert(s->bytes->end(), p, p + size);
        } catch (const std::bad_alloc &) {
            s->failed = true;
        }
    };
    const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    if (!stbi_write_png_to_func(append, &sink, width, height, 4, image.rgba.data(), width * 4) || sink.failed) {
        out.clear();
        error = "PNG: out of memory writing " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " pixels";
        return false;
    }
    return true;
}

}  // namespace vz::image
