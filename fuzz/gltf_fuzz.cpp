// The glTF export on arbitrary objects: the version-2 reader fills the
// database, the mesh is built and written as GLB in memory, and the result's
// structure is checked: the container's chunks, JSON that parses, and every
// accessor, buffer view and index inside what the file holds.
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "export/writers.h"
#include "fuzz_target.h"
#include "meshbuild/build_mesh.h"
#include "object_mutator.h"
#include "objio/readers.h"

namespace {

// Reads four bytes at `at`, least significant first. The vector is indexed unchecked, so the
// caller must know that at + 4 does not pass the end.
uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Works front to back, each step relying on the one before: container lengths, then JSON, views,
// accessors and finally the indices. `main` holds everything up to the binary chunk's payload and
// `tail` holds that payload, so the length stored in the container must equal the sum of both.
void check_glb(const vz::exporter::Written &w) {
    const std::vector<uint8_t> &g = w.main;
    VZ_FUZZ_CHECK(g.size() >= 20 && le32(g, 0) == 0x46546C67 && le32(g, 4) == 2);
    const uint32_t jsonLength = le32(g, 12);
    VZ_FUZZ_CHECK(jsonLength % 4 == 0 && 20 + size_t(jsonLength) <= g.size() && le32(g, 16) == 0x4E4F534A);
    const size_t binLength = w.tail.size();
    VZ_FUZZ_CHECK(le32(g, 8) == g.size() + binLength && binLength % 4 == 0);
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
    // catches.
    nlohmann::json doc = nlohmann::json::parse(g.begin() + 20, g.begin() + 20 + jsonLength, nullptr, false);
    VZ_FUZZ_CHECK(!doc.is_discarded() && doc["asset"]["version"] == "2.0");
    size_t bufferLength = 0;
    if (doc.contains("buffers")) {
        bufferLength = doc["buffers"][0]["byteLength"].get<size_t>();
        VZ_FUZZ_CHECK(g.size() >= 28 && le32(g, 20 + jsonLength) == binLength && bufferLength <= binLength);
    }
    // Without buffers bufferLength stays 0, so a view that claims any bytes fails.
    const nlohmann::json views = doc.value("bufferViews", nlohmann::json::array());
    for (const auto &v : views)
        VZ_FUZZ_CHECK(v["byteOffset"].get<size_t>() % 4 == 0 &&
                      v["byteOffset"].get<size_t>() + v["byteLength"].get<size_t>() <= bufferLength);
    const nlohmann::json accessors = doc.value("accessors", nlohmann::json::array());
    for (const auto &a : accessors) {
        // at() throws on an index out of range, which the target does not catch, so a dangling
        // reference ends the run too.
        const auto &v = views.at(a["bufferView"].get<size_t>());
        const std::string type = a["type"];
        const size_t width = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : 4;
        const size_t component = a["componentType"] == 5123 ? 2 : 4;
        // An accessor must fill its view exactly: 10 VEC3 elements of 4-byte components need a
        // byteLength of 120.
        VZ_FUZZ_CHECK(a["count"].get<size_t>() >= 1 && a["count"].get<size_t>() * width * component == v["byteLength"].get<size_t>());
        if (a.contains("min"))
            for (size_t i = 0; i < 3; ++i) VZ_FUZZ_CHECK(std::isfinite(a["min"][i].get<double>()) && a["min"][i] <= a["max"][i]);
    }
    for (const auto &mesh : doc.value("meshes", nlohmann::json::array()))
        for (const auto &p : mesh["primitives"]) {
            const size_t vertices = accessors.at(p["attributes"]["POSITION"].get<size_t>())["count"];
            const auto &ia = accessors.at(p["indices"].get<size_t>());
            const auto &iv = views.at(ia["bufferView"].get<size_t>());
            const size_t offset = iv["byteOffset"], count = ia["count"];
            const bool small = ia["componentType"] == 5123;
            for (size_t i = 0; i < count; ++i) {
                // `at` counts from the start of the whole file; subtracting g.size() turns it into
                // a position in `tail`. With jsonLength 100, g.size() 128, offset 16 and two-byte
                // indices, i = 3 gives 150, which is tail byte 22.
                const size_t at = 20 + jsonLength + 8 + offset + i * (small ? 2 : 4);
                const size_t index = small ? (size_t(w.tail[at - g.size()]) | size_t(w.tail[at - g.size() + 1]) << 8)
                                           : le32(w.tail, at - g.size());
                VZ_FUZZ_CHECK(index < vertices);
            }
        }
}

}  // namespace

VZ_FUZZ_TARGET(gltf) {
    vz::fuzz::FuzzDatabase db;
    // Declared after the database, so it is destroyed first and the handle has its own log
    // operation back before it is checked and emptied.
    vz::fuzz::LogCounter log(db.get());
    // The reader's own result is dropped, so whatever a failed read left in the database still
    // goes on to the mesh builder.
    if (!vz::fuzz::read_from_memory(db.get(), data, size, vz::lwo2_read_stream)) return 0;
    // Only running out of memory is tolerated; any other exception escapes and counts as a
    // failure.
    try {
        vz::meshbuild::BuildOptions options;
        vz::meshbuild::BuiltMesh mesh;
        std::string error;
        if (!vz::meshbuild::build_mesh(db.get(), options, mesh, error)) return 0;
        vz::exporter::WriteSettings settings;
        settings.stem = "fuzz";
        vz::exporter::Written written;
        if (!vz::exporter::write_gltf(mesh, settings, written, error)) return 0;
        check_glb(written);
    } catch (const std::bad_alloc &) {
    }
    return 0;
}

VZ_FUZZ_OBJECT_MUTATOR
