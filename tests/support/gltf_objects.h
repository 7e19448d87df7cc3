// Object files that exercise everything the glTF and OBJ export handles:
// layers with pivots and parents, per-polygon UV seams, every projection,
// transparency, vertex colours, images found, converted, missing and broken,
// lines, points, patches, curves and bones, both object versions, NaN
// positions and surfaces without a body. Written byte by byte, as another
// program would write them.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <algorithm>
#include <vector>

#include "support/iff_builder.h"

namespace gltf_objects {

// -- Images

inline uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc = 0) {
    // The register is inverted on entry and again on return, so a result passed back as crc
    // continues the sum over further bytes; the default 0 starts it at all ones.
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A w x h RGBA PNG with stored (uncompressed) deflate blocks.
inline std::vector<uint8_t> png(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    // Scanlines before compression: each row is a filter byte 0 (pixels unchanged) and 4 * w
    // bytes, so 8 x 8 gives 8 * 33 = 264 bytes.
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        // Green varies by column so that texture coordinates show: g = 100 gives 100, then 116.
        // The cast to a byte makes the pattern repeat every 16 columns.
        for (int x = 0; x < w; ++x) raw.insert(raw.end(), {r, static_cast<uint8_t>(g ^ (x * 16)), b, 255});
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    // A stored block has a 16-bit length, hence the step of 65535. The test for at == 0 lets empty
    // data through once, as the stream still needs a final block.
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        // Bit 0 marks the last block and the two type bits stay 0 for "stored"; the rest of the
        // byte is padding, so the lengths start on a byte boundary.
        z.push_back(at + n >= raw.size() ? 1 : 0);
        // The length and its complement, low byte first: 264 is written as 08 01 F7 FE.
        z.insert(z.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                           static_cast<uint8_t>(~n >> 8)});
        z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
        if (raw.empty()) break;
    }
    // Adler-32 runs over the scanlines, not over the blocks in z. Unlike the block lengths it is
    // stored high byte first.
    uint32_t a = 1, bsum = 0;
    for (uint8_t c : raw) a = (a + c) % 65521, bsum = (bsum + a) % 65521;
    const uint32_t adler = (bsum << 16) | a;
    for (int i = 3; i >= 0; --i) z.push_back(static_cast<uint8_t>(adler >> (8 * i)));
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The length counts the body alone while the CRC covers type and body, which is why the two
    // are joined in tb. IEND has an empty body, so its CRC is that of the four type letters.
    auto chunk = [&out](const char *type, const std::vector<uint8_t> &body) {
        const uint32_t n = static_cast<uint32_t>(body.size());
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
        std::vector<uint8_t> tb(type, type + 4);
        tb.insert(tb.end(), body.begin(), body.end());
        out.insert(out.end(), tb.begin(), tb.end());
        const uint32_t crc = crc32(tb.data(), tb.size());
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {static_cast<uint32_t>(w), static_cast<uint32_t>(h)})
        for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<uint8_t>(v >> (8 * i)));
    // Eight bits per channel and colour type 6 (RGBA) must agree with the four bytes per pixel
    // pushed into raw; the zeros select deflate, the standard filters and no interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
}

// An uncompressed 32-bit TGA.
inline std::vector<uint8_t> tga(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    // Image type 2 is uncompressed true colour. Width and height are 16-bit, low byte first; the
    // final 32 and 8 declare four bytes per pixel, eight of the bits alpha.
    std::vector<uint8_t> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                                static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), 32, 8};
    for (int i = 0; i < w * h; ++i) out.insert(out.end(), {b, g, r, 255});
    return out;
}

// -- Version-2 files

