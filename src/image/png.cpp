// PNG through libpng: errors come back by longjmp to the function that set
// the jump (no C++ object lives in the frames it crosses), ancillary chunks
// other than transparency are skipped unread, and the picture is allocated
// only once the header's size is known to fit.
#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "image/decoders.h"

#ifdef VZ_IMAGE_HAVE_PNG
#include <png.h>

namespace vz::image::detail {

namespace {

// libpng keeps its own limit of 2^31 - 1; a side this long would make its
// row buffers alone cost more than the picture.
constexpr uint32_t kMaxSide = 65535;
// Memory for one ancillary chunk; none is read but the transparency, which
// holds at most 256 entries.
constexpr png_alloc_size_t kChunkMemory = 1u << 20;

class Reading {
public:
    Reading(const uint8_t *data, size_t size) : data_(data), size_(size) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, on_error, on_warning);
        if (png_) info_ = png_create_info_struct(png_);
    }
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;
    ~Reading() {
        if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
    }

    // Reads the signature and every chunk before the image data.
    bool header() {
        if (!png_ || !info_) {
            std::snprintf(message_, sizeof message_, "out of memory");
            return false;
        }
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_read_fn(png_, this, on_read);
        png_set_user_limits(png_, kMaxSide, kMaxSide);
        png_set_chunk_malloc_max(png_, kChunkMemory);
        png_set_chunk_cache_max(png_, 16);
        // Unknown chunks and the known ones the picture does not need are
        // skipped unread, so none costs memory or decompression.
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
        static const png_byte kSkipped[] = {
            'b', 'K', 'G', 'D', 0, 'c', 'H', 'R', 'M', 0, 'e', 'X', 'I', 'f', 0, 'g', 'A', 'M', 'A', 0,
            'h', 'I', 'S', 'T', 0, 'i', 'C', 'C', 'P', 0, 'i', 'T', 'X', 't', 0, 'o', 'F', 'F', 's', 0,
            'p', 'C', 'A', 'L', 0, 'p', 'H', 'Y', 's', 0, 's', 'B', 'I', 'T', 0, 's', 'C', 'A', 'L', 0,
            's', 'P', 'L', 'T', 0, 's', 'R', 'G', 'B', 0, 's', 'T', 'E', 'R', 0, 't', 'E', 'X', 't', 0,
            't', 'I', 'M', 'E', 0, 'z', 'T', 'X', 't', 0};
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kSkipped, sizeof kSkipped / 5);
        png_read_info(png_, info_);
        return true;
    }

    uint32_t width() const { return png_get_image_width(png_, info_); }
    uint32_t height() const { return png_get_image_height(png_, info_); }
    unsigned channels() const { return png_get_channels(png_, info_); }
    unsigned depth() const { return png_get_bit_depth(png_, info_); }

    // Every kind of pixel to 8-bit RGBA; false when the rows do not come
    // out as 4 bytes a pixel.
    bool to_rgba() {
        if (setjmp(png_jmpbuf(png_))) return false;
        const png_byte type = png_get_color_type(png_, info_);
        const png_byte depth = png_get_bit_depth(png_, info_);
        if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
        if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
        if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
        if (depth == 16) png_set_scale_16(png_);
        if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png_);
        png_set_filler(png_, 0xff, PNG_FILLER_AFTER);
        png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        if (png_get_rowbytes(png_, info_) != size_t{width()} * 4) {
            std::snprintf(message_, sizeof message_, "its pixels do not convert to RGBA");
            return false;
        }
        return true;
    }

    bool pixels(png_bytep *rows) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_image(png_, rows);
        return true;
    }

    std::string error() const { return std::string("PNG: ") + message_ + " (at byte " + std::to_string(at_) + ")"; }

private:
    [[noreturn]] static void on_error(png_structp png, png_const_charp message) {
        Reading *self = static_cast<Reading *>(png_get_error_ptr(png));
        std::snprintf(self->message_, sizeof self->message_, "%s", message ? message : "error");
        png_longjmp(png, 1);
    }
    static void on_warning(png_structp, png_const_charp) {}
    static void on_read(png_structp png, png_bytep out, size_t count) {
        Reading *self = static_cast<Reading *>(png_get_io_ptr(png));
        if (count > self->size_ - self->at_) png_error(png, "the file ends early");
        std::memcpy(out, self->data_ + self->at_, count);
        self->at_ += count;
    }

    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    char message_[256] = "";
};

// The bytes of all image data chunks, as far as the file holds them.
uint64_t compressed_bytes(const uint8_t *data, size_t size) {
    uint64_t total = 0;
    for (uint64_t at = 8; at + 8 <= size;) {
        const uint64_t length = uint64_t{data[at]} << 24 | uint64_t{data[at + 1]} << 16 | uint64_t{data[at + 2]} << 8 | data[at + 3];
        const uint8_t *type = data + at + 4;
        if (std::memcmp(type, "IEND", 4) == 0) break;
        if (std::memcmp(type, "IDAT", 4) == 0) total += std::min<uint64_t>(length, size - (at + 8));
        at += 12 + length;
    }
    return total;
}

}  // namespace

bool png_probe(const uint8_t *data, size_t size, uint32_t &width, uint32_t &height, std::string &error) {
    Reading reading(data, size);
    if (!reading.header()) {
        error = reading.error();
        return false;
    }
    width = reading.width();
    height = reading.height();
    return true;
}

bool png_decode(const uint8_t *data, size_t size, uint64_t maxPixels, Image &out, std::string &error) {
    Reading reading(data, size);
    if (!reading.header()) {
        error = reading.error();
        return false;
    }
    const uint32_t width = reading.width(), height = reading.height();
    error = over_budget(Format::Png, width, height, maxPixels);
    if (!error.empty()) return false;
    // Deflate codes at most 1032 bytes in one, so data far too short for the
    // rows is refused before the picture is allocated.
    const uint64_t bits = uint64_t{reading.channels()} * reading.depth();
    const uint64_t rawBytes = (uint64_t{width} * height * bits + 7) / 8;
    const uint64_t least = rawBytes / 1032;
    const uint64_t compressed = compressed_bytes(data, size);
    if (compressed < least) {
        error = "PNG: " + std::to_string(width) + " x " + std::to_string(height) + " pixels need at least " +
                std::to_string(least) + " bytes of image data, the file has " + std::to_string(compressed);
        return false;
    }
    if (!reading.to_rgba()) {
        error = reading.error();
        return false;
    }
    std::vector<png_bytep> rows;
    try {
        rows.resize(height);
    } catch (const std::bad_alloc &) {
        error = "PNG: out of memory for the row list";
        return false;
    }
    if (!allocate(Format::Png, out, width, height, error)) return false;
    for (uint32_t y = 0; y < height; ++y) rows[y] = out.rgba.data() + size_t{y} * width * 4;
    if (!reading.pixels(rows.data())) {
        error = reading.error();
        return false;
    }
    return true;
}

}  // namespace vz::image::detail

#else  // built without libpng

namespace vz::image::detail {

bool png_probe(const uint8_t *, size_t, uint32_t &, uint32_t &, std::string &error) {
    error = "PNG images cannot be read: this build has no libpng";
    return false;
}

bool png_decode(const uint8_t *data, size_t size, uint64_t, Image &, std::string &error) {
    uint32_t width = 0, height = 0;
    return png_probe(data, size, width, height, error);
}

}  // namespace vz::image::detail

#endif
