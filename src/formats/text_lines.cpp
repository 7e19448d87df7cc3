#include "formats/text_lines.h"

#include <cfloat>
#include <climits>
#include <cstring>
#include <system_error>

#include "core/alloc.h"
#include "core/decimal.h"

// One character at a time without taking the stream's lock per character:
// the streams here belong to one reader.
#if defined(_WIN32)
#define VZ_GETC(stream) _getc_nolock(stream)
#else
#define VZ_GETC(stream) getc_unlocked(stream)
#endif

namespace vz {

namespace {

inline const char *skip_blanks(const char *p) {
    while (is_blank(*p)) ++p;
    return p;
}

// Consumes the rest of a line after its first character c. Returns false when
// the stream ends before a line end (the characters are then no line).
bool skip_line(FILE *stream, int c) {
    while (c != '\n' && c != '\r') {
        if (c == EOF) return false;
        c = VZ_GETC(stream);
    }
    if (c == '\r') {
        int next = VZ_GETC(stream);
        if (next != '\n' && next != EOF) ungetc(next, stream);
    }
    return true;
}


}  // namespace

int64_t decimal_magnitude(const char *p, const char *end) {
    int64_t integerDigits = 0;  // after leading zeros
    int64_t fractionZeros = 0;  // before the first significant fraction digit
    bool fraction = false;
    bool significant = false;
    for (; p < end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            fraction = true;
        } else if (!fraction) {
            if (integerDigits > 0 || *p != '0') ++integerDigits;
        } else if (integerDigits == 0 && !significant) {
            if (*p == '0')
                ++fractionZeros;
            else
                significant = true;
        }
    }
    int64_t magnitude = integerDigits > 0 ? integerDigits - 1 : -(fractionZeros + 1);
    if (p < end) {
        // The exponent, read no further than end and clamped to 32 bits.
        const char *q = p + 1;
        bool negative = false;
        if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
        int64_t exponent = 0;
        for (; q < end && *q >= '0' && *q <= '9'; ++q)
            if (exponent <= INT32_MAX) exponent = exponent * 10 + (*q - '0');
        if (exponent > INT32_MAX) exponent = INT32_MAX;
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude;
}

int read_text_line(FILE *stream, char *buffer, size_t bufferSize, long *lineNumber) {
    if (bufferSize == 0) return 0;
    // Room for the characters, the terminator excluded; lengths fit an int.
    size_t room = bufferSize - 1;
    if (room > static_cast<size_t>(INT_MAX)) room = static_cast<size_t>(INT_MAX);
    for (;;) {
        int c = VZ_GETC(stream);
        if (c == EOF) {
            buffer[0] = '\0';
            return 0;
        }
        if (lineNumber) ++*lineNumber;
        // Empty lines and comments are dropped whatever their length.
        if (c == '\n' || c == '\r' || c == '#') {
            if (!skip_line(stream, c)) {
                buffer[0] = '\0';
                return 0;
            }
            continue;
        }
        size_t length = 0;
        while (c != '\n' && c != '\r' && c != EOF && length < room) {
            buffer[length++] = static_cast<char>(c);
            c = VZ_GETC(stream);
        }
        buffer[length] = '\0';
        bool tooLong = c != '\n' && c != '\r' && c != EOF;
        if (!skip_line(stream, c)) {
            buffer[0] = '\0';
            return 0;  // an unfinished last line is not a line
        }
        // A line whose first characters were all cut off is still too long;
        // an empty result cannot occur otherwise (c was no line end).
        if (tooLong) return TEXT_LINE_TOO_LONG;
        return static_cast<int>(length);
    }
}

// -- Block line reader

TextLineReader::~TextLineReader() { mem_free(buffer_); }

bool TextLineReader::open() {
    capacity_ = options_.blockBytes + options_.maxLine + 2;
    // The buffer, its sentinel and, under read_text_line's rules, room for
    // the start of a too long line.
    const size_t longRoom = options_.lastLineWithoutEnd ? 0 : options_.maxLine;
    buffer_ = static_cast<char *>(mem_alloc(capacity_ + 1 + longRoom + kScanWord));
    if (!buffer_) {
        fail(TextLineProblem::Memory);
        return false;
    }
    longLine_ = buffer_ + capacity_ + 1;
    // Every byte is set: a scan reads whole words up to the sentinel's.
    std::memset(buffer_, 0, capacity_ + 1 + longRoom + kScanWord);
    buffer_[0] = '\n';
    pos_ = end_ = buffer_;
    return true;
}

// A line of more than maxLine characters starting at begin, counted. Under
// read_text_line's rules the rest of the line is skipped first (and the
// failure given only if the line ends); the line reported holds its first
// characters.
TextLineReader::Result TextLineReader::too_long(const char *begin, TextLine &line) {
    if (options_.lastLineWithoutEnd) return fail(TextLineProblem::LineTooLong, lineNumber_);
    std::memcpy(longLine_, begin, options_.maxLine);
    if (pos_ == begin) {  // the line's end is not in the buffer yet
        inLongLine_ = true;
        pos_ = end_;
        return next(line);
    }
    line = {longLine_, longLine_ + options_.maxLine, lineNumber_};
    return fail(TextLineProblem::LineTooLong, lineNumber_);
}

TextLineReader::Result TextLineReader::fail(TextLineProblem problem, long line) {
    problem_ = problem;
    problemLine_ = line;
    return Failed;
}

// Keeps [keep, end_) at the front of the buffer and reads a block after it.
bool TextLineReader::fill(const char *keep) {
    size_t kept = keep ? static_cast<size_t>(end_ - keep) : 0;
    if (kept > 0 && keep != buffer_) std::memmove(buffer_, keep, kept);
    size_t room = capacity_ - kept;
    size_t got;
    if (file_) {
        got = std::fread(buffer_ + kept, 1, room, file_);
        if (got < room) {
            if (std::ferror(file_)) {
                fail(TextLineProblem::ReadFailed);
                return false;
            }
            eof_ = true;
        }
    } else {
        got = dataLeft_ < room ? dataLeft_ : room;
        if (got) std::memcpy(buffer_ + kept, data_, got);
        data_ += got;
        dataLeft_ -= got;
        if (dataLeft_ == 0) eof_ = true;
    }
    char *end = buffer_ + kept + got;
    *end = '\n';  // sentinel: every scan stops here
    pos_ = buffer_;
    end_ = end;
    return true;
}

int split_fields(char *line, int n, char **fields) {
    if (n <= 0) return 0;
    char *p = line;
    int found = 0;
    int i = 0;
    for (; i < n - 1; ++i) {
        while (is_blank(*p)) ++p;
        if (*p == '\0') break;
        fields[i] = p;
        ++found;
        while (*p != '\0' && !is_blank(*p)) ++p;
        if (*p != '\0') *p++ = '\0';
    }
    while (is_blank(*p)) ++p;
    // When the split stopped early p sits on the terminator, so the missing
    // fields, the last one included, are empty.
    for (; i < n - 1; ++i) fields[i] = p;
    fields[n - 1] = p;
    if (*p != '\0') ++found;
    return found;
}

int32_t parse_int(const char *text, const char **end) {
    const char *p = skip_blanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9') {
        if (end) *end = text;
        return 0;
    }
    // Accumulate towards the sign's limit and stop growing once past it.
    int64_t value = 0;
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value <= limit) value = value * 10 + (*p - '0');
    }
    if (value > limit) value = limit;
    if (end) *end = p;
    return static_cast<int32_t>(negative ? -value : value);
}

float parse_float(const char *text, const char **end) {
    const char *p = skip_blanks(text);
    bool negative = false;
    const char *digits = p;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        digits = p + 1;
    }
    // The sign is handled here: from_chars takes a minus only, and a sign
    // followed by another sign is no number.
    if (*digits == '+' || *digits == '-') {
        if (end) *end = text;
        return 0.0f;
    }
    const char *last = digits + std::strlen(digits);
    double value = 0.0;
    decimal::from_chars_result r = decimal::from_chars(digits, last, value, decimal::chars_format::general);
    if (r.ptr == digits) {
        if (end) *end = text;
        return 0.0f;
    }
    if (end) *end = r.ptr;
    if (r.ec == std::errc::result_out_of_range) value = decimal_magnitude(digits, r.ptr) < 0 ? 0.0 : DBL_MAX;
    float result;
    if (value > FLT_MAX)
        result = FLT_MAX;  // also infinity: keep values the host can use
    else
        result = static_cast<float>(value);
    return negative ? -result : result;
}

}  // namespace vz
