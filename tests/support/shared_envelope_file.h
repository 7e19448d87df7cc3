// The worst case for the materials' envelopes: one envelope of many keys that
// every surface of the object names five times (diffuse, specular,
// luminosity, transparency and reflection). Building every material (what 'vedizavo info' does)
// costs the file's size when the references share the envelope's keys, and
// keys times surfaces when each reference made its own. Shared by the
// bounded-cost test and the benchmark.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/iff_builder.h"

namespace shared_envelope {

inline std::string surface_name(uint32_t i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%u", static_cast<unsigned>(i));
    return name;
}

// An envelope of `keys` keys named by `surfaces` surfaces.
inline std::vector<uint8_t> make(uint32_t keys, uint32_t surfaces) {
    IffBuilder b;
    b.begin("FORM").id("LWO2");
    b.begin("TAGS");
    for (uint32_t i = 0; i < surfaces; ++i) b.s0(surface_name(i));
    b.end();
    b.begin("LAYR").u2(0).u2(0).vec(0, 0, 0).s0("").end();
    b.begin("PNTS").end();
    b.begin("ENVL").vx(1);
    b.begin("POST", true).u2(2).end();
    for (uint32_t k = 0; k < keys; ++k) {
        b.begin("KEY ", true).f4(static_cast<float>(k)).f4(static_cast<float>(k % 7) * 0.125f).end();
        b.begin("SPAN", true).id("TCB ").f4(0).f4(0).f4(0).end();
    }
    b.end();
    for (uint32_t i = 0; i < surfaces; ++i) {
        b.begin("SURF").s0(surface_name(i)).s0("");
        for (const char *attribute : {"DIFF", "SPEC", "LUMI", "TRAN", "REFL"})
            b.begin(attribute, true).f4(0.5f).vx(1).end();
        b.end();
    }
    b.end();
    return b.bytes;
}

}  // namespace shared_envelope
