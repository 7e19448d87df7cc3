// The TGA path alone (header checks, then stb_image) on any bytes, whether
// or not they look like a TGA header, within a budget of 2^20 pixels. A
// refusal leaves a message and no pixels; a decoded image has the header's
// width and height and 4 bytes for each pixel.
#include <string>

#include "fuzz_target.h"
#include "image/decoders.h"

VZ_FUZZ_TARGET(tga) {
    constexpr uint64_t kBudget = 1u << 20;
    vz::image::Image image;
    std::string error;
    const bool plausible = vz::image::detail::tga_plausible(data, size);
    if (!vz::image::detail::tga_decode(data, size, kBudget, image, error)) {
        VZ_FUZZ_CHECK(!error.empty());
        VZ_FUZZ_CHECK(image.rgba.empty());
        return 0;
    }
    VZ_FUZZ_CHECK(plausible);
    VZ_FUZZ_CHECK(size >= 18);
    VZ_FUZZ_CHECK(image.width == (data[12] | unsigned{data[13]} << 8) && image.height == (data[14] | unsigned{data[15]} << 8));
    VZ_FUZZ_CHECK(uint64_t{image.width} * image.height <= kBudget);
    VZ_FUZZ_CHECK(image.rgba.size() == size_t{image.width} * image.height * 4);
    return 0;
}
