// Vertex normals of meshes built from arbitrary bytes, many polygons often
// meeting at one point, each way of computing them in turn; the database
// stays whole and every normal is finite.
//
// Input: byte 0 the smoothing angle (byte / 40 radians), byte 1 the normal
// flags of the first pass (the other passes take the rest in turn). Then
// triangles of three corner bytes: a byte c with bit 7 reuses point
// (c & 0x7F) mod the point count; otherwise a new point at (c - 64, the next
// byte as int8, the one after as int8 / 8).
#include <cmath>
#include <cstring>

#include "fuzz_target.h"
#include "objdb/check.h"

namespace {

int32_t corner(ObjectDatabase *db, const uint8_t *data, size_t size, size_t &at) {
    ObjectDatabaseOperations &op = db->operations;
    if (at >= size) return -1;
    const uint8_t c = data[at++];
    const int32_t points = op.GetPointCount(db);
    if ((c & 0x80) && points > 0) return (c & 0x7F) % points;
    const auto y = static_cast<int8_t>(at < size ? data[at++] : 0);
    const auto z = static_cast<int8_t>(at < size ? data[at++] : 0);
    const double xyz[3] = {static_cast<double>(c & 0x7F) - 64.0, static_cast<double>(y), z / 8.0};
    return op.AddPoint(db, xyz);
}

}  // namespace

VZ_FUZZ_TARGET(normals) {
    if (size < 2) return 0;
    vz::fuzz::FuzzDatabase holder;
    ObjectDatabase *db = holder.get();
    ObjectDatabaseOperations &op = db->operations;
    db->format = 2;
    if (!op.AddLayer(db, "fuzz")) return 0;
    op.SelectPolygonType(db, VZ_ID_FACE);
    // A smoothed surface: "SMAN" and its angle as a big-endian float.
    const float angle = data[0] / 40.0f;
    uint32_t bits;
    std::memcpy(&bits, &angle, sizeof bits);
    const uint8_t body[] = {'S', 'M', 'A', 'N', 0, 4, static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                            static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    op.AddSurface(db, "s");
    op.SetSurfaceData(db, "s", static_cast<int32_t>(sizeof body), body);
    size_t at = 2;
    while (at < size) {
        int32_t points[3];
        for (int32_t &p : points) p = corner(db, data, size, at);
        if (points[0] < 0 || points[1] < 0 || points[2] < 0) break;
        if (op.AddPolygon(db, 3, points, "s") < 0) return 0;
    }
    for (uint32_t pass = 0; pass < 4; ++pass) {
        const uint32_t flags = (data[1] + pass) & 7u;
        if (op.ComputeNormals(db, flags) != DB_OK) return 0;
        char message[256];
        VZ_FUZZ_CHECK(vz::check_database(db, message, sizeof message));
        for (int32_t i = 0; i < op.GetNormalCount(db); ++i) {
            const Normal *n = op.GetNormal(db, i);
            VZ_FUZZ_CHECK(std::isfinite(n->x) && std::isfinite(n->y) && std::isfinite(n->z));
        }
    }
    return 0;
}
