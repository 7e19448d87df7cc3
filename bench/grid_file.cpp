/*
 * Builds the n x n grid as one LWO2 byte buffer written in a single call, and its Morla companion
 * as text printed corner by corner. Both go through the quads row by row with the same corner
 * order and the same u, v values, so quad q is the same in both files. A change to one loop needs
 * its match in the other.
 */
#include "grid_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <vector>

namespace {

// Holds the object in memory in big-endian order, because a chunk's size stands before its data
// but is known only after it.
class Out {
public:
    void u2(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        bytes.push_back(static_cast<uint8_t>(v));
    }
    void u4(uint32_t v) {
        u2(static_cast<uint16_t>(v >> 16));
        u2(static_cast<uint16_t>(v));
    }
    void f4(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        u4(v);
    }
    void id(const char *t) { bytes.insert(bytes.end(), t, t + 4); }
    // Counts the terminator, then pads an odd length with a zero to keep chunks even: "Grid" takes
    // 5 + 1 = 6 bytes, "" takes 2.
    void s0(const char *t) {
        size_t n = std::strlen(t) + 1;
        bytes.insert(bytes.end(), t, t + n);
        if (n % 2) bytes.push_back(0);
    }
    size_t begin(const char *chunk) {
        id(chunk);
        u4(0);
        return bytes.size();
    }
    // Takes the offset begin returned, just past the size field, and fills the four bytes before
    // it. FORM is closed last, so its size covers the chunks inside.
    void end(size_t start) {
        uint32_t size = static_cast<uint32_t>(bytes.size() - start);
        for (int i = 0; i < 4; ++i) bytes[start - 4 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }
    std::vector<uint8_t> bytes;
};

}  // namespace

bool write_grid_object(const std::string &path, int n) {
    Out o;
    size_t form = o.begin("FORM");
    o.id("LWO2");
    size_t c = o.begin("TAGS");
    o.s0("Grid");
    o.end(c);
    c = o.begin("LAYR");
    o.u2(0);
    o.u2(0);
    o.f4(0), o.f4(0), o.f4(0);
    o.s0("grid");
    o.end(c);
    c = o.begin("PNTS");
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) o.f4(static_cast<float>(x)), o.f4(static_cast<float>(y)), o.f4(0);
    o.end(c);
    c = o.begin("VMAP");
    o.id("TXUV");
    o.u2(2);
    o.s0("Texture");
    for (uint32_t p = 0; p < static_cast<uint32_t>(n) * n; ++p) {
        // A leading 0xFF byte marks the four-byte form of an LWO2 index: point 5 is written FF 00
        // 00 05.
        o.u4(p | 0xFF000000u);
        o.f4(static_cast<float>(p % n) / static_cast<float>(n));
        o.f4(static_cast<float>(p / n) / static_cast<float>(n));
    }
    o.end(c);
    c = o.begin("POLS");
    o.id("FACE");
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            uint32_t p = static_cast<uint32_t>(y * n + x);
            o.u2(4);
            for (uint32_t q : {p, p + 1, p + 1 + n, p + static_cast<uint32_t>(n)}) o.u4(q | 0xFF000000u);
        }
    o.end(c);
    c = o.begin("PTAG");
    o.id("SURF");
    for (uint32_t q = 0; q < static_cast<uint32_t>(n - 1) * (n - 1); ++q) {
        o.u4(q | 0xFF000000u);
        o.u2(0);
    }
    o.end(c);
    c = o.begin("SURF");
    o.s0("Grid");
    o.s0("");
    o.id("COLR");
    // Three floats and a two-byte envelope index make 14 bytes; a sub-chunk's size field is two
    // bytes, so begin and end do not fit.
    o.u2(14);
    o.f4(0.8f), o.f4(0.8f), o.f4(0.8f);
    o.u2(0);
    o.end(c);
    o.end(form);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(o.bytes.data(), 1, o.bytes.size(), f) == o.bytes.size();
    return std::fclose(f) == 0 && ok;
}

long long file_size(const std::string &path);

bool write_grid_morla(const std::string &path, int n) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const int quads = (n - 1) * (n - 1);
    std::fprintf(f, "4\nVERSION 4\nSURFACE_COUNT 1\nSURFACE 0\nSURFACE_NAME\nGrid\nSURFACE_IMAGE_FILE\n"
                    "grid.tga\nCHANNEL 0\nPOLY_COUNT %d\n", quads);
    for (int q = 0; q < quads; ++q) {
        // For n = 4, quad 4 gives x = 1, y = 1: points 5, 6, 10, 9 of the object.
        int x = q % (n - 1), y = q / (n - 1);
        std::fprintf(f, "POLY %d\nPOLY_SURF 0\nPOLY_VERT_COUNT 4\n", q);
        const int corner[4][2] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}};
        for (int j = 0; j < 4; ++j) {
            float u = static_cast<float>(corner[j][0]) / static_cast<float>(n),
                  v = static_cast<float>(corner[j][1]) / static_cast<float>(n);
            std::fprintf(f, "VERT %d\nVERT_UV %.6g %.6g\nVERT_RGB %.6g %.6g 0.5\n", j, u, v, u, v);
        }
    }
    return std::fclose(f) == 0;
}

const std::string &grid_morla(int n) {
    static std::map<int, std::string> paths;
    // Map entries do not move, so references handed out stay valid as other sizes are added. A
    // path left empty by a failure is tried again on the next call.
    std::string &path = paths[n];
    if (path.empty()) {
        // Files left by an earlier run are the same bytes: written anew only
        // when missing.
        std::string base = "/tmp/vedizavo_bench_import_" + std::to_string(n);
        bool present = file_size(base + ".lwo") > 0 && file_size(base + ".morla") > 0;
        if (present || (write_grid_object(base + ".lwo", n) && write_grid_morla(base + ".morla", n)))
            path = base + ".morla";
    }
    return path;
}

long long file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}
