// The picture of a UV layout: polygon outlines in texture space drawn over a
// surface's image (or a checker where there is none).
#pragma once
#include <cstdint>
#include <vector>

struct UvPicture {
    int size = 0;                // width and height in pixels
    std::vector<uint8_t> rgba;   // size * size * 4, top row first
};

// The outline colour: opaque magenta, rare in textures.
inline constexpr uint8_t kUvLineColor[4] = {255, 0, 255, 255};

// A picture of `size` pixels filled with the image (width x height, RGBA,
// top row first) scaled to fit, or with a grey checker when image is null.
UvPicture uv_background(int size, const uint8_t *image, int width, int height);

// Draws the closed outline of one polygon given by its corners' (u, v).
// u runs left to right and v bottom to top over [0, 1]; what lies outside
// is clipped.
void uv_draw_outline(UvPicture &picture, const std::vector<float> &uv);
