// Images as the output stores them, and the names of the files beside it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The decoder and encoder are compiled into this file alone, so that they do
// not meet the command-line program's own copy.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO_OVERRIDE
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "export/writers.h"

namespace vz::exporter {
namespace {

// Larger pictures are refused rather than decoded: 64 megapixels.
constexpr long long kMaxPixels = 64LL << 20;
constexpr size_t kMaxFile = size_t(1) << 30;

bool read_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &error) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    bytes.clear();
    uint8_t block[65536];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) {
        if (bytes.size() + got > kMaxFile) {
            std::fclose(f);
            error = "is larger than 1 GB";
            return false;
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = "cannot be read";
        return false;
    }
    return true;
}

void append_png(void *context, void *data, int size) {
    auto *out = static_cast<std::vector<uint8_t> *>(context);
    const auto *bytes = static_cast<const uint8_t *>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

bool load_image(const std::string &path, StoredImage &out, std::string &error) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes, error)) return false;
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const int length = static_cast<int>(std::min(bytes.size(), size_t(INT32_MAX)));
    int width = 0, height = 0, channels = 0;
    const bool known = stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) != 0;
    if (!known) {
        error = std::string("does not decode: ") + (stbi_failure_reason() ? stbi_failure_reason() : "unknown format");
        return false;
    }
    if (static_cast<long long>(width) * height > kMaxPixels) {
        error = "is larger than 64 megapixels";
        return false;
    }
    const bool png = bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0;
    const bool jpeg = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
    if (png || jpeg) {
        // Decoded once to be sure the file is whole: a truncated image would fail validation.
        stbi_uc *pixels = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4);
        if (!pixels) {
            error = std::string("does not decode: ") + (stbi_failure_reason() ? stbi_failure_reason() : "damaged");
            return false;
        }
        stbi_image_free(pixels);
        out.bytes = std::move(bytes);
        out.mimeType = png ? "image/png" : "image/jpeg";
        out.extension = png ? ".png" : ".jpg";
        return true;
    }
    stbi_uc *pixels = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4);
    if (!pixels) {
        error = std::string("does not decode: ") + (stbi_failure_reason() ? stbi_failure_reason() : "damaged");
        return false;
    }
    out.bytes.clear();
    const int ok = stbi_write_png_to_func(append_png, &out.bytes, width, height, 4, pixels, width * 4);
    stbi_image_free(pixels);
    if (!ok) {
        error = "cannot be encoded as PNG";
        return false;
    }
    out.mimeType = "image/png";
    out.extension = ".png";
    return true;
}

std::vector<StoredImage> load_images(const meshbuild::BuiltMesh &mesh, std::vector<std::string> &warnings) {
    std::vector<StoredImage> images(mesh.images.size());
    for (size_t i = 0; i < mesh.images.size(); ++i) {
        const meshbuild::MeshImage &image = mesh.images[i];
        if (image.path.empty()) {
            std::string looked;
            for (const std::string &place : image.looked) looked += (looked.empty() ? "" : ", ") + place;
            warnings.push_back("warning: image \"" + image.storedName + "\" not found (looked in: " +
                               (looked.empty() ? std::string("nowhere") : looked) +
                               "); its materials keep their colours without the texture");
            continue;
        }
        std::string error;
        if (!load_image(image.path, images[i], error)) {
            images[i] = StoredImage{};
            warnings.push_back("warning: image \"" + image.storedName + "\" (" + image.path + ") " + error +
                               "; its materials keep their colours without the texture");
        }
    }
    return images;
}

std::string side_name(const std::string &stem, const std::string &suffix, std::vector<std::string> &taken,
                      const std::vector<std::string> &avoid) {
    std::string name = stem + suffix;
    size_t dot = suffix.find_last_of('.');
    const std::string head = dot == std::string::npos ? suffix : suffix.substr(0, dot);
    const std::string tail = dot == std::string::npos ? std::string() : suffix.substr(dot);
    for (int n = 2; std::find(taken.begin(), taken.end(), name) != taken.end() ||
                    std::find(avoid.begin(), avoid.end(), name) != avoid.end();
         ++n)
        name = stem + head + "-" + std::to_string(n) + tail;
    taken.push_back(name);
    return name;
}

}  // namespace vz::exporter
