/*
 * Turns image bytes, from memory or a file, into an RGBA picture by recognising the format and
 * handing over to its decoder. decode_file reads the file under a size cap and calls decode, which
 * gets the format and dimensions through probe and sniff, checks the pixel budget and only then
 * runs the full decoder. The PNG and JPEG decoders call back into over_budget and allocate at the
 * end. Nothing is kept between calls.
 */
#include "image/decode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "image/decoders.h"

namespace vz::image {

namespace {

constexpr uint8_t kPngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The largest file an image of maxPixels can need: 16-bit RGBA PNG stored
// without compression is 8 bytes a pixel; 16 MB more for chunks and markers.
uint64_t file_limit(uint64_t maxPixels) {
    constexpr uint64_t kMost = 1ull << 30;
    // Dividing the constant keeps 8 * maxPixels from overflowing. 64 Mi pixels give 512 + 16 = 528
    // MiB; anything above 128 Mi pixels gets a flat 1 GiB.
    if (maxPixels > kMost / 8) return kMost;
    return 8 * maxPixels + (16u << 20);
}

// The whole file; false with the reason (without the file's name).
bool read_whole(std::FILE *file, uint64_t limit, std::vector<uint8_t> &bytes, std::string &error) {
    try {
        constexpr size_t kChunk = 1u << 20;
        for (;;) {
            const size_t at = bytes.size();
            bytes.resize(at + kChunk);
            const size_t got = std::fread(bytes.data() + at, 1, kChunk, file);
            // Cut back to what arrived, so the zeros added by the resize above never pass for file
            // content.
            bytes.resize(at + got);
            // Tested after each chunk, so an oversized file is given up at most 1 MiB past the
            // limit instead of being read to its end.
            if (bytes.size() > limit) {
                error = "larger than " + std::to_string(limit) + " bytes, more than any image within the limit needs";
                return false;
            }
            // A short read means end of file or a read error; ferror below tells them apart. A
            // file of exactly 1 MiB takes a second read, which gets 0 bytes.
            if (got < kChunk) break;
        }
    } catch (const std::bad_alloc &) {
        error = "out of memory reading the file";
        return false;
    }
    if (std::ferror(file)) {
        error = std::string("cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

}  // namespace

Format sniff(const uint8_t *data, size_t size) {
    if (!data) return Format::Unknown;
    if (size >= sizeof kPngMagic && std::memcmp(data, kPngMagic, sizeof kPngMagic) == 0) return Format::Png;
    if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff) return Format::Jpeg;
    // Tried last: it judges only by plausibility, so the firm signatures must have their say
    // first.
    if (detail::tga_plausible(data, size)) return Format::Tga;
    return Format::Unknown;
}

const char *format_name(Format f) {
    switch (f) {
        case Format::Png: return "PNG";
        case Format::Jpeg: return "JPEG";
        case Format::Tga: return "TGA";
        case Format::Unknown: break;
    }
    return "unknown";
}

bool probe(const uint8_t *data, size_t size, Format &format, uint32_t &width, uint32_t &height,
           std::string &error) {
    width = height = 0;
    format = sniff(data, size);
    switch (format) {
        case Format::Png: return detail::png_probe(data, size, width, height, error);
        case Format::Jpeg: return detail::jpeg_probe(data, size, width, height, error);
        case Format::Tga: return detail::tga_probe(data, size, width, height, error);
        case Format::Unknown: break;
    }
    error = size == 0 ? "empty: no image" : "not a PNG, JPEG or TGA image";
    return false;
}

bool decode(const uint8_t *data, size_t size, uint64_t maxPixels, Image &out, std::string &error) {
    out = Image{};
    Format format = Format::Unknown;
    uint32_t width = 0, height = 0;
    if (!probe(data, size, format, width, height, error)) return false;
    // An empty string means the size fits, so this also clears any message the caller passed in.
    error = detail::over_budget(format, width, height, maxPixels);
    if (!error.empty()) return false;
    bool ok = false;
    switch (format) {
        case Format::Png: ok = detail::png_decode(data, size, maxPixels, out, error); break;
        case Format::Jpeg: ok = detail::jpeg_decode(data, size, maxPixels, out, error); break;
        case Format::Tga: ok = detail::tga_decode(data, size, maxPixels, out, error); break;
        case Format::Unknown: break;
    }
    if (!ok) {
        // A decoder can fail after allocate, for instance on rows cut short, so the partly filled
        // picture is dropped here.
        out = Image{};
        return false;
    }
    return true;
}

bool decode_file(const std::string &path, uint64_t maxPixels, Image &out, std::string &error) {
    out = Image{};
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = path + ": cannot be opened (" + std::strerror(errno) + ")";
        return false;
    }
    std::vector<uint8_t> bytes;
    const bool read = read_whole(file, file_limit(maxPixels), bytes, error);
    std::fclose(file);
    if (!read || !decode(bytes.data(), bytes.size(), maxPixels, out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

namespace detail {

std::string over_budget(Format format, uint32_t width, uint32_t height, uint64_t maxPixels) {
    // Widened before multiplying: 65536 x 65536 in 32 bits would wrap to 0 and pass any budget.
    const uint64_t pixels = uint64_t{width} * height;
    if (pixels <= maxPixels) return {};
    return std::string(format_name(format)) + " image of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels (" + std::to_string(pixels) + ") is over the limit of " + std::to_string(maxPixels) + " pixels";
}

bool allocate(Format format, Image &out, uint32_t width, uint32_t height, std::string &error) {
    try {
        out.rgba.assign(size_t{width} * height * 4, 0);
    } catch (const std::bad_alloc &) {
        error = std::string(format_name(format)) + ": out of memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return false;
    }
    // Set only once the buffer exists, so a failed allocation leaves the dimensions untouched.
    out.width = width;
    out.height = height;
    return true;
}

}  // namespace detail

}  // namespace vz::image
