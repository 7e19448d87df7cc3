// Line reading and field splitting for the line-oriented text files beside an
// object (Morla files, vertex-colour files). Each caller brings its own line
// buffer; neither function keeps state between calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdio>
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

}  // namespace vz
