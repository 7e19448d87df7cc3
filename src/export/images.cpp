// Images as the output stores them, and the names of the files beside it.
#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "image/decode.h"
#include "export/writers.h"

namespace vz::exporter {
namespace {

// Reads image files whole, checks that they decode and gives them back as bytes a model file can
// refer to, with the extension that fits those bytes. load_images does this for a whole mesh by
// calling load_image per entry; a failure there costs one texture and a warning, not the export.
// side_name picks the names of files beside the output. It remembers them in the caller's taken
// list, so one list has to serve all the names of one export.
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
    // The size is counted while reading, not asked for beforehand, and checked before the append,
    // so bytes stays within the limit. A file of exactly 1 GB still passes.
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) {
        if (bytes.size() + got > kMaxFile) {
            std::fclose(f);
            error = "is larger than 1 GB";
            return false;
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    // fread gives 0 both at the end and on an error; only ferror tells them apart, and it has to
    // be asked before the stream is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = "cannot be read";
        return false;
    }
    return true;
}

}  // namespace

bool load_image(const std::string &path, StoredImage &out, std::string &error) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes, error)) return false;
    // Decoded whole even when stored as it is: a damaged PNG or JPEG would
    // make the file fail validation.
    image::Image pixels;
    std::string why;
    if (!image::decode(bytes.data(), bytes.size(), image::kDefaultMaxPixels, pixels, why)) {
        error = "does not decode: " + why;
        return false;
    }
    // The content decides, not the name: JPEG data in a file called skin.png is stored with
    // ".jpg".
    const image::Format format = image::sniff(bytes.data(), bytes.size());
    if (format == image::Format::Png || format == image::Format::Jpeg) {
        out.bytes = std::move(bytes);
        out.mimeType = format == image::Format::Png ? "image/png" : "image/jpeg";
        out.extension = format == image::Format::Png ? ".png" : ".jpg";
        return true;
    }
    out.bytes.clear();
    if (!image::encode_png(pixels, out.bytes, why)) {
        error = "cannot be written as PNG: " + why;
        return false;
    }
    out.mimeType = "image/png";
    out.extension = ".png";
    return true;
}

std::vector<StoredImage> load_images(const meshbuild::BuiltMesh &mesh, std::vector<std::string> &warnings) {
    // One entry per mesh image in the same order, so a material's image index fits both lists.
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
            // A failed load may have left part of a result; callers take empty bytes to mean that
            // there is no image.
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
    // The number goes before the extension: with stem "ship", a second ".skin.png" becomes
    // "ship.skin-2.png", and a second ".mtl" becomes "ship-2.mtl".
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
