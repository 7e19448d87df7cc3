/*
 * Checks the big-endian read and write primitives that work through a ChunkCursor over a block of
 * memory, and the sub-chunk framing built on them. Small cases pin exact byte layouts first, then
 * a mixed sample makes a round trip, and later tests run cursors past their limits. The framing
 * tests share a miniature parser and build their input from hand-made sub-chunks, some with a
 * declared size that doesn't match the payload. Log messages end up in one global list, which
 * constructing a LogDb empties, so a test that inspects messages creates its LogDb before it
 * parses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/bytes.h"

using namespace vz;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies bytes into a heap block of exactly that size, so that any access
// beyond it is caught by the address sanitizer.
struct ExactBuffer {
    // Empty input still allocates one byte, but size stays 0, so nothing is copied and a cursor
    // built from size has no room to read.
    explicit ExactBuffer(const Bytes &b) : size(b.size()), data(new uint8_t[b.size() ? b.size() : 1]) {
        if (size) std::memcpy(data.get(), b.data(), size);
    }
    // Keeps only the first prefix bytes, through a temporary vector. prefix must not exceed
    // b.size().
    ExactBuffer(const Bytes &b, size_t prefix) : ExactBuffer(Bytes(b.begin(), b.begin() + prefix)) {}
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

// Global because the log callback is a plain function pointer and has no object of its own to
// write to.
std::vector<std::string> g_log;

// Formats the message as the real slot would and stores the finished text, so tests compare whole
// strings. vsnprintf cuts anything longer than 511 characters.
int capture_log(ObjectDatabase *, const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_log.emplace_back(text);
    return 0;
}

// A handle with only the log slot filled: all these primitives need of it.
struct LogDb {
    // The memset has to come before the slot is set, or it would wipe the callback again. Clearing
    // g_log keeps messages of an earlier test out of this one.
    LogDb() {
        std::memset(&db, 0, sizeof db);
        db.operations.LogPrintf = capture_log;
        g_log.clear();
    }
    ObjectDatabase db;
};

// Runs fill on a writable cursor over exactly size bytes and returns the block. The 0xAA
// background makes a skipped byte visible, and the consumed check fails if fill writes less than
// size. As fill is a plain function pointer, the lambdas passed here can't capture anything.
Bytes put_to_memory(uint32_t size, void (*fill)(ChunkCursor *)) {
    Bytes out(size, 0xAA);
    ChunkCursor c;
    cur_init(&c, static_cast<void *>(out.data()), size);
    fill(&c);
    EXPECT_TRUE(cur_ok(&c));
    EXPECT_EQ(c.consumed, size);
    return out;
}

}  // namespace

// -- Sizes and encodings

TEST(BytesSizes, VxS0AndIdentifiers) {
    // The short form ends at 0xFEFF because a first byte of 0xFF marks the four-byte form; 0xFF00
    // stored in two bytes would start with that marker.
    EXPECT_EQ(vx_size(0), 2u);
    EXPECT_EQ(vx_size(0xFEFF), 2u);
    EXPECT_EQ(vx_size(0xFF00), 4u);
    EXPECT_EQ(vx_size(0xFFFFFFFF), 4u);
    // The stored size counts the terminator and is rounded up to even: "ab" is 2 + 1 = 3, so 4,
    // while "abc" is already 4.
    EXPECT_EQ(s0_size(""), 2u);
    EXPECT_EQ(s0_size("a"), 2u);
    EXPECT_EQ(s0_size("ab"), 4u);
    EXPECT_EQ(s0_size("abc"), 4u);
    // 70000 characters and a terminator make 70001, rounded up to 70002, which is more than 16
    // bits can hold.
    std::string big(70000, 'x');
    EXPECT_EQ(s0_size(big.c_str()), 70002u);  // no 16-bit wrap
    // Four identifier characters and the terminator.
    char text[5];
    EXPECT_STREQ(id_to_text(0x464F524D, text), "FORM");
    EXPECT_EQ(id_from_text("FORM"), 0x464F524Du);
    EXPECT_EQ(id_from_text("HUE "), VZ_ID4('H', 'U', 'E', ' '));
    // Missing characters count as zero bytes: 'A' and 'B' give 0x41 and 0x42, and the low half
    // stays 0.
    EXPECT_EQ(id_from_text("AB"), 0x41420000u);
}

TEST(BytesVx, EncodingsRoundTrip) {
    // The four-byte form spends its first byte on the 0xFF marker, so just 24 bits of value
    // remain. In the last row 0x12345678 is stored as FF 34 56 78, and the top byte 0x12 is lost.
    struct Case {
        uint32_t value;
        Bytes bytes;
        uint32_t decoded;  // what survives: 24 bits at most
    } cases[] = {
        {0, {0x00, 0x00}, 0},
        {5, {0x00, 0x05}, 5},
        {0xFEFF, {0xFE, 0xFF}, 0xFEFF},
        {0xFF00, {0xFF, 0x00, 0xFF, 0x00}, 0xFF00},
        {0x10000, {0xFF, 0x01, 0x00, 0x00}, 0x10000},
        {0xFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFF},
        {0x12345678, {0xFF, 0x34, 0x56, 0x78}, 0x345678},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        Bytes mem(k.bytes.size());
        ChunkCursor c;
        cur_init(&c, static_cast<void *>(mem.data()), static_cast<uint32_t>(mem.size()));
        EXPECT_EQ(cur_put_vx(k.value, &c), k.bytes.size());
        EXPECT_TRUE(cur_ok(&c));
        EXPECT_EQ(mem, k.bytes);

        ExactBuffer in(k.bytes);
        // The pointer type decides the kind of cursor: const void * gives one that refuses puts,
        // void * one that may write.
        cur_init(&c, static_cast<const void *>(in.data.get()), static_cast<uint32_t>(in.size));
        // No row decodes to 7, so a read that left v untouched would be noticed.
        uint32_t v = 7;
        EXPECT_EQ(cur_get_vx(&v, &c), k.bytes.size());
        EXPECT_EQ(v, k.decoded);
        EXPECT_EQ(c.consumed, k.bytes.size());
        EXPECT_TRUE(cur_ok(&c));

        // The helpers the cursor and the writers' output pass share.
        EXPECT_EQ(vx_size(k.value), k.bytes.size());
        // Room for the longer form; for a two-byte value only the first two bytes are compared.
        uint8_t stored[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(vx_store(stored, k.value), k.bytes.size());
        EXPECT_EQ(Bytes(stored, stored + k.bytes.size()), k.bytes);
        // The width follows from the first byte alone, so a reader can tell how many bytes it
        // needs before it touches the rest.
        EXPECT_EQ(vx_width(stored[0]), k.bytes.size());
        EXPECT_EQ(vx_load(in.data.get()), k.decoded);
    }
}

TEST(BytesS0, EvenPaddedTexts) {
    struct Case {
        const char *text;
        Bytes bytes;
    } cases[] = {
        {"abc", {0x61, 0x62, 0x63, 0x00}},
        {"ab", {0x61, 0x62, 0x00, 0x00}},
        {"", {0x00, 0x00}},
        {"abcd", {0x61, 0x62, 0x63, 0x64, 0x00, 0x00}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        // With 0xAA underneath, the terminator and the pad byte must really be written as zeros
        // for the comparison to hold.
        Bytes mem(k.bytes.size(), 0xAA);
        ChunkCursor c;
        cur_init(&c, static_cast<void *>(mem.data()), static_cast<uint32_t>(mem.size()));
        EXPECT_EQ(cur_put_s0(k.text, &c), k.bytes.size());
        EXPECT_EQ(mem, k.bytes);

        ExactBuffer in(k.bytes);
        cur_init(&c, static_cast<const void *>(in.data.get()), static_cast<uint32_t>(in.size));
        char text[VZ_TEXT_SIZE];
        EXPECT_EQ(cur_get_s0(text, &c), k.bytes.size());
        EXPECT_STREQ(text, k.text);
        EXPECT_EQ(c.status, 0u);
        EXPECT_EQ(c.consumed, k.bytes.size());
        EXPECT_EQ(s0_size(k.text), k.bytes.size());
    }
}

TEST(BytesValues, BigEndianLayoutOfEachWidth) {
    Bytes got = put_to_memory(4, [](ChunkCursor *c) {
        float one = 1.0f;
        cur_put_u4(&one, 1, c);
    });
    EXPECT_EQ(got, (Bytes{0x3F, 0x80, 0x00, 0x00}));
    got = put_to_memory(8, [](ChunkCursor *c) {
        int16_t words[2] = {0x1234, -2};
        // The result counts bytes, not elements: two words give 4.
        EXPECT_EQ(cur_put_u2(words, 2, c), 4u);
        cur_put_id(VZ_ID4('F', 'O', 'R', 'M'), c);
    });
    EXPECT_EQ(got, (Bytes{0x12, 0x34, 0xFF, 0xFE, 'F', 'O', 'R', 'M'}));
    got = put_to_memory(12, [](ChunkCursor *c) {
        float v[3] = {1.0f, -2.0f, 0.5f};
        cur_put_vec(v, 1, c);
    });
    EXPECT_EQ(got, (Bytes{0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0, 0x3F, 0, 0, 0}));
    // A sub-chunk header is six bytes, the identifier and then a 16-bit size, so 14 becomes 00 0E.
    got = put_to_memory(6, [](ChunkCursor *c) { cur_put_subchunk_header(VZ_ID4('C', 'O', 'L', 'R'), 14, c); });
    EXPECT_EQ(got, (Bytes{'C', 'O', 'L', 'R', 0x00, 0x0E}));
}

// -- Round trips

namespace {

// The three raw bytes come first in the stream, so the words after them start at odd offset 3 and
// the conversions have to cope with unaligned positions.
struct Sample {
    uint8_t raw[3];
    int16_t words[3];
    int32_t longs[2];
    float floats[2];
    float vectors[6];
    char ids[8];
    uint32_t vx[4];
};

const char *const kTexts[3] = {"", "Default", "odd"};

// The vx values sit on both sides of the change in width and stay within 24 bits, so they come
// back whole. The -0.0f is there for the bitwise comparison, since == can't tell it from 0.0f.
Sample make_sample() {
    return Sample{{1, 2, 3},
                  {0, -1, 0x7FFF},
                  {-5, 0x01020304},
                  {3.25f, -0.0f},
                  {1, 2, 3, -4.5f, 5e-3f, 6e7f},
                  {'T', 'X', 'U', 'V', 'S', 'U', 'R', 'F'},
                  {0, 0xFEFF, 0xFF00, 0xABCDEF}};
}

// Puts every primitive once; returns the sum of the byte counts they report.
uint32_t put_sample(const Sample &s, ChunkCursor *c) {
    // Where the reported count isn't used, the size is added by hand: 16 for two longs and two
    // floats, 24 for two vectors of three floats, 12 for the eight id bytes plus FACE.
    uint32_t sum = 0;
    cur_put_bytes(s.raw, 3, c);
    sum += 3;
    sum += cur_put_u2(s.words, 3, c);
    cur_put_u4(s.longs, 2, c);
    cur_put_u4(s.floats, 2, c);
    sum += 16;
    cur_put_vec(s.vectors, 2, c);
    sum += 24;
    cur_put_bytes(s.ids, 8, c);
    cur_put_id(VZ_ID_FACE, c);
    sum += 12;
    for (uint32_t v : s.vx) sum += cur_put_vx(v, c);
    for (const char *t : kTexts) sum += cur_put_s0(t, c);
    return sum;
}

// Reads in the same order as put_sample writes. The stream carries no tags, so a change to one
// function needs the same change in the other, and in kSampleBytes.
void expect_sample(const Sample &s, ChunkCursor *c) {
    Sample got{};
    cur_get_bytes(got.raw, 3, c);
    EXPECT_EQ(cur_get_u2(got.words, 3, c), 6u);
    EXPECT_EQ(cur_get_u4(got.longs, 2, c), 8u);
    EXPECT_EQ(cur_get_u4(got.floats, 2, c), 8u);
    EXPECT_EQ(cur_get_vec(got.vectors, 2, c), 24u);
    cur_get_bytes(got.ids, 8, c);
    char id[5];
    EXPECT_EQ(cur_get_id(id, c), 4u);
    EXPECT_STREQ(id, "FACE");
    for (uint32_t &v : got.vx) cur_get_vx(&v, c);
    // memcmp compares exact bits, and going field by field keeps struct padding out of the result.
    EXPECT_EQ(0, std::memcmp(s.raw, got.raw, sizeof s.raw));
    EXPECT_EQ(0, std::memcmp(s.words, got.words, sizeof s.words));
    EXPECT_EQ(0, std::memcmp(s.longs, got.longs, sizeof s.longs));
    EXPECT_EQ(0, std::memcmp(s.floats, got.floats, sizeof s.floats));
    EXPECT_EQ(0, std::memcmp(s.vectors, got.vectors, sizeof s.vectors));
    EXPECT_EQ(0, std::memcmp(s.ids, got.ids, sizeof s.ids));
    EXPECT_EQ(0, std::memcmp(s.vx, got.vx, sizeof s.vx));
    for (const char *t : kTexts) {
        char text[VZ_TEXT_SIZE];
        EXPECT_EQ(cur_get_s0(text, c), s0_size(t));
        EXPECT_STREQ(text, t);
    }
}

// The terms follow the order of put_sample: raw, words, longs and floats, vectors, ids with FACE,
// the four vx values, then the texts "", "Default" and "odd". The total is 87.
constexpr uint32_t kSampleBytes = 3 + 6 + 16 + 24 + 12 + (2 + 2 + 4 + 4) + (2 + 8 + 4);

}  // namespace

TEST(BytesRoundTrip, MemoryPutThenGetGivesEveryValueBack) {
    const Sample s = make_sample();
    Bytes mem(kSampleBytes);
    ChunkCursor c;
    cur_init(&c, static_cast<void *>(mem.data()), kSampleBytes);
    EXPECT_EQ(put_sample(s, &c), kSampleBytes);
    EXPECT_EQ(c.consumed, kSampleBytes);
    EXPECT_TRUE(cur_ok(&c));

    ExactBuffer in(mem);
    cur_init(&c, static_cast<const void *>(in.data.get()), kSampleBytes);
    expect_sample(s, &c);
    EXPECT_EQ(c.consumed, kSampleBytes);
    EXPECT_EQ(c.status, 0u);
}

// -- Memory bounds

TEST(BytesCursorBounds, EveryReadPastTheEndFailsZeroedAndStopsAtTheEnd) {
    struct Case {
        const char *what;
        size_t have;  // bytes in the buffer, fewer than the read needs
        // The loop below ignores the result; the "bytes" entry returns a constant just to fit this
        // signature.
        uint32_t (*read)(uint8_t *dest, ChunkCursor *c);
        // How many destination bytes must be zero after the failure. For "id" that is 5, since the
        // terminator counts too.
        size_t dest_bytes;
    } cases[] = {
        {"bytes", 3, [](uint8_t *d, ChunkCursor *c) { cur_get_bytes(d, 4, c); return 4u; }, 4},
        {"u2", 1, [](uint8_t *d, ChunkCursor *c) { return cur_get_u2(d, 1, c); }, 2},
        {"u2 array", 5, [](uint8_t *d, ChunkCursor *c) { return cur_get_u2(d, 3, c); }, 6},
        {"u4", 3, [](uint8_t *d, ChunkCursor *c) { return cur_get_u4(d, 1, c); }, 4},
        {"vec", 11, [](uint8_t *d, ChunkCursor *c) { return cur_get_vec(reinterpret_cast<float *>(d), 1, c); }, 12},
        {"id", 2, [](uint8_t *d, ChunkCursor *c) { return cur_get_id(reinterpret_cast<char *>(d), c); }, 5},
        {"vx short", 1, [](uint8_t *d, ChunkCursor *c) { return cur_get_vx(reinterpret_cast<uint32_t *>(d), c); }, 4},
        {"vx long", 3, [](uint8_t *d, ChunkCursor *c) { return cur_get_vx(reinterpret_cast<uint32_t *>(d), c); }, 4},
        {"vx empty", 0, [](uint8_t *d, ChunkCursor *c) { return cur_get_vx(reinterpret_cast<uint32_t *>(d), c); }, 4},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Filling with 0xFF serves two ends: a vx read sees the marker of the four-byte form, and
        // any source byte that leaked into the destination would show as non-zero.
        ExactBuffer in(Bytes(k.have, 0xFF));
        ChunkCursor c;
        cur_init(&c, static_cast<const void *>(in.data.get()), static_cast<uint32_t>(k.have));
        // Aligned because some entries cast it to float or uint32_t. The largest read takes 12
        // bytes, so a 0xAA guard byte remains behind each destination.
        alignas(8) uint8_t dest[16];
        std::memset(dest, 0xAA, sizeof dest);
        k.read(dest, &c);
        EXPECT_EQ(c.status & CUR_OVERRUN, CUR_OVERRUN);
        // A failed read doesn't stay where it was or take what is there: with 11 of 12 vector
        // bytes present, the cursor still moves to its limit.
        EXPECT_EQ(c.consumed, c.limit);
        EXPECT_EQ(c.position, in.data.get() + k.have);
        EXPECT_EQ(cur_remaining(&c), 0u);
        for (size_t i = 0; i < k.dest_bytes; ++i) EXPECT_EQ(dest[i], 0) << i;
        EXPECT_EQ(dest[k.dest_bytes], 0xAA) << "wrote past the destination";
    }
}

TEST(BytesCursorBounds, FailedReadReportsTheSizeItWouldTake) {
    // Loops that sum the returned sizes still advance after a failure.
    ExactBuffer in(Bytes{0xFF, 0x01});
    ChunkCursor c;
    cur_init(&c, static_cast<const void *>(in.data.get()), 2);
    uint32_t v = 9;
    // The first byte 0xFF announces four bytes while two are present, so the read returns 4,
    // stores 0 and leaves the cursor at the end.
    EXPECT_EQ(cur_get_vx(&v, &c), 4u);
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(cur_ok(&c));
    EXPECT_EQ(cur_get_vx(&v, &c), 2u);  // at the end: still advances a summing loop
    uint16_t w[2];
    // Two words are reported as 4 bytes although none are left.
    EXPECT_EQ(cur_get_u2(w, 2, &c), 4u);
}

TEST(BytesCursorBounds, WritesPastTheEndWriteNothing) {
    uint8_t block[5];
    std::memset(block, 0xAA, sizeof block);
    ChunkCursor c;
    cur_init(&c, static_cast<void *>(block), 3);  // the cursor may use 3 of them
    uint32_t v = 0x01020304;
    cur_put_u4(&v, 1, &c);
    EXPECT_FALSE(cur_ok(&c));
    // The cursor goes to its limit although nothing was stored, just as with failed reads.
    EXPECT_EQ(c.consumed, 3u);
    for (uint8_t b : block) EXPECT_EQ(b, 0xAA);

    struct Case {
        const char *what;
        void (*put)(ChunkCursor *c);
    } cases[] = {
        {"bytes", [](ChunkCursor *cur) { cur_put_bytes("abcd", 4, cur); }},
        {"u2", [](ChunkCursor *cur) { uint16_t w[2] = {1, 2}; cur_put_u2(w, 2, cur); }},
        {"id", [](ChunkCursor *cur) { cur_put_id(1, cur); }},
        {"vec", [](ChunkCursor *cur) { float f[3] = {}; cur_put_vec(f, 1, cur); }},
        {"vx", [](ChunkCursor *cur) { cur_put_vx(0x10000, cur); }},
        {"s0", [](ChunkCursor *cur) { cur_put_s0("abc", cur); }},
        {"header", [](ChunkCursor *cur) { cur_put_subchunk_header(1, 2, cur); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::memset(block, 0xAA, sizeof block);
        cur_init(&c, static_cast<void *>(block), 3);
        k.put(&c);
        EXPECT_FALSE(cur_ok(&c));
        for (uint8_t b : block) EXPECT_EQ(b, 0xAA);
    }
}

TEST(BytesCursorBounds, ReadOnlyCursorRefusesPuts) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    ChunkCursor c;
    cur_init(&c, static_cast<const void *>(bytes), 4);
    // Four bytes would fit here, so the refusal comes from the cursor being read-only and not from
    // lack of room. Both status bits are set.
    cur_put_id(0, &c);
    EXPECT_EQ(c.status, CUR_OVERRUN | CUR_READ_ONLY);
    EXPECT_EQ(bytes[0], 1);
}

TEST(BytesCursorBounds, SkipMovesBothWaysButNotOutside) {
    ExactBuffer in(Bytes(8, 0));
    ChunkCursor c;
    cur_init(&c, static_cast<const void *>(in.data.get()), 8);
    cur_skip(6, &c);
    cur_skip(-4, &c);
    EXPECT_EQ(c.consumed, 2u);
    EXPECT_EQ(c.position, in.data.get() + 2);
    EXPECT_TRUE(cur_ok(&c));
    // From offset 2 this would land at -1. A failed skip goes to the end, not back to the start,
    // so consumed becomes 8.
    cur_skip(-3, &c);  // before the start
    EXPECT_FALSE(cur_ok(&c));
    EXPECT_EQ(c.consumed, 8u);
    cur_init(&c, static_cast<const void *>(in.data.get()), 8);
    cur_skip(9, &c);
    EXPECT_FALSE(cur_ok(&c));
    EXPECT_EQ(c.position, in.data.get() + 8);
    cur_init(&c, static_cast<const void *>(in.data.get()), 8);
    // INT32_MIN has no positive counterpart in 32 bits, so a bounds check that simply negated the
    // distance would overflow.
    cur_skip(INT32_MIN, &c);
    EXPECT_FALSE(cur_ok(&c));
}

TEST(BytesCursorS0, UnterminatedLongAndPadlessTextsStayInside) {
    struct Case {
        const char *what;
        Bytes bytes;
        // Capacity of the destination, terminator included: a field of 4 holds "abc".
        size_t field;
        std::string expect;
        // The size the stored text calls for, which can exceed what was consumed. "abc" without a
        // terminator reports 3 + 1 = 4 but consumes 3.
        uint32_t returned;
        uint32_t consumed;
        uint32_t status;
    };
    const std::string s255(255, 'x'), s256(256, 'y'), s300(300, 'z');
    // Appends the terminator and pad zero bytes. The caller picks pad to make the total even: 255
    // + 1 needs none, 256 + 1 needs one.
    auto stored = [](const std::string &t, size_t pad) {
        Bytes b(t.begin(), t.end());
        b.resize(b.size() + 1 + pad, 0);
        return b;
    };
    // A cut text is still consumed in full, so the cursor stands at the next item: 300 characters
    // take 302 bytes while 255 are kept. Cutting alone sets CUR_TEXT_CUT without CUR_OVERRUN; the
    // last row earns both.
    Case cases[] = {
        {"no terminator", {'a', 'b', 'c'}, 256, "abc", 4, 3, CUR_OVERRUN},
        {"pad byte missing", {'a', 'b', 0}, 256, "ab", 4, 3, CUR_OVERRUN},
        {"empty buffer", {}, 256, "", 2, 0, CUR_OVERRUN},
        {"255 fit", stored(s255, 0), 256, s255, 256, 256, 0},
        {"256 cut", stored(s256, 1), 256, std::string(255, 'y'), 258, 258, CUR_TEXT_CUT},
        {"300 cut", stored(s300, 1), 256, std::string(255, 'z'), 302, 302, CUR_TEXT_CUT},
        {"small field", {'a', 'b', 'c', 'd', 'e', 'f', 0, 0}, 4, "abc", 8, 8, CUR_TEXT_CUT},
        {"cut and unterminated", Bytes(300, 'q'), 256, std::string(255, 'q'), 302, 300, CUR_TEXT_CUT | CUR_OVERRUN},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ExactBuffer in(k.bytes);
        ChunkCursor c;
        cur_init(&c, static_cast<const void *>(in.data.get()), static_cast<uint32_t>(in.size));
        // Allocated at exactly the field size, so a terminator written one byte too far is caught
        // as well.
        std::unique_ptr<char[]> field(new char[k.field]);
        EXPECT_EQ(cur_get_s0_n(field.get(), k.field, &c), k.returned);
        EXPECT_EQ(std::string(field.get()), k.expect);
        EXPECT_EQ(c.consumed, k.consumed);
        EXPECT_EQ(c.status, k.status);
    }
}

// -- Sub-chunk framing

namespace {

struct Parsed {
    uint16_t type = 0;
    float key[2] = {0, 0};
    char name[VZ_TEXT_SIZE] = "";
    uint32_t vx[2] = {0, 0};
    int subchunks = 0;
};

// A small parser in the shape of the clip and envelope parsers. "KEY " reads
// 8 bytes whatever its declared size, "TYPE" reads 2.
ChunkCursor parse(ObjectDatabase *db, const uint8_t *bytes, uint32_t size, Parsed *out) {
    // Each handler may read less or more than its sub-chunk declares, because cur_end_subchunk
    // puts the cursor on the declared end before the next header is read. The cursor is returned
    // by value so callers can check status and consumed; its position still points into bytes. db
    // may be null, in which case nothing is logged.
    ChunkCursor c;
    cur_init(&c, static_cast<const void *>(bytes), size);
    SubChunk sub;
    while (cur_get_subchunk(&sub, &c)) {
        ++out->subchunks;
        switch (sub.id) {
            case VZ_ID4('T', 'Y', 'P', 'E'): cur_get_u2(&out->type, 1, &c); break;
            case VZ_ID4('K', 'E', 'Y', ' '): cur_get_u4(out->key, 2, &c); break;
            case VZ_ID4('N', 'A', 'M', 'E'): cur_get_s0(out->name, &c); break;
            case VZ_ID4('V', 'X', 'V', 'X'):
                // Stops when the payload is used up, so a sub-chunk with a single value leaves the
                // second at 0 instead of reading into the next header.
                for (int i = 0; i < 2 && cur_subchunk_left(&sub, &c) > 0; ++i) cur_get_vx(&out->vx[i], &c);
                break;
            default: cur_skip_unknown(db, &sub, &c); break;
        }
        cur_end_subchunk(db, &sub, &c);
    }
    return c;
}

// Builds a header and its payload. With declared left at -1 the header states the true payload
// size; any other value lets it disagree with the payload. id must have at least four characters,
// and no pad byte is added after an odd payload.
Bytes subchunk(const char *id, std::initializer_list<uint8_t> payload, int declared = -1) {
    Bytes b(id, id + 4);
    uint16_t size = static_cast<uint16_t>(declared >= 0 ? declared : static_cast<int>(payload.size()));
    b.push_back(static_cast<uint8_t>(size >> 8));
    b.push_back(static_cast<uint8_t>(size));
    b.insert(b.end(), payload);
    return b;
}

// Joins the five parts and records every offset where a parse may end properly: 0, 8, 22, 32, 41
// and 53. The odd-sized ZZZZ payload makes the last header start at an odd offset.
Bytes fixture(std::vector<size_t> *boundaries) {
    std::vector<Bytes> parts = {
        subchunk("TYPE", {0x00, 0x03}),
        subchunk("KEY ", {0x3F, 0x80, 0, 0, 0x40, 0, 0, 0}),
        subchunk("NAME", {'e', 'n', 'v', 0}),
        subchunk("ZZZZ", {9, 9, 9}),
        subchunk("VXVX", {0xFF, 0x01, 0x00, 0x00, 0x00, 0x05}),
    };
    Bytes all;
    boundaries->assign(1, 0);
    for (const Bytes &p : parts) {
        all.insert(all.end(), p.begin(), p.end());
        boundaries->push_back(all.size());
    }
    return all;
}

}  // namespace

TEST(BytesSubChunks, FixtureParsesWholeAndLogsOnlyTheUnknown) {
    LogDb log;
    std::vector<size_t> boundaries;
    Bytes all = fixture(&boundaries);
    ExactBuffer in(all);
    Parsed p;
    ChunkCursor c = parse(&log.db, in.data.get(), static_cast<uint32_t>(in.size), &p);
    EXPECT_EQ(c.status, 0u);
    EXPECT_EQ(p.subchunks, 5);
    EXPECT_EQ(p.type, 3);
    EXPECT_EQ(p.key[0], 1.0f);
    EXPECT_EQ(p.key[1], 2.0f);
    EXPECT_STREQ(p.name, "env");
    EXPECT_EQ(p.vx[0], 0x10000u);
    EXPECT_EQ(p.vx[1], 5u);
    // The 3 matches the payload size of ZZZZ. No size message follows, so skipping the unknown
    // sub-chunk lands exactly on its declared end.
    EXPECT_EQ(g_log, (std::vector<std::string>{"??? UNKNOWN ChunkBuff 3\n"}));
}

TEST(BytesSubChunks, EveryPrefixEndsInsideTheBufferAndFailsUnlessOnABoundary) {
    std::vector<size_t> boundaries;
    Bytes all = fixture(&boundaries);
    // Tries all 54 lengths from 0 to 53. A cut at 22 leaves two whole sub-chunks and succeeds; a
    // cut at 23 leaves one byte of the next header and fails. Either way the cursor ends exactly
    // at n.
    for (size_t n = 0; n <= all.size(); ++n) {
        SCOPED_TRACE(n);
        ExactBuffer in(all, n);
        Parsed p;
        ChunkCursor c = parse(nullptr, in.data.get(), static_cast<uint32_t>(n), &p);
        EXPECT_EQ(c.consumed, n);
        bool boundary = std::find(boundaries.begin(), boundaries.end(), n) != boundaries.end();
        EXPECT_EQ(cur_ok(&c), boundary);
    }
}

TEST(BytesSubChunks, ShortAndLongReadsRealignOnTheDeclaredEnd) {
    LogDb log;
    Bytes all = subchunk("TYPE", {0x00, 0x07, 0xEE, 0xEE}, 4);   // parser reads 2 of 4
    // The two extra bytes come from the start of the NAME header, which is still inside the
    // buffer, so the read itself succeeds. The cursor then steps back two bytes, and NAME is found
    // intact.
    Bytes key = subchunk("KEY ", {0x3F, 0x80, 0, 0, 0x40, 0}, 6);  // parser reads 8 of 6
    Bytes name = subchunk("NAME", {'o', 'k', 0, 0});
    all.insert(all.end(), key.begin(), key.end());
    all.insert(all.end(), name.begin(), name.end());
    ExactBuffer in(all);
    Parsed p;
    ChunkCursor c = parse(&log.db, in.data.get(), static_cast<uint32_t>(in.size), &p);
    EXPECT_TRUE(cur_ok(&c));
    EXPECT_EQ(p.type, 7);
    EXPECT_EQ(p.subchunks, 3);
    EXPECT_STREQ(p.name, "ok");  // read from the declared end of "KEY "
    // The number is the declared size minus the bytes read: 4 - 2 = 2 for TYPE and 6 - 8 = -2 for
    // KEY.
    EXPECT_EQ(g_log, (std::vector<std::string>{"??? INVALIC ChunkBuff SIZE  2 bytes over\n",
                                                "??? INVALIC ChunkBuff SIZE  -2 bytes over\n"}));
}

TEST(BytesSubChunks, DeclaredSizeBeyondTheBodyEndsTheLoop) {
    LogDb log;
    // The header promises 100 bytes but two follow. The name is read from those two, leaving 100 -
    // 2 = 98 unread, and moving to the declared end then fails at the end of the buffer.
    Bytes all = subchunk("NAME", {'a', 0}, 100);
    ExactBuffer in(all);
    Parsed p;
    ChunkCursor c = parse(&log.db, in.data.get(), static_cast<uint32_t>(in.size), &p);
    EXPECT_FALSE(cur_ok(&c));
    EXPECT_EQ(c.consumed, all.size());
    EXPECT_STREQ(p.name, "a");
    EXPECT_EQ(p.subchunks, 1);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0], "??? INVALIC ChunkBuff SIZE  98 bytes over\n");
}

TEST(BytesSubChunks, MessagesNeedNoLogSlot) {
    // Differs from passing a null db: the handle exists, but its log slot is null. The unknown
    // identifier and the missing two bytes take the parse through the skipping and realigning code
    // without a callback.
    ObjectDatabase db;
    std::memset(&db, 0, sizeof db);  // LogPrintf slot empty
    Bytes all = subchunk("ZZZZ", {1, 2}, 4);
    ExactBuffer in(all);
    Parsed p;
    ChunkCursor c = parse(&db, in.data.get(), static_cast<uint32_t>(in.size), &p);
    EXPECT_FALSE(cur_ok(&c));
    EXPECT_EQ(c.consumed, all.size());
}

// -- Bulk conversion

TEST(BytesBulk, ArraysConvertBothWays) {
    float f[3] = {1.0f, -2.5f, 1e-7f};
    uint8_t be[12 + 1];  // odd offset: any alignment works
    be_store_u4_array(be + 1, f, 3);
    EXPECT_EQ(be[1], 0x3F);
    EXPECT_EQ(be[2], 0x80);
    float back[3];
    be_load_u4_array(back, be + 1, 3);
    EXPECT_EQ(0, std::memcmp(f, back, sizeof f));

    // 0x0102 has two different bytes, so it shows the order directly: as the second word it lands
    // at offsets 2 and 3, high byte first.
    int16_t w[3] = {-1, 0x0102, 7};
    uint8_t bw[6];
    be_store_u2_array(bw, w, 3);
    EXPECT_EQ(bw[2], 0x01);
    EXPECT_EQ(bw[3], 0x02);
    int16_t wback[3];
    be_load_u2_array(wback, bw, 3);
    EXPECT_EQ(0, std::memcmp(w, wback, sizeof w));

}
