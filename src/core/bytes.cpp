// Sizes, identifiers and bulk big-endian conversion.
#include "core/bytes.h"

namespace vz {

// -- Sizes and identifiers

uint32_t s0_size(const char *text) {
    size_t stored = std::strlen(text) + 1;
    stored += stored & 1u;
    return static_cast<uint32_t>(stored);
}

char *id_to_text(uint32_t id, char *dest) {
    dest[0] = static_cast<char>(id >> 24);
    dest[1] = static_cast<char>(id >> 16);
    dest[2] = static_cast<char>(id >> 8);
    dest[3] = static_cast<char>(id);
    dest[4] = '\0';
    return dest;
}

uint32_t id_from_text(const char *text) {
    uint32_t id = 0;
    bool ended = false;
    for (int i = 0; i < 4; ++i) {
        if (!ended && text[i] == '\0') ended = true;
        id = (id << 8) | (ended ? 0u : static_cast<uint8_t>(text[i]));
    }
    return id;
}

// -- Bulk conversion
//
// Written with byte loads and memcpy so that any alignment works and the
// compiler turns the loops into byte-swap (or plain copy) instructions.

void be_load_u2_array(void *dest, const uint8_t *src, size_t n) {
    auto *out = static_cast<uint8_t *>(dest);
    for (size_t i = 0; i < n; ++i) {
        uint16_t v = be_load_u2(src + 2 * i);
        std::memcpy(out + 2 * i, &v, 2);
    }
}

void be_load_u4_array(void *dest, const uint8_t *src, size_t n) {
    auto *out = static_cast<uint8_t *>(dest);
    for (size_t i = 0; i < n; ++i) {
        uint32_t v = be_load_u4(src + 4 * i);
        std::memcpy(out + 4 * i, &v, 4);
    }
}

void be_store_u2_array(uint8_t *dest, const void *src, size_t n) {
    const auto *in = static_cast<const uint8_t *>(src);
    for (size_t i = 0; i < n; ++i) {
        uint16_t v;
        std::memcpy(&v, in + 2 * i, 2);
        be_store_u2(dest + 2 * i, v);
    }
}

void be_store_u4_array(uint8_t *dest, const void *src, size_t n) {
    const auto *in = static_cast<const uint8_t *>(src);
    for (size_t i = 0; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, in + 4 * i, 4);
        be_store_u4(dest + 4 * i, v);
    }
}

}  // namespace vz
