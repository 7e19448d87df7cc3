// Memory primitives: a bounds-checked cursor over a chunk body, and the
// sub-chunk framing built on it.
#include "core/bytes.h"

namespace vz {
namespace {

// Any fault leaves the cursor at its end, so loops over "consumed < limit"
// always finish and no later read can wander outside the body.
void cur_fail(ChunkCursor *c) {
    c->status |= CUR_OVERRUN;
    // The distance has to be taken before consumed is overwritten: with limit 10 and consumed 4,
    // position moves on 6 bytes and the two stay in step.
    c->position += c->limit - c->consumed;
    c->consumed = c->limit;
}

// Bytes for a read of `need`, or nullptr (cursor failed) when they are not there.
const uint8_t *cur_take(ChunkCursor *c, uint64_t need) {
    // need is 64 bits wide so that callers can pass products such as 4ull * n unwrapped. Once it
    // passes this test it fits the 32-bit consumed.
    if (need > cur_remaining(c)) {
        cur_fail(c);
        return nullptr;
    }
    // A cursor over a null start yields null here for a need of 0, without a fault; callers then
    // zero-fill 0 bytes, which does nothing.
    const uint8_t *p = c->position;
    c->position += need;
    c->consumed += static_cast<uint32_t>(need);
    return p;
}

// Room for a write of `need`, or nullptr (cursor failed).
uint8_t *cur_room(ChunkCursor *c, uint64_t need) {
    // A write through a read-only cursor sets both status bits, since cur_fail adds CUR_OVERRUN,
    // and it ends the cursor for later reads too.
    if (!c->writable) {
        c->status |= CUR_READ_ONLY;
        cur_fail(c);
        return nullptr;
    }
    if (need > cur_remaining(c)) {
        cur_fail(c);
        return nullptr;
    }
    uint8_t *p = c->position;
    c->position += need;
    c->consumed += static_cast<uint32_t>(need);
    return p;
}

// Moves either way within the body: forward by at most the bytes remaining, back by at most the
// bytes consumed. With consumed 10, n = -4 leads to 6, while n = -11 is a fault and puts the
// cursor at the end, not at the start.
void cur_move(int64_t n, ChunkCursor *c) {
    if (n >= 0 ? static_cast<uint64_t>(n) > cur_remaining(c)
               : static_cast<uint64_t>(-n) > c->consumed) {
        cur_fail(c);
        return;
    }
    c->position += n;
    c->consumed = static_cast<uint32_t>(static_cast<int64_t>(c->consumed) + n);
}

void zero_fill(void *dest, uint64_t bytes) {
    if (bytes) std::memset(dest, 0, static_cast<size_t>(bytes));
}

}  // namespace

// -- Setup

void cur_init(ChunkCursor *cursor, void *start, uint32_t limit) {
    cursor->position = static_cast<uint8_t *>(start);
    // A null start gets limit 0, so a read or write of one byte or more fails before position is
    // used.
    cursor->limit = start ? limit : 0;
    cursor->consumed = 0;
    cursor->spare = 0;
    cursor->status = 0;
    cursor->writable = 1;
}

void cur_init(ChunkCursor *cursor, const void *start, uint32_t limit) {
    // The shared setup marks the cursor writable, so the flag must be cleared after it. That flag
    // is what makes cur_room refuse, and so what keeps the const_cast from leading to a write.
    cur_init(cursor, const_cast<void *>(start), limit);
    cursor->writable = 0;
}

void cur_skip(int32_t n, ChunkCursor *cursor) { cur_move(n, cursor); }

// -- Reads

void cur_get_bytes(void *dest, uint32_t n, ChunkCursor *cursor) {
    // A read is all or nothing: with 3 bytes left, a request for 4 gives four zeros and none of
    // the 3.
    const uint8_t *p = cur_take(cursor, n);
    if (!p) {
        zero_fill(dest, n);
        return;
    }
    if (n) std::memcpy(dest, p, n);
}

uint32_t cur_get_u2(void *dest, uint32_t n, ChunkCursor *cursor) {
    // In 32 bits an n of 0x80000000 would wrap to 0 bytes and pass the bounds check. The size
    // returned is the size asked for, also after a fault, so a caller learns of a failure from
    // status and not from the result.
    uint64_t bytes = 2ull * n;
    const uint8_t *p = cur_take(cursor, bytes);
    if (p)
        be_load_u2_array(dest, p, n);
    else
        zero_fill(dest, bytes);
    return static_cast<uint32_t>(bytes);
}

uint32_t cur_get_u4(void *dest, uint32_t n, ChunkCursor *cursor) {
    uint64_t bytes = 4ull * n;
    const uint8_t *p = cur_take(cursor, bytes);
    if (p)
        be_load_u4_array(dest, p, n);
    else
        zero_fill(dest, bytes);
    return static_cast<uint32_t>(bytes);
}

uint32_t cur_get_vec(float *dest, uint32_t n, ChunkCursor *cursor) {
    // n counts vectors of three floats, so n = 2 reads 6 floats, or 24 bytes. They are loaded as
    // 4-byte units.
    uint64_t floats = 3ull * n;
    uint64_t bytes = 4 * floats;
    const uint8_t *p = cur_take(cursor, bytes);
    if (p)
        be_load_u4_array(dest, p, static_cast<size_t>(floats));
    else
        zero_fill(dest, bytes);
    return static_cast<uint32_t>(bytes);
}

uint32_t cur_get_vx(uint32_t *dest, ChunkCursor *cursor) {
    // The width depends on the first byte, so an empty cursor must fail before that byte is looked
    // at.
    if (cur_remaining(cursor) == 0) {
        cur_fail(cursor);
        *dest = 0;
        return 2;
    }
    // This only peeks; cur_take then checks that the whole width is there. If it is not, the value
    // is 0 but the width is still returned.
    uint32_t width = vx_width(cursor->position[0]);
    const uint8_t *p = cur_take(cursor, width);
    *dest = p ? vx_load(p) : 0;
    return width;
}

uint32_t cur_get_id(char *dest, ChunkCursor *cursor) {
    // dest needs room for 5 characters. A failed read leaves four zeros, which is an empty text.
    cur_get_bytes(dest, 4, cursor);
    dest[4] = '\0';
    return 4;
}

uint32_t cur_get_s0(char *dest, ChunkCursor *cursor) {
    return cur_get_s0_n(dest, VZ_TEXT_SIZE, cursor);
}

uint32_t cur_get_s0_n(char *dest, size_t dest_size, ChunkCursor *cursor) {
    const uint8_t *p = cursor->position;
    size_t available = cur_remaining(cursor);
    const void *zero = available ? std::memchr(p, 0, available) : nullptr;
    // Length of the text as stored; without a terminator it runs to the end.
    size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - p) : available;
    // The terminator counts, and the total is rounded up to even: "abc" takes 4 bytes, "ab" takes
    // 3 and a pad byte, an empty text takes 2.
    size_t stored = length + 1;
    stored += stored & 1u;

