// Line reading, field splitting and number fields for the line-oriented text
// files beside an object (Morla files, vertex-colour files): the block line
// reader both readers use, and the number fields of a line held in place.
// read_text_line and split_fields bring their caller's buffer and keep no
// state between calls.
#pragma once
#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include "core/decimal.h"

namespace vz {

// read_text_line result for a line that does not fit the buffer.
inline constexpr int TEXT_LINE_TOO_LONG = -1;

// Reads the next line that is neither empty nor a comment ("#" in the first
// column) into buffer, without its line end, and terminates it. A line ends at
// a carriage return, a line feed, or a carriage return and line feed together;
// characters after the last line end are not a line.
// Returns the line's length (1 to bufferSize - 1); 0 at the end of the stream
// (and for a zero-size buffer); TEXT_LINE_TOO_LONG when the line has more than
// bufferSize - 1 characters: the buffer then holds its first bufferSize - 1
// characters, terminated, and the rest of the line has been consumed.
// lineNumber, when given, counts the physical lines consumed (start it at 0):
// on return it is the 1-based number of the line returned.
int read_text_line(FILE *stream, char *buffer, size_t bufferSize, long *lineNumber = nullptr);

// Splits line in place into n fields and stores their starts in fields[0..n-1].
// Fields 1 to n - 1 are runs of characters other than blank and tab (leading
// blanks and tabs skipped), each terminated in place; field n is the rest of
// the line after field n - 1 and the blanks and tabs that follow it, unchanged.
// Missing fields are empty strings. Returns the number of non-empty fields.
// n <= 0 splits nothing and returns 0.
int split_fields(char *line, int n, char **fields);

// Number parsing for text fields, independent of the C locale.
// An optionally signed decimal integer after blanks and tabs; stops at the
// first character that does not fit; 0 when there is none; clamped to int32.
int32_t parse_int(const char *text, const char **end = nullptr);
// A decimal or exponent-notation number (also "inf" and "nan") after blanks
// and tabs, with an optional sign; 0 when there is none. Values beyond the
// float range become the largest float of that sign.
float parse_float(const char *text, const char **end = nullptr);
// The power of ten of the first significant digit of the decimal number in
// [p, end), read no further than end: tells a number that overflows (>= 0)
// from one that underflows.
int64_t decimal_magnitude(const char *p, const char *end);

// -- Block line reader

// Bytes a scan reads at a time, and bytes TextLineReader's buffer has past the
// sentinel and any cut line (room for two 16-byte loads).
inline constexpr size_t kScanWord = 8;
inline constexpr size_t kScanRoom = 32;

// A line handed out by TextLineReader: [begin, end) in the reader's buffer,
// valid until the next call; number counts from 1.
struct TextLine {
    const char *begin;
    const char *end;
    long number;
    std::string_view view() const { return {begin, static_cast<size_t>(end - begin)}; }
};

struct TextLineOptions {
    size_t maxLine;                   // characters a line may have
    size_t blockBytes;                // bytes read from the stream at a time
    bool lastLineWithoutEnd = true;   // text after the last line end is a line (else it is dropped)
    bool zeroBytes = false;           // a zero byte is a character of its line (else the line is refused)
};

enum class TextLineProblem : uint8_t { None, Memory, ReadFailed, LineTooLong, ZeroByte };

// Reads blocks into one buffer and hands out the lines that are neither empty
// nor comments ("#" in the first column). A line ends at CR, LF or CR LF (one
// line end). Comment lines may be of any length. Reads a stream, or size
// bytes at data when the stream is null.
// Without lastLineWithoutEnd the reader keeps read_text_line's rules: a last
// line without a line end is no line (a too long one neither), and a too long
// line is handed out cut to maxLine characters with the failure, after which
// reading may go on.
class TextLineReader {
public:
    TextLineReader(FILE *file, const char *data, size_t size, const TextLineOptions &options)
        : file_(file), data_(data), dataLeft_(size), options_(options) {}
    TextLineReader(const TextLineReader &) = delete;
    TextLineReader &operator=(const TextLineReader &) = delete;
    ~TextLineReader();

