#include "colors/vcl_read.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "core/alloc.h"
#include "formats/text_lines.h"

namespace vz {

VclTables::~VclTables() {
    mem_free(points);
    mem_free(entries);
}

namespace {

constexpr size_t kLineSize = 4096;  // lines of up to 4095 characters
constexpr size_t kBlockBytes = size_t{1} << 16;

class VclReader {
public:
    VclReader(FILE *stream, VclTables &tables, char *message, size_t messageSize)
        : lines_(stream, nullptr, 0, TextLineOptions{kLineSize - 1, kBlockBytes, false, true}),
          tables_(tables),
          message_(message),
          messageSize_(messageSize) {}

    DbError read(int32_t pointCount, int32_t polygonCount) {
        if (!lines_.open()) return memory();
        if (!next_line("the first line") && result_ != DB_ERR_BAD_FORMAT) return result_;
        // An empty file has no "VCLFILE" line either.
        if (result_ != DB_OK || std::strcmp(line_, "VCLFILE") != 0) return refuse("NOT VCL FILE {%.120s} ", line_);
        if (!next_line("the second line") || !next_line("the third line") || !next_line("the point count"))
            return result_;
        int32_t points;
        if (!count_field("point count", points)) return result_;
        if (points != pointCount) {
            refuse("BAD NUMBER OF POINT {%.120s} ", line_);
            return result_ = DB_ERR_POINT_COUNT;
        }
        if (!next_line("the entry count")) return result_;
        const long entryLine = lineNumber_;
        int32_t entries;
        if (!count_field("entry count", entries)) return result_;

        for (int32_t k = 0; k < pointCount; ++k) {
            if (!next_line("the entry count of point %d", k)) return result_;
            int32_t n;
            if (!count_field("entry count", n)) return result_;
            if (n > entries - tables_.entryCount)
                return refuse("LINE[%ld] point %d lists %d entries, past the %d announced ", lineNumber_, k, n, entries);
            // Like the entries, the point table grows with the lines read:
            // the layer's point count alone sizes nothing.
            if (!grow(tables_.points, tables_.pointCapacity, k)) return memory();
            tables_.points[k] = VclPoint{tables_.entryCount, n, lineNumber_};
            tables_.pointCount = k + 1;
            for (int32_t e = 0; e < n; ++e)
                if (!next_line("entry %d of point %d", e, k) || !entry(polygonCount)) return result_;
        }
        if (tables_.entryCount != entries)
            return refuse("LINE[%ld] %d entries announced, %d listed ", entryLine, entries, tables_.entryCount);
        TextLine line;
        const TextLineReader::Result rest = lines_.next(line);
        lineNumber_ = lines_.lineNumber();
        if (rest == TextLineReader::Failed && lines_.problem() == TextLineProblem::ReadFailed) return read_error();
        if (rest != TextLineReader::End) return refuse("LINE[%ld] text after the last entry ", lineNumber_);
        return DB_OK;
    }

private:
    // The next line that is neither empty nor a comment; false (with the
    // result set) at the end of the file, on a read error or for a line that
    // does not fit. what names the item expected there.
    bool next_line(const char *what, int32_t a = 0, int32_t b = 0)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 0)))
