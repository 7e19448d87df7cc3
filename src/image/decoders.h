// The decoders behind decode.h, one per format, and what they share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/decode.h"

namespace vz::image::detail {

// The header's width and height; false with the reason.
bool png_probe(const uint8_t *data, size_t size, uint32_t &width, uint32_t &height, std::string &error);
bool jpeg_probe(const uint8_t *data, size_t size, uint32_t &width, uint32_t &height, std::string &error);
bool tga_probe(const uint8_t *data, size_t size, uint32_t &width, uint32_t &height, std::string &error);

// Whole decodes to RGBA8, each checking the pixel budget against its own
// reading of the header before it allocates the picture.
bool png_decode(const uint8_t *data, size_t size, uint64_t maxPixels, Image &out, std::string &error);
bool jpeg_decode(const uint8_t *data, size_t size, uint64_t maxPixels, Image &out, std::string &error);
bool tga_decode(const uint8_t *data, size_t size, uint64_t maxPixels, Image &out, std::string &error);

// A TGA header the TGA decoder would take: the image types, depths and
// colour maps it handles and a width and height of at least 1.
bool tga_plausible(const uint8_t *data, size_t size);

// "" when width x height fits maxPixels, else the refusal.
std::string over_budget(Format format, uint32_t width, uint32_t height, uint64_t maxPixels);

// Sizes out for width x height RGBA pixels; false with the reason when the
// memory cannot be had.
bool allocate(Format format, Image &out, uint32_t width, uint32_t height, std::string &error);

}  // namespace vz::image::detail
