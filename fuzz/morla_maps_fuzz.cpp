// LoadMorlaMaps on arbitrary text beside a fixed object: the crate (8
// points, 6 quads on "Wood", "Metal" and "Paint"). The first byte of the
// input chooses the flags; the rest is the Morla file. Whatever the text,
// the call ends with a known result, a terminated detail text, and a
// database whose invariants hold.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "fuzz_target.h"

namespace {

std::string scratch(const char *extension) {
    return "/tmp/vedizavo_fuzz_morla_maps_" + std::to_string(getpid()) + extension;
}

// Writes the crate object once; false when it cannot be written.
bool write_crate() {
    ObjectDatabase *db = CreateDatabase(0);
    if (!db) return false;
    ObjectDatabaseOperations &op = db->operations;
    db->format = 2;
    // A surface body with one colour sub-chunk.
    const uint8_t body[] = {'C', 'O', 'L', 'R', 0, 14, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0, 0, 0};
    for (const char *name : {"Wood", "Metal", "Paint"}) {
        op.AddSurface(db, name);
        op.SetSurfaceData(db, name, static_cast<int32_t>(sizeof body), body);
    }
    op.AddLayer(db, "crate");
    const double points[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                 {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    for (const auto &p : points) op.AddPoint(db, p);
    const int32_t faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}};
    const char *surfaces[6] = {"Wood", "Wood", "Metal", "Metal", "Paint", "Paint"};
    op.SelectPolygonType(db, VZ_ID_FACE);
    for (int i = 0; i < 6; ++i) op.AddPolygon(db, 4, faces[i], surfaces[i]);
    bool ok = op.SaveObject(db, scratch(".lwo").c_str(), 2, 0) == DB_OK;
    DestroyDatabase(&db);
    return ok;
}

}  // namespace

VZ_FUZZ_TARGET(morla_maps) {
    static const bool written = write_crate();
    VZ_FUZZ_CHECK(written);
    if (size == 0) return 0;
    const uint32_t flags = data[0] & 0x32u;
    FILE *file = std::fopen(scratch(".morla").c_str(), "wb");
    if (!file) return 0;
    bool stored = std::fwrite(data + 1, 1, size - 1, file) == size - 1;
    if (std::fclose(file) != 0 || !stored) return 0;

    vz::fuzz::FuzzDatabase fuzz;
    ObjectDatabase *db = fuzz.get();
    VZ_FUZZ_CHECK(db->operations.LoadObject(db, scratch(".lwo").c_str(), 2, nullptr) == DB_OK);
    DbError r = db->operations.LoadMorlaMaps(db, flags);
    VZ_FUZZ_CHECK(r == DB_OK || r == DB_ERR_MEMORY || r == DB_ERR_BAD_FORMAT);
    VZ_FUZZ_CHECK(std::memchr(db->errorDetail, 0, sizeof db->errorDetail) != nullptr);
    if (r == DB_ERR_BAD_FORMAT) VZ_FUZZ_CHECK(db->errorDetail[0] != '\0');
    return 0;
}
