/*
 * Checks the conversion of surface descriptions between object format versions 1 and 2, first on
 * parsed records and then on stored surface entries. Sub-chunk streams are built by hand, parsed
 * into a record, converted, and compared attribute by attribute or, after packing, byte by byte.
 * The later tests ask for a copy of a stored surface in a given version: in the surface's own
 * version the copy shares the stored body, in the other it owns a converted one, and
 * free_surface_copy has to tell the two apart. db->format says how stored bodies are read, so
 * tests set it before storing or converting. Image names pass through the database's clip list,
 * which therefore changes during conversions.
 */
#include "convert/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "codec/clip.h"
#include "convert/clip_register.h"
#include "support/subchunk_builder.h"
#include "core/ids.h"
#include "support/alloc_sweep.h"

using namespace vz;
using subchunk_test::Body;
using subchunk_test::Bytes;
using subchunk_test::ExactBuffer;

namespace {

constexpr float kByte = 0.003921569f;  // 1/255 as the conversion uses it
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Records released when the test scope ends.
struct V1Record {
    explicit V1Record(ObjectDatabase *d) : db(d) {}
    // Two records with the same pointers would both release them, so copying is ruled out.
    V1Record(const V1Record &) = delete;
    V1Record &operator=(const V1Record &) = delete;
    ~V1Record() { surf1_clear(db, &r); }
    ObjectDatabase *db;
    // Starts with null pointers and zero counts, so it can be cleared even when a parse fails or a
    // conversion never runs.
    LwobSurfaceRecord r{};
};

// The same guard for version 2 records, which need their own clearing function.
struct V2Record {
    explicit V2Record(ObjectDatabase *d) : db(d) {}
    V2Record(const V2Record &) = delete;
    V2Record &operator=(const V2Record &) = delete;
    ~V2Record() { surf2_clear(db, &r); }
    ObjectDatabase *db;
    SurfaceRecord r{};
};

// -- Stream pieces

Body sub(const char *id, const Body &payload) { return Body().sub(id, payload); }
// A value followed by envelope index 0, meaning no envelope; most version 2 levels have this form.
Body value_env(float v) { return Body().f4(v).vx(0); }
Body colr2(float r, float g, float b) { return Body().f4(r).f4(g).f4(b).vx(0); }
// Version 1 colours are three bytes and a fourth that is 0.
Body colr1(uint8_t r, uint8_t g, uint8_t b) { return Body().u1(r).u1(g).u1(b).u1(0); }
// The intensity is the second field, after the type word; it is the part that survives in version
// 1.
Body glow2(float intensity) { return Body().u2(0).f4(intensity).vx(0).f4(0.5f).vx(0); }

// Each piece from sub() is a complete sub-chunk with its header, so joining them gives a surface
// body.
Bytes join(const std::vector<Body> &pieces) {
    Body out;
    for (const Body &p : pieces) out.append(p);
    return out.bytes;
}

class SurfaceConvertTest : public subchunk_test::LoggedDbTest {
protected:
    ObjectDatabaseOperations *op() { return &db->operations; }

    // Both the parsed record and the buffer are gone on return, so whatever out holds has to be
    // its own copy and not a pointer into them.
    void v1_to_v2(const Bytes &stream, V2Record &out) {
        V1Record in(db);
        ExactBuffer buffer(stream);
        ASSERT_NE(surf1_parse(db, buffer.length(), buffer.get(), &in.r), nullptr);
        // The version 1 record comes first in both conversion functions, so it is the source here
        // and the target in v2_to_v1.
        surf1_to_lwo2(db, &in.r, &out.r);
    }
    void v2_to_v1(const Bytes &stream, V1Record &out) {
        // The temporary source record is released on return, as in v1_to_v2.
        V2Record in(db);
        ExactBuffer buffer(stream);
        ASSERT_NE(surf2_parse(db, buffer.length(), buffer.get(), &in.r), nullptr);
        surf2_to_lwob(db, &out.r, &in.r);
    }

