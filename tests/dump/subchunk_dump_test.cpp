// The surface, clip and envelope dumps against text written from their
// format lines: every sub-record each can print, in its fixed order.
#include <gtest/gtest.h>

#include <string>

#include "dump/dump.h"
#include "support/dump_capture.h"
#include "codec/clip.h"
#include "codec/envelope.h"
#include "support/subchunk_builder.h"
#include "codec/surf1.h"
#include "codec/surf2.h"

namespace {

using subchunk_test::Body;
using subchunk_test::ExactBuffer;

// Builds sub-chunk streams in memory, parses them into records, dumps the records to a captured
// stream and compares the text with a literal, character for character. Each helper runs that
// cycle for one kind of record and returns the text, so a test supplies only a body and the string
// it expects. Several bodies are fed in an order unlike the dump's, so a match there shows that
// the line order comes from the dumper and not from the input. Parse, dump and clear share the db
// of the base fixture.
class SubchunkDumpTest : public subchunk_test::LoggedDbTest {
protected:
    // Parses one version 2 surface body and returns its dump. The buffer stays in scope until the
    // return, so the bytes the record was parsed from still exist while it is dumped and cleared.
    std::string dump_surf2(const Body &body) {
        ExactBuffer buffer(body.bytes);
        vz::SurfaceRecord record{};
        // A non-null result means the parse succeeded. EXPECT_NE does not end the helper, so after
        // a failed parse the dump and clear still run on the record, which is why it is
        // zero-initialised first.
        EXPECT_NE(vz::surf2_parse(db, buffer.length(), buffer.get(), &record), nullptr);
        std::string text = dump_test::capture([&](FILE *f) { vz::surf2_dump(db, &record, f); });
        // Clearing must wait until the capture is done, because the dump reads the record. The
        // text is a separate string and outlives both the record and the buffer.
        vz::surf2_clear(db, &record);
        return text;
    }
    // Same cycle for version 1 surfaces, which have their own record type, parser, dumper and
    // clear function. The pairs must not be mixed with those of version 2.
    std::string dump_surf1(const Body &body) {
        ExactBuffer buffer(body.bytes);
        vz::LwobSurfaceRecord record{};
        EXPECT_NE(vz::surf1_parse(db, buffer.length(), buffer.get(), &record), nullptr);
        std::string text = dump_test::capture([&](FILE *f) { vz::surf1_dump(db, &record, f); });
        vz::surf1_clear(db, &record);
        return text;
    }
    // Same cycle for a clip. The body holds only the clip's sub-chunks, with no enclosing chunk
    // header or clip index in front of them.
    std::string dump_clip(const Body &body) {
        ExactBuffer buffer(body.bytes);
        vz::ClipDescription desc{};
        EXPECT_NE(vz::clip_parse(db, buffer.length(), buffer.get(), &desc), nullptr);
        std::string text = dump_test::capture([&](FILE *f) { vz::clip_dump(db, &desc, f); });
        vz::clip_clear(db, &desc);
        return text;
    }
    // Same cycle for an envelope. It also accepts an empty body, for which the parse must still
    // return non-null and the dump must be empty.
    std::string dump_envelope(const Body &body) {
        ExactBuffer buffer(body.bytes);
        vz::EnvelopeDescription desc{};
        EXPECT_NE(vz::envl_parse(db, buffer.length(), buffer.get(), &desc), nullptr);
        std::string text = dump_test::capture([&](FILE *f) { vz::envl_dump(db, &desc, f); });
        vz::envl_clear(db, &desc);
        return text;
    }
};

// A float followed by a variable-length index. The index takes two bytes when small and four from
// 0xFF00 up, so the payload is 6 bytes for envelope 3 but 8 for 0x12345. The lengths in the
// expected text depend on this.
Body value_env(float value, uint32_t envelope) { return Body().f4(value).vx(envelope); }
// Three floats and an index: 12 + 2 = 14 bytes for the small indices used here.
Body vec3_env(float a, float b, float c, uint32_t envelope) { return Body().f4(a).f4(b).f4(c).vx(envelope); }

// One block with every sub-chunk the block dump prints.
Body full_block() {
    // The header opens with its ordinal string, before any nested sub-chunk. "A" and its
    // terminator take 2 bytes, and the six sub-chunks, each with a 6-byte header of its own, take
    // 10 + 12 + 14 + 8 + 8 + 8 = 60, which gives the 62 printed for IMAP.
    Body header;
    header.s0("A")
        .sub("CHAN", Body().id("COLR"))
        .sub("NAME", Body().s0("Layer"))
        .sub("OPAC", Body().u2(0).f4(1.0f).vx(0))
        .sub("ENAB", Body().u2(1))
        .sub("NEGA", Body().u2(0))
        .sub("AXIS", Body().u2(1));
    // Nested mapping data, 104 bytes in all: three vectors at 20 each with their headers, 14 for
    // OREF, 22 for FALL and 8 for CSYS. The 7 bytes of "(none)" with its terminator are padded to
    // 8, so OREF prints length 8.
    Body tmap;
    tmap.sub("CNTR", vec3_env(0, 0, 0, 0))
        .sub("SIZE", vec3_env(1, 1, 1, 0))
        .sub("ROTA", vec3_env(0, 0, 0, 0))
        .sub("OREF", Body().s0("(none)"))
        .sub("FALL", Body().u2(0).f4(0).f4(0).f4(0).vx(0))
        .sub("CSYS", Body().u2(0));
    Body floats;
    // Nine values are one more than a full row of eight, so the dump has to start a second row for
    // the last one.
    for (int i = 1; i <= 9; ++i) floats.f4(static_cast<float>(i));
    Body block;
    // Stream order differs from dump order on purpose.
    block.sub("FUNC", Body().s0("Fn").u1(1).u1(2).u1(3).u1(4).u1(5).u1(6).u1(7).u1(8))
        .sub("IMAP", header)
        .sub("GREN", Body().f4(1.0f))
        .sub("GRST", Body().f4(0.0f))
        .sub("ETPS", Body().vx(1).vx(0x10000))
        .sub("ITPS", Body().u2(1).u2(0xFFFE).u2(3))
        .sub("FTPS", floats)
        .sub("VALU", Body().f4(0.25f).f4(0.5f))
        .sub("COLR", vec3_env(0.5f, 0.5f, 0.5f, 0))
        .sub("TAMP", value_env(1.0f, 0))
        .sub("PIXB", Body().u2(1))
        .sub("AAST", Body().u2(1).f4(0.5f))
        .sub("VMAP", Body().s0("uv"))
        .sub("WRPH", value_env(1.0f, 0))
        .sub("WRPW", value_env(1.0f, 0))
        .sub("WRAP", Body().u2(1).u2(1))
        .sub("IMAG", Body().vx(1))
        .sub("TMAP", tmap)
        .sub("FLAG", Body().u2(0))
        .sub("AXIS", Body().u2(2))
        .sub("PROJ", Body().u2(5));
    return block;
}

// The top-level sub-chunks are fed in exactly the reverse of the order expected below, so a dumper
// that followed the stream would fail on the first line.
TEST_F(SubchunkDumpTest, Version2SurfaceWritesEverySubChunkInItsOrder) {
    Body s;
    // The comment is built with an explicit length of 6 so that its terminator is part of the
    // payload; plain "Hello" would give 5 bytes. BUMP carries the one large envelope index at this
    // level, 0x12345, printed in decimal as 74565 with length 8 where the neighbouring values show
    // 6.
    s.sub("VCOL", Body().f4(1.0f).vx(0).id("RGBA").s0("Colors"))
        .sub("CMNT", Body().raw(std::string("Hello", 6)))
        .sub("BLOK", full_block())
        .sub("ALPH", Body().u2(1).f4(0.5f))
        .sub("GVAL", value_env(0.25f, 0))
        .sub("AVAL", Body().f4(0.5f))
        .sub("LSIZ", value_env(2.5f, 0))
        .sub("LCOL", vec3_env(0, 1, 0, 0))
        .sub("LINE", Body().u2(1).f4(0.5f).vx(0).f4(1).f4(0).f4(0).vx(0))
        .sub("GLOW", Body().u2(1).f4(0.5f).vx(0).f4(2.0f).vx(0))
        .sub("ADTR", value_env(0.0625f, 0))
        .sub("CLRF", value_env(0.125f, 0))
        .sub("TIMG", Body().vx(4))
        .sub("TROP", Body().u2(2))
        .sub("CLRH", value_env(0.5f, 0))
        .sub("RIND", value_env(1.33f, 0))
        .sub("RSAN", value_env(0.25f, 0))
        .sub("RIMG", Body().vx(2))
        .sub("RFOP", Body().u2(1))
        .sub("SMAN", Body().f4(1.5f))
        .sub("SIDE", Body().u2(3))
        .sub("BUMP", value_env(1.0f, 0x12345))
        .sub("SHRP", value_env(0.7f, 0))
        .sub("GLOS", value_env(0.6f, 0))
        .sub("TRNL", value_env(0.5f, 0))
        .sub("TRAN", value_env(0.4f, 0))
        .sub("REFL", value_env(0.3f, 0))
        .sub("SPEC", value_env(0.2f, 0))
        .sub("LUMI", value_env(0.1f, 0))
        .sub("DIFF", value_env(0.75f, 3))
        .sub("COLR", vec3_env(1.0f, 0.5f, 0.25f, 0));
    // The number in parentheses is the payload length, without the sub-chunk's own 6-byte header,
    // and nesting adds one tab per level. A list ends with a newline of its own, even when its
    // last row was full. That is why the eight FUNC bytes are followed by a blank line, while the
    // nine FTPS values end after "9.000000, ". Adding or resizing anything in the block changes
    // the 424 as well.
    const std::string expected =
        "[COLR] (14) <1.000000,0.500000,0.250000> <0>\n"
        "[DIFF] (6) <0.750000> <3>\n"
        "[LUMI] (6) <0.100000> <0>\n"
        "[SPEC] (6) <0.200000> <0>\n"
        "[REFL] (6) <0.300000> <0>\n"
        "[TRAN] (6) <0.400000> <0>\n"
        "[TRNL] (6) <0.500000> <0>\n"
        "[GLOS] (6) <0.600000> <0>\n"
        "[SHRP] (6) <0.700000> <0>\n"
        "[BUMP] (8) <1.000000> <74565>\n"
        "[SIDE] (2) <3>\n"
        "[SMAN] (4) <1.500000>\n"
        "[RFOP] (2) <1>\n"
        "[RIMG] (2) <2>\n"
        "[RSAN] (6) <0.250000> <0>\n"
        "[RIND] (6) <1.330000> <0>\n"
        "[CLRH] (6) <0.500000> <0>\n"
        "[TROP] (2) <2>\n"
        "[TIMG] (2) <4>\n"
        "[CLRF] (6) <0.125000> <0>\n"
        "[ADTR] (6) <0.062500> <0>\n"
        "[GLOW] (14) <1> <0.500000> <0> <2.000000> <0>\n"
        "[LINE] (22) <1> <0.500000> <0> <1.000000,0.000000,0.000000> <0>\n"
        "[LCOL] (14) <0.000000,1.000000,0.000000> <0>\n"
        "[LSIZ] (6) <2.500000> <0>\n"
        "[AVAL] (4) <0.500000>\n"
        "[GVAL] (6) <0.250000> <0>\n"
        "[ALPH] (6) <1> <0.500000>\n"
        "[BLOK] (424)\n"
        "\t[IMAP] (62) <A>\n"
        "\t\t[CHAN] (4) <COLR>\n"
        "\t\t[NAME] (6) <Layer>\n"
        "\t\t[OPAC] (8) <0> <1.000000> <0>\n"
        "\t\t[ENAB] (2) <1>\n"
        "\t\t[NEGA] (2) <0>\n"
        "\t\t[AXIS] (2) <1>\n"
        "\t[PROJ] (2) <5>\n"
        "\t[AXIS] (2) <2>\n"
        "\t[FLAG] (2) <0>\n"
        "\t[TMAP] (104)\n"
        "\t\t[CNTR] (14) <0.000000,0.000000,0.000000> <0>\n"
        "\t\t[SIZE] (14) <1.000000,1.000000,1.000000> <0>\n"
        "\t\t[ROTA] (14) <0.000000,0.000000,0.000000> <0>\n"
        "\t\t[OREF] (8) <(none)>\n"
        "\t\t[FALL] (16) <0> <0.000000,0.000000,0.000000> <0>\n"
        "\t\t[CSYS] (2) <0>\n"
        "\t[IMAG] (2) <1>\n"
        "\t[WRAP] (4) <1> <1>\n"
        "\t[WRPW] (6) <1.000000> <0>\n"
        "\t[WRPH] (6) <1.000000> <0>\n"
        "\t[VMAP] (4) <uv>\n"
        "\t[AAST] (6) <1> <0.500000>\n"
        "\t[PIXB] (2) <1>\n"
        "\t[TAMP] (6) <1.000000> <0>\n"
        "\t[COLR] (14) <0.500000,0.500000,0.500000> <0>\n"
        "\t[VALU] (8) <0.250000> <0.500000> \n"
        "\t[FTPS] (36) <9>\n"
        "\t1.000000, 2.000000, 3.000000, 4.000000, 5.000000, 6.000000, 7.000000, 8.000000\n"
        "\t9.000000, \n"
        "\t[ITPS] (6) <3>\n"
        "\t1, -2, 3, \n"
        "\t[ETPS] (6) <2>\n"
        "\t1, 65536, \n"
        "\t[GRST] (4) <0.000000>\n"
        "\t[GREN] (4) <1.000000>\n"
        "\t[FUNC] (12) <Fn>\n"
        "\t0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08\n"
        "\n"
        "[CMNT] (6) <Hello>\n"
        "[VCOL] (18) <1.000000> <0> <RGBA> <Colors>\n";
    // One string comparison covers order, lengths, indentation and the trailing spaces, such as
    // the one after the VALU values.
    EXPECT_EQ(dump_surf2(s), expected);
}

// Sub-chunks that were not in the input get no line, not even one with a default value. An empty
// body is therefore a valid surface whose dump is the empty string.
TEST_F(SubchunkDumpTest, SurfaceWithColourAndDiffuseOnlyWritesTwoLines) {
    Body s;
    s.sub("COLR", vec3_env(1, 0, 0, 0)).sub("DIFF", value_env(1.0f, 0));
    EXPECT_EQ(dump_surf2(s), "[COLR] (14) <1.000000,0.000000,0.000000> <0>\n[DIFF] (6) <1.000000> <0>\n");
    EXPECT_EQ(dump_surf2(Body()), "");
}

TEST_F(SubchunkDumpTest, BlockWithoutHeaderOrMappingWritesOnlyItsOwnLines) {
    Body s;
    // The FTPS here is present but empty, which differs from being absent: it still prints its
    // line with length 0 and count 0, then the newline that ends the empty list. The block length
    // is 8 for PROJ plus 6 for the bare FTPS header, 14 in all.
    s.sub("BLOK", Body().sub("PROJ", Body().u2(1)).sub("FTPS", Body()));
    EXPECT_EQ(dump_surf2(s),
              "[BLOK] (14)\n"
              "\t[PROJ] (2) <1>\n"
              "\t[FTPS] (0) <0>\n"
              "\n");
}

// Version 1 is a flat stream in which position carries meaning: a sub-chunk that qualifies an
// image or a texture belongs to the one opened before it. The input therefore keeps those groups
// together and already stands in dump order.
TEST_F(SubchunkDumpTest, Version1SurfaceWritesEverySubChunkInItsOrder) {
    Body texture;
    // CTEX opens the texture, so it has to come first; the sub-chunks after it fill in that
    // texture and are dumped one tab deeper.
    texture.sub("CTEX", Body().s0("Planar Image Map"))
        .sub("TFLG", Body().u2(5))
        .sub("TREF", Body().s0("ref"))
        .sub("TSIZ", Body().f4(1).f4(2).f4(3))
        .sub("TCTR", Body().f4(0).f4(0).f4(0))
        .sub("TFAL", Body().f4(0).f4(0).f4(0))
        .sub("TVEL", Body().f4(0).f4(0).f4(0))
        .sub("TCLR", Body().u1(10).u1(20).u1(30).u1(0))
        .sub("TVAL", Body().u2(100))
        .sub("TAMP", Body().f4(0.5f));
    const char *fp[] = {"TFP0", "TFP1", "TFP2", "TFP3", "TFP4"};
    const char *ip[] = {"TIP0", "TIP1", "TIP2", "TIP3", "TIP4"};
    const char *sp[] = {"TSP0", "TSP1", "TSP2", "TSP3", "TSP4"};
    // Each numbered parameter gets its own value, 1 to 5 for the floats and 0 to 4 for the
    // integers, so a swapped slot shows up in the text. The TSP values are all 0.5 and check only
    // that five lines appear.
    for (int i = 0; i < 5; ++i) texture.sub(fp[i], Body().f4(static_cast<float>(i + 1)));
    for (int i = 0; i < 5; ++i) texture.sub(ip[i], Body().u2(static_cast<uint32_t>(i)));
    for (int i = 0; i < 5; ++i) texture.sub(sp[i], Body().f4(0.5f));
    // IMSQ has to follow TIMG to be attached to the texture's image. The surface below has an IMSQ
    // of its own after RIMG, with different numbers, so the two cannot be confused unnoticed.
    texture.sub("TFRQ", Body().u2(3))
        .sub("TIMG", Body().s0("wood.tga"))
        .sub("IMSQ", Body().u2(0).u2(1).u2(0))
        .sub("TALP", Body().s0("alpha.tga"))
        .sub("TWRP", Body().u2(1).u2(2))
        .sub("TAAS", Body().f4(0.5f))
        .sub("TOPC", Body().f4(1.0f));
    Body s;
    // SPEC is 0xFF80 to show that the level is signed: it prints as -128. FLAG 0x104 prints in
    // decimal as 260. The texture is appended as plain bytes with no wrapper, and SDAT follows the
    // first SHDR so that it belongs to that shader; the second has no data and must print no SDAT
    // line.
    s.sub("COLR", Body().u1(200).u1(100).u1(50).u1(0))
        .sub("FLAG", Body().u2(0x104))
        .sub("DIFF", Body().u2(256))
        .sub("LUMI", Body().u2(0))
        .sub("SPEC", Body().u2(0xFF80))
        .sub("REFL", Body().u2(64))
        .sub("TRAN", Body().u2(32))
        .sub("VDIF", Body().f4(1.0f))
        .sub("VLUM", Body().f4(0.0f))
        .sub("VSPC", Body().f4(0.5f))
        .sub("VRFL", Body().f4(0.25f))
        .sub("VTRN", Body().f4(0.125f))
        .sub("GLOS", Body().u2(64))
        .sub("RFLT", Body().u2(1))
        .sub("RIMG", Body().s0("refl.tga"))
        .sub("IMSQ", Body().u2(1).u2(2).u2(3))
        .sub("FLYR", Body().u4(4).u4(5))
        .sub("IMCC", Body().u2(6).u2(7).u2(8))
        .sub("RSAN", Body().f4(0.5f))
        .sub("RIND", Body().f4(1.5f))
        .sub("EDGE", Body().f4(0.25f))
        .sub("SMAN", Body().f4(1.0f))
        .sub("GLOW", Body().f4(0.75f))
        .sub("ALPH", Body().u2(1).u2(2))
        .sub("SPBF", Body().u1(1).u1(2).u1(3).u1(4))
        .append(texture)
        .sub("SHDR", Body().s0("Shade"))
        .sub("SDAT", Body().u1(1).u1(2).u1(3).u1(4).u1(5).u1(6).u1(7).u1(8).u1(9))
        .sub("SHDR", Body().s0("Plain"));
    // IMSQ, FLYR and IMCC are indented two tabs under RIMG although RIMG itself is at the left
    // margin. SDAT starts its list on the same line as its length, unlike the other lists, and its
    // ninth byte falls on a new row.
    const std::string expected =
        "[COLR] (4) <200,100,50,0>\n"
        "[FLAG] (2) <260>\n"
        "[DIFF] (2) <256>\n"
        "[LUMI] (2) <0>\n"
        "[SPEC] (2) <-128>\n"
        "[REFL] (2) <64>\n"
        "[TRAN] (2) <32>\n"
        "[VDIF] (4) <1.000000>\n"
        "[VLUM] (4) <0.000000>\n"
        "[VSPC] (4) <0.500000>\n"
        "[VRFL] (4) <0.250000>\n"
        "[VTRN] (4) <0.125000>\n"
        "[GLOS] (2) <64>\n"
        "[RFLT] (2) <1>\n"
        "[RIMG] (10) <refl.tga>\n"
        "\t\t[IMSQ] (6) <1> <2> <3>\n"
        "\t\t[FLYR] (8) <4> <5>\n"
        "\t\t[IMCC] (6) <6> <7> <8>\n"
        "[RSAN] (4) <0.500000>\n"
        "[RIND] (4) <1.500000>\n"
        "[EDGE] (4) <0.250000>\n"
        "[SMAN] (4) <1.000000>\n"
        "[GLOW] (4) <0.750000>\n"
        "[ALPH] (4) <1> <2>\n"
        "[SPBF] (4) <1> <2> <3> <4> \n"
        "[CTEX] (18) <Planar Image Map>\n"
        "\t[TFLG] (2) <5>\n"
        "\t[TREF] (4) <ref>\n"
        "\t[TSIZ] (12) <1.000000,2.000000,3.000000>\n"
        "\t[TCTR] (12) <0.000000,0.000000,0.000000>\n"
        "\t[TFAL] (12) <0.000000,0.000000,0.000000>\n"
        "\t[TVEL] (12) <0.000000,0.000000,0.000000>\n"
        "\t[TCLR] (4) <10,20,30,0>\n"
        "\t[TVAL] (2) <100>\n"
        "\t[TAMP] (4) <0.500000>\n"
        "\t[TFP0] (4) <1.000000>\n"
        "\t[TFP1] (4) <2.000000>\n"
        "\t[TFP2] (4) <3.000000>\n"
        "\t[TFP3] (4) <4.000000>\n"
        "\t[TFP4] (4) <5.000000>\n"
        "\t[TIP0] (2) <0>\n"
        "\t[TIP1] (2) <1>\n"
        "\t[TIP2] (2) <2>\n"
        "\t[TIP3] (2) <3>\n"
        "\t[TIP4] (2) <4>\n"
        "\t[TSP0] (4) <0.500000>\n"
        "\t[TSP1] (4) <0.500000>\n"
        "\t[TSP2] (4) <0.500000>\n"
        "\t[TSP3] (4) <0.500000>\n"
        "\t[TSP4] (4) <0.500000>\n"
        "\t[TFRQ] (2) <3>\n"
        "\t[TIMG] (10) <wood.tga>\n"
        "\t\t[IMSQ] (6) <0> <1> <0>\n"
        "\t[TALP] (10) <alpha.tga>\n"
        "\t[TWRP] (4) <1> <2>\n"
        "\t[TAAS] (4) <0.500000>\n"
        "\t[TOPC] (4) <1.000000>\n"
        "[SHDR] (6) <Shade>\n"
        "[SDAT] (9) \t0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08\n"
        "\t0x09, \n"
        "[SHDR] (6) <Plain>\n";
    EXPECT_EQ(dump_surf1(s), expected);
}

// Covers the different number formats of the clip dump as well as its order: indices and counts in
// decimal, FLAG as 0x with eight digits and AMOD as 0x with four.
TEST_F(SubchunkDumpTest, ClipWritesEverySubChunkInItsOrder) {
    Body c;
    // Reverse of the dump order.
    c.sub("AMOD", Body().u2(2))
        .sub("TIME", Body().f4(0).f4(24).f4(1))
        .sub("FLAG", Body().u4(0x80000001u))
        .sub("PFLT", Body().s0("Sharpen").u2(0))
        .sub("IFLT", Body().s0("Blur").u2(1).u1(1).u1(2).u1(3).u1(4).u1(5))
        .sub("COMP", Body().vx(0x20000).f4(0.5f).vx(4))
        .sub("ALPH", Body().vx(2))
        .sub("CROP", Body().f4(0).f4(0).f4(1).f4(1))
        .sub("NEGA", Body().u2(1))
        .sub("GAMM", value_env(2.2f, 0))
        .sub("HUE ", value_env(0.25f, 0))
        .sub("SATR", value_env(0.0f, 0x12345))
        .sub("BRIT", value_env(1.0f, 3))
        .sub("CONT", value_env(0.5f, 0))
        .sub("STCC", Body().u2(1).u2(12).s0("cycle"))
        .sub("XREF", Body().u4(2).s0("other"))
        .sub("ANIM", Body().s0("D:anim/walk.avi").s0("AVI"))
        .sub("ISEQ", Body().u1(4).u1(1).u2(0).u2(0).u2(1).u2(10).s0("D:pics/wall").s0(".tga"))
        .sub("STIL", Body().s0("D:images/brick.tga"));
    // The blank line after PFLT is its empty data list, not a separator between groups. Strings
    // count with terminator and padding: ".tga" needs 5 bytes and takes 6, so ISEQ is 10 + 12 + 6
    // = 28.
    const std::string expected =
        "[STIL] (20) <D:images/brick.tga>\n"
        "[ISEQ] (28) <4> <1> <0> <0> <1> <10> <D:pics/wall> <.tga>\n"
        "[ANIM] (20) <D:anim/walk.avi> <AVI>\n"
        "[XREF] (10) <2> <other>\n"
        "[STCC] (10) <1> <12> <cycle>\n"
        "[CONT] (6) <0.500000> <0>\n"
        "[BRIT] (6) <1.000000> <3>\n"
        "[SATR] (8) <0.000000> <74565>\n"
        "[HUE ] (6) <0.250000> <0>\n"
        "[GAMM] (6) <2.200000> <0>\n"
        "[NEGA] (2) <1>\n"
        "[CROP] (16) <0.000000> <0.000000> <1.000000> <1.000000>\n"
        "[ALPH] (2) <2>\n"
        "[COMP] (10) <131072> <0.500000> <4>\n"
        "[IFLT] (13) <Blur> <1>\n"
        "\t0x01, 0x02, 0x03, 0x04, 0x05, \n"
        "[PFLT] (10) <Sharpen> <0>\n"
        "\n"
        "[FLAG] (4) <0x80000001>\n"
        "[TIME] (12) <0.000000> <24.000000> <1.000000>\n"
        "[AMOD] (2) <0x0002>\n";
    EXPECT_EQ(dump_clip(c), expected);
}

// A SPAN describes the KEY just before it, so their relative order in the input matters. The
// second key is left without one, and POST is fed after CHAN although it is dumped before it.
TEST_F(SubchunkDumpTest, EnvelopeWritesKeysWithTheirSpansAndChannels) {
    Body e;
    e.sub("NAME", Body().s0("Position.X"))
        .sub("PRE ", Body().u2(1))
        .sub("TYPE", Body().u2(0x0301))
        .sub("KEY ", Body().f4(0).f4(1))
        .sub("SPAN", Body().id("TCB ").f4(0.1f).f4(0.2f).f4(0.3f))
        .sub("KEY ", Body().f4(1).f4(2))
        .sub("KEY ", Body().f4(2).f4(3))
        .sub("SPAN", Body().id("BEZ2").f4(1).f4(2).f4(3).f4(4))
        .sub("CHAN", Body().s0("Noise").u2(1).u1(9).u1(8).u1(7))
        .sub("POST", Body().u2(2));
    // A key without a span still gets a SPAN line, with length 0 and an empty name. The number of
    // parameters printed follows the span: three for the 16-byte one and four for the 20-byte one.
    // TYPE is printed as four hex digits without a prefix, so 0x0301 appears as 0301.
    const std::string expected =
        "[NAME] (12) <Position.X>\n"
        "[PRE ] (2) <1>\n"
        "[TYPE] (2) <0301>\n"
        "[KEY ] (8) <0.000000> <1.000000>\n"
        "[SPAN] (16) <TCB > <0.100000> <0.200000> <0.300000>\n"
        "[KEY ] (8) <1.000000> <2.000000>\n"
        "[SPAN] (0) <>\n"
        "[KEY ] (8) <2.000000> <3.000000>\n"
        "[SPAN] (20) <BEZ2> <1.000000> <2.000000> <3.000000> <4.000000>\n"
        "[POST] (2) <2>\n"
        "[CHAN] (11) <Noise> <1>\n"
        "\t0x09, 0x08, 0x07, \n";
    EXPECT_EQ(dump_envelope(e), expected);
    EXPECT_EQ(dump_envelope(Body()), "");
}

// List layout at its boundaries: 0, 8 and 9 elements.
TEST_F(SubchunkDumpTest, ListsBreakAfterEveryEighthElement) {
    // Makes an envelope with a single channel whose data bytes count up from 1. Name and flags
    // take 4 bytes, so the printed length is 4 plus the argument.
    auto channel = [](int bytes) {
        Body data;
        for (int i = 0; i < bytes; ++i) data.u1(static_cast<uint32_t>(i + 1));
        return Body().sub("CHAN", Body().s0("S").u2(0).append(data));
    };
    // With no elements only the list's closing newline remains, which leaves a blank line.
    EXPECT_EQ(dump_envelope(channel(0)), "[CHAN] (4) <S> <0>\n\n");
    // The eighth element ends its row with a newline in place of the comma and space, and the
    // closing newline then adds a blank line.
    EXPECT_EQ(dump_envelope(channel(8)),
              "[CHAN] (12) <S> <0>\n\t0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08\n\n");
    // The ninth element opens a new tabbed row and keeps its trailing comma and space before the
    // closing newline.
    EXPECT_EQ(dump_envelope(channel(9)),
              "[CHAN] (13) <S> <0>\n\t0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08\n\t0x09, \n");
}

// All four dumpers must accept a null record with a valid stream and leave that stream empty.
TEST_F(SubchunkDumpTest, NullRecordsAndStreamsWriteNothing) {
    EXPECT_EQ(dump_test::capture([&](FILE *f) {
                  vz::surf2_dump(db, static_cast<const vz::SurfaceRecord *>(nullptr), f);
                  vz::surf1_dump(db, static_cast<const vz::LwobSurfaceRecord *>(nullptr), f);
                  vz::clip_dump(db, static_cast<const vz::ClipDescription *>(nullptr), f);
                  vz::envl_dump(db, static_cast<const vz::EnvelopeDescription *>(nullptr), f);
              }),
              "");
    vz::SurfaceRecord record{};
    // With no stream there is no text to compare, so this call passes simply by returning without
    // a crash. The record is zeroed and not null, so the stream is the only null argument being
    // tried.
    vz::surf2_dump(db, &record, static_cast<FILE *>(nullptr));
}

}  // namespace
