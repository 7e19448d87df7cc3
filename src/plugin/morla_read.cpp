// The plug-in's Morla reader: fills the context's channels, polygons, corners
// and surfaces from a Morla text file, positional (versions 1 and 2) or
// keyword (version 4) layout.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "formats/text_lines.h"
#include "plugin/import_context.h"

namespace vz::plugin {

namespace {

// A line holds at most 1023 characters.
constexpr size_t kLineBuffer = 1024;
// Counts above this are no real object's and would only exhaust memory.
constexpr int32_t kMaxCount = 1 << 24;

constexpr char kBadMemory[] = "Bad memory allocation.";
constexpr char kEndsEarly[] = "The Morla file ends early.";

// The host reads the failure message after the import has returned, so a
// formatted message lives here, one per thread.
thread_local char tMessage[160];

struct MorlaReader {
    ImportContext *context;
    HostObjectImport *record;
    FILE *file;
    // Elements the counts may still create: every surface, polygon and corner
    // a file means to use takes at least a byte of it, so the file's size
    // bounds them all, and a few bytes cannot demand gigabytes.
    int64_t budget;
    long lineNumber;  // physical number of the line in `line`
    int length;       // characters in `line`
    char line[kLineBuffer];
};

// -- Failures

bool fail_memory(MorlaReader &r) {
    r.record->result = HOST_IMPORT_FAILED;
    r.record->failMessage = kBadMemory;
    r.record->failMessageLength = static_cast<int>(sizeof kBadMemory - 1);
    return false;
}

bool fail_message(MorlaReader &r, const char *message) {
    r.record->result = HOST_IMPORT_BADFILE;
    r.record->failMessage = message;
    r.record->failMessageLength = static_cast<int>(std::strlen(message));
    return false;
}

// A refused version carries no message.
bool fail_version(MorlaReader &r) {
    r.record->result = HOST_IMPORT_BADFILE;
    return false;
}

bool fail_at_line(MorlaReader &r, const char *what) {
    std::snprintf(tMessage, sizeof tMessage, "Line %ld of the Morla file: %s.", r.lineNumber, what);
    return fail_message(r, tMessage);
}

// -- Lines and values

enum class Line { Ok, End, Failed };

Line next_line(MorlaReader &r) {
    int n = read_text_line(r.file, r.line, sizeof r.line, &r.lineNumber);
    if (n > 0) {
        r.length = n;
        return Line::Ok;
    }
    if (n == 0) return Line::End;
    fail_at_line(r, "longer than 1023 characters");
    return Line::Failed;
}

// A line the layout still expects: the end of the file there refuses it, as
// a file cut short would otherwise give wrong values without notice.
bool need_line(MorlaReader &r) {
    switch (next_line(r)) {
        case Line::Ok: return true;
        case Line::End: return fail_message(r, kEndsEarly);
        case Line::Failed: break;
    }
    return false;
}

bool read_count(MorlaReader &r, const char *text, int32_t *count) {
    *count = parse_int(text);
    if (*count < 0 || *count > kMaxCount) return fail_at_line(r, "count negative or too large");
    if (*count > r.budget) return fail_at_line(r, "counts larger than the file can describe");
    r.budget -= *count;
    return true;
}

// True when text starts with an integer that ends the text or, with
// restAllowed, is followed by a blank or tab.
bool integer_text(const char *text, bool restAllowed) {
    const char *end;
    parse_int(text, &end);
    if (end == text) return false;
    return *end == '\0' || (restAllowed && (*end == ' ' || *end == '\t'));
}

// Whole-line texts are refused rather than cut: a cut image path would name
// another file.
bool copy_line(MorlaReader &r, char *dest, size_t destSize, const char *what) {
    if (static_cast<size_t>(r.length) >= destSize) return fail_at_line(r, what);
    std::memcpy(dest, r.line, static_cast<size_t>(r.length) + 1);
    return true;
}

bool copy_name(MorlaReader &r, MorlaSurface *surface) {
    return copy_line(r, surface->name, sizeof surface->name, "surface name longer than 254 characters");
}

bool copy_image(MorlaReader &r, MorlaSurface *surface) {
    if (std::strcmp(r.line, "NULL") == 0) return true;
    return copy_line(r, surface->imageFile, sizeof surface->imageFile, "image path longer than 256 characters");
}

// Reads N numbers from the fields of text; the last field takes the
// rest of the text, so anything after the last number is ignored.
template <int N>
void read_floats(char *text, float (&values)[N]) {
    char *fields[N];
    split_fields(text, N, fields);
    for (int i = 0; i < N; ++i) values[i] = parse_float(fields[i]);
}

// -- Keyword layout

enum class Keyword {
    None,
    Channel,
    SurfaceCount,
    Surface,
    SurfaceName,
    Clamp,
    SurfaceImageFile,
    PolyCount,
    Poly,
    PolySurf,
    PolyUser,
    PolyVertCount,
    Vert,
    VertUv,
    VertCuv,
    VertRgb,
    VertNormal,
};

struct KeywordEntry {
    std::string_view text;
    Keyword keyword;
};

// Most frequent first: a file is mostly corner lines.
constexpr KeywordEntry kKeywords[] = {
    {"VERT", Keyword::Vert},
    {"VERT_UV", Keyword::VertUv},
    {"VERT_RGB", Keyword::VertRgb},
    {"VERT_CUV", Keyword::VertCuv},
    {"VERT_NORMAL", Keyword::VertNormal},
    {"POLY", Keyword::Poly},
    {"POLY_SURF", Keyword::PolySurf},
    {"POLY_USER", Keyword::PolyUser},
    {"POLY_VERT_COUNT", Keyword::PolyVertCount},
    {"POLY_COUNT", Keyword::PolyCount},
    {"CHANNEL", Keyword::Channel},
    {"SURFACE_COUNT", Keyword::SurfaceCount},
    {"SURFACE", Keyword::Surface},
    {"SURFACE_NAME", Keyword::SurfaceName},
    {"CLAMP", Keyword::Clamp},
    {"SURFACE_IMAGE_FILE", Keyword::SurfaceImageFile},
};

Keyword find_keyword(std::string_view field) {
    // The length check of == rejects most entries without comparing text.
    for (const KeywordEntry &entry : kKeywords) {
        if (entry.text == field) return entry.keyword;
    }
    return Keyword::None;
}

bool read_morla_v4(MorlaReader &r) {
    ImportContext *context = r.context;
    char *fields[2];
    switch (next_line(r)) {
        case Line::Ok: break;
        case Line::End: return fail_version(r);
        case Line::Failed: return false;
    }
    split_fields(r.line, 2, fields);
    if (std::strcmp(fields[0], "VERSION") != 0 || parse_int(fields[1]) != 4) return fail_version(r);

    // The cursors. A cursor chosen anew unsets the ones below it, and an index
    // outside its array unsets the cursor, so values never land in an item the
    // file did not select.
    MorlaChannel *channel = nullptr;
    MorlaSurface *surface = nullptr;
    MorlaPolygon *polygon = nullptr;
    MorlaVertex *corner = nullptr;

    for (;;) {
        Line line = next_line(r);
        if (line == Line::End) break;
        if (line == Line::Failed) return false;
        split_fields(r.line, 2, fields);
        char *argument = fields[1];
        int32_t count;
        switch (find_keyword(fields[0])) {
            case Keyword::None: break;
            case Keyword::Channel:
                channel = context_channel(context, parse_int(argument));
                if (!channel) return fail_memory(r);
                polygon = nullptr;
                corner = nullptr;
                break;
            case Keyword::SurfaceCount:
                if (!read_count(r, argument, &count)) return false;
                if (!context_create_surfaces(context, count)) return fail_memory(r);
                surface = context_surface(context, 0);
                break;
            case Keyword::Surface: surface = context_surface(context, parse_int(argument)); break;
            case Keyword::SurfaceName:
                // The next line is data only, whether or not a surface is chosen.
                if (!need_line(r)) return false;
                if (surface && !copy_name(r, surface)) return false;
                break;
            case Keyword::Clamp:
                if (surface) surface->clamp = parse_int(argument);
                break;
            case Keyword::SurfaceImageFile:
                if (!need_line(r)) return false;
                if (surface && !copy_image(r, surface)) return false;
                break;
            case Keyword::PolyCount:
                if (!channel) break;
                if (!read_count(r, argument, &count)) return false;
                if (!channel_create_polygons(channel, count)) return fail_memory(r);
                polygon = channel_polygon(channel, 0);
                corner = nullptr;
                break;
            case Keyword::Poly:
                if (!channel) break;
                polygon = channel_polygon(channel, parse_int(argument));
                corner = nullptr;
                break;
            case Keyword::PolySurf:
                if (polygon) polygon->surface = parse_int(argument);
                break;
            case Keyword::PolyUser:
                if (polygon) polygon->user = parse_int(argument);
                break;
            case Keyword::PolyVertCount:
                if (!polygon) break;
                if (!read_count(r, argument, &count)) return false;
                if (!polygon_create_vertices(polygon, count)) return fail_memory(r);
                corner = polygon_vertex(polygon, 0);
                break;
            case Keyword::Vert:
                if (polygon) corner = polygon_vertex(polygon, parse_int(argument));
                break;
            case Keyword::VertUv:
                if (corner) read_floats(argument, corner->uv);
                break;
            case Keyword::VertCuv:
                if (corner) {
                    float values[3];
                    read_floats(argument, values);
                    corner->uv[0] = values[1];
                    corner->uv[1] = values[2];
                }
                break;
            case Keyword::VertRgb:
                if (corner) read_floats(argument, corner->color);
                break;
            case Keyword::VertNormal:
                if (corner) read_floats(argument, corner->normal);
                break;
        }
    }
    context->currentChannel = context->channels;
    return true;
}

// -- Positional layout

bool read_morla_v12(MorlaReader &r) {
    ImportContext *context = r.context;
    MorlaChannel *channel = context_channel(context, 0);
    if (!channel) return fail_memory(r);

    int32_t surfaceCount;
    if (!need_line(r) || !read_count(r, r.line, &surfaceCount)) return false;
    if (!context_create_surfaces(context, surfaceCount)) return fail_memory(r);
    for (int32_t i = 0; i < surfaceCount; ++i) {
        if (!need_line(r) || !copy_name(r, &context->surfaces[i])) return false;
    }
    for (int32_t i = 0; i < surfaceCount; ++i) {
        if (!need_line(r) || !copy_image(r, &context->surfaces[i])) return false;
    }

    int32_t polygonCount;
    if (!need_line(r) || !read_count(r, r.line, &polygonCount)) return false;
    if (!channel_create_polygons(channel, polygonCount)) return fail_memory(r);
    for (int32_t k = 0; k < polygonCount; ++k) {
        char *fields[2];
        int32_t cornerCount;
        if (!need_line(r)) return false;
        split_fields(r.line, 2, fields);
        // A corner line read here means the corners before were fewer than
        // announced; the values that follow would all be shifted.
        if (!integer_text(fields[0], false) || !integer_text(fields[1], true))
            return fail_at_line(r, "polygon line expected");
        if (!read_count(r, fields[1], &cornerCount)) return false;
        // An index outside the array still has its corner lines read past.
        MorlaPolygon *polygon = channel_polygon(channel, parse_int(fields[0]));
        MorlaVertex *corners = nullptr;
        if (polygon) {
            corners = polygon_create_vertices(polygon, cornerCount);
            if (!corners) return fail_memory(r);
        }
        for (int32_t j = 0; j < cornerCount; ++j) {
            if (!need_line(r)) return false;
            if (corners) read_floats(r.line, corners[j].uv);
        }
    }
    return true;
}

}  // namespace

bool read_morla_file(ImportContext *context, HostObjectImport *record) {
    // The path must be terminated inside its field before it is opened.
    if (!std::memchr(context->morlaPath, '\0', sizeof context->morlaPath)) {
        record->result = HOST_IMPORT_NOREC;
        return false;
    }
    // Binary mode: the line reader handles both line ends itself.
    FILE *file = std::fopen(context->morlaPath, "rb");
    if (!file) {
        record->result = HOST_IMPORT_NOREC;
        return false;
    }
    context->morlaFile = file;

    int64_t size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    std::rewind(file);
    MorlaReader r{context, record, file, size >= 0 ? size : int64_t{kMaxCount} * 4, 0, 0, {}};
    bool ok = false;
    Line line = next_line(r);
    if (line != Line::Failed) {
        context->morlaVersion = line == Line::Ok ? parse_int(r.line) : 0;
        switch (context->morlaVersion) {
            case 1:
            case 2: ok = read_morla_v12(r); break;
            case 4: ok = read_morla_v4(r); break;
            default: fail_version(r); break;
        }
    }
    std::fclose(file);
    context->morlaFile = nullptr;
    return ok;
}

}  // namespace vz::plugin
