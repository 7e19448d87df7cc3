// glTF 2.0: the JSON document and one binary buffer, either in a .glb
// container or as a .gltf with its .bin (and images) beside it.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/writers.h"

#ifndef VEDIZAVO_PROJECT_VERSION
// Fallback for builds that pass no version; the text ends up in the document's generator field, so
// a replacement must be a string literal too.
#define VEDIZAVO_PROJECT_VERSION "unknown"
#endif

namespace vz::exporter {
namespace {

using nlohmann::json;
using meshbuild::BuiltMesh;
using meshbuild::MeshPrimitive;
using meshbuild::PrimitiveMode;
using meshbuild::Wrap;

constexpr int kFloat = 5126, kUnsignedShort = 5123, kUnsignedInt = 5125;
constexpr int kArrayBuffer = 34962, kElementArrayBuffer = 34963;
// The limit is a multiple of 4, so a buffer within it still fits a 32-bit chunk length after its
// padding to 4 bytes.
constexpr uint64_t kMaxBuffer = 0xFFFFFFF0ull;  // a GLB chunk length is 32 bits

// Gathers the binary data in one byte vector and appends a matching view to the caller's JSON
// array. That array is held by reference: it must outlive the builder, and add must not be called
// once the array has been moved into the document.
class BufferBuilder {
public:
    explicit BufferBuilder(json &views) : views_(views) {}

    // A buffer view of the bytes, 4-byte aligned; its index.
    int add(const void *data, size_t size, int target) {
        while (bytes_.size() % 4) bytes_.push_back(0);
        // The offset is read after the padding and the length leaves padding out: with 10 bytes
        // present, two zeros are added and the view starts at 12.
        json view = {{"buffer", 0}, {"byteOffset", bytes_.size()}, {"byteLength", size}};
        // Target 0 means the view carries none, as for image bytes, which are neither vertex nor
        // index data.
        if (target) view["target"] = target;
        const auto *p = static_cast<const uint8_t *>(data);
        bytes_.insert(bytes_.end(), p, p + size);
        views_.push_back(std::move(view));
        return static_cast<int>(views_.size() - 1);
    }
    std::vector<uint8_t> &bytes() { return bytes_; }

private:
    json &views_;
    std::vector<uint8_t> bytes_;
};

// Gives the glTF wrap codes: clamp to edge, mirrored repeat, and plain repeat for any other value.
int sampler_wrap(Wrap w) {
    switch (w) {
    case Wrap::Clamp: return 33071;
    case Wrap::Mirror: return 33648;
    default: return 10497;
    }
}

json float_array(const float *values, int n) {
    json a = json::array();
    for (int i = 0; i < n; ++i) a.push_back(static_cast<double>(values[i]));
    return a;
}

// A file name as a relative URI reference: everything but the unreserved
// characters percent-encoded, so that spaces and '%' in OUT's name resolve.
std::string uri_of(const std::string &name) {
    // Works byte by byte on unsigned values, so a byte of 0x80 or above gives valid digit
    // positions and a UTF-8 character becomes several escapes. "a b%.png" turns into
    // "a%20b%25.png".
    static const char *hex = "0123456789ABCDEF";
    std::string uri;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            uri += static_cast<char>(c);
        else
            uri += {'%', hex[c >> 4], hex[c & 15]};
    }
    return uri;
}

// An exact comparison is enough: it only decides whether the translation can be left out, and glTF
// takes a missing one as zero.
bool default_translation(const float *t) { return t[0] == 0.0f && t[1] == 0.0f && t[2] == 0.0f; }

}  // namespace