struct Lwo2 {
    // FORM stays open from the constructor until bytes(), and every method appends, so the order
    // of calls is the order of chunks. Points, polygons, tags and maps follow the layer they
    // belong to.
    IffBuilder file;
    Lwo2() { file.begin("FORM").id("LWO2"); }
    // Closes FORM before copying the bytes out, so call it once, after the last chunk.
    std::vector<uint8_t> bytes() {
        file.end();
        return file.bytes;
    }
    void tags(const std::vector<std::string> &names) {
        file.begin("TAGS");
        for (const auto &n : names) file.s0(n);
        file.end();
    }
    void layer(uint16_t number, const std::string &name, float px, float py, float pz, int parent = -1) {
        file.begin("LAYR").u2(number).u2(0).vec(px, py, pz).s0(name);
        // A negative parent leaves the optional field out altogether, which makes a root layer;
        // otherwise it holds the parent's layer number.
        if (parent >= 0) file.u2(static_cast<uint16_t>(parent));
        file.end();
    }
    void points(const std::vector<float> &xyz) {
        file.begin("PNTS");
        for (float v : xyz) file.f4(v);
        file.end();
    }
    void polygons(const char *type, const std::vector<std::vector<uint32_t>> &polys) {
        file.begin("POLS").id(type);
        for (const auto &p : polys) {
            // The top six bits of this count are flags in the format, so a polygon here must stay
            // below 1024 corners.
            file.u2(static_cast<uint16_t>(p.size()));
            for (uint32_t i : p) file.vx(i);
        }
        file.end();
    }
    void surfaces_of(const std::vector<uint16_t> &tagOfPolygon) {
        file.begin("PTAG").id("SURF");
        // The position in the vector is the polygon's index in the POLS chunk just written; the
        // value indexes the names given to tags().
        for (size_t i = 0; i < tagOfPolygon.size(); ++i) file.vx(static_cast<uint32_t>(i)).u2(tagOfPolygon[i]);
        file.end();
    }
    void vmap(const char *type, const std::string &name, int dim, const std::vector<std::pair<uint32_t, std::vector<float>>> &v) {
        // Each entry must hold exactly dim floats. Nothing checks this, and a reader steps through
        // the entries by dim, so a wrong count would shift all that follows.
        file.begin("VMAP").id(type).u2(static_cast<uint16_t>(dim)).s0(name);
        for (const auto &[point, values] : v) {
            file.vx(point);
            for (float f : values) file.f4(f);
        }
        file.end();
    }
    void vmad(const char *type, const std::string &name, int dim,
              const std::vector<std::tuple<uint32_t, uint32_t, std::vector<float>>> &v) {
        // An entry names a point and a polygon, and its values replace the point's own at that one
        // corner. Type and name must match the per-point map they override.
        file.begin("VMAD").id(type).u2(static_cast<uint16_t>(dim)).s0(name);
        for (const auto &[point, polygon, values] : v) {
            file.vx(point).vx(polygon);
            for (float f : values) file.f4(f);
        }
        file.end();
    }
    void clip(uint32_t index, const std::string &name) {
        file.begin("CLIP").u4(index).begin("STIL", true).s0(name).end().end();
    }
    // A surface: colour, and the sub-chunks the caller adds.
    IffBuilder &surface(const std::string &name, float r, float g, float b) {
        // SURF is left open on return so that the caller can add sub-chunks through the builder or
        // image_block(); end_surface() must close it before the next chunk.
        file.begin("SURF").s0(name).s0("");
        file.begin("COLR", true).vec(r, g, b).vx(0).end();
        return file;
    }
    void end_surface() { file.end(); }
    // A colour image block: projection, axis, clip, UV map name (projection 5).
    void image_block(int projection, int axis, uint32_t clip, const std::string &uvMap = "", uint16_t wrap = 1,
                     float size = 1.0f) {
        // Valid only between surface() and end_surface(). The clip number must be one passed to
        // clip(), and the same wrap mode is used for width and height.
        file.begin("BLOK", true);
        file.begin("IMAP", true).s0("\x80").begin("CHAN", true).id("COLR").end().end();
        file.begin("TMAP", true);
        file.begin("CNTR", true).vec(0, 0, 0).vx(0).end();
        file.begin("SIZE", true).vec(size, size, size).vx(0).end();
        file.begin("ROTA", true).vec(0, 0, 0).vx(0).end();
        file.end();
        file.begin("PROJ", true).u2(static_cast<uint16_t>(projection)).end();
        file.begin("AXIS", true).u2(static_cast<uint16_t>(axis)).end();
        file.begin("IMAG", true).vx(clip).end();
        file.begin("WRAP", true).u2(wrap).u2(wrap).end();
        if (!uvMap.empty()) file.begin("VMAP", true).s0(uvMap).end();
        file.end();
    }
};