    if (dest_size > 0) {
        // One place is kept for the terminator: with dest_size 4, a text of 6 characters keeps 3
        // and sets CUR_TEXT_CUT. The cut does not change how far the cursor moves, as that follows
        // from the stored length.
        size_t keep = length < dest_size - 1 ? length : dest_size - 1;
        if (keep) std::memcpy(dest, p, keep);
        dest[keep] = '\0';
        if (keep < length) cursor->status |= CUR_TEXT_CUT;
    }
    if (stored > available)
        cur_fail(cursor);  // terminator or pad byte missing
    else
        cur_move(static_cast<int64_t>(stored), cursor);
    return static_cast<uint32_t>(stored);
}

// -- Writes

void cur_put_bytes(const void *src, uint32_t n, ChunkCursor *cursor) {
    uint8_t *p = cur_room(cursor, n);
    if (p && n) std::memcpy(p, src, n);
}

uint32_t cur_put_u2(const void *src, uint32_t n, ChunkCursor *cursor) {
    uint64_t bytes = 2ull * n;
    uint8_t *p = cur_room(cursor, bytes);
    if (p) be_store_u2_array(p, src, n);
    return static_cast<uint32_t>(bytes);
}

void cur_put_u4(const void *src, uint32_t n, ChunkCursor *cursor) {
    uint8_t *p = cur_room(cursor, 4ull * n);
    if (p) be_store_u4_array(p, src, n);
}

void cur_put_id(uint32_t value, ChunkCursor *cursor) {
    uint8_t *p = cur_room(cursor, 4);
    if (p) be_store_u4(p, value);
}

void cur_put_vec(const float *src, uint32_t n, ChunkCursor *cursor) {
    uint64_t floats = 3ull * n;
    uint8_t *p = cur_room(cursor, 4 * floats);
    if (p) be_store_u4_array(p, src, static_cast<size_t>(floats));
}