// Fills the JSON arrays in dependency order: images, then materials that refer to them, then nodes
// and primitives that refer to materials, and last the buffer and container. On false, error is
// set and out.main is untouched, but out.side may already hold image files.
bool write_gltf(const BuiltMesh &mesh, const WriteSettings &settings, Written &out, std::string &error) {
    json doc;
    json asset = {{"version", "2.0"}, {"generator", std::string("vedizavo ") + VEDIZAVO_PROJECT_VERSION}};
    if (!settings.sourceName.empty()) asset["extras"] = {{"source", settings.sourceName}};
    doc["asset"] = std::move(asset);
    json views = json::array(), accessors = json::array();
    BufferBuilder buffer(views);
    {
        // Only a reservation: indices count as 4 bytes though they may be stored in 2, all UV sets
        // are taken to be as long as the first, and embedded images are not counted. A wrong
        // estimate costs reallocation or spare memory, not correctness.
        size_t estimate = 0;
        for (const auto &node : mesh.nodes)
            for (const MeshPrimitive &p : node.primitives)
                estimate += (p.positions.size() + p.normals.size() + p.colors.size() + p.indices.size()) * 4 + 16 * 5 +
                            (p.uvs.empty() ? 0 : p.uvs.size() * p.uvs[0].size() * 4);
        buffer.bytes().reserve(estimate + 65536);
    }
    // Shared by the side_name calls for the images and for the .bin.
    std::vector<std::string> taken;
    const bool glb = settings.format == Format::Glb;
    // A .glb always embeds its images; a .gltf with embedImages keeps them in its .bin, reached
    // through buffer views.
    const bool embed = glb || settings.embedImages;

    // Images and textures: only those a material uses and that were found.
    std::vector<std::string> warnings;
    // The result is indexed like mesh.images, so it needs one entry per image; empty bytes mean
    // the image is left out.
    std::vector<StoredImage> stored = load_images(mesh, warnings);
    std::vector<bool> used(mesh.images.size(), false);
    for (const auto &m : mesh.materials)
        if (m.image >= 0 && static_cast<size_t>(m.image) < used.size()) used[static_cast<size_t>(m.image)] = true;
    json images = json::array(), textures = json::array(), samplers = json::array();
    // Maps a position in mesh.images to one in the JSON array, -1 when the image is not written.
    // If the first of three images is unused, the slots are -1, 0, 1.
    std::vector<int> imageSlot(mesh.images.size(), -1);
    for (size_t i = 0; i < mesh.images.size(); ++i) {
        if (!used[i] || stored[i].bytes.empty()) continue;
        std::string base = mesh.images[i].storedName;
        // Drops the folder or volume part under any of the three separators: "Images:wood.tga"
        // gives "wood.tga".
        size_t cut = base.find_last_of("/\\:");
        if (cut != std::string::npos) base = base.substr(cut + 1);
        json image = {{"name", base}};
        if (embed) {
            image["bufferView"] = buffer.add(stored[i].bytes.data(), stored[i].bytes.size(), 0);
            image["mimeType"] = stored[i].mimeType;
        } else {
            // The side file's name uses the image's base name with awkward characters replaced,
            // and the extension of the loaded data: "old wood.tga" gives the label "old_wood".
            size_t dot = base.find_last_of('.');
            std::string label = dot == std::string::npos ? base : base.substr(0, dot);
            for (char &c : label)
                if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) c = '_';
            const std::string name = side_name(settings.stem, "." + label + stored[i].extension, taken, settings.avoid);
            image["uri"] = uri_of(name);
            // The bytes are moved out, so stored[i] must not be read for its data after this.
            out.side.push_back({name, std::move(stored[i].bytes)});
        }
        imageSlot[i] = static_cast<int>(images.size());
        images.push_back(std::move(image));
    }
    // Textures and samplers are shared by key. Two materials with the same image and wraps get one
    // texture; if one of them clamps instead, it gets a second texture with its own sampler and
    // the same source.
    std::map<std::tuple<int, int, int>, int> textureOf;
    std::map<std::pair<int, int>, int> samplerOf;
    // Here image is a position in the JSON images array, already translated through imageSlot, not
    // one in mesh.images.
    auto texture_for = [&](int image, Wrap s, Wrap t) {
        const auto key = std::make_tuple(image, sampler_wrap(s), sampler_wrap(t));
        auto found = textureOf.find(key);
        if (found != textureOf.end()) return found->second;
        const auto sk = std::make_pair(sampler_wrap(s), sampler_wrap(t));
        auto sf = samplerOf.find(sk);
        if (sf == samplerOf.end()) {
            // Linear magnification, and linear minification blended between mipmaps.
            samplers.push_back({{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", sk.first}, {"wrapT", sk.second}});
            sf = samplerOf.emplace(sk, static_cast<int>(samplers.size() - 1)).first;
        }
        textures.push_back({{"sampler", sf->second}, {"source", image}});
        const int index = static_cast<int>(textures.size() - 1);
        textureOf.emplace(key, index);
        return index;
    };

    json materials = json::array();
    // One JSON material is written per mesh material, in the same order, so primitives can use
    // their material number unchanged.
    for (const auto &m : mesh.materials) {
        json pbr = {{"baseColorFactor", float_array(m.baseColor, 4)},
                    {"metallicFactor", static_cast<double>(m.metallic)},
                    {"roughnessFactor", static_cast<double>(m.roughness)}};
        // A material whose image was not written keeps just its factors, so no texture refers to a
        // missing image.
        if (m.image >= 0 && static_cast<size_t>(m.image) < imageSlot.size() && imageSlot[static_cast<size_t>(m.image)] >= 0)
            pbr["baseColorTexture"] = {{"index", texture_for(imageSlot[static_cast<size_t>(m.image)], m.wrapS, m.wrapT)},
                                       {"texCoord", m.uvSet}};
        json material = {{"name", m.name}, {"pbrMetallicRoughness", std::move(pbr)}};
        // Emission, alpha mode and sidedness are written only where they differ from the glTF
        // defaults: black, opaque, single-sided.
        if (m.emissive[0] > 0 || m.emissive[1] > 0 || m.emissive[2] > 0) material["emissiveFactor"] = float_array(m.emissive, 3);
        if (m.blend) material["alphaMode"] = "BLEND";
        if (m.doubleSided) material["doubleSided"] = true;
        if (!m.dropped.empty()) material["extras"] = {{"dropped", m.dropped}};
        materials.push_back(std::move(material));
    }

    // Meshes: one per node that has primitives.
    json meshes = json::array(), nodes = json::array();
    // Each mesh node gives one JSON node, even without geometry, so parent numbers stay valid as
    // JSON node numbers.
    for (size_t n = 0; n < mesh.nodes.size(); ++n) {
        const auto &node = mesh.nodes[n];
        json jn = {{"name", node.name}};
        // Node translations are relative to the parent; the mesh holds the pivots.
        float t[3] = {node.translation[0], node.translation[1], node.translation[2]};
        // Both translations are in the same space, so their difference is the local offset: a
        // parent at (1, 0, 0) and a child at (1, 2, 0) give (0, 2, 0). A parent number out of
        // range leaves the value as it is.
        if (node.parent >= 0 && static_cast<size_t>(node.parent) < mesh.nodes.size())
            for (int i = 0; i < 3; ++i) t[i] -= mesh.nodes[static_cast<size_t>(node.parent)].translation[i];
        if (!default_translation(t)) jn["translation"] = float_array(t, 3);
        json primitives = json::array();
        for (const MeshPrimitive &p : node.primitives) {
            // An accessor may not have a count of zero, and the bounds below start from the first
            // vertex, so empty primitives must be dropped here.
            if (p.vertexCount == 0 || p.indices.empty()) continue;
            const size_t vc = p.vertexCount;
            json attributes;
            float lo[3], hi[3];
            // glTF requires the bounds of POSITION. They start from the first vertex, and
            // positions must hold three floats per vertex.
            for (int i = 0; i < 3; ++i) lo[i] = hi[i] = p.positions[static_cast<size_t>(i)];
            for (size_t v = 0; v < vc; ++v)
                for (size_t i = 0; i < 3; ++i) {
                    lo[i] = std::min(lo[i], p.positions[v * 3 + i]);
                    hi[i] = std::max(hi[i], p.positions[v * 3 + i]);
                }
            // Writes one tightly packed view and one accessor per attribute and returns the
            // accessor's number. The count is the vertex count whatever the data's length, hence
            // the size checks before the optional attributes.
            auto attribute = [&](const std::vector<float> &data, int width, const char *type) {
                const int view = buffer.add(data.data(), data.size() * sizeof(float), kArrayBuffer);
                accessors.push_back({{"bufferView", view}, {"componentType", kFloat}, {"count", vc}, {"type", type}});
                return static_cast<int>(accessors.size() - 1);
                (void)width;
            };
            attributes["POSITION"] = attribute(p.positions, 3, "VEC3");
            // The bounds go to the accessor added last, so this must come before the next
            // attribute call.
            accessors.back()["min"] = float_array(lo, 3);
            accessors.back()["max"] = float_array(hi, 3);
            if (p.normals.size() == vc * 3) attributes["NORMAL"] = attribute(p.normals, 3, "VEC3");
            // A set keeps its own number in the attribute name, since a material's texCoord refers
            // to it by that number.
            for (size_t s = 0; s < p.uvs.size(); ++s)
                if (p.uvs[s].size() == vc * 2) attributes["TEXCOORD_" + std::to_string(s)] = attribute(p.uvs[s], 2, "VEC2");
            if (p.colors.size() == vc * 4) attributes["COLOR_0"] = attribute(p.colors, 4, "VEC4");
            int indexView;
            int componentType;
            // 16-bit indices when every index fits below the restart value 65535.
            if (vc <= 65535) {
                // Narrowing loses nothing while indices stay below the vertex count: with 65535
                // vertices the highest is 65534.
                std::vector<uint16_t> small(p.indices.begin(), p.indices.end());
                indexView = buffer.add(small.data(), small.size() * 2, kElementArrayBuffer);
                componentType = kUnsignedShort;
            } else {
                indexView = buffer.add(p.indices.data(), p.indices.size() * 4, kElementArrayBuffer);
                componentType = kUnsignedInt;
            }
            accessors.push_back({{"bufferView", indexView}, {"componentType", componentType}, {"count", p.indices.size()},
                                 {"type", "SCALAR"}});
            // The index accessor was the last one added, hence size - 1. Modes are 4 for
            // triangles, 1 for lines and 0 for points.
            json primitive = {{"attributes", std::move(attributes)}, {"indices", accessors.size() - 1},
                              {"mode", p.mode == PrimitiveMode::Triangles ? 4 : p.mode == PrimitiveMode::Lines ? 1 : 0}};
            if (p.material >= 0 && static_cast<size_t>(p.material) < mesh.materials.size()) primitive["material"] = p.material;
            primitives.push_back(std::move(primitive));
            // Tested after each primitive, so an oversized mesh stops early instead of being built
            // to the end.
            if (buffer.bytes().size() > kMaxBuffer) {
                error = "the mesh needs more than 4 GB of buffer, more than a glTF file holds";
                return false;
            }
        }
        // A glTF mesh needs at least one primitive, so a node without any gets no mesh. Mesh
        // numbers therefore can differ from node numbers.
        if (!primitives.empty()) {
            meshes.push_back({{"name", node.name}, {"primitives", std::move(primitives)}});
            jn["mesh"] = meshes.size() - 1;
        }
        nodes.push_back(std::move(jn));
    }
    json roots = json::array();
    // A second pass, because a child may stand before its parent in the list. Nodes without a
    // valid parent become roots of the scene.
    for (size_t n = 0; n < mesh.nodes.size(); ++n) {
        const int32_t parent = mesh.nodes[n].parent;
        if (parent >= 0 && static_cast<size_t>(parent) < mesh.nodes.size())
            nodes[static_cast<size_t>(parent)]["children"].push_back(n);
        else
            roots.push_back(n);
    }
    json scene = {{"name", settings.sourceName.empty() ? std::string("object") : settings.sourceName}};
    if (!roots.empty()) scene["nodes"] = std::move(roots);
    doc["scene"] = 0;
    doc["scenes"] = json::array({std::move(scene)});
    // glTF does not allow empty top-level arrays, so each one is written only when it has entries.
    if (!nodes.empty()) doc["nodes"] = std::move(nodes);
    if (!meshes.empty()) doc["meshes"] = std::move(meshes);
    if (!materials.empty()) doc["materials"] = std::move(materials);
    if (!textures.empty()) doc["textures"] = std::move(textures);
    if (!samplers.empty()) doc["samplers"] = std::move(samplers);
    if (!images.empty()) doc["images"] = std::move(images);
    if (!accessors.empty()) doc["accessors"] = std::move(accessors);
    std::vector<uint8_t> &bin = buffer.bytes();
    // Repeats the limit for a buffer that outgrew it through embedded images alone, with no
    // primitive to trigger the test above.
    if (bin.size() > kMaxBuffer) {
        error = "the mesh needs more than 4 GB of buffer, more than a glTF file holds";
        return false;
    }
    if (!views.empty()) doc["bufferViews"] = std::move(views);
    std::string binName;
    if (!bin.empty()) {
        // This is the length before padding; the BIN chunk may be up to 3 bytes longer. Without a
        // uri the buffer means the BIN chunk of the .glb.
        json b = {{"byteLength", bin.size()}};
        if (!glb) {
            const std::string name = side_name(settings.stem, ".bin", taken, settings.avoid);
            b["uri"] = uri_of(name);
            binName = name;
        }
        doc["buffers"] = json::array({std::move(b)});
    }
    out.warnings.insert(out.warnings.end(), warnings.begin(), warnings.end());
    // Compact output. Names that are not valid UTF-8 get replacement characters; the default
    // handler would throw.
    const std::string text = doc.dump(-1, ' ', false, json::error_handler_t::replace);
    if (!glb) {
        out.main.assign(text.begin(), text.end());
        // The .bin goes in front of any image files.
        if (!bin.empty()) out.side.insert(out.side.begin(), SideFile{binName, std::move(bin)});
        return true;
    }
    // GLB: header, JSON chunk padded with spaces, BIN chunk padded with zeros.
    const size_t jsonLength = (text.size() + 3) & ~size_t(3);
    const size_t binLength = (bin.size() + 3) & ~size_t(3);
    // 12 bytes of file header and 8 per chunk header: 101 bytes of JSON and 50 of buffer give 12 +
    // 8 + 104 + 8 + 52 = 184.
    const uint64_t total = 12 + 8 + jsonLength + (bin.empty() ? 0 : 8 + binLength);
    // A buffer within its own limit can still exceed this together with the JSON.
    if (total > 0xFFFFFFFFull) {
        error = "the file would exceed the 4 GB a GLB container holds";
        return false;
    }
    std::vector<uint8_t> &g = out.main;
    g.clear();
    g.reserve(20 + jsonLength + 8);
    // Writes the low 32 bits, lowest byte first, as GLB requires on any machine; the test of total
    // above ensures the lengths fit.
    auto u32 = [&g](uint64_t v) {
        for (int i = 0; i < 4; ++i) g.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(0x46546C67);  // "glTF"
    u32(2);
    u32(total);
    u32(jsonLength);
    u32(0x4E4F534A);  // "JSON"
    g.insert(g.end(), text.begin(), text.end());
    // 20 is the file header plus the JSON chunk header, so the spaces fill exactly up to the
    // padded length.
    g.resize(20 + jsonLength, ' ');
    if (!bin.empty()) {
        u32(binLength);
        u32(0x004E4942);  // "BIN\0"
        bin.resize(binLength, 0);
        // The buffer is moved rather than copied behind the JSON. main ends with the BIN chunk
        // header, so tail must follow it directly in the file; total counts both.
        out.tail = std::move(bin);
    }
    return true;
}

}  // namespace vz::exporter
