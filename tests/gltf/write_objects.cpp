// Writes the export's feature objects and their images into a folder, for the
// validator run (tests/gltf/validate_exports.sh).
#include <cstdio>
#include <string>

#include "support/gltf_objects.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gltf_write_objects FOLDER\n");
        return 2;
    }
    for (const auto &f : gltf_objects::feature_files()) {
        const std::string path = std::string(argv[1]) + "/" + f.name;
        FILE *out = std::fopen(path.c_str(), "wb");
        if (!out || std::fwrite(f.bytes.data(), 1, f.bytes.size(), out) != f.bytes.size() || std::fclose(out) != 0) {
            std::fprintf(stderr, "gltf_write_objects: %s: cannot be written\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
