#include "formats/text_lines.h"

#include <cfloat>
#include <climits>
#include <cstring>
#include <system_error>

#include "core/alloc.h"
#include "core/decimal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

TextLineReader::~TextLineReader() {
    mem_free(buffer_);
    mem_free(spare_);
}

bool TextLineReader::open() {
    capacity_ = options_.blockBytes + options_.maxLine + 2;
    // The buffer, its sentinel and, under read_text_line's rules, room for
    // the start of a too long line.
    const size_t longRoom = options_.lastLineWithoutEnd ? 0 : options_.maxLine;
    allocated_ = capacity_ + 1 + longRoom + kScanRoom;
    buffer_ = static_cast<char *>(mem_alloc(allocated_));
    if (!buffer_) {
        fail(TextLineProblem::Memory);
        return false;
    }
    longLine_ = buffer_ + capacity_ + 1;
    // Every byte is set: a scan reads whole words up to the sentinel's.
    std::memset(buffer_, 0, allocated_);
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

bool TextLineReader::two_buffers() {
    if (spare_) return true;
    if (!buffer_ || !options_.lastLineWithoutEnd || options_.zeroBytes) return false;
    spare_ = static_cast<char *>(mem_alloc(allocated_));
    if (!spare_) return false;
    std::memset(spare_, 0, allocated_);
    return true;
}

// Keeps [keep, end_) at the front of the buffer and reads a block after it;
// with two buffers, at the front of the other one, which becomes the buffer.
bool TextLineReader::fill(const char *keep) {
    size_t kept = keep ? static_cast<size_t>(end_ - keep) : 0;
    if (spare_) {
        if (kept > 0) std::memcpy(spare_, keep, kept);
        char *previous = buffer_;
        buffer_ = spare_;
        spare_ = previous;
    } else if (kept > 0 && keep != buffer_) {
        std::memmove(buffer_, keep, kept);
    }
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

namespace {

// Bit i set when p[i] is CR, LF or zero, for the 16 bytes at p.
inline uint32_t line_ends(const char *p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))),
                                   _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    return static_cast<uint32_t>(_mm_movemask_epi8(m));
#else
    uint32_t mask = 0;
    for (unsigned i = 0; i < 16; ++i)
        if (p[i] == '\n' || p[i] == '\r' || p[i] == '\0') mask |= uint32_t{1} << i;
    return mask;
#endif
}

// The first CR, LF or zero byte at or after a position, for positions that
// only grow: one load finds those of 16 bytes, so a short line costs a bit
// of a mask, not a scan of its own. Reads up to 15 bytes past the sentinel.
class LineEnds {
public:
    explicit LineEnds(const char *p) { load(p); }
    const char *find(const char *p) {
        if (p >= base_ + 16)
            load(p);
        else
            mask_ &= ~0u << (p - base_);
        while (mask_ == 0) load(base_ + 16);
        return base_ + std::countr_zero(mask_);
    }

private:
    void load(const char *p) {
        base_ = p;
        mask_ = line_ends(p);
    }
    const char *base_;
    uint32_t mask_;
};

}  // namespace

// next() line by line, unrolled into one pass over the buffer.
TextLineReader::Result TextLineReader::next_block(TextLine *&lines, size_t &capacity, size_t &count) {
    count = 0;
    bool filled = false;
    LineEnds ends(pos_);
    for (;;) {
        if (pos_ == end_) {
            if (eof_) return End;
            if (filled || count > 0) return Ok;  // one read per call, before any line
            if (!fill(nullptr)) return Failed;
            filled = true;
            ends = LineEnds(pos_);
            continue;
        }
        if (pendingCR_) {
            pendingCR_ = false;
            if (*pos_ == '\n') {
                ++pos_;
                continue;
            }
        }
        if (inComment_) {
            const char *t = ends.find(pos_);
            while (t != end_ && *t == '\0') t = ends.find(t + 1);  // any byte may stand in a comment
            if (t == end_) {
                pos_ = end_;
                continue;
            }
            pos_ = consume_end(t);
            inComment_ = false;
            continue;
        }
        const char *begin = pos_;
        if (*begin == '#') {
            ++lineNumber_;
            inComment_ = true;
            ++pos_;
            continue;
        }
        const char *t = ends.find(begin);
        if (t == end_ && !eof_) {
            if (static_cast<size_t>(end_ - begin) > options_.maxLine) {
                ++lineNumber_;
                return fail(TextLineProblem::LineTooLong, lineNumber_);
            }
            if (filled || count > 0) return Ok;
            if (!fill(begin)) return Failed;
            filled = true;
            ends = LineEnds(pos_);
            continue;
        }
        ++lineNumber_;
        if (t != end_ && *t == '\0') return fail(TextLineProblem::ZeroByte, lineNumber_);
        pos_ = t == end_ ? end_ : consume_end(t);
        if (static_cast<size_t>(t - begin) > options_.maxLine) return fail(TextLineProblem::LineTooLong, lineNumber_);
        if (t == begin) continue;  // empty line
        if (count == capacity) {
            const size_t grown = capacity ? capacity * 2 : 4096;
            void *p = mem_grow(lines, grown * sizeof(TextLine));
            if (!p) return fail(TextLineProblem::Memory);
            lines = static_cast<TextLine *>(p);
            capacity = grown;
        }
        lines[count++] = {begin, t, lineNumber_};
    }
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