    // The buffer; false (Memory) when it cannot be had.
    bool open();

    enum Result { Ok, End, Failed };
    // The next line. Failed: problem() says why; for a too long line, line
    // holds its first maxLine characters when lastLineWithoutEnd is off.
    Result next(TextLine &line);

    // From here on each read of the stream goes to the other of two buffers,
    // so that the lines of one block stay valid while the next is read
    // (lastLineWithoutEnd on, zeroBytes off, as the Morla reader reads).
    // False (nothing changed) when the second buffer cannot be had.
    bool two_buffers();

    // Every line up to the point where the next one needs another read of the
    // stream (at most one read per call), into lines (grown with mem_grow;
    // count set): the lines next() would give one by one, with the same
    // numbers and failures. After two_buffers() the lines stay valid until
    // the second call after this one. Ok: these lines, and more may follow;
    // End: these are the last; Failed: these lines come before the failure
    // (Memory when lines cannot grow).
    Result next_block(TextLine *&lines, size_t &capacity, size_t &count);

    // Physical lines consumed so far.
    long lineNumber() const { return lineNumber_; }
    TextLineProblem problem() const { return problem_; }
    // The line a LineTooLong or ZeroByte failure is on.
    long problemLine() const { return problemLine_; }
    size_t maxLine() const { return options_.maxLine; }

private:
    const char *scan(const char *p) const;
    const char *scan_line(const char *p) const;
    const char *consume_end(const char *t);
    Result too_long(const char *begin, TextLine &line);
    Result fail(TextLineProblem problem, long line = 0);
    bool fill(const char *keep);

    FILE *file_;
    const char *data_;
    size_t dataLeft_;
    TextLineOptions options_;
    char *buffer_ = nullptr;
    char *spare_ = nullptr;  // after two_buffers(): the one the next read goes to
    size_t allocated_ = 0;
    size_t capacity_ = 0;
    char *longLine_ = nullptr;  // the first characters of a too long line being skipped
    const char *pos_ = nullptr;
    const char *end_ = nullptr;
    bool eof_ = false;
    bool pendingCR_ = false;
    bool inComment_ = false;
    bool inLongLine_ = false;
    long lineNumber_ = 0;
    long problemLine_ = 0;
    TextLineProblem problem_ = TextLineProblem::None;
};

// Inline: the readers call it once per line.
inline TextLineReader::Result TextLineReader::next(TextLine &line) {
    for (;;) {
        if (pos_ == end_) {
            if (eof_) return End;
            if (!fill(nullptr)) return Failed;
            continue;
        }
        if (pendingCR_) {
            pendingCR_ = false;
            if (*pos_ == '\n') {
                ++pos_;
                continue;
            }
        }
        if (inComment_ || inLongLine_) {
            const char *t = scan(pos_);
            if (t == end_) {
                pos_ = end_;
                continue;
            }
            if (*t == '\0') {
                pos_ = t + 1;  // any byte may stand in a comment
                continue;
            }
            pos_ = consume_end(t);
            if (inComment_) {
                inComment_ = false;
                continue;
            }
            inLongLine_ = false;
            line = {longLine_, longLine_ + options_.maxLine, lineNumber_};
            return fail(TextLineProblem::LineTooLong, lineNumber_);
        }
        const char *begin = pos_;
        if (*begin == '#') {
            ++lineNumber_;
            inComment_ = true;
            ++pos_;
            continue;
        }
        const char *t = scan_line(begin);
        if (t == end_ && !eof_) {
            if (static_cast<size_t>(end_ - begin) > options_.maxLine) {
                ++lineNumber_;
                return too_long(begin, line);
            }
            if (!fill(begin)) return Failed;
            continue;
        }
        ++lineNumber_;
        if (t != end_ && *t == '\0') return fail(TextLineProblem::ZeroByte, lineNumber_);
        if (t == end_ && !options_.lastLineWithoutEnd) {
            pos_ = end_;  // an unfinished last line is no line
            return End;
        }
        if (static_cast<size_t>(t - begin) > options_.maxLine) {
            pos_ = t == end_ ? end_ : consume_end(t);
            return too_long(begin, line);
        }
        pos_ = t == end_ ? end_ : consume_end(t);
        if (t == begin) continue;  // empty line
        line = {begin, t, lineNumber_};
        return Ok;
    }
}

// First byte at or after p that is CR, LF or zero; end_ (the sentinel LF)
// when the data holds none.
// Eight bytes at a time while none of them is below 14 (the buffer has
// kScanWord bytes past its sentinel, so the word holding it can be read).
// The lowest flagged byte of a word is its first byte below 14 (a borrow
// only runs upwards from a byte that is), so the scan goes straight to it.
inline const char *TextLineReader::scan(const char *p) const {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    for (;;) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if constexpr (std::endian::native == std::endian::little) {
            const uint64_t below = (word - kOnes * 14) & ~word & kHigh;
            if (below == 0) {
                p += sizeof word;
                continue;
            }
            p += std::countr_zero(below) / 8;
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\n' || c == '\r' || c == '\0') return p;
            ++p;
        } else {
            if (((word - kOnes * 14) & ~word & kHigh) == 0) {
                p += sizeof word;
                continue;
            }
            for (const char *q = p + sizeof word; p < q; ++p) {
                const unsigned char c = static_cast<unsigned char>(*p);
                if (c == '\n' || c == '\r' || c == '\0') return p;
            }
        }
    }
}

