// Byte-level primitives of the object files and their sub-chunk framing.
//
// Every parser and packer of the object formats moves its data through
// these: big-endian values, variable-length indices (VX), even-padded
// strings (S0), four-character identifiers, and the sub-chunk headers inside
// a chunk body. Chunk bodies come from the chunk walker (objio/chunk_walker.h)
// and object files are written by the writers' output pass, which stores its
// values with the same be_store_* and vx_store.
//   cur_get_*   read a chunk body held in memory through a ChunkCursor
//   cur_put_*   pack a body into memory through a ChunkCursor
//
// The cursor is bounds-checked. A read, write or skip that needs more bytes
// than remain fails: it sets CUR_OVERRUN in the cursor's status, moves the
// cursor to its end (so every loop over "consumed < limit" ends), zero-fills
// what it was asked to read and writes nothing. The status is sticky; test
// it with cur_ok() after a run of reads. The byte counts the functions return
// are what the item occupies in the stream, also on failure, so a loop that
// sums them still advances.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vedizavo/objdb.h"

namespace vz {

// -- Sizes and identifiers

// Stored size of a text as S0: length + 1 rounded up to even (2 for "").
// Returned as 32 bits so that long texts are never miscounted.
[[nodiscard]] uint32_t s0_size(const char *text);
// Writes the four characters of id (most significant first) and a zero into
// dest[5]; returns dest.
char *id_to_text(uint32_t id, char *dest);
// The number a four-character text spells; characters missing after an early
// terminator count as zero bytes.
[[nodiscard]] uint32_t id_from_text(const char *text);

// -- Big-endian conversion

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
[[nodiscard]] inline uint16_t be_load_u2(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return __builtin_bswap16(v);
}
[[nodiscard]] inline uint32_t be_load_u4(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}
inline void be_store_u2(uint8_t *p, uint16_t v) {
    v = __builtin_bswap16(v);
    std::memcpy(p, &v, 2);
}
inline void be_store_u4(uint8_t *p, uint32_t v) {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}
#else
[[nodiscard]] inline uint16_t be_load_u2(const uint8_t *p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
[[nodiscard]] inline uint32_t be_load_u4(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void be_store_u2(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void be_store_u4(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
#endif

// A float as its four big-endian bytes.
inline void be_store_f4(uint8_t *p, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    be_store_u4(p, bits);
}

// -- Variable-length index (VX)
//
// Below 0xFF00 an index is stored as a U2; from 0xFF00 on as four bytes, 0xFF
// and then bits 23..0, so 24 bits survive. The one encoder and decoder of
// the library: cursors and the writers' output pass use these.

// Bytes an index takes: 2 below 0xFF00, else 4.
[[nodiscard]] constexpr uint32_t vx_size(uint32_t index) { return index < 0xFF00u ? 2u : 4u; }
// Bytes a stored index takes, told by its first byte.
[[nodiscard]] constexpr uint32_t vx_width(uint8_t first) { return first == 0xFF ? 4u : 2u; }
// Stores index at p (vx_size(index) bytes); returns that size.
inline uint32_t vx_store(uint8_t *p, uint32_t index) {
    if (index < 0xFF00u) {
        be_store_u2(p, static_cast<uint16_t>(index));
        return 2;
    }
    be_store_u4(p, index | 0xFF000000u);
    return 4;
}
// The index stored at p, which holds vx_width(p[0]) bytes.
[[nodiscard]] inline uint32_t vx_load(const uint8_t *p) {
    if (p[0] != 0xFF) return be_load_u2(p);
    return (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// n big-endian values at src into host 16-/32-bit values at dest (any
// alignment; dest may be uint16_t/int16_t or uint32_t/int32_t/float arrays).
void be_load_u2_array(void *dest, const uint8_t *src, size_t n);
void be_load_u4_array(void *dest, const uint8_t *src, size_t n);
// n host values at src into big-endian bytes at dest.
void be_store_u2_array(uint8_t *dest, const void *src, size_t n);
void be_store_u4_array(uint8_t *dest, const void *src, size_t n);

// -- Memory: ChunkCursor

enum : uint32_t {
    CUR_OVERRUN = 1u,    // a read, write or skip went past either end; cursor at its end
    CUR_TEXT_CUT = 2u,   // an S0 text was longer than its destination and was cut
    CUR_READ_ONLY = 4u,  // a put on a cursor over read-only bytes (also sets CUR_OVERRUN)
};

// One per chunk body being parsed or packed. Invariant: consumed <= limit and
// position == start + consumed.
struct ChunkCursor {
    uint8_t *position;   // next byte to read or write
    uint32_t limit;      // size of the body in bytes (the bound of every access)
    uint32_t consumed;   // bytes read or written so far (moves back with cur_skip)
    uint32_t spare;      // 0
    uint32_t status;     // CUR_* bits, sticky; 0 while all went well
    uint32_t writable;   // 0 for a cursor over read-only bytes
};

// Sets up a cursor over limit bytes at start. The const overload gives a
// read-only cursor whose puts are refused. (Pass a typed pointer: a bare
// nullptr matches both.)
void cur_init(ChunkCursor *cursor, void *start, uint32_t limit);
void cur_init(ChunkCursor *cursor, const void *start, uint32_t limit);

[[nodiscard]] inline uint32_t cur_remaining(const ChunkCursor *cursor) { return cursor->limit - cursor->consumed; }
[[nodiscard]] inline bool cur_ok(const ChunkCursor *cursor) { return (cursor->status & CUR_OVERRUN) == 0; }

// Moves n bytes forward or (negative n) back. Beyond either end: CUR_OVERRUN
// and the cursor stands at its end.
void cur_skip(int32_t n, ChunkCursor *cursor);

// Reads. Each advances by the bytes it takes and returns that count (except
// cur_get_bytes). dest of cur_get_id holds 5 bytes.
void cur_get_bytes(void *dest, uint32_t n, ChunkCursor *cursor);
uint32_t cur_get_u2(void *dest, uint32_t n, ChunkCursor *cursor);   // n U2/I2; 2n
uint32_t cur_get_u4(void *dest, uint32_t n, ChunkCursor *cursor);   // n U4/I4/F4; 4n
uint32_t cur_get_vec(float *dest, uint32_t n, ChunkCursor *cursor); // n VEC12; 12n
uint32_t cur_get_vx(uint32_t *dest, ChunkCursor *cursor);           // 2 or 4
uint32_t cur_get_id(char *dest, ChunkCursor *cursor);               // 4
// S0 into a 256-byte field (VZ_TEXT_SIZE). Always consumes the whole stored
// string (terminator and pad byte included) and always terminates dest. A
// text longer than the field is cut to fit and sets CUR_TEXT_CUT; a string
// whose terminator or pad byte lies beyond the limit consumes what remains
// and sets CUR_OVERRUN. Returns s0_size of the text as stored (uncut).
uint32_t cur_get_s0(char *dest, ChunkCursor *cursor);
// The same with an explicit destination size (at least 1).
uint32_t cur_get_s0_n(char *dest, size_t dest_size, ChunkCursor *cursor);

// Writes. Same advancing and bounds rule; nothing is written on failure.
void cur_put_bytes(const void *src, uint32_t n, ChunkCursor *cursor);
uint32_t cur_put_u2(const void *src, uint32_t n, ChunkCursor *cursor);  // 2n
void cur_put_u4(const void *src, uint32_t n, ChunkCursor *cursor);
void cur_put_id(uint32_t value, ChunkCursor *cursor);                  // one U4 by value
void cur_put_vec(const float *src, uint32_t n, ChunkCursor *cursor);
uint32_t cur_put_vx(uint32_t value, ChunkCursor *cursor);              // 2 or 4
uint32_t cur_put_s0(const char *text, ChunkCursor *cursor);            // s0_size(text)

// One record of indices and values read at the cursor. When the record's
// largest size (worst bytes) fits in what remains, it is decoded straight
// from the bytes, else through the checked reads, which stop at the end.
// finish() moves the cursor past the record and returns the bytes it took;
// the cursor's cur_ok then tells whether the record was whole.
class CursorRecord {
public:
    CursorRecord(ChunkCursor &cursor, uint32_t worst)
        : cursor_(cursor), direct_(cur_remaining(&cursor) >= worst), p_(cursor.position) {}

    uint32_t vx() {
        uint32_t value = 0;
        if (direct_) {
            value = vx_load(p_);
            p_ += vx_width(p_[0]);
        } else {
            taken_ += cur_get_vx(&value, &cursor_);
        }
        return value;
    }
    uint16_t u2() {
        uint16_t value = 0;
        if (direct_) {
            value = be_load_u2(p_);
            p_ += 2;
        } else {
            taken_ += cur_get_u2(&value, 1, &cursor_);
        }
        return value;
    }
    // n four-byte values (U4/I4/F4) into dest.
    void u4(void *dest, uint32_t n) {
        if (direct_) {
            be_load_u4_array(dest, p_, n);
            p_ += 4u * n;
        } else {
            taken_ += cur_get_u4(dest, n, &cursor_);
        }
    }
    uint32_t finish() {
        if (!direct_) return taken_;
        const auto took = static_cast<uint32_t>(p_ - cursor_.position);
        cur_skip(static_cast<int32_t>(took), &cursor_);
        return took;
    }

private:
    ChunkCursor &cursor_;
    const bool direct_;
    const uint8_t *p_;
    uint32_t taken_ = 0;
};

// -- Memory: sub-chunk framing (ID, U2 size, payload)

struct SubChunk {
    uint32_t id;      // as the number it spells
    char idText[5];   // the same as text
    uint16_t size;    // declared payload size; a parser may correct it before cur_end_subchunk
    uint32_t start;   // cursor->consumed right after the 6-byte header
};

// Reads the next sub-chunk header when the cursor has not reached its limit.
// False at the end, or when the header itself is cut off (CUR_OVERRUN).
[[nodiscard]] bool cur_get_subchunk(SubChunk *sub, ChunkCursor *cursor);
// Payload bytes not read yet, bounded by what the cursor still holds; 0 once
// the parser has read up to or beyond the declared end.
[[nodiscard]] uint32_t cur_subchunk_left(const SubChunk *sub, const ChunkCursor *cursor);
// Moves the cursor to the declared end of the sub-chunk (start + size) and
// returns how far that was (positive: the parser read too little, negative:
// too much). A declared end beyond the limit leaves the cursor at its end
// with CUR_OVERRUN.
int32_t cur_realign(const SubChunk *sub, ChunkCursor *cursor);
// Logs "??? UNKNOWN ChunkBuff %d\n" (payload size) and skips the payload.
void cur_skip_unknown(ObjectDatabase *db, const SubChunk *sub, ChunkCursor *cursor);
// cur_realign, logging "??? INVALIC ChunkBuff SIZE  %d bytes over\n" when the
// distance is not 0. Returns the distance.
int32_t cur_end_subchunk(ObjectDatabase *db, const SubChunk *sub, ChunkCursor *cursor);
void cur_put_subchunk_header(uint32_t id, uint16_t size, ChunkCursor *cursor);

}  // namespace vz