// The trailing 0 is the envelope index, meaning a constant value.
inline void sub_value(IffBuilder &f, const char *id, float v) { f.begin(id, true).f4(v).vx(0).end(); }

// A cube of size 2 around (cx, cy, cz): 8 points, 6 quads facing out.
inline void cube_points(std::vector<float> &xyz, float cx, float cy, float cz) {
    // The bits of i choose the side on x, y and z: i = 5 is (+1, -1, +1) from the centre. Points
    // are appended, so the k-th cube in one list starts at index 8 * k.
    for (int i = 0; i < 8; ++i) {
        xyz.push_back(cx + ((i & 1) ? 1.f : -1.f));
        xyz.push_back(cy + ((i & 2) ? 1.f : -1.f));
        xyz.push_back(cz + ((i & 4) ? 1.f : -1.f));
    }
}
// Faces clockwise seen from outside (the object format's front).
inline std::vector<std::vector<uint32_t>> cube_faces(uint32_t base) {
    std::vector<std::vector<uint32_t>> f = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    // Shifts the corners to a later cube in the same point list: base 8 turns {0, 2, 3, 1} into
    // {8, 10, 11, 9}.
    for (auto &p : f)
        for (auto &i : p) i += base;
    return f;
}

struct File {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Every object and image, by file name, to be written into one folder.
inline std::vector<File> feature_files() {
    std::vector<File> files;
    files.push_back({"tex.png", png(8, 8, 200, 100, 50)});
    files.push_back({"paint.tga", tga(4, 2, 10, 200, 30)});
    // The signature and the IHDR length of 13 are there, but the data stops inside the chunk type,
    // so it is recognisable as a PNG yet has no size or pixels.
    files.push_back({"broken.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H'}});

    {  // Layers with pivots and parents, one of them without polygons.
        Lwo2 o;
        o.tags({"Body"});
        std::vector<float> p;
        cube_points(p, 1, 0, 0);
        o.layer(0, "Base", 1, 0, 0);
        o.points(p);
        o.polygons("FACE", cube_faces(0));
        o.surfaces_of({0, 0, 0, 0, 0, 0});
        // cube_points() appends, so the list is emptied first; point numbers restart in each
        // layer, which is why cube_faces(0) serves them all.
        p.clear();
        cube_points(p, 0, 3, 1);
        // The pivot at y = 2 is on the bottom of the cube, which spans y 2 to 4, so pivot and
        // centre differ here, unlike in "Base".
        o.layer(1, "Arm", 0, 2, 1, 0);
        o.points(p);
        o.polygons("FACE", cube_faces(0));
        o.surfaces_of({0, 0, 0, 0, 0, 0});
        o.layer(2, "Empty", 5, 5, 5, 1);
        o.points({0, 0, 0, 1, 1, 1});
        p.clear();
        cube_points(p, 0, 6, -2);
        // The parent is layer 1, not the empty layer 2, so the chain runs Base, Arm, Hand.
        o.layer(3, "Hand", 0, 5, -2, 1);
        o.points(p);
        o.polygons("FACE", cube_faces(0));
        o.surfaces_of({0, 0, 0, 0, 0, 0});
        auto &s = o.surface("Body", 0.2f, 0.4f, 0.6f);
        // The smoothing angle is in radians: 1.0 is about 57 degrees, below the 90 between cube
        // faces, so the edges stay hard.
        s.begin("SMAN", true).f4(1.0f).end();
        o.end_surface();
        files.push_back({"layers.lwo", o.bytes()});
    }
    {  // UV seams: a per-point map with per-polygon values on the shared edge,
       // vertex colours per point and per polygon, a PNG stored as it is.
        Lwo2 o;
        o.tags({"Skin"});
        o.layer(0, "Strip", 0, 0, 0);
        o.points({0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0, 2, 0, 1, 2, 0, 0});
        o.polygons("FACE", {{0, 1, 2, 3}, {3, 2, 4, 5}});
        o.surfaces_of({0, 0});
        o.vmap("TXUV", "uv", 2, {{0, {0, 0}}, {1, {0, 1}}, {2, {0.5f, 1}}, {3, {0.5f, 0}}, {4, {1, 1}}, {5, {1, 0}}});
        // Points 2 and 3 form the shared edge. They have u = 0.5 in polygon 0 but 0.75 in polygon
        // 1, so one vertex cannot serve both.
        o.vmad("TXUV", "uv", 2, {{2, 1, {0.75f, 1}}, {3, 1, {0.75f, 0}}});
        o.vmap("RGBA", "paint", 4, {{0, {1, 0, 0, 1}}, {1, {0, 1, 0, 1}}, {2, {0, 0, 1, 1}}, {3, {1, 1, 0, 1}},
                                    {4, {0, 1, 1, 1}}, {5, {1, 0, 1, 0.5f}}});
        // Only point 3 gets a second colour, in polygon 1; point 2 keeps its blue on both sides of
        // the seam.
        o.vmad("RGBA", "paint", 4, {{3, 1, {0.25f, 0.25f, 0.25f, 1}}});
        o.clip(1, "tex.png");
        auto &s = o.surface("Skin", 1, 1, 1);
        s.begin("VCOL", true).f4(1).vx(0).id("RGBA").s0("paint").end();
        o.image_block(5, 0, 1, "uv");
        o.end_surface();
        files.push_back({"seams.lwo", o.bytes()});
    }
    {  // Every projection, one surface each, on cubes side by side; a TGA converted.
        Lwo2 o;
        const char *names[] = {"Planar", "Cylindrical", "Spherical", "Cubic", "Front"};
        o.tags({names[0], names[1], names[2], names[3], names[4]});
        o.layer(0, "Shapes", 0, 0, 0);
        std::vector<float> p;
        std::vector<std::vector<uint32_t>> faces;
        std::vector<uint16_t> tags;
        for (uint32_t k = 0; k < 5; ++k) {
            // Cubes are 2 wide and 3 apart, leaving a gap of 1.
            cube_points(p, 3.0f * static_cast<float>(k), 0, 0);
            for (auto &f : cube_faces(8 * k)) faces.push_back(f), tags.push_back(static_cast<uint16_t>(k));
        }
        o.points(p);
        o.polygons("FACE", faces);
        o.surfaces_of(tags);
        o.clip(1, "paint.tga");
        for (int k = 0; k < 5; ++k) {
            o.surface(names[k], 0.9f, 0.9f, 0.9f);
            // k is the projection itself, while the axis runs 0, 1, 2, 0, 1 and the wrap mode 0,
            // 1, 2, 3, 0. The size of 2 equals the cube's side.
            o.image_block(k, k % 3, 1, "", static_cast<uint16_t>(k % 4), 2.0f);
            o.end_surface();
        }
        files.push_back({"projections.lwo", o.bytes()});
    }
    {  // Transparency, luminosity, gloss, both sides, smoothing; images missing,
       // found by base name from another machine's path, and broken.
        Lwo2 o;
        o.tags({"Glass", "Lost", "Foreign", "Broken"});
        o.layer(0, "Panes", 0, 0, 0);
        std::vector<float> p;
        std::vector<std::vector<uint32_t>> faces;
        std::vector<uint16_t> tags;
        for (uint32_t k = 0; k < 4; ++k) {
            cube_points(p, 0, 0, 3.0f * static_cast<float>(k));
            for (auto &f : cube_faces(8 * k)) faces.push_back(f), tags.push_back(static_cast<uint16_t>(k));
        }
        o.points(p);
        o.polygons("FACE", faces);
        o.surfaces_of(tags);
        // No file of this name is in the returned list, whereas the next clip's folder is foreign
        // but its base name matches tex.png.
        o.clip(1, "C:\\Art\\Textures\\IMAGE2.jpg");
        o.clip(2, "C:\\Art\\Textures\\tex.png");
        o.clip(3, "broken.png");
        auto &g = o.surface("Glass", 0.5f, 0.8f, 1.0f);
        sub_value(g, "TRAN", 0.6f);
        sub_value(g, "LUMI", 0.3f);
        sub_value(g, "SPEC", 0.5f);
        sub_value(g, "GLOS", 0.8f);
        // 1.6 radians is about 92 degrees, just over the cube's 90, so these edges are smoothed.
        g.begin("SMAN", true).f4(1.6f).end();
        g.begin("SIDE", true).u2(3).end();
        o.end_surface();
        // k is both the tag index and the clip number, so Lost, Foreign and Broken use clips 1, 2
        // and 3; Glass has no image.
        for (uint32_t k = 1; k <= 3; ++k) {
            o.surface(k == 1 ? "Lost" : k == 2 ? "Foreign" : "Broken", 0.3f, 0.3f, 0.3f);
            o.image_block(0, 1, k);
            o.end_surface();
        }
        files.push_back({"materials.lwo", o.bytes()});
    }
    {  // Lines, points, a patch, a curve and a bone; a surface with no body.
        Lwo2 o;
        o.tags({"Wire", "Nowhere"});
        o.layer(0, "Bits", 0, 0, 0);
        o.points({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 2, 2, 3, 3, 3});
        o.polygons("FACE", {{0, 1}, {1, 2}, {4}, {5}, {0, 1, 2, 3}});
        // The second single point and the quad use tag 1, "Nowhere", for which no SURF chunk is
        // written.
        o.surfaces_of({0, 0, 0, 1, 1});
        // No PTAG follows the patch, curve and bone, so they carry no surface.
        o.polygons("PTCH", {{0, 1, 2, 3}});
        o.polygons("CURV", {{0, 1, 2}});
        o.polygons("BONE", {{0, 4}});
        auto &s = o.surface("Wire", 1, 1, 0);
        (void)s;
        o.end_surface();
        files.push_back({"lines_points.lwo", o.bytes()});
    }
    {  // A NaN position: its polygons are left out, the rest is written.
        Lwo2 o;
        o.tags({"Odd"});
        o.layer(0, "Odd", 0, 0, 0);
        const float nan = std::nanf("");
        o.points({0, 0, 0, 0, 0, 1, 1, 0, 1, nan, 0, 0, 1, 0, 0});
        // Point 3 has the NaN and only the second polygon uses it; the first skips from 2 to 4 and
        // stays whole.
        o.polygons("FACE", {{0, 1, 2, 4}, {0, 1, 3}});
        o.surfaces_of({0, 0});
        o.surface("Odd", 0.5f, 0.5f, 0.5f);
        o.end_surface();
        files.push_back({"nan.lwo", o.bytes()});
    }
    {  // Version 1: a planar image texture, colour and transparency.
        // Built directly on IffBuilder, because the Lwo2 constructor would already have written
        // the version-2 form type.
        IffBuilder f;
        f.begin("FORM").id("LWOB");
        f.begin("PNTS");
        for (float v : {0.f, 0.f, 0.f, 0.f, 0.f, 1.f, 1.f, 0.f, 1.f, 1.f, 0.f, 0.f, 2.f, 0.f, 0.f}) f.f4(v);
        f.end();
        f.begin("SRFS").s0("Old").end();
        // Each polygon is a corner count, the point indices and a surface number counted from 1:
        // here 0 1 2 3 and then 3 2 4, both on "Old".
        f.begin("POLS").u2(4).u2(0).u2(1).u2(2).u2(3).u2(1).u2(3).u2(3).u2(2).u2(4).u2(1).end();
        f.begin("SURF").s0("Old");
        f.begin("COLR", true).u1(200).u1(150).u1(100).u1(0).end();
        f.begin("FLAG", true).u2(4).end();
        f.begin("VTRN", true).f4(0.25f).end();
        // CTEX opens the colour texture, and the sub-chunks starting with T after it describe that
        // texture, so they must come later.
        f.begin("CTEX", true).s0("Planar Image Map").end();
        f.begin("TIMG", true).s0("tex.png").end();
        f.begin("TFLG", true).u2(2).end();
        f.begin("TSIZ", true).vec(2, 2, 2).end();
        f.begin("TCTR", true).vec(0, 0, 0).end();
        f.end();
        f.end();
        files.push_back({"version1.lwo", f.bytes});
    }
    return files;
}

}  // namespace gltf_objects
