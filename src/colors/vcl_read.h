// Reading a ".vcl" vertex-colour file into its two tables: per point, the
// range of its entries; per entry, a polygon index and a colour in bytes.
//
// The file is untrusted text. Every count is checked against the lines that
// follow it, every polygon index against the object, every number must be a
// whole number; nothing is sized from a count alone. The layout, one item a
// line (empty lines and "#" comments are skipped):
//     VCLFILE
//     any text
//     any text
//     P                      the number of points, = the layer's
//     E                      the number of entries that follow
//     n                      per point 0 ... P-1: its entry count
//     polygon r g b a        n lines, components 0 ... 255; more text ignored
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vedizavo/objdb.h"

namespace vz {

struct VclEntry {
    int32_t polygon;
    uint8_t r, g, b, a;
};

struct VclPoint {
    int32_t first;  // index of its first entry
    int32_t count;
    long line;      // line of its entry count, for messages
};

// The tables of one read, released with the record.
struct VclTables {
    VclTables() = default;
    VclTables(const VclTables &) = delete;
    VclTables &operator=(const VclTables &) = delete;
    ~VclTables();

    int32_t pointCount = 0;
    int32_t entryCount = 0;
    VclPoint *points = nullptr;
    int32_t pointCapacity = 0;
    VclEntry *entries = nullptr;
    int32_t entryCapacity = 0;
};

// Reads the file for a layer of pointCount points and polygonCount polygons.
// 0 when read; 1 when memory ran out; 5 when the stream failed; 12 when the
// file is for another number of points ("BAD NUMBER OF POINT {...} " in
// message); 7 when the text is refused, with the reason in message: the line
// and what is wrong, or "NOT VCL FILE {...} " for the first line. The caller
// appends the file's path.
DbError vcl_read(FILE *stream, int32_t pointCount, int32_t polygonCount, VclTables &tables, char *message,
                 size_t messageSize);

}  // namespace vz
