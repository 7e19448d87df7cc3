/*
 * Builds the picture in memory: uv_background() fills the pixels, then uv_draw_outline()
 * overwrites some of them, so the background has to come first. Each polygon edge passes through
 * to_pixel(), which turns coordinates into bounded pixel positions, and line(), which steps
 * between them. Clipping happens only in plot(), pixel by pixel, so an edge may start or end
 * outside the picture.
 */
#include "uv_draw.h"

#include <cmath>
#include <cstdlib>

UvPicture uv_background(int size, const uint8_t *image, int width, int height) {
    UvPicture p;
    p.size = size;
    p.rgba.resize(static_cast<size_t>(size) * static_cast<size_t>(size) * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            uint8_t *out = &p.rgba[(static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)) * 4];
            if (image && width > 0 && height > 0) {
                // Nearest texel of the pixel's centre.
                const long long sx = static_cast<long long>(x) * width / size;
                // Rounds down, so the index stays below height: row 511 of 512 over 256 texels
                // gives 255.
                const long long sy = static_cast<long long>(y) * height / size;
                const uint8_t *in = &image[(static_cast<size_t>(sy) * static_cast<size_t>(width) + static_cast<size_t>(sx)) * 4];
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = 255;
            } else {
                // Sixteen cells per side at size 512, each 32 pixels wide; below 16 the cell stays
                // at 1 to avoid dividing by zero.
                const int cell = size >= 16 ? size / 16 : 1;
                const uint8_t grey = ((x / cell + y / cell) % 2) ? 200 : 150;
                out[0] = out[1] = out[2] = grey;
                out[3] = 255;
            }
        }
    return p;
}

namespace {

void plot(UvPicture &p, long long x, long long y) {
    if (x < 0 || y < 0 || x >= p.size || y >= p.size) return;
    uint8_t *out = &p.rgba[(static_cast<size_t>(y) * static_cast<size_t>(p.size) + static_cast<size_t>(x)) * 4];
    for (int k = 0; k < 4; ++k) out[k] = kUvLineColor[k];
}

// The pixel column or row of a texture coordinate (1.0 falls on the last
// one). Far values are held where the line arithmetic stays small; NaN goes
// off the picture.
long long to_pixel(double t, int size) {
    double v = std::floor(t * size);
    if (v == size) v = size - 1;
    // Written as a negation so that NaN, which fails every comparison, is caught too.
    if (!(v > -4.0 * size)) v = -4.0 * size;
    if (v > 5.0 * size) v = 5.0 * size;
    return static_cast<long long>(v);
}

void line(UvPicture &p, float u0, float v0, float u1, float v1) {
    long long x0 = to_pixel(u0, p.size), y0 = to_pixel(1.0 - v0, p.size);
    long long x1 = to_pixel(u1, p.size), y1 = to_pixel(1.0 - v1, p.size);
    // Bresenham's algorithm with dy kept negative, so one error term serves all directions. From
    // (0,0) to (3,1) it plots (0,0), (1,0), (2,1), (3,1).
    const long long dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
    const long long sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    long long err = dx + dy;
    for (;;) {
        plot(p, x0, y0);
        if (x0 == x1 && y0 == y1) break;
        const long long e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

}  // namespace

void uv_draw_outline(UvPicture &picture, const std::vector<float> &uv) {
    const size_t corners = uv.size() / 2;
    if (corners < 2) return;
    for (size_t j = 0; j < corners; ++j) {
        // The modulo joins the last corner back to the first.
        const size_t k = (j + 1) % corners;
        line(picture, uv[2 * j], uv[2 * j + 1], uv[2 * k], uv[2 * k + 1]);
    }
}
