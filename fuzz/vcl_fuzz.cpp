// LoadVertexColorFile on arbitrary text beside a fixed object: the crate (8
// points, 6 quads on "Wood" and "Paint"), loaded with LoadObject and its
// colour-file step. The first byte of the input chooses the flags (bits 1
// and 2); the rest is the ".vcl" file. Whatever the text, the call ends with
// a known result, every polygon coloured (always when surface colours stand
// in) or none, a terminated detail text, and a database whose invariants
// hold.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "fuzz_target.h"

namespace {

std::string scratch(const char *extension) {
    return "/tmp/vedizavo_fuzz_vcl_" + std::to_string(getpid()) + extension;
}

// Writes the crate object once; false when it cannot be written.
bool write_crate() {
    ObjectDatabase *db = CreateDatabase(0);
    if (!db) return false;
    ObjectDatabaseOperations &op = db->operations;
    db->format = 2;
    const uint8_t wood[] = {'C', 'O', 'L', 'R', 0, 14, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0, 0x3E, 0, 0, 0, 0, 0};
    const uint8_t paint[] = {'C', 'O', 'L', 'R', 0, 14, 0, 0, 0, 0, 0x3F, 0, 0, 0, 0x3F, 0x80, 0, 0, 0, 0};
    op.AddSurface(db, "Wood");
    op.SetSurfaceData(db, "Wood", static_cast<int32_t>(sizeof wood), wood);
    op.AddSurface(db, "Paint");
    op.SetSurfaceData(db, "Paint", static_cast<int32_t>(sizeof paint), paint);
    op.AddLayer(db, "crate");
    const double points[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                 {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    for (const auto &p : points) op.AddPoint(db, p);
    const int32_t faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}};
    op.SelectPolygonType(db, VZ_ID_FACE);
    for (int i = 0; i < 6; ++i) op.AddPolygon(db, 4, faces[i], i < 4 ? "Wood" : "Paint");
    bool ok = op.SaveObject(db, scratch(".lwo").c_str(), 2, 0) == DB_OK;
    DestroyDatabase(&db);
    return ok;
}

}  // namespace

VZ_FUZZ_TARGET(vcl) {
    static const bool written = write_crate();
    VZ_FUZZ_CHECK(written);
    if (size == 0) return 0;
    FILE *file = std::fopen(scratch(".vcl").c_str(), "wb");
    if (!file) return 0;
    bool stored = std::fwrite(data + 1, 1, size - 1, file) == size - 1;
    if (std::fclose(file) != 0 || !stored) return 0;

    vz::fuzz::FuzzDatabase fuzz;
    ObjectDatabase *db = fuzz.get();
    LoadOptions options{};
    options.flags = 32;
    options.channelMask = 1;
    options.textureLayerCount = 1;
    options.colorFileArgument = data[0] & 3u;
    const DbError r = db->operations.LoadObject(db, scratch(".lwo").c_str(), 2, &options);
    VZ_FUZZ_CHECK(r == DB_OK || r == DB_ERR_MEMORY || r == DB_ERR_FILE_READ || r == DB_ERR_BAD_FORMAT);
    VZ_FUZZ_CHECK(std::memchr(db->errorDetail, 0, sizeof db->errorDetail) != nullptr);
    if (r == DB_ERR_BAD_FORMAT) VZ_FUZZ_CHECK(db->errorDetail[0] != '\0');
    if (r == DB_ERR_MEMORY) return 0;
    ObjectDatabaseOperations &op = db->operations;
    const int32_t polygons = op.GetPolygonCount(db);
    VZ_FUZZ_CHECK(polygons == 6);
    int32_t coloured = 0;
    for (int32_t i = 0; i < polygons; ++i) coloured += op.GetPolygon(db, i)->colors != nullptr;
    // A file taken colours every polygon; one for another number of points is
    // left aside (result 0) and one refused leaves none, unless surface
    // colours stand in.
    if (options.colorFileArgument & 2)
        VZ_FUZZ_CHECK(coloured == polygons);
    else if (r == DB_OK)
        VZ_FUZZ_CHECK(coloured == polygons || coloured == 0);
    else
        VZ_FUZZ_CHECK(coloured == 0);
    return 0;
}