    // Stores a surface as LoadObject would leave it.
    void store(const char *name, const Bytes &body) {
        ASSERT_NE(op()->AddSurface(db, name), nullptr);
        // An empty body is passed as a null pointer with length 0, because data() of an empty
        // vector need not be null.
        ASSERT_EQ(op()->SetSurfaceData(db, name, static_cast<int32_t>(body.size()), body.empty() ? nullptr : body.data()),
                  DB_OK);
    }
    static Bytes body_of(const SurfaceEntry *e) {
        // A missing entry, a null body and a length of 0 or less all read as empty, so comparisons
        // never touch bytes that are not there.
        if (!e || !e->data || e->dataLength <= 0) return {};
        return Bytes(e->data, e->data + e->dataLength);
    }
    // A stream as its own version's packer writes it.
    Bytes normalised_v1(const Bytes &stream) {
        // Parsing and packing again puts sub-chunks into the packer's order, so a hand-written
        // stream can be compared byte for byte with a converted one.
        V1Record rec(db);
        ExactBuffer buffer(stream);
        EXPECT_NE(surf1_parse(db, buffer.length(), buffer.get(), &rec.r), nullptr);
        // surf1_pack is given no buffer size, so the measured size must be exactly what it writes.
        Bytes out(surf1_measure(db, &rec.r));
        surf1_pack(db, out.data(), &rec.r);
        return out;
    }
    Bytes normalised_v2(const Bytes &stream) {
        V2Record rec(db);
        ExactBuffer buffer(stream);
        EXPECT_NE(surf2_parse(db, buffer.length(), buffer.get(), &rec.r), nullptr);
        // As for version 1, the buffer is only as large as the measuring says.
        Bytes out(surf2_measure(db, &rec.r));
        surf2_pack(db, out.data(), &rec.r);
        return out;
    }
    // Texture layers come from the texture conversion; without it (a build
    // where it is not there yet) the tests of layers have nothing to check.
    bool texture_layers_converted() {
        // Tries to add a block to an empty record; a null result means that blocks are not
        // supported. The probe is cleared in either case.
        SurfaceRecord probe{};
        bool real = surf2_add_block(db, &probe) != nullptr;
        surf2_clear(db, &probe);
        return real;
    }
};

// -- Version 1 to version 2, attribute by attribute

struct V1Case {
    // Shown by SCOPED_TRACE, so a failing assertion inside check can be traced to its case.
    const char *what;
    std::vector<Body> stream;
    std::function<void(const SurfaceRecord &)> check;
};

TEST_F(SurfaceConvertTest, Version1AttributesBecomeVersion2Attributes) {
    // Fixed-point version 1 levels are signed 16-bit numbers divided by 256: 128 gives 0.5, and
    // 0xFFC0 is -64 and gives -0.25. Where the float form is present as well, it wins.
    const std::vector<V1Case> cases = {
        {"no COLR: default grey", {},
         [](const SurfaceRecord &r) {
             ASSERT_NE(r.colr, nullptr);
             for (float c : r.colr->values) EXPECT_EQ(c, 0.78f);
             EXPECT_EQ(r.side, nullptr);  // no FLAG: no sidedness
         }},
        {"COLR bytes scaled by 1/255", {sub("COLR", colr1(200, 255, 0))},
         [](const SurfaceRecord &r) {
             ASSERT_NE(r.colr, nullptr);
             // Compared exactly, so the conversion has to multiply by the same constant; the next
             // line only confirms that this constant is close enough to 1/255.
             EXPECT_EQ(r.colr->values[0], 200 * kByte);
             EXPECT_FLOAT_EQ(r.colr->values[0], 200.0f / 255.0f);
             EXPECT_EQ(r.colr->values[1], 255 * kByte);
             EXPECT_EQ(r.colr->values[2], 0.0f);
             EXPECT_EQ(r.colr->envelope, 0u);
         }},
        {"FLAG 0: one-sided, nothing else", {sub("FLAG", Body().u2(0))},
         [](const SurfaceRecord &r) {
             ASSERT_NE(r.side, nullptr);
             // 1 stands for one-sided and 3 for double-sided. Without a FLAG there is no SIDE at
             // all, as the first case shows.
             EXPECT_EQ(r.side->value, 1);
             EXPECT_EQ(r.shrp, nullptr);
             EXPECT_EQ(r.clrh, nullptr);
             EXPECT_EQ(r.clrf, nullptr);
             EXPECT_EQ(r.adtr, nullptr);
             EXPECT_EQ(r.line, nullptr);
         }},
        {"FLAG 0x100: double-sided", {sub("FLAG", Body().u2(0x100))},
         [](const SurfaceRecord &r) {
             ASSERT_NE(r.side, nullptr);
             EXPECT_EQ(r.side->value, 3);
         }},
        {"FLAG bits with levels", {sub("FLAG", Body().u2(0x80 | 0x08 | 0x10 | 0x200 | 0x02))},
         [](const SurfaceRecord &r) {
             // A flag bit has no strength, so it becomes the level 0.5. The way back sets the bit
             // from 0.5 upwards, so the bit survives a round trip.
             for (const SubValueEnv *s : {r.shrp, r.clrh, r.clrf, r.adtr}) {
                 ASSERT_NE(s, nullptr);
                 EXPECT_EQ(s->value, 0.5f);
                 EXPECT_EQ(s->envelope, 0u);
             }
             ASSERT_NE(r.line, nullptr);
             EXPECT_EQ(r.line->flags, 1);
             EXPECT_EQ(r.line->lineSize, 1.0f);
             // The outline gets the default grey whatever the surface colour is; the version 2
             // round trip further down has a different COLR and still this grey.
             for (float c : r.line->color) EXPECT_EQ(c, 0.78f);
             EXPECT_EQ(r.side->value, 1);
         }},
        {"DIFF 128 without VDIF", {sub("DIFF", Body().u2(128))},
         [](const SurfaceRecord &r) {
             ASSERT_NE(r.diff, nullptr);
             EXPECT_EQ(r.diff->value, 0.5f);
         }},
        {"VDIF wins over DIFF", {sub("DIFF", Body().u2(128)), sub("VDIF", Body().f4(0.7f))},
         [](const SurfaceRecord &r) { EXPECT_EQ(r.diff->value, 0.7f); }},
        {"negative fixed-point DIFF", {sub("DIFF", Body().u2(0xFFC0))},
         [](const SurfaceRecord &r) { EXPECT_EQ(r.diff->value, -0.25f); }},
        {"neither: full diffuse, no other levels", {},
         [](const SurfaceRecord &r) {
             ASSERT_NE(r.diff, nullptr);
             // Diffuse is the one level filled in when absent; the others stay null.
             EXPECT_EQ(r.diff->value, 1.0f);
             for (const SubValueEnv *s : {r.lumi, r.spec, r.refl, r.tran, r.glos}) EXPECT_EQ(s, nullptr);
         }},
        {"fixed-point levels",
         {sub("LUMI", Body().u2(64)), sub("SPEC", Body().u2(512)), sub("REFL", Body().u2(32)),
          sub("TRAN", Body().u2(1))},
         [](const SurfaceRecord &r) {
             EXPECT_EQ(r.lumi->value, 0.25f);
             // 512 / 256 = 2: levels above 1 are not clamped.
             EXPECT_EQ(r.spec->value, 2.0f);
             EXPECT_EQ(r.refl->value, 0.125f);
             EXPECT_EQ(r.tran->value, 0.00390625f);
         }},
        {"float levels win",
         {sub("LUMI", Body().u2(64)), sub("VLUM", Body().f4(0.3f)), sub("SPEC", Body().u2(64)),
          sub("VSPC", Body().f4(0.6f)), sub("REFL", Body().u2(64)), sub("VRFL", Body().f4(0.1f)),
          sub("TRAN", Body().u2(64)), sub("VTRN", Body().f4(0.9f))},
         [](const SurfaceRecord &r) {
             // Each float differs from the 0.25 that the fixed-point 64 would give, so taking the
             // wrong form shows.
             EXPECT_EQ(r.lumi->value, 0.3f);
             EXPECT_EQ(r.spec->value, 0.6f);
             EXPECT_EQ(r.refl->value, 0.1f);
             EXPECT_EQ(r.tran->value, 0.9f);
         }},
        {"GLOS without SPEC gives SPEC 0", {sub("GLOS", Body().u2(64))},
         [](const SurfaceRecord &r) {
             // Glossiness brings an explicit specular level of 0 with it when the stream has none,
             // while a given level is kept.
             ASSERT_NE(r.spec, nullptr);
             EXPECT_EQ(r.spec->value, 0.0f);
             // 64 is 2^6, and (6 - 2) / 10 = 0.4.
             EXPECT_EQ(r.glos->value, 0.4f);
         }},
        {"GLOS keeps a given SPEC", {sub("VSPC", Body().f4(0.25f)), sub("GLOS", Body().u2(64))},
         [](const SurfaceRecord &r) { EXPECT_EQ(r.spec->value, 0.25f); }},
        {"single values",
         {sub("RFLT", Body().u2(2)), sub("RSAN", Body().f4(1.5f)), sub("RIND", Body().f4(1.33f)),
          sub("SMAN", Body().f4(0.8f)), sub("GLOW", Body().f4(0.25f)), sub("ALPH", Body().u2(3).u2(51))},
         [](const SurfaceRecord &r) {
             EXPECT_EQ(r.rfop->value, 2);
             EXPECT_EQ(r.rsan->value, 1.5f);
             EXPECT_EQ(r.rind->value, 1.33f);
             EXPECT_EQ(r.sman->value, 0.8f);
             // The glow value goes to "GVAL"; there is no "GLOW" in version 2 then.
             ASSERT_NE(r.gval, nullptr);
             EXPECT_EQ(r.gval->value, 0.25f);
             EXPECT_EQ(r.glow, nullptr);
             EXPECT_EQ(r.alph->mode, 3);
             // The second word counts in 1/255 steps, so 51 is about 0.2. It is read as unsigned,
             // so 0xFFFF gives 65535 * kByte and not a negative value.
             EXPECT_EQ(r.alph->value, 51 * kByte);
         }},
        {"unsigned second ALPH word", {sub("ALPH", Body().u2(0).u2(0xFFFF))},
         [](const SurfaceRecord &r) { EXPECT_EQ(r.alph->value, 65535 * kByte); }},
    };
    for (const V1Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Created inside the loop, so no attribute of an earlier case can reach the next check.
        V2Record out(db);
        v1_to_v2(join(c.stream), out);
        c.check(out.r);
        // Blocks come only from textures and shaders, and none of these streams has one.
        EXPECT_EQ(out.r.blockCount, 0);
    }
}

// The level is (position of the highest set bit - 2) / 10, and lower bits do not count: 100 has
// bit 6 as its highest and gives 0.4 just as 64 does. 0 is treated like 1, giving -0.2, and 0x8000
// has bit 15, giving 1.3.
TEST_F(SurfaceConvertTest, Version1GlossinessByItsHighestBit) {
    struct Case {
        uint16_t glossiness;
        float level;
    };
    // 0x8000 and above are negative as I2; they count as unsigned 16-bit.
    const Case cases[] = {{16, 0.2f},     {64, 0.4f},     {256, 0.6f},    {1024, 0.8f},   {0, -0.2f},
                          {1, -0.2f},     {4, 0.0f},      {7, 0.0f},      {100, 0.4f},    {0x7FFF, 1.2f},
                          {0x8000, 1.3f}, {0xFFFF, 1.3f}, {0x8001, 1.3f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.glossiness);
        V2Record out(db);
        v1_to_v2(sub("GLOS", Body().u2(c.glossiness)).bytes, out);
        ASSERT_NE(out.r.glos, nullptr);
        // An exact comparison, so the division has to give the same float as the literal in the
        // table.
        EXPECT_EQ(out.r.glos->value, c.level);
    }
}

// -- Version 2 to version 1, attribute by attribute

struct V2Case {
    // Same layout as V1Case, with the check made on a version 1 record.
    const char *what;
    std::vector<Body> stream;
    std::function<void(const LwobSurfaceRecord &)> check;
};

TEST_F(SurfaceConvertTest, Version2AttributesBecomeVersion1Attributes) {
    // Most levels carry over as floats unchanged. Attributes that version 1 keeps as flag bits
    // lose their level and leave only a set or cleared bit.
    const std::vector<V2Case> cases = {
        {"no COLR, no DIFF: grey 200 and VDIF 1.0", {},
         [](const LwobSurfaceRecord &r) {
             ASSERT_NE(r.colr, nullptr);
             // 200 is a default in its own right: scaling the version 2 default 0.78 would give
             // trunc(198.9 + 0.5) = 199.
             EXPECT_EQ(r.colr->bytes[0], 200);
             EXPECT_EQ(r.colr->bytes[1], 200);
             EXPECT_EQ(r.colr->bytes[2], 200);
             EXPECT_EQ(r.colr->bytes[3], 0);
             ASSERT_NE(r.vdif, nullptr);
             EXPECT_EQ(r.vdif->value, 1.0f);
             ASSERT_NE(r.flag, nullptr);  // always there
             EXPECT_EQ(r.flag->value, 0);
             // Only the float forms are produced.
             for (const LwobShort *s : {r.diff, r.lumi, r.spec, r.refl, r.tran, r.glos}) EXPECT_EQ(s, nullptr);
             for (const LwobFloat *s : {r.vlum, r.vspc, r.vrfl, r.vtrn, r.sman, r.glow}) EXPECT_EQ(s, nullptr);
         }},
        {"COLR levels", {sub("COLR", colr2(1.0f, 0.5f, 0.0f))},
         [](const LwobSurfaceRecord &r) {
             EXPECT_EQ(r.colr->bytes[0], 255);
             // Bytes are trunc(level * 255 + 0.5), so 0.5 gives trunc(128.0) = 128.
             EXPECT_EQ(r.colr->bytes[1], 128);
             EXPECT_EQ(r.colr->bytes[2], 0);
         }},
        {"COLR out of range keeps the low 8 bits", {sub("COLR", colr2(2.0f, -1.0f, 1.01f))},
         [](const LwobSurfaceRecord &r) {
             // Only the low 8 bits are kept, with no clamping: 510 - 256 = 254, -254 + 256 = 2 and
             // 258 - 256 = 2.
             EXPECT_EQ(r.colr->bytes[0], 254);  // trunc(510.5) = 510
             EXPECT_EQ(r.colr->bytes[1], 2);    // trunc(-254.5) = -254
             EXPECT_EQ(r.colr->bytes[2], 2);    // trunc(258.05) = 258
         }},
        {"COLR NaN, infinity, huge", {sub("COLR", colr2(kNaN, kInf, 1e30f))},
         [](const LwobSurfaceRecord &r) {
             // None of these has a usable integer value, and C++ leaves converting them undefined,
             // so the result 0 has to be chosen before the cast.
             EXPECT_EQ(r.colr->bytes[0], 0);
             EXPECT_EQ(r.colr->bytes[1], 0);
             EXPECT_EQ(r.colr->bytes[2], 0);
         }},
        {"flag bits",
         {sub("SHRP", value_env(0.5f)), sub("SIDE", Body().u2(3)), sub("CLRH", value_env(0.75f)),
          sub("CLRF", value_env(0.5f)), sub("ADTR", value_env(1.0f)), sub("LINE", Body().u2(0)),
          sub("LUMI", value_env(0.2f)), sub("SMAN", Body().f4(0.5f))},
         [](const LwobSurfaceRecord &r) {
             // All eight bits are set. LINE counts by being present, even though its flags word is
             // 0 here, and LUMI and SMAN set a bit besides keeping their value.
             EXPECT_EQ(r.flag->value, 0x80 | 0x100 | 0x08 | 0x10 | 0x200 | 0x02 | 0x01 | 0x04);
             EXPECT_EQ(r.vlum->value, 0.2f);
             EXPECT_EQ(r.sman->value, 0.5f);
         }},
        {"levels below one half and other sidedness give no bits",
         {sub("SHRP", value_env(0.49f)), sub("SIDE", Body().u2(1)), sub("CLRH", value_env(0.0f)),
          sub("CLRF", value_env(kNaN)), sub("ADTR", value_env(-1.0f)), sub("SMAN", Body().f4(0.0f))},
         [](const LwobSurfaceRecord &r) {
             // 0.49 is just below the limit, a comparison with NaN is false, and SIDE 1 is
             // one-sided. SMAN 0 sets no bit either, yet the angle itself is still written.
             EXPECT_EQ(r.flag->value, 0);
             ASSERT_NE(r.sman, nullptr);
             EXPECT_EQ(r.sman->value, 0.0f);
         }},
        {"a luminosity of 0 is not luminous",
         {sub("LUMI", value_env(0.0f)), sub("SMAN", Body().f4(1.0f))},
         [](const LwobSurfaceRecord &r) {
             // Only the smoothing bit is set. The level 0 is still kept as VLUM, so nothing is
             // lost but the flag.
             EXPECT_EQ(r.flag->value, 0x04);
             ASSERT_NE(r.vlum, nullptr);
             EXPECT_EQ(r.vlum->value, 0.0f);
         }},
        {"float levels",
         {sub("DIFF", value_env(0.3f)), sub("SPEC", value_env(0.4f)), sub("REFL", value_env(0.5f)),
          sub("TRAN", value_env(0.6f))},
         [](const LwobSurfaceRecord &r) {
             EXPECT_EQ(r.vdif->value, 0.3f);
             EXPECT_EQ(r.vspc->value, 0.4f);
             EXPECT_EQ(r.vrfl->value, 0.5f);
             EXPECT_EQ(r.vtrn->value, 0.6f);
         }},
        {"single values",
         {sub("RFOP", Body().u2(1)), sub("RSAN", value_env(0.75f)), sub("RIND", value_env(1.5f)),
          sub("GLOW", glow2(0.6f)), sub("GVAL", value_env(0.9f)), sub("ALPH", Body().u2(2).f4(0.2f))},
         [](const LwobSurfaceRecord &r) {
             EXPECT_EQ(r.rflt->value, 1);
             EXPECT_EQ(r.rsan->value, 0.75f);
             EXPECT_EQ(r.rind->value, 1.5f);
             ASSERT_NE(r.glow, nullptr);
             EXPECT_EQ(r.glow->value, 0.6f);  // the intensity of "GLOW", not "GVAL"
             EXPECT_EQ(r.alph->values[0], 2);
             // trunc(0.2 * 255 + 0.5) = trunc(51.5) = 51.
             EXPECT_EQ(r.alph->values[1], 51);
         }},
        {"GVAL alone gives no glow", {sub("GVAL", value_env(0.9f))},
         [](const LwobSurfaceRecord &r) { EXPECT_EQ(r.glow, nullptr); }},
    };
    for (const V2Case &c : cases) {
        SCOPED_TRACE(c.what);
        V1Record out(db);
        v2_to_v1(join(c.stream), out);
        c.check(out.r);
        // No blocks in the source, so no textures or shaders in the result.
        EXPECT_EQ(out.r.textureCount, 0);
        EXPECT_EQ(out.r.shaderCount, 0);
    }
}

TEST_F(SurfaceConvertTest, Version2GlossinessAsAPowerOfTwo) {
    struct Case {
        float level;
        uint16_t glossiness;
    };
    const Case cases[] = {
        {0.2f, 16},   {0.4f, 64},        {0.6f, 256},  {0.8f, 1024},       {0.0f, 4},
        {-1.0f, 0},   {1.25f, 23170},    {1.5f, 0},    {1.45f, 27145},  // trunc(2^16.5) = 92681
        {kNaN, 0},    {kInf, 0},         {-kInf, 0},   {1e30f, 0},         {-1e30f, 0},
        {7.0f, 0},  // 2^72: past every 64-bit integer
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        V1Record out(db);
        v2_to_v1(sub("GLOS", value_env(c.level)).bytes, out);
        ASSERT_NE(out.r.glos, nullptr);
        // The field is a signed 16-bit number, so it is compared through an unsigned cast, as the
        // table lists it.
        EXPECT_EQ(static_cast<uint16_t>(out.r.glos->value), c.glossiness);
    }
}

// Goes through all 256 values because the scale is a rounded 1/255; adding 0.5 before truncating
// has to absorb that error for each of them.
TEST_F(SurfaceConvertTest, EveryColourByteComesBackExactly) {
    for (int value = 0; value < 256; ++value) {
        V2Record v2(db);
        v1_to_v2(sub("COLR", colr1(static_cast<uint8_t>(value), 0, 0)).bytes, v2);
        V1Record v1(db);
        surf2_to_lwob(db, &v1.r, &v2.r);
        ASSERT_EQ(v1.r.colr->bytes[0], value);
    }
}

// -- Reflection images through the clip list

TEST_F(SurfaceConvertTest, ReflectionImageFindsOrAddsItsClip) {
    // Version 1 names the image itself, while version 2 stores the index of a clip, so converting
    // may add a clip to the database.
    Bytes stream = sub("RIMG", Body().s0("D:maps/sky.tga")).bytes;
    V2Record first(db);
    v1_to_v2(stream, first);
    ASSERT_NE(first.r.rimg, nullptr);
    // Index 0 means no clip, so a clip that was found or added must have another one.
    EXPECT_NE(first.r.rimg->index, 0u);
    EXPECT_EQ(db->clipCount, 1);

    V2Record second(db);
    v1_to_v2(stream, second);
    // The same name must find the clip added a moment ago and not add a second one.
    EXPECT_EQ(second.r.rimg->index, first.r.rimg->index);
    EXPECT_EQ(db->clipCount, 1);

    // Added in the form with a backslash after the drive, while the stream has "D:maps/sea.tga".
    // The name has to be brought into the clip's form before the search, or a duplicate would
    // appear.
    uint32_t existing = clip_add_still(db, "D:\\maps\\sea.tga");
    V2Record third(db);
    v1_to_v2(sub("RIMG", Body().s0("D:maps/sea.tga")).bytes, third);
    EXPECT_EQ(third.r.rimg->index, existing);
    EXPECT_EQ(db->clipCount, 2);

    // Back: the file name of the clip, as the clip list names it.
    V1Record back(db);
    surf2_to_lwob(db, &back.r, &first.r);
    ASSERT_NE(back.r.rimg, nullptr);
    char name[VZ_TEXT_SIZE];
    clip_name_of(db, first.r.rimg->index, name);
    EXPECT_STREQ(back.r.rimg->name, name);
    // The name comes back in the clip list's form, not in the form the first stream used.
    EXPECT_STREQ(back.r.rimg->name, "D:\\maps\\sky.tga");
}

TEST_F(SurfaceConvertTest, ReflectionImageWithoutClip) {
    // Index 0 (none) and an index no clip has give an empty image name.
    for (uint32_t index : {0u, 7u}) {
        V1Record out(db);
        v2_to_v1(sub("RIMG", Body().vx(index)).bytes, out);
        // The RIMG record itself is kept; only its name is empty.
        ASSERT_NE(out.r.rimg, nullptr);
        EXPECT_STREQ(out.r.rimg->name, "");
    }
    // An empty version-1 name has no clip: index 0, nothing added.
    V2Record back(db);
    v1_to_v2(sub("RIMG", Body().s0("")).bytes, back);
    ASSERT_NE(back.r.rimg, nullptr);
    EXPECT_EQ(back.r.rimg->index, 0u);
    EXPECT_EQ(db->clipCount, 0);
}

// -- Texture layers (through the texture conversion)

TEST_F(SurfaceConvertTest, ShadersBecomeShaderBlocksAfterTheTextures) {
    if (!texture_layers_converted()) GTEST_SKIP() << "texture layers are not converted in this build";
    // SDAT belongs to the SHDR before it, so Hatch gets the three bytes and Plain gets none.
    Bytes stream = join({sub("CTEX", Body().s0("Planar Image Map")), sub("SHDR", Body().s0("Hatch")),
                         sub("SDAT", Body().u1(1).u1(2).u1(3)), sub("SHDR", Body().s0("Plain"))});
    V2Record out(db);
    v1_to_v2(stream, out);
    // One texture and two shaders, with the texture first.
    ASSERT_EQ(out.r.blockCount, 3);
    EXPECT_EQ(out.r.blocks[0].headerId, ids::kImap);
    for (int i : {1, 2}) {
        const SurfaceBlock &b = out.r.blocks[i];
        EXPECT_EQ(b.headerId, ids::kShdr);
        ASSERT_NE(b.header, nullptr);
        // Both shader blocks get the same ordinal string, so their order rests on their position
        // in the list.
        EXPECT_STREQ(b.header->ordinal, "\x80");
        ASSERT_NE(b.header->enab, nullptr);
        EXPECT_EQ(b.header->enab->value, 1);
        ASSERT_NE(b.func, nullptr);
    }
    EXPECT_STREQ(out.r.blocks[1].func->name, "Hatch");
    ASSERT_EQ(out.r.blocks[1].func->dataSize, 3);
    // Compared by content, since the source record and its buffer are already gone.
    EXPECT_EQ(Bytes(out.r.blocks[1].func->data, out.r.blocks[1].func->data + 3), (Bytes{1, 2, 3}));
    EXPECT_STREQ(out.r.blocks[2].func->name, "Plain");
    // A shader without data has both size 0 and a null pointer.
    EXPECT_EQ(out.r.blocks[2].func->dataSize, 0);
    EXPECT_EQ(out.r.blocks[2].func->data, nullptr);
}

TEST_F(SurfaceConvertTest, TextureLayersKeepTheirOrderBothWays) {
    if (!texture_layers_converted()) GTEST_SKIP() << "texture layers are not converted in this build";
    // The first layer colours the surface and the second drives its diffuse level. Version 1 says
    // so in the sub-chunk id, version 2 in the channel of the block header.
    Bytes v1 = join({sub("CTEX", Body().s0("Planar Image Map")), sub("DTEX", Body().s0("Cubic Image Map"))});
    V2Record v2(db);
    v1_to_v2(v1, v2);
    ASSERT_EQ(v2.r.blockCount, 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(v2.r.blocks[i].header, nullptr);
        ASSERT_NE(v2.r.blocks[i].header->chan, nullptr);
    }
    EXPECT_EQ(v2.r.blocks[0].header->chan->channel, ids::kColr);
    EXPECT_EQ(v2.r.blocks[1].header->chan->channel, ids::kDiff);

    V1Record back(db);
    surf2_to_lwob(db, &back.r, &v2.r);
    ASSERT_EQ(back.r.textureCount, 2);
    // The id has to be rebuilt from the channel and the type name from the block's projection,
    // because version 2 stores neither in the version 1 form.
    EXPECT_EQ(back.r.textures[0].id, VZ_ID4('C', 'T', 'E', 'X'));
    EXPECT_STREQ(back.r.textures[0].typeName, "Planar Image Map");
    EXPECT_EQ(back.r.textures[1].id, VZ_ID4('D', 'T', 'E', 'X'));
    EXPECT_STREQ(back.r.textures[1].typeName, "Cubic Image Map");
}

// -- Records: clearing, sizes, null arguments

TEST_F(SurfaceConvertTest, ConversionsLeaveSizesToMeasuringAndReturnTheStreamLength) {
    // A filled target is released first, not leaked.
    V1Record lwob(db);
    // Fills the record that later serves as the source for a conversion into a target already in
    // use.
    v2_to_v1(sub("LUMI", value_env(0.5f)).bytes, lwob);
    V2Record v2(db);
    v1_to_v2(sub("FLAG", Body().u2(0x100)).bytes, v2);

    V1Record fresh(db);
    // The returned length is used directly as the buffer size, so it has to be the packed size of
    // the record.
    uint32_t length1 = surf2_to_lwob(db, &fresh.r, &v2.r);
    Bytes packed1(length1);
    EXPECT_EQ(surf1_pack(db, packed1.data(), &fresh.r), length1);
    // Parsing and packing the result once more must change nothing, which shows that the written
    // lengths and contents agree.
    EXPECT_EQ(normalised_v1(packed1), packed1);

    uint32_t length2 = surf1_to_lwo2(db, &lwob.r, &v2.r);  // v2 held a record before
    ASSERT_NE(v2.r.side, nullptr);  // the old "SIDE" 3 is gone: FLAG 0 here
    // lwob came from a stream without SIDE, so its FLAG lacks 0x100 and gives one-sided; a
    // leftover 3 would mean the old record was not released.
    EXPECT_EQ(v2.r.side->value, 1);
    ASSERT_NE(v2.r.lumi, nullptr);
    EXPECT_EQ(v2.r.lumi->value, 0.5f);
    Bytes packed2(length2);
    EXPECT_EQ(surf2_pack(db, packed2.data(), &v2.r), length2);
    EXPECT_EQ(normalised_v2(packed2), packed2);

    // The defaults alone: COLR + FLAG + VDIF, and COLR + DIFF.
    V1Record empty1(db);
    SurfaceRecord nothing{};
    // Each sub-chunk has a header of 6 bytes, 4 for the id and 2 for the length. The total is 10 +
    // 8 + 10 = 28.
    EXPECT_EQ(surf2_to_lwob(db, &empty1.r, &nothing), (6u + 4) + (6 + 2) + (6 + 4));
    V2Record empty2(db);
    LwobSurfaceRecord none{};
    // COLR has three floats and an envelope index, 14 bytes, and DIFF a float and an index, 6
    // bytes: 20 + 12 = 32.
    EXPECT_EQ(surf1_to_lwo2(db, &none, &empty2.r), (6u + 14) + (6 + 6));

    // Without a target there is nothing to fill, and the length returned is 0.
    EXPECT_EQ(surf2_to_lwob(db, nullptr, &nothing), 0u);
    EXPECT_EQ(surf1_to_lwo2(db, &none, nullptr), 0u);
}

// -- Copies of surface entries

TEST_F(SurfaceConvertTest, CopyInTheDatabasesOwnVersionSharesTheBody) {
    for (int32_t format : {1, 2}) {
        SCOPED_TRACE(format);
        db->format = format;
        store("Own", sub("COLR", format == 1 ? colr1(1, 2, 3) : colr2(0.1f, 0.2f, 0.3f)).bytes);
        SurfaceEntry *stored = op()->FindSurface(db, "Own");
        // Set to a value other than 0 so that the copy can be seen to carry it over.
        stored->flags = 1;
        Bytes before = body_of(stored);

        SurfaceEntry *copy = surface_in_format_by_name(db, "Own", format);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, stored);
        // The same pointer, not just the same bytes: the entry is new but its body is the stored
        // one, so it is readable only as long as the stored body lives.
        EXPECT_EQ(copy->data, stored->data);
        EXPECT_EQ(copy->dataLength, stored->dataLength);
        EXPECT_STREQ(copy->name, "Own");
        EXPECT_EQ(copy->index, stored->index);
        EXPECT_EQ(copy->flags, 1u);
        EXPECT_EQ(copy->material, stored->material);
        free_surface_copy(db, copy);
        // The stored body is still there (the sanitizer build catches a free).
        EXPECT_EQ(body_of(op()->FindSurface(db, "Own")), before);
        // Empties the list so that the next pass can store "Own" again with a body of the other
        // version.
        op()->FreeSurfaces(db);
    }
}

