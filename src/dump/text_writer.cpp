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

void DumpWriter::put_long(std::string_view text) {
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
    const char *at = std::strstr(text, "%d");
    if (!at) return put(text);
    put(std::string_view(text, static_cast<size_t>(at - text)));
    reserve(16);
    used_ = static_cast<size_t>(std::to_chars(buffer_ + used_, buffer_ + kBufferSize, size).ptr - buffer_);
    put(at + 2);
}

namespace {

// The C library's own conversion, for the rare values fixed6 leaves to it and
// for %g: the library links no C++ runtime, so std::to_chars of a double is
// not available. Returns the characters written.
size_t formatted(char *out, char *end, const char *format, double v) {
    int n = std::snprintf(out, static_cast<size_t>(end - out), format, v);
    return n < 0 ? 0 : std::min(static_cast<size_t>(n), static_cast<size_t>(end - out) - 1);
}

// printf's "%f" of a double: the exact binary value rounded to six decimals,
// ties to even. Done here in integers for the values a dump meets; the rest
// (|v| of 1.8e13 and above, infinities, NaN) goes to snprintf, which
// prints the same.
char *fixed6(char *out, char *end, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bool negative = bits >> 63;
    int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    if (exponent == 0x7FF || (exponent != 0 && exponent - 1075 > 0) || (v >= 1.8e13 || v <= -1.8e13))
        return out + formatted(out, end, "%f", v);
    if (exponent != 0) mantissa |= uint64_t{1} << 52;
    // v = mantissa * 2^shift with shift <= 0 here.
    int shift = (exponent ? exponent : 1) - 1075;
    uint64_t millionths;
    if (mantissa == 0) {
        millionths = 0;
    } else if (-shift >= 100) {
        millionths = 0;  // below 2^-47: far under half a millionth
    } else {
        unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 1000000u;
        int s = -shift;
        unsigned __int128 q = scaled >> s;
        if (s > 0) {
            unsigned __int128 r = scaled - (q << s);
            unsigned __int128 half = static_cast<unsigned __int128>(1) << (s - 1);
            if (r > half || (r == half && (q & 1))) ++q;
        }
        millionths = static_cast<uint64_t>(q);
    }
    if (negative) *out++ = '-';
    out = std::to_chars(out, end, millionths / 1000000u).ptr;
    *out++ = '.';
    // The six decimals as three pairs of digits.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    uint32_t fraction = static_cast<uint32_t>(millionths % 1000000u);
    std::memcpy(out, kPairs + 2 * (fraction / 10000), 2);
    std::memcpy(out + 2, kPairs + 2 * (fraction / 100 % 100), 2);
    std::memcpy(out + 4, kPairs + 2 * (fraction % 100), 2);
    return out + 6;
}

}  // namespace

void DumpWriter::integer(int value) {
    if (!active()) return;
    reserve(16);
    used_ = static_cast<size_t>(std::to_chars(buffer_ + used_, buffer_ + kBufferSize, value).ptr - buffer_);
}

void DumpWriter::fixed(double value) {
    if (!active()) return;
    reserve(kLargestItem);
    used_ = static_cast<size_t>(fixed6(buffer_ + used_, buffer_ + kBufferSize, value) - buffer_);
}

void DumpWriter::write_formatted(const dump_format::Compiled &format, const Arg *args) {
    if (!active()) return;
    for (int p = 0; p < format.pieceCount; ++p) {
        const dump_format::Piece &piece = format.pieces[p];
        // Short literals (most are a few characters) are copied as one fixed
        // block, which is cheaper than a copy of variable length; the
        // format's own terminator and text keep the source in bounds.
        if (piece.literalLength <= 16 && format.tailStart + format.tailLength - piece.literalStart >= 16 &&
            kBufferSize - used_ >= 16) {
            std::memcpy(buffer_ + used_, format.text + piece.literalStart, 16);
            used_ += piece.literalLength;
        } else {
            put(std::string_view(format.text + piece.literalStart, piece.literalLength));
        }
        const Spec &spec = piece.spec;
        if (spec.conversion == 's') {
            const DumpText &t = args->text;
            ++args;
            if (t.text && t.capacity) {
                const void *nul = std::memchr(t.text, 0, t.capacity);
                size_t n = nul ? static_cast<size_t>(static_cast<const char *>(nul) - t.text) : t.capacity;
                put(std::string_view(t.text, n));
            }
            continue;
        }
        reserve(kLargestItem);
        char *out = buffer_ + used_;
        char *end = buffer_ + kBufferSize;
        switch (spec.conversion) {
        case 'd':
        case 'x': {
            if (spec.width == 0 && spec.conversion == 'd') {
                out = std::to_chars(out, end, args->integer).ptr;
                ++args;
                break;
            }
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
            out = fixed6(out, end, args->real);
            ++args;
            break;
        case 'g':
            out += formatted(out, end, "%g", args->real);
            ++args;
            break;
        default: break;
        }
        used_ = static_cast<size_t>(out - buffer_);
    }
    put(std::string_view(format.text + format.tailStart, format.tailLength));
}

}  // namespace vz
