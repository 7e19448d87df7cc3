// The import module's Morla reader on arbitrary text. The reader opens its
// file by name, so each input goes through a scratch file. A refused file
// leaves a result and, for 2 and 99, a message; an accepted one leaves every
// array as long as its count says.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "fuzz_target.h"
#include "plugin/import_context.h"

namespace {

const std::string &scratch_path() {
    static const std::string path = "/tmp/vedizavo_fuzz_morla_" + std::to_string(getpid()) + ".txt";
    return path;
}

void check_context(const vz::plugin::ImportContext *c) {
    VZ_FUZZ_CHECK(c->surfaceCount >= 0 && (c->surfaceCount == 0 || c->surfaces));
    for (int32_t i = 0; i < c->surfaceCount; ++i) {
        VZ_FUZZ_CHECK(c->surfaces[i].index == i);
        VZ_FUZZ_CHECK(std::memchr(c->surfaces[i].name, 0, sizeof c->surfaces[i].name));
        VZ_FUZZ_CHECK(std::memchr(c->surfaces[i].imageFile, 0, sizeof c->surfaces[i].imageFile));
    }
    for (const vz::plugin::MorlaChannel *ch = c->channels; ch; ch = ch->next) {
        VZ_FUZZ_CHECK(ch->polygonCount >= 0 && (ch->polygonCount == 0 || ch->polygons));
        for (int32_t p = 0; p < ch->polygonCount; ++p) {
            const vz::plugin::MorlaPolygon &mp = ch->polygons[p];
            VZ_FUZZ_CHECK(mp.vertexCount >= 0 && (mp.vertexCount == 0 || mp.vertices));
        }
    }
}

}  // namespace

VZ_FUZZ_TARGET(morla) {
    FILE *file = std::fopen(scratch_path().c_str(), "wb");
    if (!file) return 0;
    bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return 0;

    vz::plugin::ImportContext *context = vz::plugin::context_create();
    VZ_FUZZ_CHECK(context != nullptr);
    std::snprintf(context->morlaPath, sizeof context->morlaPath, "%s", scratch_path().c_str());
    HostObjectImport record{};
    record.result = -1;
    if (vz::plugin::read_morla_file(context, &record)) {
        VZ_FUZZ_CHECK(record.result == -1);
        VZ_FUZZ_CHECK(context->morlaVersion == 1 || context->morlaVersion == 2 || context->morlaVersion == 4);
        check_context(context);
    } else {
        VZ_FUZZ_CHECK(record.result == 1 || record.result == 2 || record.result == 99);
        if (record.failMessage)
            VZ_FUZZ_CHECK(record.failMessageLength == static_cast<int>(std::strlen(record.failMessage)));
    }
    VZ_FUZZ_CHECK(context->morlaFile == nullptr);
    vz::plugin::import_free(context);
    return 0;
}