TEST_F(SurfaceConvertTest, CopyInTheOtherVersionOwnsAConvertedBody) {
    struct Case {
        int32_t format;
        Bytes stored;
        Bytes expected;  // the body of the copy
    };
    // Expected bodies follow the packer's order, so COLR comes first even when the stored stream
    // began with SIDE. Defaults are written out too: a version 2 body without COLR or DIFF still
    // gives grey 200 and VDIF 1.0.
    const Case cases[] = {
        {1, join({sub("COLR", colr1(200, 200, 200)), sub("DIFF", Body().u2(128))}),
         join({sub("COLR", colr2(200 * kByte, 200 * kByte, 200 * kByte)), sub("DIFF", value_env(0.5f))})},
        {2, join({sub("SIDE", Body().u2(3)), sub("GLOS", value_env(0.4f))}),
         join({sub("COLR", colr1(200, 200, 200)), sub("FLAG", Body().u2(0x100)), sub("VDIF", Body().f4(1.0f)),
               sub("GLOS", Body().u2(64))})},
        // No body at all: the defaults.
        {1, {}, join({sub("COLR", colr2(0.78f, 0.78f, 0.78f)), sub("DIFF", value_env(1.0f))})},
        {2, {}, join({sub("COLR", colr1(200, 200, 200)), sub("FLAG", Body().u2(0)), sub("VDIF", Body().f4(1.0f))})},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        db->format = c.format;
        std::string name = "S" + std::to_string(n++);
        store(name.c_str(), c.stored);
        int32_t index = op()->FindSurface(db, name.c_str())->index;

        // 3 - format is the other version: 1 becomes 2 and 2 becomes 1.
        SurfaceEntry *copy = surface_in_format(db, index, 3 - c.format);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy->name, name.c_str());
        EXPECT_EQ(copy->index, index);
        EXPECT_EQ(body_of(copy), c.expected);
        SurfaceEntry *stored = op()->GetSurface(db, index);
        EXPECT_NE(copy->data, stored->data);
        EXPECT_EQ(body_of(stored), c.stored);  // the stored entry is never changed
        free_surface_copy(db, copy);           // the converted body goes with it (the sanitizer build sees a leak)
        EXPECT_EQ(body_of(op()->GetSurface(db, index)), c.stored);
    }
    // No conversion above may have logged a complaint, not even for the entries without a body.
    EXPECT_TRUE(complaints().empty());
}