uint32_t cur_put_vx(uint32_t value, ChunkCursor *cursor) {
    uint32_t width = vx_size(value);
    if (uint8_t *p = cur_room(cursor, width)) vx_store(p, value);
    return width;
}

uint32_t cur_put_s0(const char *text, ChunkCursor *cursor) {
    size_t length = std::strlen(text);
    // The size must cover length + 1 bytes, because the copy below includes the terminator. For
    // "ab" with a stored size of 4, the last byte is the pad and is zeroed explicitly.
    uint32_t stored = s0_size(text);
    uint8_t *p = cur_room(cursor, stored);
    if (p) {
        std::memcpy(p, text, length + 1);
        if (stored > length + 1) p[length + 1] = 0;
    }
    return stored;
}

// -- Sub-chunk framing

bool cur_get_subchunk(SubChunk *sub, ChunkCursor *cursor) {
    sub->id = 0;
    sub->idText[0] = '\0';
    sub->size = 0;
    sub->start = cursor->consumed;
    // A body that ends exactly here is the normal end of a loop: false with no fault. One to five
    // bytes left over also give false, but through cur_take, which sets CUR_OVERRUN.
    if (cursor->consumed >= cursor->limit) return false;
    const uint8_t *p = cur_take(cursor, 6);
    if (!p) {
        sub->start = cursor->consumed;
        return false;
    }
    sub->id = be_load_u4(p);
    id_to_text(sub->id, sub->idText);
    sub->size = be_load_u2(p + 4);
    // start is the first byte after the 6-byte header, so start + size is the end that the
    // functions below measure against. The size is not checked against the body here.
    sub->start = cursor->consumed;
    return true;
}

// Gives the smaller of what the sub-chunk declares and what the body holds. With start 6, size 20,
// consumed 10 and limit 18, 16 bytes are declared but 8 are returned.
uint32_t cur_subchunk_left(const SubChunk *sub, const ChunkCursor *cursor) {
    uint64_t end = static_cast<uint64_t>(sub->start) + sub->size;
    if (cursor->consumed >= end) return 0;
    uint64_t left = end - cursor->consumed;
    uint32_t remaining = cur_remaining(cursor);
    return left < remaining ? static_cast<uint32_t>(left) : remaining;
}

// Positive when payload is left unread, negative when the reader went too far: for start 6 and
// size 10, consumed 12 gives 4 and consumed 18 gives -2.
static int64_t subchunk_over(const SubChunk *sub, const ChunkCursor *cursor) {
    return static_cast<int64_t>(sub->start) + sub->size - static_cast<int64_t>(cursor->consumed);
}

static int32_t clamp_i32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t cur_realign(const SubChunk *sub, ChunkCursor *cursor) {
    int64_t over = subchunk_over(sub, cursor);
    // The move uses the full 64-bit distance; clamping applies to the returned value alone. A
    // sub-chunk whose end lies beyond the body makes the move fail, which ends the cursor.
    if (over != 0) cur_move(over, cursor);
    return clamp_i32(over);
}

void cur_skip_unknown(ObjectDatabase *db, const SubChunk *sub, ChunkCursor *cursor) {
    if (db && db->operations.LogPrintf)
        db->operations.LogPrintf(db, "??? UNKNOWN ChunkBuff %d\n", static_cast<int>(sub->size));
    // Moves by the whole size from where the cursor stands, so this must be called straight after
    // cur_get_subchunk, before any payload is read.
    cur_move(sub->size, cursor);
}

int32_t cur_end_subchunk(ObjectDatabase *db, const SubChunk *sub, ChunkCursor *cursor) {
    // Measured before realigning, since afterwards the difference is normally 0. A positive number
    // in the message means bytes left unread.
    int32_t over = clamp_i32(subchunk_over(sub, cursor));
    if (over != 0 && db && db->operations.LogPrintf)
        db->operations.LogPrintf(db, "??? INVALIC ChunkBuff SIZE  %d bytes over\n", static_cast<int>(over));
    return cur_realign(sub, cursor);
}

void cur_put_subchunk_header(uint32_t id, uint16_t size, ChunkCursor *cursor) {
    uint8_t *p = cur_room(cursor, 6);
    // Without room for all 6 bytes nothing is written, so no half header is left behind.
    if (!p) return;
    be_store_u4(p, id);
    be_store_u2(p + 4, size);
}

}  // namespace vz
