// PNG writing with stb_image_write, its deflate done by zlib where the build
// has it: stb's own compressor does not check its allocations.
#include <climits>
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

}  // namespace

#define STBIW_ZLIB_COMPRESS zlib_compress
#endif

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace vz::image {

bool encode_png(const Image &image, std::vector<uint8_t> &out, std::string &error) {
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
