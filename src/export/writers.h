// The glTF and OBJ writers: a built mesh into the bytes of the main file and
// of the files beside it, in memory; SaveGltf puts them on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "meshbuild/built_mesh.h"
#include "vedizavo/export.h"

namespace vz::exporter {

enum class Format : uint8_t { Glb, Gltf, Obj };

struct WriteSettings {
    Format format = Format::Glb;
    bool embedImages = true;     // .gltf: images in the .bin instead of beside it
    std::string stem;            // base name of the output without its extension, for the side files
    std::string sourceName;      // the object file's base name, for asset.extras
    std::vector<std::string> avoid;  // side-file names that must not be used (the inputs)
};

struct SideFile {
    std::string name;            // relative to the main file's folder
    std::vector<uint8_t> bytes;
};

struct Written {
    std::vector<uint8_t> main;
    std::vector<uint8_t> tail;   // written after main: a GLB's binary chunk, kept apart to save a copy
    std::vector<SideFile> side;
    std::vector<std::string> warnings;
};

// An image's bytes as the output stores them: PNG and JPEG as they are,
// anything else decoded and encoded as PNG. False with the reason when the
// file cannot be read or decoded.
struct StoredImage {
    std::vector<uint8_t> bytes;
    const char *mimeType = "image/png";
    const char *extension = ".png";
};
bool load_image(const std::string &path, StoredImage &out, std::string &error);

// Both throw std::bad_alloc when memory runs out; false with `error` for
// output that cannot be made (a buffer beyond the format's 4 GB).
bool write_gltf(const meshbuild::BuiltMesh &mesh, const WriteSettings &settings, Written &out, std::string &error);
bool write_obj(const meshbuild::BuiltMesh &mesh, const WriteSettings &settings, Written &out, std::string &error);

// The images of the mesh as they will be stored, by index into mesh.images;
// an entry is empty (no bytes) for an image not found or not decodable, with
// a warning added.
std::vector<StoredImage> load_images(const meshbuild::BuiltMesh &mesh, std::vector<std::string> &warnings);

// A side-file name from the output's stem and a suffix, made unique against
// those already taken and those to avoid.
std::string side_name(const std::string &stem, const std::string &suffix, std::vector<std::string> &taken,
                      const std::vector<std::string> &avoid);

// SaveGltf, telling a caller also whether it failed because a file would
// have been written over one the export reads (*refused, when not null).
DbError save_gltf(ObjectDatabase *db, const char *path, const ExportOptions *options, bool *refused);

}  // namespace vz::exporter
