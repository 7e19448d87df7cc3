// JPEG through libjpeg-turbo: errors come back by longjmp to the function
// that set the jump (no C++ object lives in the frames it crosses). The
// header is read and its size checked against the budget before the
// decompressor allocates anything for the pixels; its memory is capped, and
// so is the number of progressive scans, each of which costs a pass over
// the whole picture.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "image/decoders.h"

#ifdef VZ_IMAGE_HAVE_JPEG
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

namespace vz::image::detail {

namespace {

// Ordinary progressive files have about 10 scans; a file of many scans
// over a large picture costs a pass over it for each.
constexpr int kMaxScans = 100;

class Reading {
public:
    Reading(const uint8_t *data, size_t size) : size_(size) {
        std::memset(&cinfo_, 0, sizeof cinfo_);
        cinfo_.err = jpeg_std_error(&errors_.pub);
        errors_.pub.error_exit = on_error;
        errors_.pub.emit_message = on_message;
        errors_.owner = this;
        source_.init_source = [](j_decompress_ptr) {};
        source_.fill_input_buffer = on_fill;
        source_.skip_input_data = on_skip;
        source_.resync_to_restart = jpeg_resync_to_restart;
        source_.term_source = [](j_decompress_ptr) {};
        source_.next_input_byte = data;
        source_.bytes_in_buffer = size;
        progress_.progress_monitor = on_progress;
    }
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;
    ~Reading() {
        if (created_) jpeg_destroy_decompress(&cinfo_);
    }

    // Reads the markers up to the first scan.
    bool header() {
        if (setjmp(jump_)) return false;
        jpeg_create_decompress(&cinfo_);
        created_ = true;
        cinfo_.src = &source_;
        cinfo_.progress = &progress_;
        jpeg_read_header(&cinfo_, TRUE);
        return true;
    }

    uint32_t width() const { return cinfo_.image_width; }
    uint32_t height() const { return cinfo_.image_height; }

    // Starts the decompression to RGBA, or to CMYK for the four-channel
    // kinds (converted by the caller); for a multi-scan file this reads
    // every scan.
    bool start() {
        if (setjmp(jump_)) return false;
        cmyk_ = cinfo_.jpeg_color_space == JCS_CMYK || cinfo_.jpeg_color_space == JCS_YCCK;
        cinfo_.out_color_space = cmyk_ ? JCS_CMYK : JCS_EXT_RGBA;
        // The whole-picture coefficient buffer of a multi-scan file takes 2
        // bytes per sample of up to 4 channels, in blocks of up to 32 pixels.
        const uint64_t padded = (uint64_t{cinfo_.image_width} + 32) * (uint64_t{cinfo_.image_height} + 32);
        cinfo_.mem->max_memory_to_use = static_cast<long>(padded * 8 + (32u << 20));
        jpeg_start_decompress(&cinfo_);
        if (cinfo_.output_width != cinfo_.image_width || cinfo_.output_height != cinfo_.image_height ||
            cinfo_.output_components != 4) {
            std::snprintf(message_, sizeof message_, "its pixels do not convert to RGBA");
            return false;
        }
        return true;
    }

    bool pixels(Image &out) {
        if (setjmp(jump_)) return false;
        const size_t stride = size_t{out.width} * 4;
        while (cinfo_.output_scanline < cinfo_.output_height) {
            JSAMPROW row = out.rgba.data() + size_t{cinfo_.output_scanline} * stride;
            if (jpeg_read_scanlines(&cinfo_, &row, 1) != 1) {
                std::snprintf(message_, sizeof message_, "no more rows after row %u", cinfo_.output_scanline);
                return false;
            }
        }
        if (cmyk_) from_cmyk(out);
        return true;
    }

    std::string error() const {
        const size_t at = size_ - (source_.bytes_in_buffer <= size_ ? source_.bytes_in_buffer : 0);
        if (ended_) return std::string("JPEG: ") + message_ + " (the file ends early, at byte " + std::to_string(size_) + ")";
        return std::string("JPEG: ") + message_ + " (at byte " + std::to_string(at) + ")";
    }

private:
    // The error manager knows its reading even before jpeg_create_decompress
    // has cleared the rest of the structure.
    struct Errors {
        jpeg_error_mgr pub;
        Reading *owner;
    };
    static Reading &of(j_common_ptr cinfo) { return *reinterpret_cast<Errors *>(cinfo->err)->owner; }

    [[noreturn]] static void fail(Reading &self) { std::longjmp(self.jump_, 1); }

