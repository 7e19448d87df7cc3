// Version-1 surface streams: parse, measure and pack. The packed stream is
// normalised: it parses without a complaint, and packing it again gives the
// same bytes. Texts stay terminated in their fields, the image-texture
// look-up agrees with the textures.
#include <cstring>
#include <memory>

#include "fuzz_target.h"
#include "core/alloc.h"
#include "codec/surf1.h"

namespace {

using vz::fuzz::g_complaints;
using vz::fuzz::LogCounter;

// Taking the array by reference makes the compiler insist on a field of exactly VZ_TEXT_SIZE
// bytes, so memchr cannot run past it. A terminator in the last byte still counts.
bool terminated(const char (&field)[VZ_TEXT_SIZE]) { return std::memchr(field, 0, VZ_TEXT_SIZE) != nullptr; }

bool image_ok(const vz::LwobImageName *image) { return !image || terminated(image->name); }

// Runs on the record parsed from the raw input and again on the one parsed from its packed form,
// so it may demand only what holds for both.
void check_record(ObjectDatabase *db, vz::LwobSurfaceRecord *r) {
    VZ_FUZZ_CHECK(r->textureCount == 0 || r->textures);
    VZ_FUZZ_CHECK(r->shaderCount == 0 || r->shaders);
    VZ_FUZZ_CHECK(image_ok(r->rimg));
    const char *const ids[] = {"CTEX", "DTEX", "LTEX", "STEX", "RTEX", "TTEX", "BTEX"};
    // For each ID in ids, the number of its textures with an image met so far, which is also the
    // index the look-up should use for the next one.
    int32_t with_image[7] = {};
    for (uint16_t i = 0; i < r->textureCount; ++i) {
        const vz::LwobTexture &t = r->textures[i];
        VZ_FUZZ_CHECK(terminated(t.typeName));
        VZ_FUZZ_CHECK(!t.tref || terminated(t.tref->name));
        VZ_FUZZ_CHECK(image_ok(t.timg) && image_ok(t.talp));
        int kind = -1;
        for (int k = 0; k < 7; ++k)
            if (t.id == VZ_ID4(ids[k][0], ids[k][1], ids[k][2], ids[k][3])) kind = k;
        VZ_FUZZ_CHECK(kind >= 0);
        // Textures without an image take no index: for CTEX with an image, CTEX without and CTEX
        // with one, the look-up is asked for 0 and then 1. The increment is inside the check, so
        // the macro must evaluate its condition exactly once.
        if (t.timg) VZ_FUZZ_CHECK(vz::surf1_find_image_texture(db, r, t.id, with_image[kind]++) == &t);
    }
    // The index after the last image of each ID must find nothing. For an ID that has no images
    // that is index 0.
    for (int k = 0; k < 7; ++k)
        VZ_FUZZ_CHECK(!vz::surf1_find_image_texture(db, r, VZ_ID4(ids[k][0], ids[k][1], ids[k][2], ids[k][3]),
                                                     with_image[k]));
    for (uint16_t i = 0; i < r->shaderCount; ++i) {
        const vz::LwobShader &s = r->shaders[i];
        VZ_FUZZ_CHECK(terminated(s.name));
        if (s.sdat) VZ_FUZZ_CHECK((s.sdat->size == 0) == (s.sdat->data == nullptr));
    }
}

// Packs record into a new block of exactly the measured size.
std::unique_ptr<uint8_t[]> pack(ObjectDatabase *db, vz::LwobSurfaceRecord *record, uint32_t *length) {
    *length = vz::surf1_measure(db, record);
    std::unique_ptr<uint8_t[]> block(new uint8_t[*length ? *length : 1]);
    // The count is compared with its value here, not with zero, because parsing arbitrary input
    // may already have raised it.
    int before = g_complaints;
    VZ_FUZZ_CHECK(vz::surf1_pack(db, block.get(), record) == *length);
    VZ_FUZZ_CHECK(g_complaints == before);  // no "PACK ERROR"
    // Measuring again shows that packing left the record's length unchanged.
    VZ_FUZZ_CHECK(vz::surf1_measure(db, record) == *length);
    return block;
}

}  // namespace

VZ_FUZZ_TARGET(surf1) {
    if (size > UINT32_MAX) return 0;
    vz::fuzz::FuzzDatabase holder;
    ObjectDatabase *db = holder.get();
    LogCounter counter(db);

    vz::LwobSurfaceRecord first;
    if (!vz::surf1_parse(db, static_cast<uint32_t>(size), data, &first)) return 0;  // out of memory
    check_record(db, &first);
    uint32_t first_length = 0;
    std::unique_ptr<uint8_t[]> first_packed = pack(db, &first, &first_length);

    // Complaints about the raw input are allowed, so the count restarts here and covers only the
    // packed stream.
    g_complaints = 0;
    vz::LwobSurfaceRecord second;
    if (!vz::surf1_parse(db, first_length, first_packed.get(), &second)) {
        vz::surf1_clear(db, &first);
        return 0;
    }
    VZ_FUZZ_CHECK(g_complaints == 0);
    VZ_FUZZ_CHECK(second.textureCount == first.textureCount && second.shaderCount == first.shaderCount);
    check_record(db, &second);
    uint32_t second_length = 0;
    std::unique_ptr<uint8_t[]> second_packed = pack(db, &second, &second_length);
    // Equal lengths must be established first, since the comparison below reads first_length bytes
    // from both blocks.
    VZ_FUZZ_CHECK(second_length == first_length);
    VZ_FUZZ_CHECK(first_length == 0 || std::memcmp(first_packed.get(), second_packed.get(), first_length) == 0);

    vz::surf1_clear(db, &first);
    vz::surf1_clear(db, &second);
    return 0;
}
