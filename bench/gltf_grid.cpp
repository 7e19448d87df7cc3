/*
 * Builds a complete LWO2 object in memory, chunk by chunk, and writes it to disk in one go
 * together with a small PNG. The chunks refer to each other by number and by name: polygon tags
 * index the TAGS strings, the surfaces carry those same strings as names, and each surface's image
 * block names the clip and the UV map. Points and polygons are numbered row by row, and every
 * later loop relies on that order.
 */
#include "gltf_grid.h"

#include <cstdio>
#include <string>
#include <vector>

#include "support/gltf_objects.h"

namespace {

bool save(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first so that it happens even after a short write, and its own failure to
    // flush counts too.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

bool write_gltf_grid(const std::string &path, int n) {
    const uint32_t side = static_cast<uint32_t>(n), cells = side - 1;
    IffBuilder o;
    o.begin("FORM").id("LWO2");
    o.begin("TAGS").s0("Top").s0("Middle").s0("Bottom").end();
    o.begin("LAYR").u2(0).u2(0).vec(0, 0, 0).s0("grid").end();
    o.begin("PNTS");
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) o.vec(static_cast<float>(x), 0, static_cast<float>(y));
    o.end();
    // Corners of cell (x, y) as point numbers: with side 1000, cell (2, 1) gives 1002, 2002, 2003,
    // 1003. The corner table of the VMAD chunk follows this order.
    auto quad = [side](uint32_t x, uint32_t y) {
        const uint32_t p = y * side + x;
        return std::vector<uint32_t>{p, p + side, p + side + 1, p + 1};
    };
    o.begin("POLS").id("FACE");
    for (uint32_t y = 0; y < cells; ++y)
        for (uint32_t x = 0; x < cells; ++x) {
            o.u2(4);
            for (uint32_t i : quad(x, y)) o.vx(i);
        }
    o.end();
    o.begin("PTAG").id("SURF");
    // Splits the rows into three bands: with 999 cells a side, rows 0 to 332 get tag 0, 333 to 665
    // tag 1 and the rest tag 2.
    for (uint32_t y = 0; y < cells; ++y)
        for (uint32_t x = 0; x < cells; ++x) o.vx(y * cells + x).u2(static_cast<uint16_t>(y * 3 / cells));
    o.end();
    o.begin("VMAP").id("TXUV").u2(2).s0("uv");
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
            o.vx(y * side + x).f4(static_cast<float>(x) / static_cast<float>(cells)).f4(static_cast<float>(y) / static_cast<float>(cells));
    o.end();
    o.begin("VMAD").id("TXUV").u2(2).s0("uv");
    for (uint32_t y = 0; y < cells; ++y)
        for (uint32_t x = 0; x < cells; ++x) {
            // Cells with an even x + y get their own values, spanning the whole image; their
            // neighbours across an edge keep the per-point ones.
            if ((x + y) % 2) continue;
            const auto q = quad(x, y);
            const float corner[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
            for (int k = 0; k < 4; ++k) o.vx(q[static_cast<size_t>(k)]).vx(y * cells + x).f4(corner[k][0]).f4(corner[k][1]);
        }
    o.end();
    o.begin("CLIP").u4(1).begin("STIL", true).s0("tex.png").end().end();
    for (const char *name : {"Top", "Middle", "Bottom"}) {
        o.begin("SURF").s0(name).s0("");
        o.begin("COLR", true).vec(0.8f, 0.7f, 0.6f).vx(0).end();
        o.begin("BLOK", true);
        o.begin("IMAP", true).s0("\x80").begin("CHAN", true).id("COLR").end().end();
        o.begin("PROJ", true).u2(5).end();
        o.begin("IMAG", true).vx(1).end();
        o.begin("VMAP", true).s0("uv").end();
        o.end();
        o.end();
    }
    o.end();
    size_t cut = path.find_last_of('/');
    // Without a slash the image goes to the current folder.
    const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut);
    return save(path, o.bytes) && save(folder + "/tex.png", gltf_objects::png(64, 64, 120, 80, 40));
}