    static void on_error(j_common_ptr cinfo) {
        Reading &self = of(cinfo);
        (*cinfo->err->format_message)(cinfo, self.message_);
        fail(self);
    }
    // Warnings are let pass but one: entropy-coded data cut short, which
    // the decompressor would fill with grey.
    static void on_message(j_common_ptr cinfo, int level) {
        if (level >= 0 || cinfo->err->msg_code != JWRN_HIT_MARKER) return;
        on_error(cinfo);
    }
    // At the end of the data the source gives an end-of-image marker once,
    // so that a file lacking only its own still decodes; asked again, the
    // file is cut short.
    static boolean on_fill(j_decompress_ptr cinfo) {
        static const JOCTET kEnd[2] = {0xff, JPEG_EOI};
        Reading &self = of(reinterpret_cast<j_common_ptr>(cinfo));
        if (self.ended_) {
            std::snprintf(self.message_, sizeof self.message_, "more data wanted");
            fail(self);
        }
        self.ended_ = true;
        self.source_.next_input_byte = kEnd;
        self.source_.bytes_in_buffer = sizeof kEnd;
        return TRUE;
    }
    static void on_skip(j_decompress_ptr cinfo, long count) {
        Reading &self = of(reinterpret_cast<j_common_ptr>(cinfo));
        if (count <= 0) return;
        while (static_cast<unsigned long>(count) > self.source_.bytes_in_buffer) {
            count -= static_cast<long>(self.source_.bytes_in_buffer);
            on_fill(cinfo);
        }
        self.source_.next_input_byte += count;
        self.source_.bytes_in_buffer -= static_cast<size_t>(count);
    }
    static void on_progress(j_common_ptr cinfo) {
        if (!cinfo->is_decompressor) return;
        const int scans = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
        if (scans <= kMaxScans) return;
        Reading &self = of(cinfo);
        std::snprintf(self.message_, sizeof self.message_, "more than %d scans", kMaxScans);
        fail(self);
    }

    // Adobe's files store CMYK inverted (saw_Adobe_marker), others plain.
    void from_cmyk(Image &out) const {
        const bool inverted = cinfo_.saw_Adobe_marker;
        for (size_t i = 0; i < out.rgba.size(); i += 4) {
            uint8_t *p = &out.rgba[i];
            const unsigned k = inverted ? p[3] : 255u - p[3];
            for (int c = 0; c < 3; ++c) {
                const unsigned v = inverted ? p[c] : 255u - p[c];
                p[c] = static_cast<uint8_t>((v * k + 127) / 255);
            }
            p[3] = 255;
        }
    }

    Errors errors_{};
    jpeg_decompress_struct cinfo_;
    jpeg_source_mgr source_{};
    jpeg_progress_mgr progress_{};
    std::jmp_buf jump_;
    size_t size_;
    bool created_ = false;
    bool ended_ = false;
    bool cmyk_ = false;
    char message_[JMSG_LENGTH_MAX] = "";
};

}  // namespace

bool jpeg_probe(const uint8_t *data, size_t size, uint32_t &width, uint32_t &height, std::string &error) {
    Reading reading(data, size);
    if (!reading.header()) {
        error = reading.error();
        return false;
    }
    width = reading.width();
    height = reading.height();
    return true;
}

bool jpeg_decode(const uint8_t *data, size_t size, uint64_t maxPixels, Image &out, std::string &error) {
    Reading reading(data, size);
    if (!reading.header()) {
        error = reading.error();
        return false;
    }
    const uint32_t width = reading.width(), height = reading.height();
    error = over_budget(Format::Jpeg, width, height, maxPixels);
    if (!error.empty()) return false;
    if (!reading.start()) {
        error = reading.error();
        return false;
    }
    if (!allocate(Format::Jpeg, out, width, height, error)) return false;
    if (!reading.pixels(out)) {
        error = reading.error();
        return false;
    }
    return true;
}

}  // namespace vz::image::detail

#else  // built without libjpeg

namespace vz::image::detail {

bool jpeg_probe(const uint8_t *, size_t, uint32_t &, uint32_t &, std::string &error) {
    error = "JPEG images cannot be read: this build has no libjpeg";
    return false;
}

bool jpeg_decode(const uint8_t *data, size_t size, uint64_t, Image &, std::string &error) {
    uint32_t width = 0, height = 0;
    return jpeg_probe(data, size, width, height, error);
}

}  // namespace vz::image::detail

#endif
