// Surfaces between the two versions. The first byte picks the version of the
// rest (even: version 1, odd: version 2), which is parsed, converted to the
// other version and packed, parsed again as that version, converted back and
// packed. Every packing writes exactly the measured length with no
// "PACK ERROR", and every packed stream parses without a complaint. The same
// bytes stored as a surface give copies with those same bodies in both
// directions (the copy of the copy converts back), and every copy releases
// cleanly; the database invariants hold afterwards.
#include <cstring>
#include <memory>

#include "fuzz_target.h"
#include "core/alloc.h"
#include "convert/convert.h"

namespace {

using vz::fuzz::g_complaints;
using vz::fuzz::g_pack_errors;
using vz::fuzz::LogCounter;

// A packed stream in a block of exactly its length.
struct Packed {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
};

// Packs a record of `version` into a block of exactly the measured length.
Packed pack(ObjectDatabase *db, int version, vz::LwobSurfaceRecord *v1, vz::SurfaceRecord *v2, uint32_t converted) {
    Packed out;
    out.length = version == 1 ? vz::surf1_measure(db, v1) : vz::surf2_measure(db, v2);
    VZ_FUZZ_CHECK(out.length == converted);
    out.bytes.reset(new uint8_t[out.length ? out.length : 1]);
    int errors = g_pack_errors;
    uint32_t written = version == 1 ? vz::surf1_pack(db, out.bytes.get(), v1) : vz::surf2_pack(db, out.bytes.get(), v2);
    VZ_FUZZ_CHECK(written == out.length);
    VZ_FUZZ_CHECK(g_pack_errors == errors);
    return out;
}

// Parses size bytes of `from`, converts them and packs the other version.
// `clean`: the stream is a packed one, so parsing it must not complain.
Packed convert(ObjectDatabase *db, int from, const uint8_t *bytes, uint32_t size, bool clean) {
    vz::LwobSurfaceRecord v1{};
    vz::SurfaceRecord v2{};
    int complaints = g_complaints;
    uint32_t converted = 0;
    if (from == 1) {
        VZ_FUZZ_CHECK(vz::surf1_parse(db, size, bytes, &v1) == &v1);
        if (clean) VZ_FUZZ_CHECK(g_complaints == complaints);
        converted = vz::surf1_to_lwo2(db, &v1, &v2);
    } else {
        VZ_FUZZ_CHECK(vz::surf2_parse(db, size, bytes, &v2) == &v2);
        if (clean) VZ_FUZZ_CHECK(g_complaints == complaints);
        converted = vz::surf2_to_lwob(db, &v1, &v2);
    }
    Packed out = pack(db, 3 - from, &v1, &v2, converted);
    vz::surf1_clear(db, &v1);
    vz::surf2_clear(db, &v2);
    return out;
}

bool same_body(const SurfaceEntry *entry, const Packed &packed) {
    if (entry->dataLength != static_cast<int32_t>(packed.length)) return false;
    return packed.length == 0 || (entry->data && std::memcmp(entry->data, packed.bytes.get(), packed.length) == 0);
}

}  // namespace

VZ_FUZZ_TARGET(surf_convert) {
    if (size < 1 || size - 1 > INT32_MAX) return 0;
    const int version = (data[0] & 1) ? 2 : 1;
    const int other = 3 - version;
    const uint8_t *stream = size > 1 ? data + 1 : nullptr;
    const auto length = static_cast<uint32_t>(size - 1);

    vz::fuzz::FuzzDatabase holder;
    ObjectDatabase *db = holder.get();
    LogCounter counter(db);

    Packed there = convert(db, version, stream, length, false);
    Packed back = convert(db, other, there.bytes.get(), there.length, true);
    {
        // The stream converted back is a packed one too.
        Packed again = convert(db, version, back.bytes.get(), back.length, true);
        (void)again;
    }

    // The same stream as a stored surface, as a reader leaves it.
    db->format = version;
    VZ_FUZZ_CHECK(db->operations.AddSurface(db, "S") != nullptr);
    VZ_FUZZ_CHECK(db->operations.SetSurfaceData(db, "S", static_cast<int32_t>(length), stream) == DB_OK);
    const SurfaceEntry *stored = db->operations.GetSurface(db, 0);
    VZ_FUZZ_CHECK(stored != nullptr);

    SurfaceEntry *own = vz::surface_in_format(db, 0, version);
    VZ_FUZZ_CHECK(own != nullptr && own->data == stored->data && own->dataLength == stored->dataLength);

    SurfaceEntry *copy = vz::surface_in_format(db, 0, other);
    VZ_FUZZ_CHECK(copy != nullptr);
    VZ_FUZZ_CHECK(same_body(copy, there));
    SurfaceEntry *copy_back = vz::surface_entry_in_format(db, copy, version);
    VZ_FUZZ_CHECK(copy_back != nullptr);
    VZ_FUZZ_CHECK(same_body(copy_back, back));
    SurfaceEntry *copy_same = vz::surface_entry_in_format(db, copy, other);
    VZ_FUZZ_CHECK(copy_same != nullptr && copy_same->data != copy->data);
    VZ_FUZZ_CHECK(same_body(copy_same, there));

    vz::free_surface_copy(db, copy);  // the copies made from it keep their own bodies
    VZ_FUZZ_CHECK(same_body(copy_same, there));
    vz::free_surface_copy(db, copy_same);
    vz::free_surface_copy(db, copy_back);
    vz::free_surface_copy(db, own);
    VZ_FUZZ_CHECK(stored->dataLength == static_cast<int32_t>(length));
    VZ_FUZZ_CHECK(length == 0 || std::memcmp(stored->data, stream, length) == 0);
    return 0;
}
