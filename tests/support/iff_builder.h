// Builds object files byte by byte, as another program would write them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Appends big-endian values to one growing byte vector, with each wider writer built on the
// narrower ones down to u1. Writers return the builder so that calls chain. Chunks nest: begin()
// stacks the position of a zero size field, and end() fills in the innermost open one, so each
// end() needs an earlier unmatched begin().
class IffBuilder {
public:
    IffBuilder &u1(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    IffBuilder &u2(uint16_t v) { return u1(static_cast<uint8_t>(v >> 8)).u1(static_cast<uint8_t>(v)); }
    IffBuilder &u4(uint32_t v) { return u2(static_cast<uint16_t>(v >> 16)).u2(static_cast<uint16_t>(v)); }
    IffBuilder &f4(float f) {
        uint32_t v;
        // Copies the bit pattern, so 1.0f is written as 3F 80 00 00.
        std::memcpy(&v, &f, 4);
        return u4(v);
    }
    IffBuilder &vec(float x, float y, float z) { return f4(x).f4(y).f4(z); }
    IffBuilder &id(const char *text) {
        for (int i = 0; i < 4; ++i) u1(static_cast<uint8_t>(text[i]));
        return *this;
    }
    // Even-padded zero-terminated text.
    IffBuilder &s0(const std::string &text) {
        for (char ch : text) u1(static_cast<uint8_t>(ch));
        u1(0);
        // The terminator counts towards the length: "ab" takes 3 bytes and gets a pad, "a" takes 2
        // and gets none.
        if ((text.size() + 1) % 2) u1(0);
        return *this;
    }
    // Variable-length index: 2 bytes below 0xFF00, else 4 with 0xFF first.
    IffBuilder &vx(uint32_t index, bool force_long = false) {
        if (index < 0xFF00 && !force_long) return u2(static_cast<uint16_t>(index));
        // Index 0xFF00 becomes FF 00 FF 00; the leading FF marks the long form.
        return u4(index | 0xFF000000u);
    }
    IffBuilder &raw(const std::vector<uint8_t> &more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    // Chunk with a U4 size (file level) or U2 size (sub-chunk), patched on end().
    IffBuilder &begin(const char *chunk_id, bool sub = false) {
        id(chunk_id);
        // An offset stays valid when the vector reallocates.
        starts.push_back({bytes.size(), sub});
        if (sub)
            u2(0);
        else
            u4(0);
        return *this;
    }
    IffBuilder &end() {
        auto [at, sub] = starts.back();
        starts.pop_back();
        // Leaves out the id and the size field itself.
        size_t size = bytes.size() - at - (sub ? 2 : 4);
        if (sub) {
            bytes[at] = static_cast<uint8_t>(size >> 8);
            bytes[at + 1] = static_cast<uint8_t>(size);
        } else {
            for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
        }
        return *this;
    }
    bool save(const std::string &path) const {
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // Closes first, so the file is closed even after a short write.
        return std::fclose(f) == 0 && ok;
    }

    std::vector<uint8_t> bytes;

private:
    std::vector<std::pair<size_t, bool>> starts;
};
