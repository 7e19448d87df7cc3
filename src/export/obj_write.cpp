// Wavefront OBJ with its material library: the same welded mesh, every layer
// placed at its pivot (OBJ has no nodes), vertex colours after the position.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "export/writers.h"

#ifndef VEDIZAVO_PROJECT_VERSION
// Turns a built mesh into the text of an OBJ file and its material library, all in memory.
// write_obj loads the images, writes the materials and then the geometry, because the usemtl
// statements need the material names settled first. Text collects the bytes of both files, and
// word makes names fit for a statement. The library and the images in use go to out.side, the
// geometry to out.main, and image problems to out.warnings.
#define VEDIZAVO_PROJECT_VERSION "unknown"
#endif

namespace vz::exporter {
namespace {

using meshbuild::BuiltMesh;
using meshbuild::MeshPrimitive;
using meshbuild::PrimitiveMode;

class Text {
public:
    void add(const std::string &s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    void printf2(const char *format, double a, double b) {
        char buffer[96];
        int n = std::snprintf(buffer, sizeof buffer, format, a, b);
        // snprintf returns the length the text needed, which may exceed the buffer. The copy is
        // therefore held to 95 of the 96 bytes, leaving out the closing zero, and a negative
        // result adds nothing.
        if (n > 0) bytes.insert(bytes.end(), buffer, buffer + std::min(n, static_cast<int>(sizeof buffer) - 1));
    }
    void printf3(const char *format, double a, double b, double c) {
        char buffer[160];
        int n = std::snprintf(buffer, sizeof buffer, format, a, b, c);
        if (n > 0) bytes.insert(bytes.end(), buffer, buffer + std::min(n, static_cast<int>(sizeof buffer) - 1));
    }
    std::vector<uint8_t> bytes;
};

// Names in OBJ and MTL statements end at white space.
std::string word(const std::string &name, const char *fallback) {
    // "left wing" becomes "left_wing". Different names can become equal this way, so callers that
    // need unique ones must number them afterwards. The fallback serves only an empty name.
    std::string w;
    for (char c : name) w += std::isspace(static_cast<unsigned char>(c)) || c < 0x20 ? '_' : c;
    return w.empty() ? std::string(fallback) : w;
}

}  // namespace

// The result is true on every return: an image that cannot be loaded only leaves its material
// without a map_Kd line.
bool write_obj(const BuiltMesh &mesh, const WriteSettings &settings, Written &out, std::string &error) {
    (void)error;
    // Shared by the library and the images, so that no two side files get the same name.
    std::vector<std::string> taken;
    std::vector<std::string> warnings;
    std::vector<StoredImage> stored = load_images(mesh, warnings);
    const std::string mtlName = side_name(settings.stem, ".mtl", taken, settings.avoid);

    // Material library, with the images beside it.
    Text mtl;
    mtl.add("# vedizavo " VEDIZAVO_PROJECT_VERSION "\n");
    // The side-file name of each mesh image, empty until a material first uses it. An image shared
    // by several materials is stored once, and one that no material uses is not stored.
    std::vector<std::string> imageFile(mesh.images.size());
    std::vector<std::string> materialName(mesh.materials.size());
    std::vector<std::string> usedNames;
    for (size_t i = 0; i < mesh.materials.size(); ++i) {
        const auto &m = mesh.materials[i];
        std::string name = word(m.name, "material");
        // Two materials called "skin" become "skin" and "skin-2", since usemtl can choose only by
        // name.
        for (int n = 2; std::find(usedNames.begin(), usedNames.end(), name) != usedNames.end(); ++n)
            name = word(m.name, "material") + "-" + std::to_string(n);
        usedNames.push_back(name);
        materialName[i] = name;
        mtl.add("\nnewmtl " + name + "\n");
        mtl.printf3("Kd %.6g %.6g %.6g\n", m.baseColor[0], m.baseColor[1], m.baseColor[2]);
        mtl.printf3("Ka %.6g %.6g %.6g\n", 0, 0, 0);
        mtl.printf3("Ke %.6g %.6g %.6g\n", m.emissive[0], m.emissive[1], m.emissive[2]);
        // Roughness is turned into a highlight: 0 gives Ks 0.5 and Ns 1024, 0.5 gives Ks 0.25 and
        // Ns 257.5, and 1 gives Ks 0 and Ns 2.
        const double gloss = 1.0 - m.roughness;
        mtl.printf3("Ks %.6g %.6g %.6g\n", gloss * 0.5, gloss * 0.5, gloss * 0.5);
        mtl.printf2("Ns %.6g\nd %.6g\nillum 2\n", 2.0 + 1022.0 * gloss * gloss, m.baseColor[3]);
        if (m.image >= 0 && static_cast<size_t>(m.image) < mesh.images.size()) {
            const size_t at = static_cast<size_t>(m.image);
            // The bytes are moved out on first use, so a later material skips this block and finds
            // the name in imageFile.
            if (!stored[at].bytes.empty() && imageFile[at].empty()) {
                std::string base = mesh.images[at].storedName;
                // Folders are cut at either kind of slash or a colon, then the extension goes: for
                // stem "ship", JPEG data stored as "art\skin.jpg" is written as "ship.skin.jpg".
                size_t cut = base.find_last_of("/\\:");
                if (cut != std::string::npos) base = base.substr(cut + 1);
                size_t dot = base.find_last_of('.');
                std::string label = word(dot == std::string::npos ? base : base.substr(0, dot), "image");
                imageFile[at] = side_name(settings.stem, "." + label + stored[at].extension, taken, settings.avoid);
                out.side.push_back({imageFile[at], std::move(stored[at].bytes)});
            }
            if (!imageFile[at].empty()) mtl.add("map_Kd " + imageFile[at] + "\n");
        }
    }
    // Inserted at the front only now, because the library's text is complete only after the last
    // material.
    out.side.insert(out.side.begin(), SideFile{mtlName, std::move(mtl.bytes)});

    Text obj;
    obj.add("# vedizavo " VEDIZAVO_PROJECT_VERSION);
    if (!settings.sourceName.empty()) obj.add(" from " + settings.sourceName);
    obj.add("\nmtllib " + mtlName + "\n");
    // OBJ counts from 1 through the whole file, separately for positions, texture coordinates and
    // normals. If a first primitive has 4 vertices and no coordinates, index 0 of a second one
    // that has them is written as 5/1.
    size_t vBase = 1, tBase = 1, nBase = 1;
    for (const auto &node : mesh.nodes) {
        obj.add("o " + word(node.name, "layer") + "\n");
        for (const MeshPrimitive &p : node.primitives) {
            const size_t vc = p.vertexCount;
            // An array whose size does not fit the vertex count is treated as absent. Only the
            // first set of coordinates is written.
            const bool uv = !p.uvs.empty() && p.uvs[0].size() == vc * 2;
            const bool nrm = p.normals.size() == vc * 3;
            const bool col = p.colors.size() == vc * 4;
            for (size_t v = 0; v < vc; ++v) {
                obj.printf3("v %.7g %.7g %.7g", p.positions[v * 3] + node.translation[0],
                            p.positions[v * 3 + 1] + node.translation[1], p.positions[v * 3 + 2] + node.translation[2]);
                // The fourth component of the colour is left out.
                if (col) obj.printf3(" %.6g %.6g %.6g", p.colors[v * 4], p.colors[v * 4 + 1], p.colors[v * 4 + 2]);
                obj.add("\n");
            }
            // OBJ's texture origin is the lower left corner.
            if (uv)
                for (size_t v = 0; v < vc; ++v) obj.printf2("vt %.7g %.7g\n", p.uvs[0][v * 2], 1.0 - p.uvs[0][v * 2 + 1]);
            if (nrm)
                for (size_t v = 0; v < vc; ++v)
                    obj.printf3("vn %.6g %.6g %.6g\n", p.normals[v * 3], p.normals[v * 3 + 1], p.normals[v * 3 + 2]);
            if (p.material >= 0 && static_cast<size_t>(p.material) < materialName.size())
                obj.add("usemtl " + materialName[static_cast<size_t>(p.material)] + "\n");
            const size_t per = p.mode == PrimitiveMode::Triangles ? 3 : p.mode == PrimitiveMode::Lines ? 2 : 1;
            const char *statement = per == 3 ? "f" : per == 2 ? "l" : "p";
            // Indices left over at the end that do not fill an element are dropped: 7 indices in
            // triangle mode give two faces.
            for (size_t e = 0; e + per <= p.indices.size(); e += per) {
                obj.add(statement);
                for (size_t k = 0; k < per; ++k) {
                    const size_t i = p.indices[e + k];
                    std::string ref = " " + std::to_string(vBase + i);
                    // A face corner is v/vt/vn, v/vt, or v//vn when there are no coordinates.
                    // Lines take at most v/vt, and points only v.
                    if (per == 3 && (uv || nrm)) {
                        ref += "/";
                        if (uv) ref += std::to_string(tBase + i);
                        if (nrm) ref += "/" + std::to_string(nBase + i);
                    } else if (per == 2 && uv) {
                        ref += "/" + std::to_string(tBase + i);
                    }
                    obj.add(ref);
                }
                obj.add("\n");
            }
            // Each base moves on only by the records really written, or later references would
            // point at the wrong ones.
            vBase += vc;
            if (uv) tBase += vc;
            if (nrm) nBase += vc;
        }
    }
    out.main = std::move(obj.bytes);
    out.warnings.insert(out.warnings.end(), warnings.begin(), warnings.end());
    return true;
}

}  // namespace vz::exporter
