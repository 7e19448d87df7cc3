// The one reader of Morla text, shared by the import module and the library.
// It reads the text in large blocks, splits lines, checks every number and
// every declared count against the lines present, keeps the cursors of the
// keyword layout, and reports each record to a handler with its line number.
// The handler decides what a record means to it; it never sees raw text
// except names and image paths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace vz {

struct MorlaTextOptions {
    // Characters a line may have (1023 for the module, 4095 for the library).
    size_t maxLine = 1023;
    // Texture coordinates and normals rounded to single precision (the
    // values are still handed over as doubles, exactly). Colours are always
    // single precision.
    bool singlePrecision = true;
    // Keyword data before any CHANNEL line belongs to channel 0; otherwise
    // it has no channel and is passed over.
    bool channelStartsAtZero = false;
    // Threads the reading may use (0: as many as thread_count() allows);
    // the records are the same with any number.
    unsigned threads = 0;
};

// Receives the records of one read, in file order. Every call returns true to
// go on; false stops the read (the handler keeps its own reason). Indices
// handed over are checked against the counts declared before them. The
// defaults pass a record over; they are inline so that users built with and
// without type information can both derive from the class.
class MorlaHandler {
public:
    // The version on the first line: 1 or 2 (positional layout) or 4.
    virtual bool version(int32_t /*version*/, long /*line*/) { return true; }
    virtual bool surface_count(int32_t /*count*/, long /*line*/) { return true; }
    virtual bool surface_name(int32_t /*surface*/, std::string_view /*name*/, long /*line*/) { return true; }
    // The image line as it stands ("NULL" too).
    virtual bool surface_image(int32_t /*surface*/, std::string_view /*path*/, long /*line*/) { return true; }
    virtual bool surface_clamp(int32_t /*surface*/, int32_t /*value*/, long /*line*/) { return true; }
    virtual bool channel(int32_t /*channel*/, long /*line*/) { return true; }
    virtual bool poly_count(int32_t /*channel*/, int32_t /*count*/, long /*line*/) { return true; }
    virtual bool poly_index(int32_t /*channel*/, int32_t /*polygon*/, long /*line*/) { return true; }
    virtual bool poly_surf(int32_t /*channel*/, int32_t /*polygon*/, int32_t /*surface*/, long /*line*/) { return true; }
    virtual bool poly_user(int32_t /*channel*/, int32_t /*polygon*/, int32_t /*user*/, long /*line*/) { return true; }
    virtual bool vert_count(int32_t /*channel*/, int32_t /*polygon*/, int32_t /*count*/, long /*line*/) { return true; }
    virtual bool vert_index(int32_t /*channel*/, int32_t /*polygon*/, int32_t /*corner*/, long /*line*/) { return true; }
    virtual bool uv(int32_t /*channel*/, int32_t /*polygon*/, int32_t /*corner*/, double /*u*/, double /*v*/, long /*line*/) { return true; }
    // VERT_CUV x u v: x is handed over but means nothing to either user.
    virtual bool cuv(int32_t /*channel*/, int32_t /*polygon*/, int32_t /*corner*/, double /*x*/, double /*u*/, double /*v*/, long /*line*/) { return true; }
    virtual bool rgb(int32_t /*channel*/, int32_t /*polygon*/, int32_t /*corner*/, float /*r*/, float /*g*/, float /*b*/, long /*line*/) { return true; }
    virtual bool normal(int32_t /*channel*/, int32_t /*polygon*/, int32_t /*corner*/, double /*x*/, double /*y*/, double /*z*/, long /*line*/) { return true; }
    // The corners declared for a polygon are closed: every one of them has
    // had a value (keyword layout) or its line (positional layout).
    virtual bool polygon_end(int32_t /*channel*/, int32_t /*polygon*/, long /*line*/) { return true; }
    // Keyword layout: a line whose first word is no keyword; it is skipped.
    virtual bool unknown_keyword(std::string_view /*word*/, long /*line*/) { return true; }
    // Positional layout: a corner line "u v [w]"; w is 0 when absent.
    virtual bool corner(int32_t /*polygon*/, int32_t /*corner*/, double /*u*/, double /*v*/, double /*w*/, long /*line*/) { return true; }

protected:
    // Not virtual: handlers live on the stack and are never deleted through
    // this class, and a virtual one would pull the C++ runtime's operator
    // delete into the library, which C programs link without.
    ~MorlaHandler() = default;
};

enum class MorlaProblem {
    None,
    Memory,             // out of memory
    ReadFailed,         // the file cannot be read
    NoVersion,          // no line at all
    BadVersion,         // first line not 1, 2 or 4 (text: the line)
    BadVersionLine,     // version 4 without "VERSION 4" next (number: what it read)
    LineTooLong,        // number: the limit
    ZeroByte,           // a zero byte inside a line
    EndsEarly,          // text: what was expected; line: the one missing
    NotANumber,         // keyword; text: the field
    MissingNumber,      // keyword; number: how many it needs
    NumberOutOfRange,   // keyword; text: the field
    CountTooLarge,      // keyword; number: the count
    CountsExceedFile,   // keyword; number: the count
    IndexOutside,       // keyword; number: index; count: the array's size
    CountMismatch,      // keyword (the declaration); number: declared; count: present
    Duplicate,          // number: the polygon index
    PolygonLineExpected,
    TextAfterEnd,
    Stopped,            // the handler stopped the read
};

struct MorlaError {
    MorlaProblem problem = MorlaProblem::None;
    long line = 0;  // 0 when no line is concerned
    int64_t number = 0;
    int64_t count = 0;
    char keyword[24] = {};
    char text[128] = {};  // cut to fit
};

// What went wrong, in words, without the line: "POLY_COUNT declares 60
// polygons; the file gives 6". Returns dest.
const char *morla_describe(const MorlaError &error, char *dest, size_t destSize);

// Reads Morla text from an open stream (binary mode) or from memory. True when
// the whole text was read and every record went to the handler; otherwise
// false with error filled in.
[[nodiscard]] bool morla_read_file(FILE *file, const MorlaTextOptions &options, MorlaHandler &handler, MorlaError &error);
[[nodiscard]] bool morla_read_memory(const char *data, size_t size, const MorlaTextOptions &options, MorlaHandler &handler,
                       MorlaError &error);

}  // namespace vz
