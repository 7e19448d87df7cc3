// Texture layers between the two surface versions: blocks to version-1
// textures and shaders, version-1 textures to blocks, the block and texture
// map builders, and failure of every allocation on the way.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "support/db_fixture.h"
#include "codec/clip.h"
#include "convert/clip_register.h"
#include "support/subchunk_builder.h"
#include "convert/convert.h"
#include "core/ids.h"
#include "support/alloc_sweep.h"

using namespace vz;
using subchunk_test::Body;
using subchunk_test::Bytes;
using subchunk_test::ExactBuffer;

namespace {

using ids::kCtex;
using ids::kDtex;
using ids::kLtex;
using ids::kStex;
using ids::kRtex;
using ids::kTtex;
using ids::kBtex;
// The float nearest to 1/255, so a colour byte n is expected back as n * kByte: 255 gives 1.0 and
// 51 gives 0.2.
constexpr float kByte = 0.003921569f;

// -- Version-2 input, built byte by byte

Body sub(const char *id, const Body &payload) { return Body().sub(id, payload); }
// The payload is two bytes, whatever the width of the argument, so values above 0xFFFF do not fit.
Body word(const char *id, uint32_t v) { return sub(id, Body().u2(v)); }
Body chan(const char *channel) { return sub("CHAN", Body().id(channel)); }
Body func(const std::string &name, const Bytes &data = {}) { return sub("FUNC", Body().s0(name).raw(data)); }
// The trailing vx(0) is the envelope index. Zero stands for no envelope, which is also what the
// tests expect to find in the levels and opacities that a conversion adds.
Body value_env(const char *id, float v) { return sub(id, Body().f4(v).vx(0)); }
Body vec_env(const char *id, float x, float y, float z) { return sub(id, Body().f4(x).f4(y).f4(z).vx(0)); }
// An empty list still gives a "VALU" sub-chunk, one with no floats in it. The "no values" case
// relies on this to tell an empty value list from a missing one.
Body values(std::vector<float> vs) {
    Body b;
    for (float v : vs) b.f4(v);
    return sub("VALU", b);
}

// A "BLOK": the header (ordinal, header sub-chunks), then the block's own.
Body block(const char *header_id, std::vector<Body> header, std::vector<Body> subs) {
    // The header goes in first and carries the ordinal string ahead of its own sub-chunks. An
    // empty header list therefore still gives a header with an ordinal but no channel, which
    // several cases need.
    Body h;
    h.s0("\x80");
    for (const Body &b : header) h.append(b);
    Body blok = sub(header_id, h);
    for (const Body &b : subs) blok.append(b);
    return sub("BLOK", blok);
}

// -- Version-1 input

Body texture(const char *id, const std::string &type_name) { return sub(id, Body().s0(type_name)); }
// The id is "TFP" plus one digit, so n has to stay within 0 to 9; the tests use 0 to 4.
Body tfp(int n, float v) {
    const char id[5] = {'T', 'F', 'P', static_cast<char>('0' + n), 0};
    return sub(id, Body().f4(v));
}
// The cast keeps the bit pattern of a negative number, so -1 is written as 0xFFFF and the reader
// has to take it as signed.
Body tip(int n, int16_t v) {
    const char id[5] = {'T', 'I', 'P', static_cast<char>('0' + n), 0};
    return sub(id, Body().u2(static_cast<uint16_t>(v)));
}
// Version-1 vectors are three bare floats. The version-2 counterpart, vec_env, adds an envelope
// index, so the two helpers cannot stand in for one another.
Body vec(const char *id, float x, float y, float z) { return sub(id, Body().f4(x).f4(y).f4(z)); }
Body name(const char *id, const std::string &text) { return sub(id, Body().s0(text)); }

// Order matters in version-1 streams: parameters belong to the texture whose header came before
// them, so a texture() piece has to precede its tfp(), tip() and vec() pieces.
Body concat(std::vector<Body> pieces) {
    Body out;
    for (const Body &b : pieces) out.append(b);
    return out;
}

Bytes float_bytes(float f) { return Body().f4(f).bytes; }

// A record of either version, released with the test's database.
struct V2 {
    // The database is borrowed and has to outlive this object, because the destructor hands it to
    // surf2_clear. The record starts out zeroed, so clearing it is well defined even when the
    // parse in between failed or did not happen.
    explicit V2(ObjectDatabase *d) : db(d) {}
    ~V2() { surf2_clear(db, &r); }
    ObjectDatabase *db;
    SurfaceRecord r{};
};
struct V1 {
    // Works like V2 for the version-1 record. Leaving the scope clears the record, so pointers
    // taken from r must not be used after that.
    explicit V1(ObjectDatabase *d) : db(d) {}
    ~V1() { surf1_clear(db, &r); }
    ObjectDatabase *db;
    LwobSurfaceRecord r{};
};

// The helpers come in pairs overloaded on the record type, so the template code and lambdas
// further down can call parse and pack without naming a version. ASSERT macros inside these void
// helpers leave the helper only; the calling test goes on, which is why the tests check the counts
// again before they index an array.
class TextureConvertTest : public DbTest {
protected:
    // Parse from an exact-size heap copy, as the database would hand it over.
    void parse(const Body &stream, SurfaceRecord *r) {
        // With no spare bytes behind the stream, a read past its end leaves the heap block, where
        // a memory checker can see it. The buffer is freed on return, so whatever the tests read
        // from the record later has to be held by the record itself.
        ExactBuffer buffer(stream.bytes);
        ASSERT_NE(surf2_parse(db, buffer.length(), buffer.get(), r), nullptr);
    }
    void parse(const Body &stream, LwobSurfaceRecord *r) {
        ExactBuffer buffer(stream.bytes);
        ASSERT_NE(surf1_parse(db, buffer.length(), buffer.get(), r), nullptr);
    }
    Bytes pack(SurfaceRecord *r) {
        // Measuring has to come first: it gives the buffer length and fills in the sizes that
        // packing writes. A record that measures zero gives an empty vector and is not packed,
        // since there is no buffer to hand over.
        Bytes out(surf2_measure(db, r));
        if (!out.empty()) {
            EXPECT_EQ(surf2_pack(db, out.data(), r), out.size());
        }
        return out;
    }
    Bytes pack(LwobSurfaceRecord *r) {
        // The same order as for version 2: measure, then pack, and the packed length must agree
        // with the measured one.
        Bytes out(surf1_measure(db, r));
        if (!out.empty()) {
            EXPECT_EQ(surf1_pack(db, out.data(), r), out.size());
        }
        return out;
    }