TEST_F(SurfaceConvertTest, EntryWithALengthButNoBodyReadsAsEmpty) {
    db->format = 1;
    store("Hollow", {});
    SurfaceEntry *stored = op()->FindSurface(db, "Hollow");
    stored->dataLength = 40;  // inconsistent: no bytes behind it
    SurfaceEntry *copy = surface_entry_in_format(db, stored, 2);
    // Put back before anything else reads the entry, since a length of 40 with no bytes would
    // mislead code that trusts it.
    stored->dataLength = 0;
    ASSERT_NE(copy, nullptr);
    // (6 + 14) + (6 + 6) = 32, the size of the two defaults.
    EXPECT_EQ(copy->dataLength, 32);  // COLR and DIFF
    free_surface_copy(db, copy);
}

TEST_F(SurfaceConvertTest, NothingLoadedGivesAnUnconvertedCopy) {
    // With format 0 the version of the stored bodies is unknown, so there is nothing to convert
    // from. The four bytes are no sub-chunk stream either, and must come through untouched.
    db->format = 0;
    store("Raw", {1, 2, 3, 4});
    for (int32_t version : {1, 2}) {
        SurfaceEntry *copy = surface_in_format(db, 0, version);
        ASSERT_NE(copy, nullptr);
        // Whichever version is asked for, the copy shares the stored body.
        EXPECT_EQ(copy->data, op()->GetSurface(db, 0)->data);
        free_surface_copy(db, copy);
    }
    EXPECT_EQ(body_of(op()->GetSurface(db, 0)), (Bytes{1, 2, 3, 4}));
}

