// Object files made of one chunk kind repeated many times: the worst cases
// for the readers' memory and time per byte of file. Shared by the bounded
// cost tests and the benchmark.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/iff_builder.h"

namespace flood {

enum class Kind {
    EmptyTagMaps,       // many polygons, then empty PTAG chunks
    SparseTagMaps,      // many polygons, then PTAG chunks of one entry on the last polygon
    EmptyPolygons,      // one POLS of polygons without corners
    OneValueMaps,       // many points, then VMAP chunks of one value on point 0
    SparseMaps,         // many points, then VMAP chunks of one value on the last point
    OneValueVmads,      // VMAD chunks of one value each
    EmptyLayers,        // LAYR chunks only
    ManyTags,           // one TAGS chunk of many names
    ManySurfaces,       // SURF chunks of distinct names
    ManyClips,          // CLIP chunks
    ManyEnvelopes,      // ENVL chunks
    ManySurfaceTags,    // a SURF tag map giving each polygon its own surface
    LwobManySurfaces,   // LWOB: each polygon its own surface
    LwobEmptyPolygons,  // LWOB: polygons without corners
    TinyTagNames,       // one TAGS chunk of one-character names
    ShortTagNames,      // one TAGS chunk of distinct three-character names
    LwobShortSurfaceNames,  // LWOB: SRFS of distinct three-character names
    VclPointLines,      // a ".vcl" file beside: one "0" line per point of a large layer
    VclTinyEntries,     // a ".vcl" file beside: one point listing many entries of one polygon
    VclCornersAtOnePoint,  // a ".vcl" file beside: polygons sharing one point, each its own colour
    // The steps after loading (steps_of):
    NormalsFan,         // smoothed normals: triangles around one point, each facing its own way
    NormalsBothWays,    // smoothed normals: one triangle many times, wound both ways
    NormalsShared,      // the same with shared normals
    ColorsAtOnePoint,   // colours from a discontinuous map: each polygon its own at one point, shared
    LwobSurfacesSaved,  // LWOB: many surfaces, saved as LWO2
    LwobCraftedNames,   // LWOB: surface names that share the low bits of a plain FNV-1a hash, saved as LWO2
};
inline constexpr Kind kLastKind = Kind::LwobCraftedNames;

inline const char *name_of(Kind kind) {
    static const char *const names[] = {"EmptyTagMaps",  "SparseTagMaps", "EmptyPolygons",   "OneValueMaps",
                                        "SparseMaps",    "OneValueVmads", "EmptyLayers",     "ManyTags",
                                        "ManySurfaces",  "ManyClips",     "ManyEnvelopes",   "ManySurfaceTags",
                                        "LwobManySurfaces", "LwobEmptyPolygons", "TinyTagNames",
                                        "ShortTagNames", "LwobShortSurfaceNames", "VclPointLines",
                                        "VclTinyEntries", "VclCornersAtOnePoint", "NormalsFan",
                                        "NormalsBothWays", "NormalsShared", "ColorsAtOnePoint",
                                        "LwobSurfacesSaved", "LwobCraftedNames"};
    return names[static_cast<int>(kind)];
}

inline bool is_lwob(Kind kind) {
    return kind == Kind::LwobManySurfaces || kind == Kind::LwobEmptyPolygons || kind == Kind::LwobShortSurfaceNames ||
           kind == Kind::LwobSurfacesSaved || kind == Kind::LwobCraftedNames;
}

inline bool has_vcl(Kind kind) { return kind >= Kind::VclPointLines && kind <= Kind::VclCornersAtOnePoint; }

// What runs after the load: LoadObject's steps and, when saveVersion is not
// 0, a save in that version.
struct Steps {
    uint32_t loadFlags = 0;       // VZ_LOAD_* bits
    uint32_t normalFlags = 0;
    uint32_t colorArgument = 0;
    int32_t saveVersion = 0;
};

inline Steps steps_of(Kind kind) {
    Steps steps;
    if (has_vcl(kind) || kind == Kind::ColorsAtOnePoint) {
        steps.loadFlags = 32;  // LoadVertexColorFile, colours shared
        steps.colorArgument = 1;
    }
    if (kind == Kind::NormalsFan || kind == Kind::NormalsBothWays || kind == Kind::NormalsShared) {
        steps.loadFlags = 8;  // ComputeNormals
        steps.normalFlags = kind == Kind::NormalsShared ? 4 : 0;
    }
    if (kind == Kind::LwobSurfacesSaved || kind == Kind::LwobCraftedNames) steps.saveVersion = 2;
    return steps;
}

// Distinct names of three printable characters (94^3 of them).
inline std::string short_name(uint32_t i) {
    return {static_cast<char>(33 + i % 94), static_cast<char>(33 + i / 94 % 94), static_cast<char>(33 + i / 8836 % 94)};
}

// 32-bit FNV-1a without a seed: what a name index used to probe from.
inline uint32_t plain_fnv(const std::string &text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

// count distinct names of 17 characters whose plain FNV-1a hashes agree in
// their low `bits` bits, so that in an index of 2^bits slots probing from
// those bits they would all start at one slot. Each is a numbered prefix,
// one free character and three chosen backwards from the target: the low
// bits of FNV-1a depend only on the low bits before each step, and a step
// can be undone (the prime is odd).
inline std::vector<std::string> crafted_names(uint32_t count, uint32_t bits) {
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    uint32_t inverse = 16777619u;  // Newton's iteration: the prime's inverse mod 2^32
    for (int i = 0; i < 5; ++i) inverse *= 2u - 16777619u * inverse;
    const uint32_t target = 0x2A5u & mask;
    // For each state, three characters that lead from it to the target.
    std::vector<uint32_t> way(static_cast<size_t>(mask) + 1, 0);
    for (uint32_t c3 = 33; c3 < 127; ++c3)
        for (uint32_t c2 = 33; c2 < 127; ++c2)
            for (uint32_t c1 = 33; c1 < 127; ++c1) {
                const uint32_t s2 = ((target * inverse) ^ c3) & mask;
                const uint32_t s1 = ((s2 * inverse) ^ c2) & mask;
                const uint32_t s0 = ((s1 * inverse) ^ c1) & mask;
                way[s0] = c1 | c2 << 8 | c3 << 16;
            }
    std::vector<std::string> names;
    names.reserve(count);
    char prefix[16];
    for (uint32_t i = 0; names.size() < count; ++i) {
        std::snprintf(prefix, sizeof prefix, "craft%08u", i);
        for (uint32_t free = 33; free < 127; ++free) {
            const std::string start = prefix + std::string(1, static_cast<char>(free));
            const uint32_t w = way[plain_fnv(start) & mask];
            if (!w) continue;
            names.push_back(start + static_cast<char>(w & 0xFF) + static_cast<char>(w >> 8 & 0xFF) +
                            static_cast<char>(w >> 16));
            break;
        }
    }
    return names;
}

// The ".vcl" text that goes beside the object of a kind (empty for the
// kinds without one); it fits the layer make() gives that kind.
inline std::string make_vcl(Kind kind, uint32_t scale = 1) {
    std::string text = "VCLFILE\nflood\nfile\n";
    switch (kind) {
        case Kind::VclPointLines: {
            const uint32_t points = 200000 * scale;
            text += std::to_string(points) + "\n0\n";
            for (uint32_t i = 0; i < points; ++i) text += "0\n";
            break;
        }
        case Kind::VclTinyEntries: {
            const uint32_t entries = 300000 * scale;
            text += "1\n" + std::to_string(entries) + "\n" + std::to_string(entries) + "\n";
            for (uint32_t i = 0; i < entries; ++i) text += "0 0 0 0 0\n";
            break;
        }
        case Kind::VclCornersAtOnePoint: {
            const uint32_t polygons = 50000 * scale;
            text += "1\n" + std::to_string(polygons) + "\n" + std::to_string(polygons) + "\n";
            for (uint32_t i = 0; i < polygons; ++i)
                text += std::to_string(i) + " " + std::to_string(i % 256) + " " + std::to_string(i / 256 % 256) + " 7 255\n";
            break;
        }
        default:
            return "";
    }
    return text;
}

inline void layer(IffBuilder &b, uint16_t number = 0) {
    b.begin("LAYR").u2(number).u2(0).vec(0, 0, 0).s0("").end();
}

inline void points(IffBuilder &b, uint32_t n) {
    b.begin("PNTS");
    for (uint32_t i = 0; i < n; ++i) b.vec(static_cast<float>(i), 0, 0);
    b.end();
}

// n one-corner polygons on point 0.
inline void one_corner_polygons(IffBuilder &b, uint32_t n) {
    b.begin("POLS").id("FACE");
    for (uint32_t i = 0; i < n; ++i) b.u2(1).vx(0);
    b.end();
}

// One smoothed surface "s" (angle in radians, and a vertex-colour map name
// when colours is not empty) that every polygon of the layer's one POLS gets.
inline void smoothed_surface(IffBuilder &b, float angle, const std::string &colours = "") {
    b.begin("TAGS").s0("s").end();
    b.begin("SURF").s0("s").s0("");
    b.begin("SMAN", true).f4(angle).end();
    if (!colours.empty()) b.begin("VCOL", true).f4(1).vx(0).id("RGBA").s0(colours).end();
    b.end();
}

inline void surface_tags(IffBuilder &b, uint32_t polygons) {
    b.begin("PTAG").id("SURF");
    for (uint32_t i = 0; i < polygons; ++i) b.vx(i).u2(0);
    b.end();
}

// A number in [-1, 1) from i, the same on every run.
inline float spread(uint32_t i) {
    i = (i ^ 61u) ^ (i >> 16);
    i *= 9u;
    i ^= i >> 4;
    i *= 0x27d4eb2du;
    i ^= i >> 15;
    return static_cast<float>(i % 20000u) / 10000.0f - 1.0f;
}

// The file for a kind with a size that grows with scale (scale 1: about
// half a megabyte to a few megabytes).
inline std::vector<uint8_t> make(Kind kind, uint32_t scale = 1) {
    IffBuilder b;
    b.id("FORM").u4(0).id(is_lwob(kind) ? "LWOB" : "LWO2");
    const uint32_t many = 20000 * scale;
    switch (kind) {
        case Kind::EmptyTagMaps:
        case Kind::SparseTagMaps: {
            const uint32_t polygons = 100000 * scale;
            b.begin("TAGS").s0("a").end();
            layer(b);
            points(b, 1);
            one_corner_polygons(b, polygons);
            for (uint32_t i = 0; i < 5000 * scale; ++i) {
                b.begin("PTAG").id("PART");
                if (kind == Kind::SparseTagMaps) b.vx(polygons - 1).u2(0);
                b.end();
            }
            break;
        }
        case Kind::EmptyPolygons:
            layer(b);
            b.begin("POLS").id("FACE");
            for (uint32_t i = 0; i < 2500000 * scale; ++i) b.u2(0);
            b.end();
            break;
        case Kind::OneValueMaps:
        case Kind::SparseMaps: {
            const uint32_t n = 100000 * scale;
            layer(b);
            points(b, n);
            for (uint32_t i = 0; i < many; ++i)
                b.begin("VMAP").id("TXUV").u2(2).s0("m").vx(kind == Kind::SparseMaps ? n - 1 : 0).f4(0).f4(0).end();
            break;
        }
        case Kind::OneValueVmads:
            layer(b);
            points(b, 100000 * scale);
            one_corner_polygons(b, 1);
            for (uint32_t i = 0; i < many; ++i) b.begin("VMAD").id("TXUV").u2(2).s0("m").vx(0).vx(0).f4(0).f4(0).end();
            break;
        case Kind::EmptyLayers:
            for (uint32_t i = 0; i < 30000 * scale; ++i) layer(b, static_cast<uint16_t>(i));
            break;
        case Kind::ManyTags:
            b.begin("TAGS");
            for (uint32_t i = 0; i < 10 * many; ++i) b.s0(std::to_string(i));
            b.end();
            break;
        case Kind::ManySurfaces:
            for (uint32_t i = 0; i < 2 * many; ++i) b.begin("SURF").s0(std::to_string(i)).s0("").end();
            break;
        case Kind::ManyClips:
            for (uint32_t i = 0; i < 2 * many; ++i) b.begin("CLIP").u4(i).end();
            break;
        case Kind::ManyEnvelopes:
            for (uint32_t i = 0; i < 2 * many; ++i) b.begin("ENVL").u2(static_cast<uint16_t>(i)).end();
            break;
        case Kind::ManySurfaceTags: {
            const uint32_t n = 2 * many;
            b.begin("TAGS");
            for (uint32_t i = 0; i < n; ++i) b.s0(std::to_string(i));
            b.end();
            layer(b);
            points(b, 1);
            one_corner_polygons(b, n);
            b.begin("PTAG").id("SURF");
            for (uint32_t i = 0; i < n; ++i) b.vx(i).u2(static_cast<uint16_t>(i));
            b.end();
            break;
        }
        case Kind::LwobManySurfaces: {
            // Surface numbers stay below 0x8000: larger words mean detail polygons.
            // Names of ordinary length pay for their records.
            const uint32_t n = 30000;
            b.begin("SRFS");
            for (uint32_t i = 0; i < n; ++i) b.s0("Surface " + std::to_string(i));
            b.end();
            b.begin("PNTS").vec(0, 0, 0).end();
            b.begin("POLS");
            for (uint32_t k = 0; k < scale; ++k)
                for (uint32_t i = 0; i < n; ++i) b.u2(1).u2(0).u2(static_cast<uint16_t>(i + 1));
            b.end();
            break;
        }
        case Kind::LwobEmptyPolygons:
            b.begin("SRFS").s0("a").end();
            b.begin("POLS");
            for (uint32_t i = 0; i < 1000000 * scale; ++i) b.u2(0).u2(1);
            b.end();
            break;
        case Kind::TinyTagNames:
            b.begin("TAGS");
            for (uint32_t i = 0; i < 10 * many; ++i) b.s0("a");
            b.end();
            break;
        case Kind::ShortTagNames:
            b.begin("TAGS");
            for (uint32_t i = 0; i < 10 * many; ++i) b.s0(short_name(i));
            b.end();
            break;
        case Kind::LwobShortSurfaceNames:
            b.begin("SRFS");
            for (uint32_t i = 0; i < 10 * many; ++i) b.s0(short_name(i));
            b.end();
            break;
        case Kind::VclPointLines:
            layer(b);
            points(b, 200000 * scale);
            break;
        case Kind::VclTinyEntries:
            layer(b);
            points(b, 1);
            one_corner_polygons(b, 1);
            break;
        case Kind::VclCornersAtOnePoint:
            layer(b);
            points(b, 1);
            one_corner_polygons(b, 50000 * scale);
            break;
        case Kind::NormalsFan: {
            // A narrow angle, so that each triangle smooths with few others
            // while every corner at the centre has all of them as neighbours.
            const uint32_t n = 20000 * scale;
            smoothed_surface(b, 0.005f);
            layer(b);
            b.begin("PNTS").vec(0, 0, 0);
            for (uint32_t i = 0; i < n; ++i) {
                const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
                b.vec(std::cos(a), std::sin(a), spread(2 * i)).vec(std::cos(a + 0.1f), std::sin(a + 0.1f), spread(2 * i + 1));
            }
            b.end();
            b.begin("POLS").id("FACE");
            for (uint32_t i = 0; i < n; ++i) b.u2(3).vx(0).vx(1 + 2 * i).vx(2 + 2 * i);
            b.end();
            surface_tags(b, n);
            break;
        }
        case Kind::NormalsBothWays:
        case Kind::NormalsShared: {
            const uint32_t n = 80000 * scale;
            smoothed_surface(b, 1.5f);
            layer(b);
            b.begin("PNTS").vec(0, 0, 0).vec(1, 0, 0).vec(0, 1, 0).end();
            b.begin("POLS").id("FACE");
            for (uint32_t i = 0; i < n; ++i) {
                if (i % 2)
                    b.u2(3).vx(0).vx(2).vx(1);
                else
                    b.u2(3).vx(0).vx(1).vx(2);
            }
            b.end();
            surface_tags(b, n);
            break;
        }
        case Kind::ColorsAtOnePoint: {
            // The map of points says the colours come from maps; the
            // discontinuous map gives each polygon its own colour at point 0.
            const uint32_t n = 80000 * scale;
            smoothed_surface(b, 0.5f, "c");
            layer(b);
            b.begin("PNTS").vec(0, 0, 0).vec(1, 0, 0).vec(0, 1, 0).end();
            b.begin("POLS").id("FACE");
            for (uint32_t i = 0; i < n; ++i) b.u2(3).vx(0).vx(1).vx(2);
            b.end();
            surface_tags(b, n);
            b.begin("VMAP").id("RGBA").u2(4).s0("c").end();
            b.begin("VMAD").id("RGBA").u2(4).s0("c");
            for (uint32_t i = 0; i < n; ++i)
                b.vx(0).vx(i).f4(static_cast<float>(i % 256) / 255.0f).f4(static_cast<float>(i / 256 % 256) / 255.0f).f4(0.5f).f4(1);
            b.end();
            break;
        }
        case Kind::LwobSurfacesSaved: {
            b.begin("SRFS");
            for (uint32_t i = 0; i < 30000 * scale; ++i) b.s0("Surface " + std::to_string(i));
            b.end();
            b.begin("PNTS").vec(0, 0, 0).end();
            break;
        }
        case Kind::LwobCraftedNames: {
            // 120,000 names: an index at most half full has 2^18 slots, 2^20 at x4.
            const uint32_t n = 120000 * scale;
            uint32_t bits = 1;
            while ((1u << bits) < 2 * n) ++bits;
            b.begin("SRFS");
            for (const std::string &name : crafted_names(n, bits)) b.s0(name);
            b.end();
            b.begin("PNTS").vec(0, 0, 0).end();
            break;
        }
    }
    const uint32_t size = static_cast<uint32_t>(b.bytes.size() - 8);
    for (int i = 0; i < 4; ++i) b.bytes[4 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    return std::move(b.bytes);
}

}  // namespace flood
