// Clip bodies: parse, measure and pack; a packed description must parse back
// to the same bytes; the clip operations on a database built from the input:
// the input as a stored clip, as a version-1 image name and as a path.
#include <cstring>
#include <memory>

#include "fuzz_target.h"
#include "objdb/db_internal.h"
#include "codec/clip.h"
#include "convert/clip_register.h"
#include "codec/surf1.h"

namespace {

// Packs desc into a new block of exactly the measured size.
std::unique_ptr<uint8_t[]> pack(ObjectDatabase *db, vz::ClipDescription *desc, uint32_t *length) {
    *length = vz::clip_measure(db, desc);
    std::unique_ptr<uint8_t[]> block(new uint8_t[*length ? *length : 1]);
    uint32_t written = vz::clip_pack(db, block.get(), desc);
    VZ_FUZZ_CHECK(written == *length);
    VZ_FUZZ_CHECK(vz::clip_measure(db, desc) == *length);
    return block;
}

}  // namespace

VZ_FUZZ_TARGET(clip) {
    if (size > UINT32_MAX) return 0;
    vz::fuzz::FuzzDatabase holder;
    ObjectDatabase *db = holder.get();
    const uint32_t length = static_cast<uint32_t>(size);

    vz::ClipDescription first;
    VZ_FUZZ_CHECK(vz::clip_parse(db, length, data, &first) == &first);
    uint32_t first_length = 0;
    std::unique_ptr<uint8_t[]> first_packed = pack(db, &first, &first_length);

    // The packed form is normalised: parsing and packing it again changes nothing.
    vz::ClipDescription second;
    VZ_FUZZ_CHECK(vz::clip_parse(db, first_length, first_packed.get(), &second) == &second);
    uint32_t second_length = 0;
    std::unique_ptr<uint8_t[]> second_packed = pack(db, &second, &second_length);
    VZ_FUZZ_CHECK(second_length == first_length);
    VZ_FUZZ_CHECK(first_length == 0 || std::memcmp(first_packed.get(), second_packed.get(), first_length) == 0);

    char first_name[VZ_TEXT_SIZE] = "";
    char second_name[VZ_TEXT_SIZE] = "";
    vz::clip_display_name(db, &first, first_name);
    vz::clip_display_name(db, &second, second_name);
    VZ_FUZZ_CHECK(std::strcmp(first_name, second_name) == 0);
    vz::clip_clear(db, &first);
    vz::clip_clear(db, &second);

    // The raw input as a loaded clip, named from its body.
    int32_t position = vz::AddClip(db, 1);
    VZ_FUZZ_CHECK(position == 0);
    VZ_FUZZ_CHECK(vz::SetClipData(db, position, static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length),
                                  data) == DB_OK);
    VZ_FUZZ_CHECK(vz::clip_name_loaded(db, position) == DB_OK);
    VZ_FUZZ_CHECK(std::strcmp(db->clips[position].name, first_name) == 0);
    char looked_up[VZ_TEXT_SIZE];
    vz::clip_name_of(db, 1, looked_up);
    VZ_FUZZ_CHECK(std::strcmp(looked_up, first_name) == 0);
    if (first_name[0]) VZ_FUZZ_CHECK(vz::clip_find_by_name(db, first_name) == 1);

    // The input's first bytes as a version-1 image name, with and without
    // image-sequence settings; adding it twice gives one clip.
    vz::LwobImageSequence imsq{6, {0, 0, 0}};
    vz::LwobImageName image{};
    size_t name_length = size < sizeof image.name - 1 ? size : sizeof image.name - 1;
    if (name_length) std::memcpy(image.name, data, name_length);
    if (size > 0 && (data[0] & 1)) {
        image.imsq = &imsq;
        if (size >= 6) imsq.values[0] = static_cast<uint16_t>(data[size - 1] | (data[size - 2] << 8));
    }
    uint32_t id = vz::clip_add_image(db, &image);
    int32_t count = db->clipCount;
    if (id) {
        VZ_FUZZ_CHECK(vz::clip_add_image(db, &image) == id);
        VZ_FUZZ_CHECK(db->clipCount == count);
    }
    // The same bytes as a native path for a still image.
    id = vz::clip_add_still(db, image.name);
    count = db->clipCount;
    if (id) {
        VZ_FUZZ_CHECK(vz::clip_add_still(db, image.name) == id);
        VZ_FUZZ_CHECK(db->clipCount == count);
    }
    return 0;
}