TEST_F(SurfaceConvertTest, MissingEntriesAndOtherVersionsGiveNothing) {
    db->format = 1;
    store("A", {});
    struct Case {
        const char *what;
        std::function<SurfaceEntry *()> call;
    };
    const Case cases[] = {
        {"index -1", [&] { return surface_in_format(db, -1, 2); }},
        {"index past the end", [&] { return surface_in_format(db, 1, 2); }},
        {"unknown name", [&] { return surface_in_format_by_name(db, "B", 2); }},
        {"no name", [&] { return surface_in_format_by_name(db, nullptr, 2); }},
        {"no entry", [&] { return surface_entry_in_format(db, nullptr, 2); }},
        {"version 0", [&] { return surface_in_format(db, 0, 0); }},
        {"version 3", [&] { return surface_in_format(db, 0, 3); }},
        {"version -1", [&] { return surface_in_format(db, 0, -1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Reset each time, so that every call has to record the error itself.
        db->lastError = DB_OK;
        EXPECT_EQ(c.call(), nullptr);
        EXPECT_EQ(db->lastError, DB_ERR_PARAM);
    }
    // Without a database there is nowhere to record an error, so only the null result can be seen.
    EXPECT_EQ(surface_in_format(nullptr, 0, 2), nullptr);
    EXPECT_EQ(surface_in_format_by_name(nullptr, "A", 2), nullptr);
    free_surface_copy(db, nullptr);
    // Releasing nothing is allowed with or without a database, so callers need not test the
    // pointer first.
    free_surface_copy(nullptr, nullptr);
    // A stored entry is not a copy: releasing it does nothing.
    free_surface_copy(db, op()->GetSurface(db, 0));
    EXPECT_STREQ(op()->GetSurface(db, 0)->name, "A");
}

TEST_F(SurfaceConvertTest, ASuccessfulCopyKeepsTheLastError) {
    db->format = 2;
    store("S", sub("SIDE", Body().u2(3)).bytes);
    for (int32_t version : {1, 2}) {
        // Stands for an earlier failure that nobody has read yet. Neither the converted copy nor
        // the shared one may overwrite it.
        db->lastError = DB_ERR_FILE_READ;
        SurfaceEntry *copy = surface_in_format(db, 0, version);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(db->lastError, DB_ERR_FILE_READ);
        free_surface_copy(db, copy);
    }
}

// What happens to the stored surfaces between making a copy and releasing
// it must not matter: a shared body is never freed by the copy, a converted
// one always is. Run under the address sanitizer, a double free or a leak
// fails the test.
TEST_F(SurfaceConvertTest, ReleasingACopyAfterTheStoredSurfacesChanged) {
    // One thing that can happen to the stored surfaces while a copy is still held.
    struct Change {
        const char *what;
        std::function<void()> apply;
    };
    // Declared before the table because several of the changes capture it by reference.
    const Bytes v1 = sub("FLAG", Body().u2(0x100)).bytes;
    const Change changes[] = {
        {"nothing", [] {}},
        {"renamed", [&] { ASSERT_EQ(op()->RenameSurface(db, "S", "T"), DB_OK); }},
        {"body replaced", [&] { ASSERT_EQ(op()->SetSurfaceData(db, "S", 2, v1.data()), DB_OK); }},
        {"body removed", [&] { ASSERT_EQ(op()->SetSurfaceData(db, "S", 0, nullptr), DB_OK); }},
        {"surfaces freed", [&] { op()->FreeSurfaces(db); }},
        {"surfaces freed and others added",
         [&] {
             op()->FreeSurfaces(db);
             store("S", v1);
             store("U", v1);
         }},
        {"list grown", [&] {
             // The stored entry may move while the list grows, so the copy must not depend on its
             // address.
             for (int i = 0; i < 1100; ++i) op()->AddSurface(db, ("G" + std::to_string(i)).c_str());
         }},
    };
    for (const Change &change : changes) {
        for (int32_t version : {1, 2}) {
            SCOPED_TRACE(std::string(change.what) + (version == 1 ? ", shared" : ", converted"));
            // Clears what the previous change left behind, so each pass starts from a single
            // surface S.
            op()->FreeSurfaces(db);
            db->format = 1;
            store("S", v1);
            SurfaceEntry *copy = surface_in_format_by_name(db, "S", version);
            ASSERT_NE(copy, nullptr);
            // Taken before the change, while the body is certain to be there in both cases.
            Bytes body = body_of(copy);
            change.apply();
            // Only the converted body is read again: after a replacement or FreeSurfaces the
            // shared pointer may refer to released memory.
            if (version == 2) {
                EXPECT_EQ(body_of(copy), body);  // owned: untouched by the change
            }
            // Has to decide whether to free the body from what the copy itself records, since the
            // stored entry may be gone or may have another body by now.
            free_surface_copy(db, copy);
        }
    }
}

TEST_F(SurfaceConvertTest, CopiesOfCopies) {
    // Stays 1 for the whole test. A converted copy is in version 2 all the same, so later
    // conversions must go by the version of the entry and not by that of the database.
    db->format = 1;
    const Bytes v1 = join({sub("COLR", colr1(10, 20, 30)), sub("FLAG", Body().u2(0x100)), sub("VDIF", Body().f4(0.75f))});
    store("S", v1);
    const SurfaceEntry *stored = op()->GetSurface(db, 0);

    SurfaceEntry *v2 = surface_in_format(db, 0, 2);
    ASSERT_NE(v2, nullptr);
    // Same version as the copy: a body of its own, not the first copy's.
    SurfaceEntry *v2again = surface_entry_in_format(db, v2, 2);
    ASSERT_NE(v2again, nullptr);
    // A converted body has one owner. If the second copy shared it, releasing v2 below would leave
    // v2again with freed memory.
    EXPECT_NE(v2again->data, v2->data);
    EXPECT_EQ(body_of(v2again), body_of(v2));
    // Back to version 1 from the copy's own version.
    SurfaceEntry *back = surface_entry_in_format(db, v2, 1);
    ASSERT_NE(back, nullptr);
    // Compared in the packer's form, because the way back writes a new stream.
    EXPECT_EQ(body_of(back), normalised_v1(v1));
    // A copy of a sharing copy shares the stored body too.
    SurfaceEntry *shared = surface_in_format(db, 0, 1);
    SurfaceEntry *shared2 = surface_entry_in_format(db, shared, 1);
    ASSERT_NE(shared2, nullptr);
    // The body belongs to the stored surface and not to shared, so both copies may use it and be
    // released in either order.
    EXPECT_EQ(shared2->data, stored->data);

    free_surface_copy(db, v2);  // the others stay readable
    SurfaceEntry *again = surface_entry_in_format(db, back, 2);
    ASSERT_NE(again, nullptr);
    // Converting once more after v2 is gone gives the same bytes, so back holds all it needs
    // itself.
    EXPECT_EQ(body_of(again), body_of(v2again));
    free_surface_copy(db, again);
    free_surface_copy(db, shared);
    // Releasing one sharing copy leaves the body in place for the other and for the stored
    // surface.
    EXPECT_EQ(body_of(shared2), v1);
    free_surface_copy(db, shared2);
    free_surface_copy(db, back);
    free_surface_copy(db, v2again);
}

// -- Round trips through stored surfaces

TEST_F(SurfaceConvertTest, Version1RoundTripKeepsTheAttributesBothVersionsHave) {
    // Uses only what survives both ways: float levels, as the fixed-point forms do not come back,
    // and a glossiness that is a power of two, 256 to 0.6 and back to 256. The luminous and
    // smoothing bits agree with VLUM and SMAN. GLOW is left out because it turns into GVAL, which
    // gives nothing on the way back.
    const Bytes original = normalised_v1(join({
        sub("COLR", colr1(200, 17, 255)),
        sub("FLAG", Body().u2(0x80 | 0x100 | 0x08 | 0x10 | 0x200 | 0x02 | 0x01 | 0x04)),
        sub("VDIF", Body().f4(0.7f)),
        sub("VLUM", Body().f4(0.1f)),
        sub("VSPC", Body().f4(0.35f)),
        sub("VRFL", Body().f4(0.2f)),
        sub("VTRN", Body().f4(0.05f)),
        sub("GLOS", Body().u2(256)),
        sub("RFLT", Body().u2(1)),
        sub("RIMG", Body().s0("sky.tga")),
        sub("RSAN", Body().f4(0.25f)),
        sub("RIND", Body().f4(1.5f)),
        sub("SMAN", Body().f4(1.2f)),
        sub("ALPH", Body().u2(1).u2(128)),
    }));
    db->format = 1;
    store("S", original);
    SurfaceEntry *v2 = surface_in_format(db, 0, 2);
    ASSERT_NE(v2, nullptr);
    // Stores the converted bytes under a second name, so the way back starts from a stored version
    // 2 body and not from the copy.
    store("S2", body_of(v2));
    free_surface_copy(db, v2);

    // Must change before S2 is read, or its version 2 stream would be taken for version 1.
    db->format = 2;
    SurfaceEntry *back = surface_in_format_by_name(db, "S2", 1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(body_of(back), original);
    free_surface_copy(db, back);
    // The image added its clip on the first conversion, and nothing later added another.
    EXPECT_EQ(db->clipCount, 1);
    EXPECT_TRUE(complaints().empty());
}

// A double-sided surface with a luminosity of 0 (fixed-point or float) comes
// back double-sided only, not luminous.
TEST_F(SurfaceConvertTest, Version1RoundTripOfALuminosityOfZeroSetsNoLuminousFlag) {
    for (const char *form : {"LUMI", "VLUM"}) {
        SCOPED_TRACE(form);
        // The fixed-point form is a 16-bit zero and the float form four bytes; both reach version
        // 2 as LUMI 0.
        const Body zero = std::string(form) == "LUMI" ? Body().u2(0) : Body().f4(0.0f);
        db->format = 1;
        store(form, join({sub("FLAG", Body().u2(0x100)), sub(form, zero)}));
        SurfaceEntry *v2 = surface_in_format_by_name(db, form, 2);
        ASSERT_NE(v2, nullptr);
        const std::string twice = std::string(form) + " 2";
        store(twice.c_str(), body_of(v2));
        free_surface_copy(db, v2);
        db->format = 2;
        SurfaceEntry *back = surface_in_format_by_name(db, twice.c_str(), 1);
        ASSERT_NE(back, nullptr);
        V1Record rec(db);
        // The buffer holds its own bytes, so the copy can be released before parsing.
        ExactBuffer buffer(body_of(back));
        free_surface_copy(db, back);
        ASSERT_NE(surf1_parse(db, buffer.length(), buffer.get(), &rec.r), nullptr);
        ASSERT_NE(rec.r.flag, nullptr);
        // The luminous bit 0x01 depends on a level above 0, not on LUMI being present.
        EXPECT_EQ(rec.r.flag->value, 0x100);
        ASSERT_NE(rec.r.vlum, nullptr);
        EXPECT_EQ(rec.r.vlum->value, 0.0f);
    }
}

TEST_F(SurfaceConvertTest, Version2RoundTripKeepsTheAttributesBothVersionsHave) {
    // Added before the stream is built, because the RIMG sub-chunk needs the clip's index.
    uint32_t clip = clip_add_still(db, "D:\\maps\\sky.tga");
    // Values are limited to what version 1 can express. Levels that become flag bits are 0.5, LINE
    // has exactly the values a flag bit expands to, and COLR and ALPH use multiples of kByte; 1.0
    // fits as well, since 255 * kByte rounds to it.
    const Bytes original = normalised_v2(join({
        sub("COLR", colr2(200 * kByte, 0.0f, 1.0f)),
        sub("DIFF", value_env(0.75f)),
        sub("LUMI", value_env(0.25f)),
        sub("SPEC", value_env(0.5f)),
        sub("REFL", value_env(0.125f)),
        sub("TRAN", value_env(0.0625f)),
        sub("SHRP", value_env(0.5f)),
        sub("GLOS", value_env(0.4f)),
        sub("SMAN", Body().f4(1.2f)),
        sub("RFOP", Body().u2(1)),
        sub("SIDE", Body().u2(3)),
        sub("RIMG", Body().vx(clip)),
        sub("RSAN", value_env(0.3f)),
        sub("RIND", value_env(1.1f)),
        sub("CLRH", value_env(0.5f)),
        sub("CLRF", value_env(0.5f)),
        sub("ADTR", value_env(0.5f)),
        sub("LINE", Body().u2(1).f4(1.0f).vx(0).f4(0.78f).f4(0.78f).f4(0.78f).vx(0)),
        sub("ALPH", Body().u2(2).f4(51 * kByte)),
    }));
    db->format = 2;
    store("S", original);
    SurfaceEntry *v1 = surface_in_format(db, 0, 1);
    ASSERT_NE(v1, nullptr);
    store("S1", body_of(v1));
    free_surface_copy(db, v1);

    // S1 holds version 1 bytes, so the database has to be switched before it is converted back.
    db->format = 1;
    SurfaceEntry *back = surface_in_format_by_name(db, "S1", 2);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(body_of(back), original);
    free_surface_copy(db, back);
    // The clip's name found the existing clip again, so the index in RIMG is the original one.
    EXPECT_EQ(db->clipCount, 1);
    EXPECT_TRUE(complaints().empty());
}

TEST_F(SurfaceConvertTest, SurfaceOfALoadedVersion1Object) {
    ASSERT_EQ(op()->LoadObject(db, VEDIZAVO_TEST_DATA "/small_v1.lwo", 1, nullptr), DB_OK);
    ASSERT_EQ(db->format, 1);
    SurfaceEntry *copy = surface_in_format_by_name(db, "Wood", 2);
    ASSERT_NE(copy, nullptr);
    // Loading and converting may have logged lines; from here on only the parse of the converted
    // body counts.
    subchunk_test::log_lines().clear();
    V2Record v2(db);
    ExactBuffer buffer(body_of(copy));
    ASSERT_NE(surf2_parse(db, buffer.length(), buffer.get(), &v2.r), nullptr);
    EXPECT_TRUE(complaints().empty());
    EXPECT_EQ(v2.r.colr->values[0], 200 * kByte);
    EXPECT_EQ(v2.r.colr->values[1], 100 * kByte);
    EXPECT_EQ(v2.r.colr->values[2], 50 * kByte);
    EXPECT_EQ(v2.r.diff->value, 1.0f);  // DIFF 256
    EXPECT_EQ(v2.r.side->value, 1);
    if (texture_layers_converted()) {
        ASSERT_EQ(v2.r.blockCount, 1);  // the planar image texture
        EXPECT_EQ(v2.r.blocks[0].headerId, ids::kImap);
        ASSERT_NE(v2.r.blocks[0].imag, nullptr);
        char name[VZ_TEXT_SIZE];
        clip_name_of(db, v2.r.blocks[0].imag->index, name);
        // The image of the texture must be reachable through its clip index; a name that is not
        // empty shows that the clip exists.
        EXPECT_STRNE(name, "");
    }
    free_surface_copy(db, copy);
}

// -- Out of memory

// Every allocation of a conversion fails in turn: each failure gives nullptr
// with lastError 1, leaves the stored entry as it was and leaks nothing (the
// sanitizer build checks); the first attempt that gets all its memory gives
// the same body as a conversion that never failed.
TEST_F(SurfaceConvertTest, OutOfMemoryIsReportedAndReleasesEverything) {
    // Brings in strings, a clip, a texture and shader data, so that the sweep reaches allocations
    // in many parts of the conversion.
    const Bytes v1 = join({sub("COLR", colr1(1, 2, 3)), sub("FLAG", Body().u2(0x1FF)), sub("GLOS", Body().u2(64)),
                           sub("RIMG", Body().s0("D:maps/sky.tga")), sub("ALPH", Body().u2(1).u2(2)),
                           sub("CTEX", Body().s0("Planar Image Map")), sub("TFLG", Body().u2(1)),
                           sub("SHDR", Body().s0("Hatch")), sub("SDAT", Body().u1(9).u1(8))});
    // RIMG names clip 1 although the list is empty, which converts to an empty image name and is
    // no failure.
    const Bytes v2 = join({sub("COLR", colr2(0.1f, 0.2f, 0.3f)), sub("LUMI", value_env(0.5f)),
                           sub("SIDE", Body().u2(3)), sub("LINE", Body().u2(1)), sub("RIMG", Body().vx(1)),
                           sub("ALPH", Body().u2(1).f4(0.5f)),
                           sub("BLOK", Body()
                                           .append(sub("IMAP", Body().s0("\x80").append(sub("CHAN", Body().id("COLR")))))
                                           .append(sub("PROJ", Body().u2(0))))});
    struct Case {
        int32_t format;
        const Bytes *stored;
        int32_t version;
        // A lower limit on failed attempts. Without it, a sweep that made no allocation fail would
        // pass on its first try.
        long least_failures;
    };
    // The last case asks for the surface's own version. It shares the body, so little more than
    // the new entry is allocated and one failure is enough.
    const Case cases[] = {{1, &v1, 2, 15}, {2, &v2, 1, 15}, {1, &v1, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " -> " + std::to_string(c.version));
        op()->FreeSurfaces(db);
        // Converting RIMG adds a clip, so the list is emptied to give each case the same start.
        op()->FreeClips(db);
        db->format = c.format;
        store("S", *c.stored);
        long failures = 0;
        SurfaceEntry *copy = nullptr;
        // n is the allocation made to fail. The loop ends with the first copy that succeeds, or
        // after 2000 attempts if none does.
        for (long n = 0; !copy && n < 2000; ++n) {
            db->lastError = DB_OK;
            copy = alloc_sweep::failing_at(n, [&] { return surface_in_format(db, 0, c.version); });
            if (!copy) {
                ++failures;
                // lastError was cleared for this attempt, so the memory error must come from this
                // very call.
                EXPECT_EQ(db->lastError, DB_ERR_MEMORY) << n;
                EXPECT_EQ(body_of(op()->GetSurface(db, 0)), *c.stored) << n;
            }
        }
        ASSERT_NE(copy, nullptr);
        EXPECT_GE(failures, c.least_failures);
        SurfaceEntry *reference = surface_in_format(db, 0, c.version);
        ASSERT_NE(reference, nullptr);
        // Failed attempts may have left a clip behind in the list, yet the body, clip index
        // included, has to match that of an undisturbed conversion.
        EXPECT_EQ(body_of(copy), body_of(reference));
        free_surface_copy(db, copy);
        free_surface_copy(db, reference);
    }
}

}  // namespace
