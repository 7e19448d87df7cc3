// vz::image::decode on any bytes (PNG, JPEG or TGA by what they look like),
// within a budget of 2^20 pixels. A refusal leaves a message and no pixels;
// a decoded image has 4 bytes for each of its pixels, within the budget, the
// size the header alone gives, and a small one survives writing as PNG and
// reading back unchanged.
#include <string>

#include "fuzz_target.h"
#include "image/decode.h"

VZ_FUZZ_TARGET(image) {
    constexpr uint64_t kBudget = 1u << 20;
    vz::image::Image image;
    std::string error;
    if (!vz::image::decode(data, size, kBudget, image, error)) {
        VZ_FUZZ_CHECK(!error.empty());
        VZ_FUZZ_CHECK(image.rgba.empty() && image.width == 0 && image.height == 0);
        return 0;
    }
    VZ_FUZZ_CHECK(image.width > 0 && image.height > 0);
    VZ_FUZZ_CHECK(uint64_t{image.width} * image.height <= kBudget);
    VZ_FUZZ_CHECK(image.rgba.size() == size_t{image.width} * image.height * 4);
    vz::image::Format format = vz::image::Format::Unknown;
    uint32_t width = 0, height = 0;
    VZ_FUZZ_CHECK(vz::image::probe(data, size, format, width, height, error));
    VZ_FUZZ_CHECK(format == vz::image::sniff(data, size) && format != vz::image::Format::Unknown);
    VZ_FUZZ_CHECK(width == image.width && height == image.height);
    if (size_t{image.width} * image.height <= 4096) {
        std::vector<uint8_t> png;
        VZ_FUZZ_CHECK(vz::image::encode_png(image, png, error));
        vz::image::Image back;
        VZ_FUZZ_CHECK(vz::image::decode(png.data(), png.size(), kBudget, back, error));
        VZ_FUZZ_CHECK(back.width == image.width && back.height == image.height && back.rgba == image.rgba);
    }
    return 0;
}
