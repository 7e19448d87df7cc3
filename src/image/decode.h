// Image decoding for the programs above the library: PNG (libpng), JPEG
// (libjpeg-turbo) and TGA (stb_image, behind header and size checks), all
// to RGBA8, each refused before any pixel is allocated when it declares
// more pixels than the caller allows. Writing PNG with stb_image_write.
// Nothing here throws; every failure is a false result and a message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vz::image {

enum class Format { Unknown, Png, Jpeg, Tga };

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // 4 bytes per pixel, top row first
};

// The pixel budget of a caller that has no better one: 8192 x 8192, the
// largest texture side in common use, at 4 bytes a pixel 256 MB of RGBA.
// Beyond it a few bytes of header could make any program take gigabytes.
constexpr uint64_t kDefaultMaxPixels = 64ull * 1024 * 1024;

// The format by its magic bytes; TGA, which has none, by a plausible header.
Format sniff(const uint8_t *data, size_t size);

// "PNG", "JPEG", "TGA", "unknown".
const char *format_name(Format f);

// Width and height from the header alone, without decoding; false with a
// message on a bad or truncated header.
bool probe(const uint8_t *data, size_t size, Format &format, uint32_t &width, uint32_t &height,
           std::string &error);

// Decodes to RGBA8. Refuses (false, the message naming the size and the
// limit) when width * height > maxPixels, before allocating pixels; false
// with a message for any other fault of the bytes. out is empty on failure.
bool decode(const uint8_t *data, size_t size, uint64_t maxPixels, Image &out, std::string &error);

// Reads the file whole (refusing one larger than any image of maxPixels
// could be), then decodes it; the messages name the file.
bool decode_file(const std::string &path, uint64_t maxPixels, Image &out, std::string &error);

// The image as a PNG file's bytes. `fast` trades size for time (one filter,
// the quickest compression): for pictures written once and looked at.
bool encode_png(const Image &image, std::vector<uint8_t> &out, std::string &error, bool fast = false);

}  // namespace vz::image
