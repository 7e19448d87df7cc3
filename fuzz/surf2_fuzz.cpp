// Version-2 surface streams: parse, measure and pack. Packing writes exactly
// the measured length into a block of that size; the packed stream is
// normalised, so it parses without a single complaint and packs back to the
// same bytes; image-block look-ups only return what they promise.
#include <cstring>
#include <memory>

#include "fuzz_target.h"
#include "core/alloc.h"
#include "codec/surf2.h"

namespace {

using vz::fuzz::g_complaints;
using vz::fuzz::g_pack_errors;
using vz::fuzz::LogCounter;

// Packs record into a new block of exactly the measured size.
std::unique_ptr<uint8_t[]> pack(ObjectDatabase *db, vz::SurfaceRecord *record, uint32_t *length) {
    *length = vz::surf2_measure(db, record);
    std::unique_ptr<uint8_t[]> block(new uint8_t[*length ? *length : 1]);
    int errors = g_pack_errors;
    VZ_FUZZ_CHECK(vz::surf2_pack(db, block.get(), record) == *length);
    VZ_FUZZ_CHECK(g_pack_errors == errors);
    VZ_FUZZ_CHECK(vz::surf2_measure(db, record) == *length);
    return block;
}

void check_image_blocks(ObjectDatabase *db, vz::SurfaceRecord *record) {
    const uint32_t channels[] = {VZ_ID4('C', 'O', 'L', 'R'), VZ_ID4('D', 'I', 'F', 'F'), VZ_ID4('B', 'U', 'M', 'P')};
    for (uint32_t channel : channels) {
        int32_t found = 0;
        while (vz::SurfaceBlock *block = vz::surf2_find_image_block(db, record, channel, found)) {
            VZ_FUZZ_CHECK(block >= record->blocks && block < record->blocks + record->blockCount);
            VZ_FUZZ_CHECK(block->header && block->header->chan && block->imag);
            VZ_FUZZ_CHECK(block->header->chan->channel == channel);
            ++found;
        }
        VZ_FUZZ_CHECK(found <= record->blockCount);
    }
}

}  // namespace

VZ_FUZZ_TARGET(surf2) {
    if (size > UINT32_MAX) return 0;
    vz::fuzz::FuzzDatabase holder;
    ObjectDatabase *db = holder.get();
    LogCounter counter(db);

    vz::SurfaceRecord first;
    VZ_FUZZ_CHECK(vz::surf2_parse(db, static_cast<uint32_t>(size), data, &first) == &first);
    check_image_blocks(db, &first);
    uint32_t first_length = 0;
    std::unique_ptr<uint8_t[]> first_packed = pack(db, &first, &first_length);

    g_complaints = 0;
    vz::SurfaceRecord *second = vz::surf2_parse(db, first_length, first_packed.get(), nullptr);
    VZ_FUZZ_CHECK(second != nullptr);
    VZ_FUZZ_CHECK(g_complaints == 0);
    VZ_FUZZ_CHECK(second->blockCount == first.blockCount);
    uint32_t second_length = 0;
    std::unique_ptr<uint8_t[]> second_packed = pack(db, second, &second_length);
    VZ_FUZZ_CHECK(second_length == first_length);
    VZ_FUZZ_CHECK(first_length == 0 || std::memcmp(first_packed.get(), second_packed.get(), first_length) == 0);

    vz::surf2_clear(db, &first);
    vz::surf2_clear(db, second);
    vz::mem_free(second);
    return 0;
}