#endif
    {
        TextLine line;
        const TextLineReader::Result r = lines_.next(line);
        lineNumber_ = lines_.lineNumber();
        line_[0] = '\0';
        const bool tooLong = r == TextLineReader::Failed && lines_.problem() == TextLineProblem::LineTooLong;
        if (r == TextLineReader::Ok || tooLong) {
            // The line, or the first characters of one too long; a zero byte
            // in it ends its text.
            const size_t n = static_cast<size_t>(line.end - line.begin);
            std::memcpy(line_, line.begin, n);
            line_[n] = '\0';
        }
        if (r == TextLineReader::Ok) return true;
        if (r == TextLineReader::Failed) {
            if (tooLong)
                refuse("LINE[%ld] longer than %d characters ", lineNumber_, static_cast<int>(kLineSize - 1));
            else
                read_error();
            return false;
        }
        char expected[64];
        std::snprintf(expected, sizeof expected, what, a, b);
        refuse("LINE[%ld] file ends before %s ", lineNumber_, expected);
        return false;
    }

    // A whole number with an optional sign, nothing else; false otherwise.
    // One beyond 32 bits is clamped to the nearest 32-bit value.
    static bool whole_number(const char *field, int32_t &value) {
        const char *p = field;
        switch (int_field(p, field + std::strlen(field), value)) {
            case TextNumber::Ok: return true;
            case TextNumber::Range: value = field[0] == '-' ? INT32_MIN : INT32_MAX; return true;
            default: return false;
        }
    }

    // The first field of the line as a count of at least 0; the rest of the
    // line is not read.
    bool count_field(const char *what, int32_t &value) {
        char *fields[2];
        split_fields(line_, 2, fields);
        if (!whole_number(fields[0], value)) {
            refuse("LINE[%ld] %s '%.40s' is not a number ", lineNumber_, what, fields[0]);
            return false;
        }
        if (value < 0) {
            refuse("LINE[%ld] %s %d is negative ", lineNumber_, what, value);
            return false;
        }
        return true;
    }

    // Polygon index and four components; anything after them is ignored.
    bool entry(int32_t polygonCount) {
        char *fields[6];
        split_fields(line_, 6, fields);
        int32_t v[5];
        for (int i = 0; i < 5; ++i) {
            if (fields[i][0] == '\0') {
                refuse("LINE[%ld] entry needs five numbers: polygon, red, green, blue, alpha ", lineNumber_);
                return false;
            }
            if (!whole_number(fields[i], v[i])) {
                refuse("LINE[%ld] '%.40s' is not a number ", lineNumber_, fields[i]);
                return false;
            }
        }
        if (v[0] < 0 || v[0] >= polygonCount) {
            refuse("LINE[%ld] polygon %d is outside the %d polygons ", lineNumber_, v[0], polygonCount);
            return false;
        }
        for (int i = 1; i < 5; ++i)
            if (v[i] < 0 || v[i] > 255) {
                refuse("LINE[%ld] colour component %d is outside 0 to 255 ", lineNumber_, v[i]);
                return false;
            }
        // The table grows with the lines actually read, never from the
        // announced count alone.
        if (!grow(tables_.entries, tables_.entryCapacity, tables_.entryCount)) {
            memory();
            return false;
        }
        tables_.entries[tables_.entryCount++] =
            VclEntry{v[0], static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3]),
                     static_cast<uint8_t>(v[4])};
        return true;
    }

    // Room for element `used` of a table that doubles from 1024 elements;
    // false when memory runs out.
    template <class T>
    static bool grow(T *&table, int32_t &capacity, int32_t used) {
        if (used < capacity) return true;
        const int64_t doubled = static_cast<int64_t>(capacity) * 2;
        const int32_t wanted = static_cast<int32_t>(doubled < 1024 ? 1024 : doubled > INT32_MAX ? INT32_MAX : doubled);
        auto *grown = static_cast<T *>(mem_grow(table, static_cast<size_t>(wanted) * sizeof(T)));
        if (!grown) return false;
        table = grown;
        capacity = wanted;
        return true;
    }

    DbError refuse(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
    {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message_, messageSize_, format, args);
        va_end(args);
        return result_ = DB_ERR_BAD_FORMAT;
    }
    DbError memory() {
        message_[0] = '\0';
        return result_ = DB_ERR_MEMORY;
    }
    DbError read_error() { return refuse("READ ERROR "), result_ = DB_ERR_FILE_READ; }

    TextLineReader lines_;
    VclTables &tables_;
    char *message_;
    size_t messageSize_;
    char line_[kLineSize];
    long lineNumber_ = 0;
    DbError result_ = DB_OK;
};

}  // namespace

DbError vcl_read(FILE *stream, int32_t pointCount, int32_t polygonCount, VclTables &tables, char *message,
                 size_t messageSize) {
    if (messageSize) message[0] = '\0';
    if (!stream || !message || messageSize == 0) return DB_ERR_PARAM;
    VclReader reader(stream, tables, message, messageSize);
    return reader.read(pointCount, polygonCount);
}

}  // namespace vz