    // Converts the one block of a version-2 stream into lwob.
    void block_into(const Body &stream, LwobSurfaceRecord *lwob) {
        // The source record is cleared when this function returns, while callers inspect lwob
        // afterwards. A conversion that kept pointers into the block instead of copying would
        // leave them dangling here.
        V2 v2(db);
        parse(stream, &v2.r);
        // Guards the index below: a stream that parsed to no block would otherwise make blocks[0]
        // invalid.
        ASSERT_EQ(v2.r.blockCount, 1);
        block_to_texture(db, &v2.r.blocks[0], lwob);
    }
    // Converts the one texture of a version-1 stream into record.
    void texture_into(const Body &stream, SurfaceRecord *record) {
        // As in block_into, the source is gone before the caller looks at the result, so the new
        // block must own everything it points to.
        V1 v1(db);
        parse(stream, &v1.r);
        ASSERT_EQ(v1.r.textureCount, 1);
        texture_to_block(db, &v1.r.textures[0], record);
    }
};

// -- Block to texture

TEST_F(TextureConvertTest, WhichBlocksBecomeWhichTextures) {
    // A case with neither texture nor shader means the block is dropped. In that case id and
    // typeName go unused, so they are left at 0 and nullptr.
    struct Case {
        const char *what;
        Body block;
        int textures;
        int shaders;
        uint32_t id;
        const char *typeName;
    };
    // The cases fix when a block has a version-1 counterpart. An image needs a projection from 0
    // to 4 and a channel that has a texture id. A procedural needs a function name that fits its
    // channel: "Bump Array" passes on TRAN but not on BUMP, "Ripples" does not pass on COLR, and
    // "Fractal Noise" turns into "Fractal Bumps" on BUMP. A shader needs a function but no
    // channel.
    const std::vector<Case> cases = {
        {"gradient", block("GRAD", {chan("COLR")}, {word("PROJ", 0)}), 0, 0, 0, nullptr},
        {"projection 5", block("IMAP", {chan("COLR")}, {word("PROJ", 5)}), 0, 0, 0, nullptr},
        {"projection 2", block("IMAP", {chan("COLR")}, {word("PROJ", 2)}), 1, 0, kCtex, "Spherical Image Map"},
        {"projection 4", block("IMAP", {chan("DIFF")}, {word("PROJ", 4)}), 1, 0, kDtex,
         "Front Projection Image Map"},
        {"image without projection", block("IMAP", {chan("COLR")}, {word("PIXB", 1)}), 0, 0, 0, nullptr},
        {"channel without texture id", block("IMAP", {chan("GLOS")}, {word("PROJ", 0)}), 0, 0, 0, nullptr},
        {"header without channel", block("IMAP", {}, {word("PROJ", 0)}), 0, 0, 0, nullptr},
        {"block without header", sub("BLOK", word("PROJ", 0)), 0, 0, 0, nullptr},
        {"Fractal Noise on BUMP", block("PROC", {chan("BUMP")}, {func("Fractal Noise")}), 1, 0, kBtex,
         "Fractal Bumps"},
        {"Fractal Noise on COLR", block("PROC", {chan("COLR")}, {func("Fractal Noise")}), 1, 0, kCtex,
         "Fractal Noise"},
        {"Bump Array on BUMP", block("PROC", {chan("BUMP")}, {func("Bump Array")}), 0, 0, 0, nullptr},
        {"Bump Array on TRAN", block("PROC", {chan("TRAN")}, {func("Bump Array")}), 1, 0, kTtex, "Bump Array"},
        {"Ripples on COLR", block("PROC", {chan("COLR")}, {func("Ripples")}), 0, 0, 0, nullptr},
        {"Crumple on BUMP", block("PROC", {chan("BUMP")}, {func("Crumple")}), 1, 0, kBtex, "Crumple"},
        {"Wood on SPEC", block("PROC", {chan("SPEC")}, {func("Wood")}), 1, 0, kStex, "Wood"},
        {"unknown procedural", block("PROC", {chan("COLR")}, {func("Turbulence")}), 0, 0, 0, nullptr},
        {"procedural without FUNC", block("PROC", {chan("COLR")}, {values({0.5f})}), 0, 0, 0, nullptr},
        {"procedural without channel", block("PROC", {}, {func("Grid")}), 0, 0, 0, nullptr},
        {"shader without FUNC", block("SHDR", {}, {word("PIXB", 1)}), 0, 0, 0, nullptr},
        {"shader", block("SHDR", {}, {func("Toon")}), 0, 1, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh target for each case, so the counts below come from this one block.
        V1 lwob(db);
        block_into(c.block, &lwob.r);
        ASSERT_EQ(lwob.r.textureCount, c.textures);
        EXPECT_EQ(lwob.r.shaderCount, c.shaders);
        if (c.textures) {
            EXPECT_EQ(lwob.r.textures[0].id, c.id);
            EXPECT_STREQ(lwob.r.textures[0].typeName, c.typeName);
            EXPECT_EQ(lwob.r.textures[0].size, 0);  // measuring sets it
        }
    }
    // Dropping a block that cannot be expressed is a normal outcome, not a failure, so the error
    // code must be untouched after the whole table.
    EXPECT_EQ(db->lastError, DB_OK);
}

// Function data is a packed run: for some functions a 32-bit integer first, then floats. The
// integer goes to TIP0 and the floats to TFP0 onwards. Which functions have the integer, how many
// floats they take and whether a fixed 0.5 is added depends on the version-1 type, so "Fractal
// Noise" data is read differently on COLR and on BUMP.
TEST_F(TextureConvertTest, ProceduralParametersComeFromFunctionData) {
    using Floats = std::array<std::optional<float>, 4>;
    // An empty optional is an expectation too: the parameter must be absent, not merely zero.
    struct Case {
        const char *what;
        const char *function;
        const char *channel;
        Body data;
        std::vector<Body> extra;
        std::optional<int16_t> tip0;
        Floats tfp;
    };
    // Worked examples: 0x0001FFFE keeps its low 16 bits 0xFFFE, which is -2 as a signed number,
    // and 0x12348000 keeps 0x8000, which is -32768. In the short "Marble" data the integer takes 4
    // bytes and the float 4, and the 2 bytes left over are too few for another float and are
    // ignored. The fixed 0.5 is added when there is data, even short data, but not when there is
    // none.
    const std::vector<Case> cases = {
        {"Fractal Noise", "Fractal Noise", "COLR", Body().u4(0x0001FFFE).f4(0.25f).f4(0.75f), {}, -2,
         {0.25f, 0.75f, {}, {}}},
        {"Fractal Bumps", "Fractal Noise", "BUMP", Body().f4(0.25f).f4(2.0f), {}, {}, {0.25f, 2.0f, 0.5f, {}}},
        {"Grid takes one float", "Grid", "COLR", Body().f4(0.125f).f4(9.0f), {}, {}, {0.125f, {}, {}, {}}},
        {"Dots", "Dots", "DIFF", Body().f4(1.0f).f4(2.0f), {}, {}, {1.0f, 2.0f, {}, {}}},
        {"Crust", "Crust", "COLR", Body().f4(1.0f).f4(2.0f).f4(3.0f), {}, {}, {1.0f, 2.0f, 3.0f, 0.5f}},
        {"Veins", "Veins", "LUMI", Body().f4(4.0f).f4(5.0f).f4(6.0f), {}, {}, {4.0f, 5.0f, 6.0f, 0.5f}},
        {"Marble", "Marble", "COLR", Body().u4(7).f4(1.0f).f4(2.0f).f4(3.0f), {}, 7, {1.0f, 2.0f, 3.0f, {}}},
        {"Wood keeps the low 16 bits", "Wood", "COLR", Body().u4(0x12348000).f4(1.0f).f4(2.0f).f4(3.0f), {},
         INT16_MIN, {1.0f, 2.0f, 3.0f, {}}},
        {"Checkerboard takes none", "Checkerboard", "COLR", Body().f4(5.0f), {}, {}, {}},
        {"short: integer and one float", "Marble", "COLR", Body().u4(3).f4(1.0f).u2(0x3F80), {}, 3,
         {1.0f, {}, {}, {}}},
        {"short: under one integer", "Fractal Noise", "COLR", Body().u1(1).u1(2).u1(3), {}, {}, {}},
        {"short: one float still gets the 0.5", "Bump Array", "COLR", Body().f4(4.0f), {}, {},
         {4.0f, {}, 0.5f, {}}},
        {"data replaces the wrap amounts", "Dots", "COLR", Body().f4(0.3f),
         {value_env("WRPW", 9.0f), value_env("WRPH", 8.0f)}, {}, {0.3f, 8.0f, {}, {}}},
        {"no data: wrap amounts only", "Bump Array", "COLR", Body(), {value_env("WRPW", 9.0f)}, {},
         {9.0f, {}, {}, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The extra sub-chunks hold wrap amounts, which land in TFP0 and TFP1 as well. Function
        // data overwrites just the slots it reaches: with one float, 0.3 replaces the 9.0 in TFP0
        // while the 8.0 in TFP1 stays.
        std::vector<Body> subs = c.extra;
        subs.push_back(func(c.function, c.data.bytes));
        V1 lwob(db);
        block_into(block("PROC", {chan(c.channel)}, subs), &lwob.r);
        ASSERT_EQ(lwob.r.textureCount, 1);
        const LwobTexture &t = lwob.r.textures[0];
        // Compares presence before value, so a missing parameter ends the test here instead of
        // being dereferenced below.
        ASSERT_EQ(t.tip[0] != nullptr, c.tip0.has_value());
        if (c.tip0) {
            EXPECT_EQ(t.tip[0]->value, *c.tip0);
        }
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(t.tfp[i] != nullptr, c.tfp[i].has_value()) << "TFP" << i;
            if (c.tfp[i]) {
                EXPECT_FLOAT_EQ(t.tfp[i]->value, *c.tfp[i]) << "TFP" << i;
            }
        }
        // No function in the table reaches the slots past TFP3 and TIP0, so they have to remain
        // null.
        EXPECT_EQ(t.tfp[4], nullptr);
        for (int i = 1; i < 5; ++i) {
            EXPECT_EQ(t.tip[i], nullptr);
        }
    }
}

TEST_F(TextureConvertTest, ImageBlockFieldsBecomeTextureParameters) {
    // The block refers to its image by clip index, while a version-1 texture stores a file name.
    // The clip has to be in the database first so that the conversion can look the name up.
    uint32_t wood = clip_add_still(db, "D:\\tex\\wood.tga");
    ASSERT_NE(wood, 0u);
    Body tmap = concat({vec_env("CNTR", 1, 2, 3), vec_env("SIZE", 4, 5, 6), vec_env("ROTA", 7, 8, 9),
                        name("OREF", "Null"), sub("FALL", Body().u2(0).f4(0.1f).f4(0.2f).f4(0.3f).vx(0)),
                        word("CSYS", 0)});
    // The block carries both image settings and the value and function sub-chunks of a procedural.
    // The values are still converted, into colour bytes, but the 7.0 in the "Grid" data must not
    // show up in TFP0, which belongs to the wrap width here.
    Body b = block("IMAP", {chan("COLR"), sub("OPAC", Body().u2(0).f4(0.5f).vx(0))},
                   {sub("TMAP", tmap), word("PROJ", 1), word("AXIS", 1), word("FLAG", 0x05),
                    sub("IMAG", Body().vx(wood)), sub("WRAP", Body().u2(1).u2(2)), value_env("WRPW", 3.0f),
                    value_env("WRPH", 4.0f), sub("AAST", Body().u2(1).f4(0.5f)), word("PIXB", 0),
                    values({1.0f, 0.5f, 0.0f}), func("Grid", Body().f4(7.0f).bytes)});
    V1 lwob(db);
    block_into(b, &lwob.r);
    ASSERT_EQ(lwob.r.textureCount, 1);
    const LwobTexture &t = lwob.r.textures[0];
    EXPECT_EQ(t.id, kCtex);
    EXPECT_STREQ(t.typeName, "Cylindrical Image Map");
    ASSERT_NE(t.tflg, nullptr);
    // The sum is 0x6A. The zero "PIXB" and "CSYS" settings are present in the input but add no
    // bits.
    EXPECT_EQ(t.tflg->value, 0x08 | 0x20 | 0x40 | 0x02);  // FLAG 0x01, 0x04; antialiasing; axis 1
    ASSERT_NE(t.topc, nullptr);
    EXPECT_FLOAT_EQ(t.topc->value, 0.5f);
    ASSERT_TRUE(t.tctr && t.tsiz && t.tfal && t.tref);
    EXPECT_EQ(std::vector<float>(t.tctr->values, t.tctr->values + 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(std::vector<float>(t.tsiz->values, t.tsiz->values + 3), (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(std::vector<float>(t.tfal->values, t.tfal->values + 3), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_STREQ(t.tref->name, "Null");
    ASSERT_NE(t.timg, nullptr);
    EXPECT_STREQ(t.timg->name, "D:\\tex\\wood.tga");
    ASSERT_NE(t.twrp, nullptr);
    // Wrap modes are numbered differently in the two versions: 1 becomes 2 and 2 becomes 3.
    EXPECT_EQ(t.twrp->values[0], 2);
    EXPECT_EQ(t.twrp->values[1], 3);
    ASSERT_TRUE(t.tfp[0] && t.tfp[1] && t.taas);
    EXPECT_FLOAT_EQ(t.tfp[0]->value, 3.0f);  // an image block takes nothing from "FUNC"
    EXPECT_FLOAT_EQ(t.tfp[1]->value, 4.0f);
    EXPECT_EQ(t.tfp[2], nullptr);
    EXPECT_FLOAT_EQ(t.taas->value, 0.5f);
    ASSERT_NE(t.tclr, nullptr);
    // 0.5 * 255 is 127.5 and comes out as 128, so the conversion rounds up at the half instead of
    // cutting off. The fourth byte has no source and is zero.
    EXPECT_EQ(Bytes(t.tclr->bytes, t.tclr->bytes + 4), (Bytes{255, 128, 0, 0}));
    // Three values give a colour, and a texture has either a colour or a single value from "VALU",
    // so TVAL stays absent.
    EXPECT_EQ(t.tval, nullptr);
    EXPECT_EQ(t.tvel, nullptr);
    EXPECT_EQ(t.talp, nullptr);
}

// Each case sets one thing and expects the full flag word, so a stray bit fails as surely as a
// missing one. Three bits have two sources: 0x08 from FLAG 0x01 or world coordinates, 0x20 from
// FLAG 0x04 or pixel blending, and 0x40 from FLAG 0x08 or antialiasing. For antialiasing the
// strength decides, not the mode: mode 1 with strength 0 gives nothing, mode 0 with 0.2 sets the
// bit. An axis past 2 gives no axis bit.
TEST_F(TextureConvertTest, TextureFlagsFromBlockSettings) {
    struct Case {
        const char *what;
        std::vector<Body> subs;
        uint16_t tflg;
    };
    auto tmap_csys = [](uint32_t v) { return sub("TMAP", word("CSYS", v)); };
    const std::vector<Case> cases = {
        {"nothing set", {}, 0},
        {"FLAG 0x01", {word("FLAG", 0x01)}, 0x08},
        {"FLAG 0x02", {word("FLAG", 0x02)}, 0x10},
        {"FLAG 0x04", {word("FLAG", 0x04)}, 0x20},
        {"FLAG 0x08", {word("FLAG", 0x08)}, 0x40},
        {"FLAG other bits", {word("FLAG", 0xFFF0)}, 0},
        {"no antialiasing strength", {sub("AAST", Body().u2(1).f4(0.0f))}, 0},
        {"antialiasing strength", {sub("AAST", Body().u2(0).f4(0.2f))}, 0x40},
        {"pixel blending", {word("PIXB", 1)}, 0x20},
        {"pixel blending off", {word("PIXB", 0)}, 0},
        {"world coordinates", {tmap_csys(1)}, 0x08},
        {"object coordinates", {tmap_csys(0)}, 0},
        {"axis 0", {word("AXIS", 0)}, 0x01},
        {"axis 1", {word("AXIS", 1)}, 0x02},
        {"axis 2", {word("AXIS", 2)}, 0x04},
        {"axis 3", {word("AXIS", 3)}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Body> subs = c.subs;
        // An image block without a projection is dropped, so one is added to make sure there is a
        // texture whose flags can be checked.
        subs.push_back(word("PROJ", 0));
        V1 lwob(db);
        block_into(block("IMAP", {chan("COLR")}, subs), &lwob.r);
        ASSERT_EQ(lwob.r.textureCount, 1);
        ASSERT_NE(lwob.r.textures[0].tflg, nullptr);  // always there
        EXPECT_EQ(lwob.r.textures[0].tflg->value, c.tflg);
    }
}

// The number of floats chooses the form: three give colour bytes in TCLR, one or two give TVAL
// from the first float, and none gives neither.
TEST_F(TextureConvertTest, TextureValueFromBlockValues) {
    struct Case {
        const char *what;
        std::vector<float> valu;
        std::optional<Bytes> tclr;
        std::optional<int16_t> tval;
    };
    // The expected numbers fit scaling, adding 0.5 and then dropping the fraction. For colours,
    // 1.01 * 255 + 0.5 is 258.05, so 258, whose low 8 bits are 2; -0.002 gives -0.01, so 0; 2.0
    // gives 510, so 254. Single values scale by 256 instead: -0.5 gives -127.5, which drops to
    // -127.
    const std::vector<Case> cases = {
        {"three values: colour bytes", {1.0f, 0.2f, 0.0f}, Bytes{255, 51, 0, 0}, {}},
        {"colour wraps to the low 8 bits", {1.01f, -0.002f, 2.0f}, Bytes{2, 0, 254, 0}, {}},
        {"one value scales by 256", {0.5f}, {}, 128},
        {"full value", {1.0f}, {}, 256},
        {"negative value truncates toward zero", {-0.5f}, {}, -127},
        {"two values: the first", {0.25f, 0.75f}, {}, 64},
        {"no values", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        V1 lwob(db);
        block_into(block("PROC", {chan("COLR")}, {values(c.valu), func("Grid")}), &lwob.r);
        ASSERT_EQ(lwob.r.textureCount, 1);
        const LwobTexture &t = lwob.r.textures[0];
        ASSERT_EQ(t.tclr != nullptr, c.tclr.has_value());
        if (c.tclr) {
            EXPECT_EQ(Bytes(t.tclr->bytes, t.tclr->bytes + 4), *c.tclr);
        }
        ASSERT_EQ(t.tval != nullptr, c.tval.has_value());
        if (c.tval) {
            EXPECT_EQ(t.tval->value, *c.tval);
        }
    }
}

// Index 42 matches no clip and index 0 refers to none. In both cases the texture is still made,
// just without a TIMG, and neither counts as an error.
TEST_F(TextureConvertTest, ImageOfAnUnknownClipGivesNoImageName) {
    V1 lwob(db);
    block_into(block("IMAP", {chan("COLR")}, {word("PROJ", 0), sub("IMAG", Body().vx(42))}), &lwob.r);
    ASSERT_EQ(lwob.r.textureCount, 1);
    EXPECT_EQ(lwob.r.textures[0].timg, nullptr);
    V1 none(db);
    block_into(block("IMAP", {chan("COLR")}, {word("PROJ", 0), sub("IMAG", Body().vx(0))}), &none.r);
    ASSERT_EQ(none.r.textureCount, 1);
    EXPECT_EQ(none.r.textures[0].timg, nullptr);
    EXPECT_EQ(db->lastError, DB_OK);
}

TEST_F(TextureConvertTest, ShaderBlockBecomesShaderWithItsData) {
    V1 lwob(db);
    // Both blocks go into the same target, so this also checks that the second shader is appended
    // after the first. The channel in the first header has no effect: a shader block becomes a
    // shader, not a texture.
    block_into(block("SHDR", {chan("COLR")}, {func("Toon", Bytes{1, 2, 3})}), &lwob.r);
    block_into(block("SHDR", {}, {func("Plain")}), &lwob.r);
    ASSERT_EQ(lwob.r.shaderCount, 2);
    EXPECT_EQ(lwob.r.textureCount, 0);
    EXPECT_STREQ(lwob.r.shaders[0].name, "Toon");
    ASSERT_NE(lwob.r.shaders[0].sdat, nullptr);
    // The data is raw bytes with its own length, so it is compared by size and not as a string.
    EXPECT_EQ(Bytes(lwob.r.shaders[0].sdat->data, lwob.r.shaders[0].sdat->data + lwob.r.shaders[0].sdat->size),
              (Bytes{1, 2, 3}));
    EXPECT_STREQ(lwob.r.shaders[1].name, "Plain");
    // A function without data gives a shader with no data sub-chunk at all, not one of length
    // zero.
    EXPECT_EQ(lwob.r.shaders[1].sdat, nullptr);
}

// Going to version 1, modes 0, 1, 2 and 3 become 0, 2, 3 and 1. That is a one-to-one mapping, so
// the way back can restore the original pair. Width and height get different modes in each case,
// so swapping the two would be noticed.
TEST_F(TextureConvertTest, WrapModesMapBothWaysAndBack) {
    struct Case {
        uint16_t v2[2];
        uint16_t v1[2];
    };
    // Modes outside 0..3 are carried over unchanged.
    const Case cases[] = {{{1, 2}, {2, 3}}, {{0, 3}, {0, 1}}, {{3, 0}, {1, 0}}, {{9, 2}, {9, 3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.v2[0] << "," << c.v2[1]);
        V1 lwob(db);
        block_into(block("IMAP", {chan("COLR")}, {word("PROJ", 0), sub("WRAP", Body().u2(c.v2[0]).u2(c.v2[1]))}),
                   &lwob.r);
        ASSERT_EQ(lwob.r.textureCount, 1);
        ASSERT_NE(lwob.r.textures[0].twrp, nullptr);
        EXPECT_EQ(lwob.r.textures[0].twrp->values[0], c.v1[0]);
        EXPECT_EQ(lwob.r.textures[0].twrp->values[1], c.v1[1]);
        V2 back(db);
        // Converts straight from the version-1 texture made above, which is still alive here,
        // without packing it in between.
        texture_to_block(db, &lwob.r.textures[0], &back.r);
        ASSERT_EQ(back.r.blockCount, 1);
        ASSERT_NE(back.r.blocks[0].wrap, nullptr);
        EXPECT_EQ(back.r.blocks[0].wrap->widthWrap, c.v2[0]);
        EXPECT_EQ(back.r.blocks[0].wrap->heightWrap, c.v2[1]);
    }
}

// -- Texture to block

TEST_F(TextureConvertTest, PlanarImageTextureGetsTheDefaultBlockFields) {
    // The texture has nothing but its type name, so what the block holds beyond its channel and
    // projection is a default supplied by the conversion.
    V2 record(db);
    texture_into(texture("CTEX", "Planar Image Map"), &record.r);
    ASSERT_EQ(record.r.blockCount, 1);
    const SurfaceBlock &b = record.r.blocks[0];
    EXPECT_EQ(b.headerId, VZ_ID4('I', 'M', 'A', 'P'));
    ASSERT_NE(b.header, nullptr);
    EXPECT_STREQ(b.header->ordinal, "\x80");
    ASSERT_TRUE(b.header->enab && b.header->chan && b.header->opac);
    EXPECT_EQ(b.header->enab->value, 1);
    EXPECT_EQ(b.header->chan->channel, VZ_ID4('C', 'O', 'L', 'R'));
    EXPECT_EQ(b.header->opac->type, 0);
    EXPECT_FLOAT_EQ(b.header->opac->opacity, 1.0f);
    EXPECT_EQ(b.header->opac->envelope, 0u);
    // These sub-chunks are written even though the texture says nothing about them. The ones
    // checked for null further down appear when the texture gives a reason for them.
    ASSERT_TRUE(b.proj && b.wrpw && b.wrph && b.pixb && b.aast && b.stck);
    EXPECT_EQ(b.proj->value, 0);
    EXPECT_FLOAT_EQ(b.wrpw->value, 1.0f);
    EXPECT_FLOAT_EQ(b.wrph->value, 1.0f);
    EXPECT_EQ(b.pixb->value, 1);
    EXPECT_EQ(b.aast->mode, 1);
    EXPECT_FLOAT_EQ(b.aast->value, 1.0f);
    EXPECT_EQ(b.stck->mode, 0);
    EXPECT_FLOAT_EQ(b.stck->value, 0.0f);
    EXPECT_EQ(b.tmap, nullptr);
    EXPECT_EQ(b.func, nullptr);
    EXPECT_EQ(b.imag, nullptr);
    EXPECT_EQ(b.axis, nullptr);
    EXPECT_EQ(b.valu, nullptr);
    EXPECT_EQ(b.size, 0);
    EXPECT_EQ(record.r.colr, nullptr);  // no base level for colour
}

// Bump gets a base level of 1, luminosity, specularity, reflection and transparency get 0, and
// colour and diffuse get none. The level is added to the surface, next to the new block and not
// inside it.
TEST_F(TextureConvertTest, TexturesAddTheBaseLevelOfTheirChannel) {
    struct Case {
        uint32_t id;
        const char *header;
        // Points to the level field that the channel should fill. Null means that no level is
        // expected.
        SubValueEnv *SurfaceRecord::*level;
        float value;
    };
    const Case cases[] = {
        {kCtex, "CTEX", nullptr, 0},
        {kDtex, "DTEX", nullptr, 0},
        {kLtex, "LTEX", &SurfaceRecord::lumi, 0.0f},
        {kStex, "STEX", &SurfaceRecord::spec, 0.0f},
        {kRtex, "RTEX", &SurfaceRecord::refl, 0.0f},
        {kTtex, "TTEX", &SurfaceRecord::tran, 0.0f},
        {kBtex, "BTEX", &SurfaceRecord::bump, 1.0f},
    };
    // The full set is checked for each channel, so a level written to the wrong field fails the
    // test as well.
    SubValueEnv *SurfaceRecord::*const all[] = {&SurfaceRecord::diff, &SurfaceRecord::lumi, &SurfaceRecord::spec,
                                                &SurfaceRecord::refl, &SurfaceRecord::tran, &SurfaceRecord::bump};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        V2 record(db);
        texture_into(texture(c.header, "Wood"), &record.r);
        ASSERT_EQ(record.r.blockCount, 1);
        for (auto level : all) {
            // A null member pointer equals none of the entries, so for CTEX and DTEX every level
            // takes the other branch and has to be absent.
            if (level == c.level) {
                ASSERT_NE(record.r.*level, nullptr);
                EXPECT_FLOAT_EQ((record.r.*level)->value, c.value);
                EXPECT_EQ((record.r.*level)->envelope, 0u);
            } else {
                EXPECT_EQ(record.r.*level, nullptr);
            }
        }
        EXPECT_EQ(record.r.colr, nullptr);
    }
    // A level the surface has already stays as it is.
    V2 record(db);
    // The record already has a bump level of 0.3 when the texture arrives. The default of 1.0 may
    // fill a gap but must not replace it.
    parse(value_env("BUMP", 0.3f), &record.r);
    texture_into(texture("BTEX", "Ripples"), &record.r);
    ASSERT_NE(record.r.bump, nullptr);
    EXPECT_FLOAT_EQ(record.r.bump->value, 0.3f);
}

// The reverse of reading function data: TIP0 is widened to a signed 32-bit integer, then the TFP
// values follow in order of their number, not in stream order. Absent ones leave no gap, so TFP1
// and TFP3 alone give 8 bytes. TFP4 and the TIP values after the first have no place in the data.
TEST_F(TextureConvertTest, ProceduralTexturePacksItsParametersIntoFunctionData) {
    struct Case {
        const char *what;
        Body stream;
        const char *function;
        Bytes data;
    };
    // 4 bytes for TIP0 plus four floats, 20 in all. The case that expects this feeds the
    // parameters in backwards to show that the order comes from the slot number.
    Bytes all = Body().u4(2).f4(1.0f).f4(2.0f).f4(3.0f).f4(4.0f).bytes;
    // TIP0 is 16 bits wide but takes 32 in the data, so -1 has to be sign-extended: FF FF FF FF
    // and not 00 00 FF FF.
    Bytes minus_one = {0xFF, 0xFF, 0xFF, 0xFF};
    Bytes float15 = float_bytes(1.5f);
    minus_one.insert(minus_one.end(), float15.begin(), float15.end());
    const std::vector<Case> cases = {
        {"TIP0 -1 and TFP0", concat({texture("CTEX", "Grid"), tip(0, -1), tfp(0, 1.5f)}), "Grid", minus_one},
        {"every value, TFP4 and TIP1 left out",
         concat({texture("CTEX", "Marble"), tfp(4, 5.0f), tfp(3, 4.0f), tfp(2, 3.0f), tfp(1, 2.0f), tfp(0, 1.0f),
                 tip(1, 9), tip(0, 2)}),
         "Marble", all},
        {"only TFP1 and TFP3, in order", concat({texture("DTEX", "Dots"), tfp(3, 4.0f), tfp(1, 2.0f)}), "Dots",
         Body().f4(2.0f).f4(4.0f).bytes},
        {"no parameters", texture("CTEX", "Checkerboard"), "Checkerboard", {}},
        {"Fractal Bumps is renamed", concat({texture("BTEX", "Fractal Bumps"), tfp(0, 0.5f)}), "Fractal Noise",
         float_bytes(0.5f)},
        {"unknown names carry over", texture("CTEX", "Turbulence"), "Turbulence", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        V2 record(db);
        texture_into(c.stream, &record.r);
        ASSERT_EQ(record.r.blockCount, 1);
        const SurfaceBlock &b = record.r.blocks[0];
        EXPECT_EQ(b.headerId, VZ_ID4('P', 'R', 'O', 'C'));
        ASSERT_NE(b.func, nullptr);
        EXPECT_STREQ(b.func->name, c.function);
        ASSERT_EQ(b.func->dataSize, c.data.size());
        // Without parameters the function keeps its name, with a length of zero and a null data
        // pointer, so the byte range below must not be formed.
        if (c.data.empty()) {
            EXPECT_EQ(b.func->data, nullptr);
        } else {
            EXPECT_EQ(Bytes(b.func->data, b.func->data + b.func->dataSize), c.data);
        }
        EXPECT_EQ(b.proj, nullptr);
        EXPECT_EQ(b.wrpw, nullptr);  // wrap amounts belong to images
    }
}

TEST_F(TextureConvertTest, ProceduralTextureColourAndValue) {
    struct Case {
        const char *what;
        std::vector<Body> params;
        int count;
        std::array<float, 3> values;
    };
    // The fourth byte is deliberately not zero: the block takes three values from TCLR, and the 9
    // must not turn up in them.
    Body tclr = sub("TCLR", Body().u1(255).u1(0).u1(51).u1(9));
    // Going this way a value is divided by 255, while the other direction multiplies by 256. That
    // is why 128 is expected as 128 * kByte, about 0.502, and not as exactly 0.5.
    Body tval = sub("TVAL", Body().u2(128));
    // Read as a signed 16-bit number, 0xFF00 is -256. Taken as unsigned it would be 65280 and the
    // expected value would be far off.
    Body negative = sub("TVAL", Body().u2(0xFF00));
    const std::vector<Case> cases = {
        {"colour", {tclr}, 3, {1.0f, 0.0f, 51 * kByte}},
        {"value", {tval}, 1, {128 * kByte, 0, 0}},
        {"value replaces colour", {tclr, tval}, 1, {128 * kByte, 0, 0}},
        {"signed value", {negative}, 1, {-256 * kByte, 0, 0}},
        {"neither", {}, 0, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Body> pieces = {texture("CTEX", "Grid")};
        pieces.insert(pieces.end(), c.params.begin(), c.params.end());
        V2 record(db);
        texture_into(concat(pieces), &record.r);
        ASSERT_EQ(record.r.blockCount, 1);
        const SubValues *valu = record.r.blocks[0].valu;
        ASSERT_EQ(valu != nullptr, c.count != 0);
        // The presence check above has already settled the case with no values, and there is
        // nothing left to compare.
        if (!valu) continue;
        EXPECT_EQ(valu->count, c.count);
        // Checks the three slots even when the count is 1, so the unused ones have to be zero.
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(valu->values[i], c.values[i]) << i;
        }
    }
    // An image texture keeps no value.
    V2 image(db);
    // The same colour that gives a procedural block three values is dropped for an image. The
    // cubic type also checks that the projection number, here 3, is taken from the type name.
    texture_into(concat({texture("CTEX", "Cubic Image Map"), tclr}), &image.r);
    ASSERT_EQ(image.r.blockCount, 1);
    EXPECT_EQ(image.r.blocks[0].valu, nullptr);
    EXPECT_EQ(image.r.blocks[0].proj->value, 3);
}

// A block gets a texture map when the texture has something to put in it: a reference object, a
// placement vector or world coordinates. The table covers the flags, the second half the placement
// fields.
TEST_F(TextureConvertTest, TextureFlagsAndPlacementGoToBlockAndTextureMap) {
    struct Case {
        const char *what;
        uint16_t tflg;
        std::optional<uint16_t> axis;
        bool world;  // texture map with "CSYS" 1
    };
    // When several axis bits are set, the lowest wins: 0x06 has the bits for y and z and gives
    // axis 1, and 0x07 gives axis 0. With no axis bit there is no "AXIS" at all. 0x50 is 0x10 plus
    // 0x40, which change neither the axis nor the texture map.
    const Case cases[] = {
        {"none", 0, {}, false},        {"x", 0x01, 0, false},           {"y over z", 0x06, 1, false},
        {"z", 0x04, 2, false},         {"all axes: x", 0x07, 0, false}, {"world coordinates", 0x08, {}, true},
        {"pixel blending", 0x20, {}, false}, {"bits not carried", 0x50, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        V2 record(db);
        texture_into(concat({texture("CTEX", "Planar Image Map"), sub("TFLG", Body().u2(c.tflg))}), &record.r);
        ASSERT_EQ(record.r.blockCount, 1);
        const SurfaceBlock &b = record.r.blocks[0];
        ASSERT_EQ(b.axis != nullptr, c.axis.has_value());
        if (c.axis) {
            EXPECT_EQ(b.axis->value, *c.axis);
        }
        ASSERT_EQ(b.tmap != nullptr, c.world);
        if (c.world) {
            EXPECT_EQ(b.tmap->csys->value, 1);
        }
        ASSERT_NE(b.pixb, nullptr);  // present in every converted block
        EXPECT_EQ(b.pixb->value, 1);
    }

    V2 record(db);
    // One texture with all its placement fields, and different numbers in each so that a mix-up
    // shows. TFP0 and TFP1 act as the wrap width and height because this is an image; on a
    // procedural they would go into the function data.
    texture_into(concat({texture("CTEX", "Planar Image Map"), name("TREF", "Pivot"), vec("TSIZ", 2, 3, 4),
                         vec("TCTR", 5, 6, 7), vec("TFAL", 0.5f, 0.25f, 0.125f), vec("TVEL", 1, 1, 1),
                         sub("TAAS", Body().f4(0.3f)), sub("TOPC", Body().f4(0.6f)), tfp(0, 2.0f), tfp(1, 3.0f)}),
                 &record.r);
    ASSERT_EQ(record.r.blockCount, 1);
    const SurfaceBlock &b = record.r.blocks[0];
    ASSERT_NE(b.tmap, nullptr);
    const TextureMap &m = *b.tmap;
    // A map is made complete: once it exists, the parts that the texture does not mention are
    // there too, with their defaults. Rotation is such a part, checked below as zero.
    ASSERT_TRUE(m.cntr && m.sizeVector && m.rota && m.oref && m.fall && m.csys);
    EXPECT_STREQ(m.oref->name, "Pivot");
    EXPECT_EQ(std::vector<float>(m.sizeVector->values, m.sizeVector->values + 3), (std::vector<float>{2, 3, 4}));
    EXPECT_EQ(std::vector<float>(m.cntr->values, m.cntr->values + 3), (std::vector<float>{5, 6, 7}));
    EXPECT_EQ(std::vector<float>(m.fall->vector, m.fall->vector + 3), (std::vector<float>{0.5f, 0.25f, 0.125f}));
    EXPECT_EQ(m.fall->type, 0);
    EXPECT_EQ(std::vector<float>(m.rota->values, m.rota->values + 3), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(m.csys->value, 0);
    // TAAS and TOPC replace the defaults of 1.0 that a bare texture would get for antialiasing
    // strength and opacity.
    EXPECT_FLOAT_EQ(b.aast->value, 0.3f);
    EXPECT_FLOAT_EQ(b.header->opac->opacity, 0.6f);
    EXPECT_FLOAT_EQ(b.wrpw->value, 2.0f);
    EXPECT_FLOAT_EQ(b.wrph->value, 3.0f);
}

TEST_F(TextureConvertTest, ImageNameFindsItsClipWithoutCreatingOne) {
    uint32_t wood = clip_add_still(db, "D:\\tex\\wood.tga");
    // As the version-1 reader registers the images it meets.
    V1 registered(db);
    // Lets the real reader build the image record for a sequence, so the clip is registered from
    // the same data that a version-1 file would give. The "IMSQ" has to follow the name it belongs
    // to.
    parse(concat({name("TIMG", "D:tex/stone.tga"), name("RIMG", "D:pics/wall0001.tga (sequence)"),
                  sub("IMSQ", Body().u2(0).u2(0).u2(0))}),
          &registered.r);
    ASSERT_TRUE(registered.r.rimg);
    uint32_t sequence = clip_add_image(db, registered.r.rimg);
    LwobImageName stone_image{};
    std::strcpy(stone_image.name, "D:tex/stone.tga");
    uint32_t stone = clip_add_image(db, &stone_image);
    ASSERT_TRUE(wood && sequence && stone);
    // Taken after the clips have been registered, to prove at the end that looking up names,
    // including unknown ones, did not add a clip.
    const int32_t clips = db->clipCount;

    struct Case {
        const char *what;
        Body image;
        uint32_t id;
    };
    // The stored clip name and the name in a texture can be spelled differently. The lookup has to
    // match in spite of letter case, and a name in version-1 spelling has to find the clip
    // registered from that same spelling. A missing or empty name gives index 0.
    const std::vector<Case> cases = {
        {"same name", name("TIMG", "D:\\tex\\wood.tga"), wood},
        {"letter case ignored", name("TIMG", "d:\\TEX\\WOOD.TGA"), wood},
        {"name as version-1 files store it", name("TIMG", "D:tex/stone.tga"), stone},
        {"image sequence",
         concat({name("TIMG", "D:pics/wall0001.tga (sequence)"), sub("IMSQ", Body().u2(0).u2(0).u2(0))}),
         sequence},
        {"no such clip", name("TIMG", "D:\\tex\\missing.tga"), 0},
        {"empty name", name("TIMG", ""), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        V2 record(db);
        texture_into(concat({texture("CTEX", "Planar Image Map"), c.image}), &record.r);
        ASSERT_EQ(record.r.blockCount, 1);
        // A texture with a TIMG gets an "IMAG" even when no clip matches; index 0 then says that
        // there is no image. This differs from a texture without TIMG, whose block has no "IMAG".
        ASSERT_NE(record.r.blocks[0].imag, nullptr);
        EXPECT_EQ(record.r.blocks[0].imag->index, c.id);
    }
    EXPECT_EQ(db->clipCount, clips);
    EXPECT_EQ(db->lastError, DB_OK);
}

TEST_F(TextureConvertTest, TexturesWithoutAChannelAndEmptyArgumentsChangeNothing) {
    V2 record(db);
    // Built by hand and zeroed, with a valid type name, so the unknown id is the one thing that
    // can stop the conversion.
    LwobTexture odd{};
    odd.id = VZ_ID4('X', 'T', 'E', 'X');
    std::strcpy(odd.typeName, "Planar Image Map");
    texture_to_block(db, &odd, &record.r);
    texture_to_block(db, nullptr, &record.r);
    texture_to_block(db, &odd, nullptr);
    EXPECT_EQ(record.r.blockCount, 0);
    V1 lwob(db);
    block_to_texture(db, nullptr, &lwob.r);
    // A zeroed block has no header and a header id of 0, so it is neither image, procedural nor
    // shader.
    SurfaceBlock empty{};
    block_to_texture(db, &empty, &lwob.r);
    block_to_texture(db, &empty, nullptr);
    EXPECT_EQ(lwob.r.textureCount + lwob.r.shaderCount, 0);
    EXPECT_EQ(surf2_add_block(db, nullptr), nullptr);
    EXPECT_EQ(block_add_tmap(db, nullptr), nullptr);
    // Null arguments and unusable input are ignored quietly: nothing is added and no error is
    // recorded.
    EXPECT_EQ(db->lastError, DB_OK);
}

// -- Builders

TEST_F(TextureConvertTest, AddedBlocksKeepEarlierOnesAcrossGrowth) {
    V2 record(db);
    // The first block comes from the parser and owns nested data, so its function and channel can
    // show whether growing the array carried the pointers over intact.
    parse(block("PROC", {chan("DIFF")}, {func("Wood", Bytes{1, 2})}), &record.r);
    for (int i = 0; i < 40; ++i) {
        // The returned pointer is good until the next block is added, because the array may move
        // when it grows. It is used within this turn and not kept.
        SurfaceBlock *b = surf2_add_block(db, &record.r);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b, &record.r.blocks[record.r.blockCount - 1]);
        EXPECT_EQ(b->headerId, 0u);
        // Marks the block with its turn, so that a lost, doubled or reordered entry shows up when
        // they are read back by index.
        b->headerId = static_cast<uint32_t>(i);
    }
    ASSERT_EQ(record.r.blockCount, 41);
    EXPECT_STREQ(record.r.blocks[0].func->name, "Wood");
    EXPECT_EQ(record.r.blocks[0].header->chan->channel, VZ_ID4('D', 'I', 'F', 'F'));
    // The parsed block sits at index 0, so the block added in turn i - 1 is at index i.
    for (int i = 1; i <= 40; ++i) {
        const SurfaceBlock &b = record.r.blocks[i];
        EXPECT_EQ(b.headerId, static_cast<uint32_t>(i - 1));
        ASSERT_NE(b.header, nullptr);
        EXPECT_STREQ(b.header->ordinal, "\x80");
        ASSERT_NE(b.header->enab, nullptr);
        EXPECT_EQ(b.header->enab->value, 1);
        // A new block comes with an ordinal and is enabled, but has no channel. Choosing one is
        // left to the caller.
        EXPECT_EQ(b.header->chan, nullptr);
        EXPECT_EQ(b.tmap, nullptr);
    }
}

TEST_F(TextureConvertTest, AddedTextureMapHoldsEveryDefault) {
    V2 record(db);
    SurfaceBlock *b = surf2_add_block(db, &record.r);
    ASSERT_NE(b, nullptr);
    TextureMap *m = block_add_tmap(db, b);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(b->tmap, m);
    ASSERT_TRUE(m->cntr && m->sizeVector && m->rota && m->oref && m->fall && m->csys);
    for (int i = 0; i < 3; ++i) {
        // The size defaults to 1 on each axis while centre, rotation and falloff default to 0, so
        // a new map leaves the texture unscaled and unmoved.
        EXPECT_EQ(m->cntr->values[i], 0.0f);
        EXPECT_EQ(m->sizeVector->values[i], 1.0f);
        EXPECT_EQ(m->rota->values[i], 0.0f);
        EXPECT_EQ(m->fall->vector[i], 0.0f);
    }
    EXPECT_EQ(m->fall->type, 0);
    EXPECT_STREQ(m->oref->name, "");
    EXPECT_EQ(m->csys->value, 0);
    // A second call returns the existing map instead of replacing it, so pointers to the first one
    // stay good and nothing set in it is lost.
    EXPECT_EQ(block_add_tmap(db, b), m);  // one map per block
}

// -- Converted records through measure, pack and parse

TEST_F(TextureConvertTest, ConvertedVersion1RecordPacksAndParsesBack) {
    uint32_t wood = clip_add_still(db, "D:\\tex\\wood.tga");
    V2 source(db);
    // One block of each kind. The gradient has no version-1 form, so four blocks become two
    // textures and one shader, and the drop in the middle must not disturb the ones after it.
    parse(concat({block("IMAP", {chan("COLR"), sub("OPAC", Body().u2(0).f4(0.5f).vx(0))},
                        {sub("TMAP", concat({vec_env("CNTR", 1, 2, 3), name("OREF", "Null")})), word("PROJ", 1),
                         sub("IMAG", Body().vx(wood)), sub("WRAP", Body().u2(1).u2(2)), value_env("WRPW", 3.0f),
                         word("AXIS", 2)}),
                  block("GRAD", {chan("COLR")}, {}),
                  block("PROC", {chan("BUMP")},
                        {values({0.5f}), func("Fractal Noise", Body().f4(0.25f).f4(0.75f).bytes)}),
                  block("SHDR", {}, {func("Toon", Bytes{9, 8, 7})})}),
          &source.r);
    ASSERT_EQ(source.r.blockCount, 4);
    V1 converted(db);
    for (uint16_t i = 0; i < source.r.blockCount; ++i) block_to_texture(db, &source.r.blocks[i], &converted.r);
    ASSERT_EQ(converted.r.textureCount, 2);
    ASSERT_EQ(converted.r.shaderCount, 1);

    Bytes packed = pack(&converted.r);
    V1 again(db);
    parse(Body().raw(packed), &again.r);
    // Byte equality after a second trip through the parser shows that nothing was lost or
    // reordered. The field checks that follow show that the bytes also mean the right thing, which
    // a matching pair of errors could hide.
    EXPECT_EQ(pack(&again.r), packed);
    ASSERT_EQ(again.r.textureCount, 2);
    ASSERT_EQ(again.r.shaderCount, 1);
    const LwobTexture &image = again.r.textures[0];
    EXPECT_EQ(image.id, kCtex);
    EXPECT_STREQ(image.typeName, "Cylindrical Image Map");
    // Axis 2 is the one setting in the source block that sets a flag, giving exactly 0x04.
    EXPECT_EQ(image.tflg->value, 0x04);
    EXPECT_FLOAT_EQ(image.topc->value, 0.5f);
    EXPECT_FLOAT_EQ(image.tctr->values[2], 3.0f);
    EXPECT_STREQ(image.tref->name, "Null");
    EXPECT_STREQ(image.timg->name, "D:\\tex\\wood.tga");
    EXPECT_EQ(image.twrp->values[0], 2);
    EXPECT_EQ(image.twrp->values[1], 3);
    EXPECT_FLOAT_EQ(image.tfp[0]->value, 3.0f);
    const LwobTexture &bumps = again.r.textures[1];
    EXPECT_EQ(bumps.id, kBtex);
    EXPECT_STREQ(bumps.typeName, "Fractal Bumps");
    // 0.5 * 256. The "FUNC" data of the same block fills TFP0 and TFP1, and TFP2 holds the fixed
    // 0.5 that "Fractal Bumps" gets.
    EXPECT_EQ(bumps.tval->value, 128);
    EXPECT_FLOAT_EQ(bumps.tfp[0]->value, 0.25f);
    EXPECT_FLOAT_EQ(bumps.tfp[1]->value, 0.75f);
    EXPECT_FLOAT_EQ(bumps.tfp[2]->value, 0.5f);
    EXPECT_STREQ(again.r.shaders[0].name, "Toon");
    ASSERT_NE(again.r.shaders[0].sdat, nullptr);
    EXPECT_EQ(again.r.shaders[0].sdat->size, 3);
    EXPECT_EQ(again.r.shaders[0].sdat->data[2], 7);
}

TEST_F(TextureConvertTest, ConvertedVersion2RecordPacksAndParsesBack) {
    uint32_t wood = clip_add_still(db, "D:\\tex\\wood.tga");
    V1 source(db);
    // Three textures in one stream, each with the parameters that follow it. TFLG 0x2A is 0x20 +
    // 0x08 + 0x02: pixel blending, world coordinates and axis 1. The colour 0xFF800000 is the
    // bytes 255, 128, 0 and 0.
    parse(concat({texture("CTEX", "Planar Image Map"), sub("TFLG", Body().u2(0x2A)), name("TREF", "Pivot"),
                  vec("TSIZ", 2, 2, 2), name("TIMG", "D:\\tex\\wood.tga"), sub("TWRP", Body().u2(2).u2(3)),
                  texture("BTEX", "Fractal Bumps"), tip(0, -1), tfp(0, 1.5f), sub("TCLR", Body().u4(0xFF800000)),
                  texture("LTEX", "Dots"), sub("TVAL", Body().u2(64)), sub("TOPC", Body().f4(0.25f))}),
          &source.r);
    ASSERT_EQ(source.r.textureCount, 3);
    V2 converted(db);
    for (uint16_t i = 0; i < source.r.textureCount; ++i) texture_to_block(db, &source.r.textures[i], &converted.r);
    ASSERT_EQ(converted.r.blockCount, 3);

    Bytes packed = pack(&converted.r);
    V2 again(db);
    parse(Body().raw(packed), &again.r);
    EXPECT_EQ(pack(&again.r), packed);
    ASSERT_EQ(again.r.blockCount, 3);
    // These levels were not in the source. The bump and luminosity textures brought them in, and
    // they have to survive packing along with the blocks.
    ASSERT_TRUE(again.r.bump && again.r.lumi);
    EXPECT_FLOAT_EQ(again.r.bump->value, 1.0f);
    EXPECT_FLOAT_EQ(again.r.lumi->value, 0.0f);
    EXPECT_EQ(again.r.spec, nullptr);

    const SurfaceBlock &image = again.r.blocks[0];
    EXPECT_EQ(image.headerId, VZ_ID4('I', 'M', 'A', 'P'));
    EXPECT_STREQ(image.header->ordinal, "\x80");
    EXPECT_EQ(image.header->enab->value, 1);
    EXPECT_EQ(image.header->chan->channel, VZ_ID4('C', 'O', 'L', 'R'));
    EXPECT_EQ(image.proj->value, 0);
    EXPECT_EQ(image.axis->value, 1);
    EXPECT_EQ(image.tmap->csys->value, 1);
    EXPECT_STREQ(image.tmap->oref->name, "Pivot");
    EXPECT_FLOAT_EQ(image.tmap->sizeVector->values[1], 2.0f);
    EXPECT_EQ(image.imag->index, wood);
    // The source pair 2 and 3 in version-1 numbering is 1 and 2 in version 2.
    EXPECT_EQ(image.wrap->widthWrap, 1);
    EXPECT_EQ(image.wrap->heightWrap, 2);
    EXPECT_EQ(image.pixb->value, 1);
    EXPECT_EQ(image.aast->mode, 1);
    EXPECT_FLOAT_EQ(image.aast->value, 1.0f);
    EXPECT_EQ(image.stck->mode, 0);

    const SurfaceBlock &bumps = again.r.blocks[1];
    EXPECT_EQ(bumps.headerId, VZ_ID4('P', 'R', 'O', 'C'));
    EXPECT_EQ(bumps.header->chan->channel, VZ_ID4('B', 'U', 'M', 'P'));
    EXPECT_STREQ(bumps.func->name, "Fractal Noise");
    // TIP0 of -1 widened to 32 bits, then the one float, 8 bytes together. The 0.5 that the other
    // direction adds is not made up here, since the texture has no TFP2.
    Bytes data = {0xFF, 0xFF, 0xFF, 0xFF};
    Bytes f = float_bytes(1.5f);
    data.insert(data.end(), f.begin(), f.end());
    EXPECT_EQ(Bytes(bumps.func->data, bumps.func->data + bumps.func->dataSize), data);
    EXPECT_EQ(bumps.valu->count, 3);
    EXPECT_FLOAT_EQ(bumps.valu->values[1], 128 * kByte);

    const SurfaceBlock &dots = again.r.blocks[2];
    EXPECT_EQ(dots.header->chan->channel, VZ_ID4('L', 'U', 'M', 'I'));
    EXPECT_EQ(dots.valu->count, 1);
    EXPECT_FLOAT_EQ(dots.valu->values[0], 64 * kByte);
    EXPECT_FLOAT_EQ(dots.header->opac->opacity, 0.25f);
    EXPECT_EQ(dots.func->dataSize, 0);
}

// -- Running out of memory

// Fails allocation 0, 1, 2, ... of one conversion in turn. Each failure must
// leave the target as it was with lastError 1; the first run that succeeds
// must match the conversion done with memory to spare. Returns the number of
// failed runs.
template <class Target, class Prepare, class Convert, class Pack>
long sweep(ObjectDatabase *db, Prepare prepare, Convert convert, Pack pack) {
    // Records are compared in packed form, so two that hold the same content are equal even though
    // their pointers differ.
    Bytes before, expected;
    {
        Target t(db);
        prepare(&t.r);
        before = pack(&t.r);
        convert(&t.r);
        expected = pack(&t.r);
    }
    // If the conversion changed nothing, a failed run and a successful one would look alike and
    // the checks below would prove nothing.
    EXPECT_NE(before, expected);
    long failures = 0;
    // The limit just stops a conversion that keeps failing; normally the loop ends at the first n
    // that is past the last allocation.
    for (long n = 0; n < 500; ++n) {
        Target t(db);
        prepare(&t.r);
        // The error code stays set once a run has failed, so without this reset the next run would
        // be counted as a failure too.
        db->lastError = DB_OK;
        // The failing allocator covers the conversion alone. Preparing the target before it and
        // packing the result after it need memory that works.
        alloc_sweep::failing_at(n, [&] { convert(&t.r); });
        // With n past the last allocation nothing was made to fail, so this run must equal the
        // reference in its bytes and have no error.
        if (db->lastError != DB_ERR_MEMORY) {
            EXPECT_EQ(db->lastError, DB_OK) << n;
            EXPECT_EQ(pack(&t.r), expected) << n;
            return failures;
        }
        ++failures;
        EXPECT_EQ(pack(&t.r), before) << n;
    }
    ADD_FAILURE() << "never succeeded";
    return failures;
}

TEST_F(TextureConvertTest, BlockToTextureOutOfMemoryLeavesTheRecordAsItWas) {
    // A clip without a stored name: finding its name parses its body.
    Body still = Body().sub("STIL", Body().s0("D:img/a.tga"));
    int32_t position = db->operations.AddClip(db, 5);
    ASSERT_EQ(db->operations.SetClipData(db, position, static_cast<int32_t>(still.size()), still.bytes.data()), DB_OK);

    // The source is parsed once and shared by all the runs, so a conversion that changed its input
    // would upset the runs that follow.
    V2 source(db);
    parse(concat({block("IMAP", {chan("COLR"), sub("OPAC", Body().u2(0).f4(0.5f).vx(0))},
                        {sub("TMAP", concat({vec_env("CNTR", 1, 2, 3), vec_env("SIZE", 1, 1, 1),
                                             sub("FALL", Body().u2(0).f4(0).f4(0).f4(1).vx(0)),
                                             name("OREF", "Null")})),
                         word("PROJ", 0), sub("IMAG", Body().vx(5)), sub("WRAP", Body().u2(1).u2(1)),
                         value_env("WRPW", 2.0f), value_env("WRPH", 2.0f), sub("AAST", Body().u2(1).f4(1.0f)),
                         values({0.1f, 0.2f, 0.3f})}),
                  block("PROC", {chan("COLR")},
                        {values({0.5f}), func("Marble", Body().u4(3).f4(1.0f).f4(2.0f).f4(3.0f).bytes)}),
                  block("PROC", {chan("TRAN")}, {func("Bump Array", Body().f4(1.0f).f4(2.0f).bytes)}),
                  block("SHDR", {}, {func("Toon", Bytes{1, 2, 3, 4})})}),
          &source.r);
    ASSERT_EQ(source.r.blockCount, 4);
    // The target already holds a texture and a shader, so its arrays must grow.
    Body prior = concat({texture("DTEX", "Grid"), tfp(0, 1.0f), sub("SHDR", Body().s0("Old"))});
    for (uint16_t i = 0; i < source.r.blockCount; ++i) {
        SCOPED_TRACE(i);
        long failures = sweep<V1>(
            db, [&](LwobSurfaceRecord *r) { parse(prior, r); },
            [&](LwobSurfaceRecord *r) { block_to_texture(db, &source.r.blocks[i], r); },
            [&](LwobSurfaceRecord *r) { return pack(r); });
        // A lower bound on the allocations, so a sweep that hardly failed anything does not pass
        // unnoticed. The shader at index 3 has fewer parts to allocate than the textures.
        EXPECT_GE(failures, i == 3 ? 3 : 4);
    }
}

TEST_F(TextureConvertTest, TextureToBlockOutOfMemoryLeavesTheRecordAsItWas) {
    LwobImageName registered{};
    // Registered beforehand so that the first texture names a clip that exists and the lookup
    // finds a match during the sweep.
    std::strcpy(registered.name, "D:tex/stone.tga");
    ASSERT_NE(clip_add_image(db, &registered), 0u);

    V1 source(db);
    // The first texture is a procedural with as many parameters as fit: flags 0x29 are pixel
    // blending, world coordinates and axis 0, next to placement, colour and function data. The
    // second is a nearly bare image, which allocates mainly for the defaults. Between them both
    // kinds of block are covered.
    parse(concat({texture("BTEX", "Fractal Bumps"), sub("TFLG", Body().u2(0x29)), name("TREF", "Pivot"),
                  vec("TCTR", 1, 2, 3), name("TIMG", "D:tex/stone.tga"), sub("TWRP", Body().u2(1).u2(2)),
                  sub("TCLR", Body().u4(0x10203000)), tip(0, 4), tfp(0, 0.5f), tfp(1, 0.25f),
                  texture("CTEX", "Spherical Image Map"), sub("TAAS", Body().f4(0.5f)), sub("TOPC", Body().f4(0.5f))}),
          &source.r);
    ASSERT_EQ(source.r.textureCount, 2);
    // The target already holds a block, so the block array must grow.
    Body prior = block("PROC", {chan("DIFF")}, {func("Wood", Bytes{1, 2, 3, 4})});
    for (uint16_t i = 0; i < source.r.textureCount; ++i) {
        SCOPED_TRACE(i);
        long failures = sweep<V2>(
            db, [&](SurfaceRecord *r) { parse(prior, r); },
            [&](SurfaceRecord *r) { texture_to_block(db, &source.r.textures[i], r); },
            [&](SurfaceRecord *r) { return pack(r); });
        // Even the sparse image texture needs this many allocations, because of the default
        // sub-chunks in its block.
        EXPECT_GE(failures, 8);
    }
}

TEST_F(TextureConvertTest, BuildersOutOfMemoryAllocateNothing) {
    // Failing at 0, 1 and 2 has to stop the builder each time, so adding a block to an empty
    // record takes at least three allocations. A change that needs fewer would make the last turn
    // succeed and fail this test.
    for (long n = 0; n < 3; ++n) {
        V2 record(db);
        db->lastError = DB_OK;
        SurfaceBlock *b = alloc_sweep::failing_at(n, [&] { return surf2_add_block(db, &record.r); });
        EXPECT_EQ(b, nullptr) << n;
        EXPECT_EQ(record.r.blockCount, 0) << n;
        EXPECT_EQ(db->lastError, DB_ERR_MEMORY) << n;
    }
    V2 record(db);
    SurfaceBlock *b = surf2_add_block(db, &record.r);
    ASSERT_NE(b, nullptr);
    // Seven turns fit the map itself plus its six parts. The same block is used throughout, so
    // each failure must leave it ready for the next attempt.
    for (long n = 0; n < 7; ++n) {
        db->lastError = DB_OK;
        TextureMap *m = alloc_sweep::failing_at(n, [&] { return block_add_tmap(db, b); });
        EXPECT_EQ(m, nullptr) << n;
        // A half-built map must not stay attached: the next call would take it for the finished
        // one and return it with parts missing.
        EXPECT_EQ(b->tmap, nullptr) << n;
        EXPECT_EQ(db->lastError, DB_ERR_MEMORY) << n;
    }
    // With memory available again the same block accepts a map, so the failed attempts did no
    // lasting harm.
    EXPECT_NE(block_add_tmap(db, b), nullptr);
}

}  // namespace
