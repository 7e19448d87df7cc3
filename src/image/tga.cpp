// TGA, which no library of its own serves, through stb_image, compiled here
// for TGA alone. stb_image trusts its input: it reads past the end as zeros
// and leaves what it did not read unset, and sizes the picture by the
// header. So the header is checked first, in full, and so is that the file
// holds at least the bytes its pixels need.
#include <algorithm>
#include <cstring>

#include "image/decoders.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
#include <stb/stb_image.h>

namespace vz::image::detail {

namespace {

constexpr size_t kHeaderBytes = 18;

struct Header {
    unsigned idLength, colorMapType, imageType;
    unsigned mapFirst, mapLength, mapBits;
    unsigned width, height, bits, descriptor;
};

Header read_header(const uint8_t *p) {
    auto u16 = [p](size_t at) { return unsigned(p[at]) | unsigned(p[at + 1]) << 8; };
    return {p[0], p[1], p[2], u16(3), u16(5), p[7], u16(12), u16(14), p[16], p[17]};
}

unsigned bytes_of(unsigned bits) { return bits == 15 ? 2 : (bits + 7) / 8; }

// What is wrong with the header, "" for nothing: the kinds stb_image reads
// (colour-mapped, true-colour and grey, each plain or run-length coded).
std::string header_problem(const Header &h) {
    const unsigned kind = h.imageType & 7;
    const bool mapped = kind == 1;
    if (h.colorMapType > 1) return "colour map type " + std::to_string(h.colorMapType) + " is not 0 or 1";
    if (h.imageType != 1 && h.imageType != 2 && h.imageType != 3 && h.imageType != 9 && h.imageType != 10 &&
        h.imageType != 11)
        return "image type " + std::to_string(h.imageType) + " is not read";
    if (mapped != (h.colorMapType == 1)) return "a colour map goes with image types 1 and 9 only";
    if (mapped) {
        if (h.mapBits != 8 && h.mapBits != 15 && h.mapBits != 16 && h.mapBits != 24 && h.mapBits != 32)
            return "colour map entries of " + std::to_string(h.mapBits) + " bits";
        if (h.bits != 8 && h.bits != 16) return "colour indexes of " + std::to_string(h.bits) + " bits";
        if (h.mapLength == 0) return "an empty colour map";
        // stb_image would skip that many bytes rather than entries.
        if (h.mapFirst != 0) return "a colour map that starts at entry " + std::to_string(h.mapFirst);
    } else if (h.bits != 8 && h.bits != 15 && h.bits != 16 && h.bits != 24 && h.bits != 32) {
        return std::to_string(h.bits) + " bits per pixel";
    } else if (kind == 3 && h.bits != 8 && h.bits != 16) {
        return "grey pixels of " + std::to_string(h.bits) + " bits";
    }
    if (h.width == 0 || h.height == 0) return "no pixels";
    return {};
}

// Where run-length coded pixel data of `pixels` values of `value` bytes
// ends, walking its packets from `at`; 0 when the file ends first.
uint64_t runs_end(const uint8_t *data, size_t size, uint64_t at, uint64_t pixels, uint64_t value) {
    while (pixels > 0) {
        if (at >= size) return 0;
        const uint8_t packet = data[at];
        const uint64_t count = (packet & 0x7fu) + 1u;
        at += 1 + (packet & 0x80 ? value : count * value);
        pixels -= std::min(count, pixels);
    }
    return at <= size ? at : 0;
}

}  // namespace

bool tga_plausible(const uint8_t *data, size_t size) {
    return size >= kHeaderBytes && header_problem(read_header(data)).empty();
}

bool tga_probe(const uint8_t *data, size_t size, uint32_t &width, uint32_t &height, std::string &error) {
    if (size < kHeaderBytes) {
        error = "TGA: the header needs 18 bytes, the file has " + std::to_string(size);
        return false;
    }
    const Header h = read_header(data);
    error = header_problem(h);
    if (!error.empty()) {
        error = "TGA: " + error;
        return false;
    }
    width = h.width;
    height = h.height;
    return true;
}

bool tga_decode(const uint8_t *data, size_t size, uint64_t maxPixels, Image &out, std::string &error) {
    uint32_t width = 0, height = 0;
    if (!tga_probe(data, size, width, height, error)) return false;
    error = over_budget(Format::Tga, width, height, maxPixels);
    if (!error.empty()) return false;
    const Header h = read_header(data);
    // stb_image reads past the end as zeros: the file must hold every byte
    // its pixels take.
    const uint64_t pixels = uint64_t{width} * height;
    const uint64_t value = bytes_of(h.bits);
    const uint64_t map_bytes = h.colorMapType == 1 ? uint64_t{h.mapLength} * bytes_of(h.mapBits) : 0;
    const uint64_t start = kHeaderBytes + h.idLength + map_bytes;
    const uint64_t end = h.imageType >= 9 ? runs_end(data, size, start, pixels, value) : start + pixels * value;
    if (end == 0 || size < end) {
        error = "TGA: " + std::to_string(width) + " x " + std::to_string(height) + " pixels need more than the " +
                std::to_string(size) + " bytes of the file" +
                (h.imageType >= 9 ? std::string() : " (" + std::to_string(end) + ")");
        return false;
    }
    if (size > INT32_MAX) {
        error = "TGA: the file is over 2 GB";
        return false;
    }
    int w = 0, h2 = 0, channels = 0;
    stbi_uc *pixels_in = stbi_load_from_memory(data, static_cast<int>(size), &w, &h2, &channels, 0);
    if (!pixels_in) {
        error = "TGA: the image cannot be decoded (or out of memory)";
        return false;
    }
    if (static_cast<uint32_t>(w) != width || static_cast<uint32_t>(h2) != height || channels < 1 || channels > 4 ||
        !allocate(Format::Tga, out, width, height, error)) {
        if (error.empty()) error = "TGA: the decoded size differs from the header's";
        stbi_image_free(pixels_in);
        return false;
    }
    const size_t count = size_t{width} * height;
    const auto n = static_cast<size_t>(channels);
    for (size_t i = 0; i < count; ++i) {
        const stbi_uc *in = pixels_in + i * n;
        uint8_t *o = &out.rgba[i * 4];
        if (n <= 2) {
            o[0] = o[1] = o[2] = in[0];
            o[3] = n == 2 ? in[1] : 255;
        } else {
            std::memcpy(o, in, 3);
            o[3] = n == 4 ? in[3] : 255;
        }
    }
    stbi_image_free(pixels_in);
    return true;
}

}  // namespace vz::image::detail