// The end of the line at p: scan, past zero bytes where they belong to lines.
inline const char *TextLineReader::scan_line(const char *p) const {
    const char *t = scan(p);
    if (options_.zeroBytes)
        while (t != end_ && *t == '\0') t = scan(t + 1);
    return t;
}

// Past the line end at t (CR LF counts as one).
inline const char *TextLineReader::consume_end(const char *t) {
    const char *after = t + 1;
    if (*t == '\r') {
        if (after == end_)
            pendingCR_ = true;
        else if (*after == '\n')
            ++after;
    }
    return after;
}

// -- Number fields of a line held in place, [p, e): skipping blanks and tabs,
// fields end at a blank, a tab or e. The Morla reader's path; the ".vcl"
// reader takes its whole numbers from here too.

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

inline const char *skip_blanks(const char *p, const char *e) {
    while (p < e && is_blank(*p)) ++p;
    return p;
}

inline const char *field_end(const char *p, const char *e) {
    while (p < e && !is_blank(*p)) ++p;
    return p;
}

enum class TextNumber : uint8_t { Ok, Missing, Bad, Range };

// One integer field at p: optional sign and decimal digits, ending at a blank
// or the end of the line. p moves past it.
inline TextNumber int_field(const char *&p, const char *e, int32_t &out) {
    const char *s = skip_blanks(p, e);
    if (s == e) return TextNumber::Missing;
    const char *fe = field_end(s, e);
    p = fe;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    if (s == fe) return TextNumber::Bad;
    int64_t value = 0;
    for (; s < fe; ++s) {
        unsigned d = static_cast<unsigned char>(*s) - '0';
        if (d > 9) return TextNumber::Bad;
        if (value <= INT32_MAX) value = value * 10 + d;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return TextNumber::Range;
    out = static_cast<int32_t>(value);
    return TextNumber::Ok;
}

// The digits [p, e) as "D+" or "D+.D+" whose value the type's own division
// gives correctly rounded: a whole number of the mantissa's width over a
// power of ten the type holds exactly (the digits of a real file nearly
// always are). False for anything else, which takes the general path.
template <class T>
inline bool short_decimal(const char *p, const char *e, T &out) {
    constexpr bool single = sizeof(T) == sizeof(float);
    constexpr uint64_t kMaxWhole = single ? (uint64_t{1} << 24) : (uint64_t{1} << 53);
    constexpr int kMaxPower = single ? 10 : 22;
    static constexpr T kPowers[] = {T(1e0),  T(1e1),  T(1e2),  T(1e3),  T(1e4),  T(1e5),  T(1e6),  T(1e7),
                                    T(1e8),  T(1e9),  T(1e10), T(1e11), T(1e12), T(1e13), T(1e14), T(1e15),
                                    T(1e16), T(1e17), T(1e18), T(1e19), T(1e20), T(1e21), T(1e22)};
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
    return false;  // wider intermediates would round twice
#endif
    if (e - p > 19) return false;  // the whole number fits 64 bits
    uint64_t whole = 0;
    const char *point = nullptr;
    const char *q = p;
    for (; q < e; ++q) {
        unsigned d = static_cast<unsigned char>(*q) - '0';
        if (d <= 9) {
            whole = whole * 10 + d;
        } else if (*q == '.' && !point && q > p && q + 1 < e) {
            point = q;
        } else {
            return false;
        }
    }
    const int power = point ? static_cast<int>(e - point - 1) : 0;
    if (whole > kMaxWhole || power > kMaxPower) return false;
    out = static_cast<T>(whole) / kPowers[power];
    return true;
}

// One decimal or exponent-notation number field; no "inf", "nan" or hex.
// The conversion is the correctly rounded one of std::from_chars, which does
// not depend on the locale. Values too small for the type become zero;
// values too large are out of range.
template <class T>
TextNumber real_field(const char *&p, const char *e, T &out) {
    const char *s = skip_blanks(p, e);
    if (s == e) return TextNumber::Missing;
    const char *fe = field_end(s, e);
    p = fe;
    const char *digits = s;
    bool negative = false;
    if (*digits == '+' || *digits == '-') {
        negative = *digits == '-';
        ++digits;
    }
    if (digits == fe || !((*digits >= '0' && *digits <= '9') || *digits == '.')) return TextNumber::Bad;
    T value{};
    if (short_decimal(digits, fe, value)) {
        out = negative ? -value : value;
        return TextNumber::Ok;
    }
    decimal::from_chars_result r = decimal::from_chars(digits, fe, value, decimal::chars_format::general);
    if (r.ptr != fe) return TextNumber::Bad;
    // Overflow gives infinity or a range error, underflow zero or a range
    // error, depending on the library: the digits tell which it was.
    if (r.ec == std::errc::result_out_of_range || std::isinf(value)) {
        if (decimal_magnitude(digits, fe) >= 0) return TextNumber::Range;
        value = T{};
    } else if (r.ec != std::errc()) {
        return TextNumber::Bad;
    }
    out = negative ? -value : value;
    return TextNumber::Ok;
}

// The n (1 to 8) digits in the low bytes of digits (values 0 to 9, the first
// the most significant) as a number, all at once.
inline uint64_t digit_value(uint64_t digits, unsigned n) {
    // The ones missing are leading zeros.
    uint64_t v = digits << (8 * (8 - n));
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFu;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFu;
    return (v * 10000 + (v >> 32)) & 0xFFFFFFFFu;
}

// int_field for the rest of a line, [s, e), of 1 to 8 digits, read from one
// word (s has at least 8 readable bytes): true with the value, false for
// anything else.
inline bool word_int(const char *s, const char *e, int32_t &out) {
    if constexpr (std::endian::native != std::endian::little) return false;
    constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    const size_t length = static_cast<size_t>(e - s);
    if (e <= s || length > 8) return false;
    uint64_t w;
    std::memcpy(&w, s, sizeof w);
    const uint64_t x = w ^ (kOnes * '0');
    const uint64_t low = length == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1;
    if (((((x & ~kHigh) + kOnes * (0x80 - 10)) | x) & kHigh & low) != 0) return false;
    out = static_cast<int32_t>(digit_value(x & low, static_cast<unsigned>(length)));
    return true;
}

// A short field read from one word: w holds the 8 bytes at the field's first
// digit, length (1 to 7) the field's characters. True, with the value
// short_decimal gives, when the field is "D+" or "D+.D+"; false otherwise.
// No branch on the digits: their count and the point's place vary from field
// to field.
template <class T>
inline bool word_decimal(uint64_t w, unsigned length, T &out) {
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
    return false;
#endif
    if constexpr (std::endian::native != std::endian::little) return false;
    constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    static constexpr T kPowers[] = {T(1e0), T(1e1), T(1e2), T(1e3), T(1e4), T(1e5), T(1e6), T(1e7)};
    // The n lowest bytes.
    static constexpr uint64_t kLow[] = {0,
                                        0xFF,
                                        0xFFFF,
                                        0xFFFFFF,
                                        0xFFFFFFFF,
                                        0xFFFFFFFFFF,
                                        0xFFFFFFFFFFFF,
                                        0xFFFFFFFFFFFFFF,
                                        ~uint64_t{0}};
    if (length < 1 || length > 7) return false;
    // '0' to '9' become 0 to 9; every other byte of the field has its high
    // bit in other.
    const uint64_t x = w ^ (kOnes * '0');
    const uint64_t other = (((x & ~kHigh) + kOnes * (0x80 - 10)) | x) & kHigh & kLow[length];
    const unsigned point = other ? static_cast<unsigned>(std::countr_zero(other)) / 8 : length;
    const bool hasPoint = point < length;
    // One point at most, with a digit before and after it.
    if ((other & (other - 1)) != 0 ||
        (hasPoint && (static_cast<unsigned char>(w >> (8 * point)) != '.' || point == 0 || point + 1 == length)))
        return false;
    const unsigned n = length - hasPoint;  // digits
    const unsigned fraction = length - point - hasPoint;
    // The fraction's digits moved down over the point.
    const uint64_t digits = (x & kLow[point]) | ((x >> 8) & kLow[n] & ~kLow[point]);
    const uint64_t v = digit_value(digits, n);
    if constexpr (sizeof(T) == sizeof(float)) {
        // The quotient in double precision by a product, off by at most two
        // units of its last place; it rounds to the float the division gives
        // unless it lies that close to the midpoint of two floats (29 bits
        // below a float's last one), where the division decides.
        static constexpr double kInverse[] = {1.0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};
        const double q = static_cast<double>(v) * kInverse[fraction];
        const uint64_t low = std::bit_cast<uint64_t>(q) & ((uint64_t{1} << 29) - 1);
        if (low - ((uint64_t{1} << 28) - 4) > 8)
            out = static_cast<float>(q);
        else
            out = static_cast<float>(v) / kPowers[fraction];
    } else {
        out = static_cast<T>(v) / kPowers[fraction];
    }
    return true;
}

// A signed short field [s, s + length) as word_decimal reads it; s has at
// least 9 readable bytes.
template <class T>
inline bool short_field(const char *s, size_t length, T &out) {
    const bool sign = *s == '-' || *s == '+';
    uint64_t w;
    std::memcpy(&w, s + sign, sizeof w);
    T value;
    if (length > 8 || !word_decimal(w, static_cast<unsigned>(length - sign), value)) return false;
    out = *s == '-' ? -value : value;
    return true;
}

// real_field for a line with at least 2 * kScanWord readable bytes past e
// (the lines of TextLineReader's buffer): a short field is read from one
// word. The same results as real_field.
template <class T>
inline TextNumber real_field_padded(const char *&p, const char *e, T &out) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    const char *s = p;
    while (s < e && is_blank(*s)) ++s;
    if (s < e) {
        // The field's end: the first blank or tab (the lowest flagged byte
        // is exact), or e.
        uint64_t w;
        std::memcpy(&w, s, sizeof w);
        const uint64_t b = w ^ (kOnes * ' '), t = w ^ (kOnes * '\t');
        const uint64_t blank = ((b - kOnes) & ~b & kHigh) | ((t - kOnes) & ~t & kHigh);
        size_t length = blank ? static_cast<size_t>(std::countr_zero(blank)) / 8 : 8;
        if (length > static_cast<size_t>(e - s)) length = static_cast<size_t>(e - s);
        if (length < 8 && short_field(s, length, out)) {
            p = s + length;
            return TextNumber::Ok;
        }
    }
    return real_field(p, e, out);
}

}  // namespace vz
