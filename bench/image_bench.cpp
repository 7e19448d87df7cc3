// The image decoder at two sizes, x1 and x4 the pixels, per format: time per
// pixel stays flat (compare items_per_second of the two sizes of one
// format). BM_ImageCopy is the plain cost of the same work's end, writing
// the RGBA bytes of the picture once, in the same run. BM_ImageRefused is a
// header claiming 23000 x 23000, refused before anything is allocated.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "image/decode.h"
#include "image/image_fixtures.h"

namespace {

namespace fx = image_fixtures;

std::vector<uint8_t> tga(uint32_t side) {
    std::vector<uint8_t> v = fx::tga_header(0, 2, 0, 0, side, side, 32, 0x20);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            uint8_t c[4];
            fx::pixel(x, y, c);
            v.insert(v.end(), {c[2], c[1], c[0], c[3]});
        }
    return v;
}

std::vector<uint8_t> image_of(int format, uint32_t side) {
    const uint8_t rgb[3] = {200, 30, 40};
    switch (format) {
        case 0: return fx::png(side, side, {PNG_COLOR_TYPE_RGBA, 8, false});
        case 1: return fx::jpeg(side, side, {JCS_RGB, false}, rgb);
        case 2: return fx::jpeg(side, side, {JCS_RGB, true}, rgb);
        default: return tga(side);
    }
}

void BM_ImageDecode(benchmark::State &state) {
    static const char *const kNames[] = {"PNG", "JPEG", "JPEG progressive", "TGA"};
    const auto side = static_cast<uint32_t>(state.range(1));
    const std::vector<uint8_t> bytes = image_of(static_cast<int>(state.range(0)), side);
    state.SetLabel(kNames[state.range(0)]);
    for (auto _ : state) {
        vz::image::Image image;
        std::string error;
        if (!vz::image::decode(bytes.data(), bytes.size(), vz::image::kDefaultMaxPixels, image, error))
            return state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(image.rgba.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * side * side);
}
BENCHMARK(BM_ImageDecode)->ArgsProduct({{0, 1, 2, 3}, {512, 1024}})->Unit(benchmark::kMillisecond);

void BM_ImageCopy(benchmark::State &state) {
    const auto side = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<uint8_t> rgba(side * side * 4);
        std::memset(rgba.data(), 0x5a, rgba.size());
        benchmark::DoNotOptimize(rgba.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * side * side));
}
BENCHMARK(BM_ImageCopy)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_ImageRefused(benchmark::State &state) {
    std::vector<uint8_t> header = fx::tga_header(0, 2, 0, 0, 23000, 23000, 24, 0);
    header.resize(23);
    for (auto _ : state) {
        vz::image::Image image;
        std::string error;
        benchmark::DoNotOptimize(vz::image::decode(header.data(), header.size(), vz::image::kDefaultMaxPixels, image, error));
    }
}
BENCHMARK(BM_ImageRefused);

}  // namespace
