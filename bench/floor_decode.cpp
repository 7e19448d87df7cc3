// The floor a load is measured against: reads an LWO2 file in one call and
// decodes every point, polygon, polygon tag and map value into plain arrays of
// the public record sizes, and nothing else (no checks beyond the bounds, no
// names, no database). Prints the counts so the work cannot be skipped.
// Usage: floor_decode FILE.lwo
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <vedizavo/objdb.h>

namespace {

uint32_t u32(const uint8_t *p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
float f32(const uint8_t *p) {
    const uint32_t bits = u32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
// A variable-length point index: 2 bytes, or 4 when the first is 0xFF.
uint32_t vx(const uint8_t *&p, const uint8_t *end) {
    if (p + 2 > end) return 0;
    if (p[0] != 0xFF) {
        const uint32_t v = u16(p);
        p += 2;
        return v;
    }
    if (p + 4 > end) return 0;
    const uint32_t v = u32(p) & 0xFFFFFF;
    p += 4;
    return v;
}
// Skips a name padded to an even length, counted from the chunk's body.
const uint8_t *skip_name(const uint8_t *body, const uint8_t *p, const uint8_t *end) {
    while (p < end && *p) ++p;
    p += 1;
    if ((p - body) & 1) ++p;
    return p < end ? p : end;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor_decode FILE.lwo\n");
        return 2;
    }
    FILE *f = std::fopen(argv[1], "rb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
    std::fclose(f);

    std::vector<Point> points;
    std::vector<Polygon> polygons;
    std::vector<int32_t> corners;
    std::vector<float> mapValues;
    std::vector<int32_t> mapPoints;
    const uint8_t *p = bytes.data() + 12, *end = bytes.data() + bytes.size();
    while (p + 8 <= end) {
        const uint32_t id = u32(p), length = u32(p + 4);
        const uint8_t *body = p + 8, *stop = body + length;
        if (stop > end) break;
        if (id == VZ_ID4('P', 'N', 'T', 'S')) {
            points.resize(length / 12);
            for (size_t i = 0; i < points.size(); ++i)
                points[i] = Point{nullptr, -1, f32(body + 12 * i), f32(body + 12 * i + 4), f32(body + 12 * i + 8)};
        } else if (id == VZ_ID4('P', 'O', 'L', 'S')) {
            const uint8_t *q = body + 4;
            polygons.reserve((length - 4) / 4);
            corners.reserve(length / 2);
            while (q + 2 <= stop) {
                const int32_t n = u16(q) & 0x3FF;
                q += 2;
                Polygon poly{};
                poly.vertexCount = n;
                poly.index = static_cast<int32_t>(polygons.size());
                for (int32_t k = 0; k < n; ++k) corners.push_back(static_cast<int32_t>(vx(q, stop)));
                polygons.push_back(poly);
            }
        } else if (id == VZ_ID4('P', 'T', 'A', 'G')) {
            const uint8_t *q = body + 4;
            while (q + 4 <= stop) {
                const uint32_t poly = vx(q, stop);
                if (q + 2 > stop) break;
                const uint16_t tag = u16(q);
                q += 2;
                if (poly < polygons.size()) polygons[poly].surfaceName = tag;
            }
        } else if (id == VZ_ID4('V', 'M', 'A', 'P') || id == VZ_ID4('V', 'M', 'A', 'D')) {
            const bool perPolygon = id == VZ_ID4('V', 'M', 'A', 'D');
            const uint16_t dim = u16(body + 4);
            const uint8_t *q = skip_name(body, body + 6, stop);
            while (q + 2 <= stop) {
                mapPoints.push_back(static_cast<int32_t>(vx(q, stop)));
                if (perPolygon) mapPoints.push_back(static_cast<int32_t>(vx(q, stop)));
                if (q + 4 * dim > stop) break;
                for (uint16_t d = 0; d < dim; ++d) mapValues.push_back(f32(q + 4 * d));
                q += 4 * dim;
            }
        }
        p = stop + (length & 1);
    }
    std::printf("%zu points, %zu polygons, %zu corners, %zu map values\n", points.size(), polygons.size(), corners.size(),
                mapValues.size());
    return 0;
}
