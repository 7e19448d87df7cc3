#include "text_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vz {

using dump_format::Arg;
using dump_format::Kind;
using dump_format::Spec;

void DumpWriter::drain() {
    if (used_ == 0) return;
    if (stream_ && !failed_ && std::fwrite(buffer_, 1, used_, stream_) != used_) failed_ = true;
    used_ = 0;
}

void DumpWriter::end_block() {
    if (!stream_) return;
    drain();
    if (!failed_ && std::fflush(stream_) != 0) failed_ = true;
}

void DumpWriter::put(std::string_view text) {
    if (!active()) return;
    while (!text.empty()) {
        if (used_ == kBufferSize) drain();
        size_t n = std::min(text.size(), kBufferSize - used_);
        std::memcpy(buffer_ + used_, text.data(), n);
        used_ += n;
        text.remove_prefix(n);
    }
}

void DumpWriter::label(const char *text, int size) {
    if (!active()) return;
    std::string_view all(text);
    size_t at = all.find("%d");
    if (at == std::string_view::npos) return put(all);
    put(all.substr(0, at));
    reserve(16);
    used_ = static_cast<size_t>(std::to_chars(buffer_ + used_, buffer_ + kBufferSize, size).ptr - buffer_);
    put(all.substr(at + 2));
}

void DumpWriter::write_formatted(const char *format, const Arg *args) {
    if (failed_) return;
    const char *at = format;
    while (*at) {
        const char *percent = std::strchr(at, '%');
        if (!percent) {
            put(at);
            return;
        }
        put(std::string_view(at, static_cast<size_t>(percent - at)));
        Spec spec{};
        // The format was checked when it was compiled.
        dump_format::parse_spec(percent, spec);
        at = percent + spec.length;
        reserve(kLargestItem);
        char *out = buffer_ + used_;
        char *end = buffer_ + kBufferSize;
        switch (spec.conversion) {
        case 0: *out++ = '%'; break;
        case 'd':
        case 'x': {
            char digits[16];
            std::to_chars_result r =
                spec.conversion == 'd'
                    ? std::to_chars(digits, digits + sizeof digits, args->integer)
                    : std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(args->integer), 16);
            size_t n = static_cast<size_t>(r.ptr - digits);
            size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > n ? static_cast<size_t>(spec.width) - n : 0;
            // A zero-padded negative number keeps its sign in front.
            const char *from = digits;
            if (spec.zeroPad && pad && digits[0] == '-') {
                *out++ = '-';
                ++from;
                --n;
            }
            std::memset(out, spec.zeroPad ? '0' : ' ', pad);
            out += pad;
            std::memcpy(out, from, n);
            out += n;
            ++args;
            break;
        }
        case 'f':
            out = std::to_chars(out, end, args->real, std::chars_format::fixed, 6).ptr;
            ++args;
            break;
        case 'g':
            out = std::to_chars(out, end, args->real, std::chars_format::general, 6).ptr;
            ++args;
            break;
        case 's': {
            const DumpText &t = args->text;
            ++args;
            if (t.text && t.capacity) {
                const void *nul = std::memchr(t.text, 0, t.capacity);
                size_t n = nul ? static_cast<size_t>(static_cast<const char *>(nul) - t.text) : t.capacity;
                put(std::string_view(t.text, n));
            }
            continue;
        }
        default: break;
        }
        used_ = static_cast<size_t>(out - buffer_);
    }
}

}  // namespace vz
