/*
 * Checks that a stream of surface sub-chunks can be parsed into an LwobSurfaceRecord, measured,
 * and packed back into bytes in one fixed order with exact sizes. Most tests build a stream with
 * Body, send it through the parse() helper into the record shared by the test, then compare
 * fields, the output of pack() and the captured log lines. The log counts as a result of its own,
 * since damaged input is mostly reported there while parsing still succeeds. Record and log
 * outlive a single parse: the helper clears the record first, but a test that compares logs after
 * several parses has to call clear_log() itself. Later groups cover reordered, damaged and
 * truncated streams, failing allocations, and records filled in by hand.
 */
#include "codec/surf1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/bytes.h"
#include "support/subchunk_builder.h"
#include "support/alloc_sweep.h"

using namespace vz;
using subchunk_test::Body;
using subchunk_test::Bytes;
using subchunk_test::ExactBuffer;

namespace {

// One sub-chunk of a fixture: ID and payload exactly as written.
struct Entry {
    std::string id;
    Body payload;
};
using Entries = std::vector<Entry>;

// A unit keeps together what must stay in order when a stream is reordered:
// an image name with its image-sequence sub-chunks, a texture header with its
// parameters, a shader with its data.
using Unit = Entries;

// Writes the entries back to back in the given order, with no sorting or checking, so broken
// orders can be built as easily as good ones.
Bytes assemble(const Entries &entries) {
    Body b;
    for (const Entry &e : entries) b.sub(e.id.c_str(), e.payload);
    return b.bytes;
}

Entries join(const std::vector<Unit> &units) {
    Entries out;
    for (const Unit &u : units) out.insert(out.end(), u.begin(), u.end());
    return out;
}

// With its terminator this makes 256 stored bytes, which is already even and needs no pad byte. It
// is the longest text that survives unchanged; bad_cases() shows 300 characters being cut to 255.
const std::string kLongName(255, 'n');

// Every kind of sub-chunk with exact sizes, in packing order: a normalised
// stream, so parse then pack gives back the same bytes.
struct Fixture {
    std::vector<Unit> surface;   // surface-level units, packing order
    std::vector<std::vector<Unit>> textures;  // per texture: header unit, then parameter units
    std::vector<Unit> shaders;   // per shader: "SHDR" and its "SDAT"

    // Flattens the fixture in packing order: surface values, then textures, then shaders. The
    // round-trip tests compare against exactly this order, so a new kind of sub-chunk must be
    // placed where the packer writes it.
    Entries entries() const {
        Entries out = join(surface);
        for (const auto &t : textures) {
            Entries e = join(t);
            out.insert(out.end(), e.begin(), e.end());
        }
        Entries s = join(shaders);
        out.insert(out.end(), s.begin(), s.end());
        return out;
    }
    Bytes bytes() const { return assemble(entries()); }
};

// Builds the reference stream. The first texture carries the full set of parameters and the others
// a few each, so a round trip covers both present and absent fields. Several tests check literal
// values from here, so changing a number means changing ParsesEverySubChunkKind too.
Fixture full_fixture() {
    Fixture f;
    f.surface = {
        {{"COLR", Body().u1(200).u1(100).u1(50).u1(0)}},
        {{"FLAG", Body().u2(0x0104)}},
        {{"DIFF", Body().u2(256)}},
        {{"LUMI", Body().u2(0xFFF4)}},
        {{"SPEC", Body().u2(128)}},
        {{"REFL", Body().u2(32)}},
        {{"TRAN", Body().u2(0)}},
        {{"VDIF", Body().f4(0.9f)}},
        {{"VLUM", Body().f4(0.05f)}},
        {{"VSPC", Body().f4(0.5f)}},
        {{"VRFL", Body().f4(0.125f)}},
        {{"VTRN", Body().f4(0.25f)}},
        {{"GLOS", Body().u2(64)}},
        {{"RFLT", Body().u2(1)}},
        {{"RSAN", Body().f4(0.3f)}},
        {{"RIND", Body().f4(1.33f)}},
        {{"EDGE", Body().f4(0.7f)}},
        {{"SMAN", Body().f4(1.56f)}},
        {{"RIMG", Body().s0("D:images/sky.iff")},
         {"IMSQ", Body().u2(2).u2(1).u2(0)},
         {"FLYR", Body().u4(1).u4(30)},
         {"IMCC", Body().u2(1).u2(10).u2(5)}},
        {{"GLOW", Body().f4(0.4f)}},
        {{"ALPH", Body().u2(1).u2(2)}},
        {{"SPBF", Body().u1(1).u1(2).u1(3).u1(4)}},
    };
    std::vector<Unit> ctex = {
        {{"CTEX", Body().s0("Planar Image Map")}},
        {{"TFLG", Body().u2(0x0011)}},
        {{"TREF", Body().s0("Null")}},
        {{"TSIZ", Body().f4(1).f4(2).f4(3)}},
        {{"TCTR", Body().f4(0).f4(0.5f).f4(-1)}},
        {{"TFAL", Body().f4(0.1f).f4(0.2f).f4(0.3f)}},
        {{"TVEL", Body().f4(0).f4(0).f4(1)}},
        {{"TCLR", Body().u1(10).u1(20).u1(30).u1(40)}},
        {{"TVAL", Body().u2(0xFF00)}},
        {{"TAMP", Body().f4(2.0f)}},
    };
    const char *fp[] = {"TFP0", "TFP1", "TFP2", "TFP3", "TFP4"};
    const char *ip[] = {"TIP0", "TIP1", "TIP2", "TIP3", "TIP4"};
    const char *sp[] = {"TSP0", "TSP1", "TSP2", "TSP3", "TSP4"};
    for (int i = 0; i < 5; ++i) ctex.push_back({{fp[i], Body().f4(1.0f + static_cast<float>(i))}});
    // Negative numbers are stored as 16-bit two's complement: i = 0 gives -2, masked to 0xFFFE,
    // and the parser has to read it back as -2.
    for (int i = 0; i < 5; ++i) ctex.push_back({{ip[i], Body().u2(static_cast<uint32_t>(i - 2) & 0xFFFF)}});
    for (int i = 0; i < 5; ++i) ctex.push_back({{sp[i], Body().f4(0.5f * static_cast<float>(i))}});
    ctex.push_back({{"TFRQ", Body().u2(3)}});
    ctex.push_back({{"TIMG", Body().s0("D:maps/wood.tga")},
                    {"IMSQ", Body().u2(0xFFFF).u2(3).u2(7)},
                    {"FLYR", Body().u4(0x80000000u).u4(2)},
                    {"IMCC", Body().u2(4).u2(5).u2(6)}});
    // This image name has an IMSQ but no FLYR or IMCC, which shows that the three sub-chunks are
    // optional one by one.
    ctex.push_back({{"TALP", Body().s0("D:maps/wood_a.tga")}, {"IMSQ", Body().u2(1).u2(0).u2(0)}});
    ctex.push_back({{"TWRP", Body().u2(1).u2(2)}});
    ctex.push_back({{"TAAS", Body().f4(1.0f)}});
    ctex.push_back({{"TOPC", Body().f4(0.75f)}});
    f.textures.push_back(ctex);
    // Each inner pair of braces is a unit of its own, so the reordering test can move these
    // parameters separately behind their header. The empty TREF text still takes two bytes,
    // terminator and pad.
    f.textures.push_back({{{"DTEX", Body().s0("Fractal Noise")}}, {{"TFLG", Body().u2(8)}},
                          {{"TREF", Body().s0("")}}, {{"TVAL", Body().u2(100)}}});
    f.textures.push_back({{{"LTEX", Body().s0("Cylindrical Image Map")}}, {{"TIMG", Body().s0("lum.iff")}}});
    f.textures.push_back({{{"STEX", Body().s0("Spherical Image Map")}}});
    f.textures.push_back({{{"RTEX", Body().s0("Cubic Image Map")}}, {{"TREF", Body().s0(kLongName)}},
                          {{"TWRP", Body().u2(3).u2(0)}}});
    f.textures.push_back({{{"TTEX", Body().s0("Front Projection Image Map")}}, {{"TOPC", Body().f4(0.5f)}}});
    f.textures.push_back({{{"BTEX", Body().s0("Bump Array")}}, {{"TAMP", Body().f4(-1.5f)}},
                          {{"TIP0", Body().u2(7)}}});
    // Three different shader states: with data, without any SDAT, and with an SDAT of size zero.
    // The last two must stay distinct in the record, or packing would add or lose a 6-byte header.
    f.shaders = {
        {{"SHDR", Body().s0("BlotchShader")}, {"SDAT", Body().raw(Bytes{9, 8, 7, 6, 5})}},
        {{"SHDR", Body().s0("Empty")}},
        {{"SHDR", Body().s0("ZeroData")}, {"SDAT", Body()}},
    };
    return f;
}

// Start offsets of the sub-chunks of a stream, and its length last.
std::vector<size_t> boundaries(const Bytes &stream) {
    std::vector<size_t> out;
    size_t at = 0;
    while (at < stream.size()) {
        out.push_back(at);
        at += 6 + ((stream[at + 4] << 8) | stream[at + 5]);
    }
    out.push_back(stream.size());
    return out;
}

// Requires n to be no larger than b.size(). The cast gives the iterator offset a signed type.
Bytes prefix(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

class Surf1Test : public subchunk_test::LoggedDbTest {
protected:
    // The record is cleared through db, so this has to come before the base class tears its own
    // state down.
    void TearDown() override {
        surf1_clear(db, &record);
        LoggedDbTest::TearDown();
    }

    // Parses a copy held in a buffer of exactly the requested length; the default length stands
    // for the whole stream. The buffer is gone when this returns, so whatever a test reads from
    // the record afterwards must have been copied by the parser, SDAT bytes included.
    LwobSurfaceRecord *parse(const Bytes &bytes, size_t length = SIZE_MAX) {
        ExactBuffer buffer(bytes, length);
        surf1_clear(db, &record);
        return surf1_parse(db, buffer.length(), buffer.get(), &record);
    }

    // Packs into a buffer of exactly the measured length.
    Bytes pack() {
        // The 0xAA fill makes a byte that the packer skips stand out, where a zero fill could pass
        // for a pad byte or a zero value. The returned length must agree with the measured one,
        // because the buffer has no spare room.
        uint32_t length = surf1_measure(db, &record);
        ExactBuffer out(Bytes(length, 0xAA));
        EXPECT_EQ(surf1_pack(db, out.data.get(), &record), length);
        return Bytes(out.data.get(), out.data.get() + out.size);
    }

    // Log lines that are not the listing or the size line.
    std::vector<std::string> others() const {
        // Drops the "[ID] n bytes" listing and the closing size line, which appear for good input
        // as well. What remains are complaints, so an empty result means the parser objected to
        // nothing.
        std::vector<std::string> out;
        for (const std::string &line : log())
            if (line[0] != '[' && line.rfind("***  SURFACE SIZE", 0) != 0) out.push_back(line);
        return out;
    }

    static void clear_log() { subchunk_test::log_lines().clear(); }

    // Compares the raw bytes with a zeroed record, so a leftover pointer or count in a field no
    // test names is noticed as well.
    static bool empty(const LwobSurfaceRecord &r) {
        LwobSurfaceRecord zero{};
        return std::memcmp(&r, &zero, sizeof r) == 0;
    }

    LwobSurfaceRecord record{};
};

// -- Content

TEST_F(Surf1Test, ParsesEverySubChunkKind) {
    // The parser returns the record it was given, which tells this case apart from the one where
    // it allocates a new one.
    ASSERT_EQ(parse(full_fixture().bytes()), &record);
    EXPECT_TRUE(others().empty());

    // Each sub-chunk is held behind a pointer that is null when it was absent. That is why
    // ASSERT_TRUE comes before the reads: a failed EXPECT would go on and dereference null.
    ASSERT_TRUE(record.colr);
    EXPECT_EQ(Bytes(record.colr->bytes, record.colr->bytes + 4), (Bytes{200, 100, 50, 0}));
    EXPECT_EQ(record.colr->size, 4);
    ASSERT_TRUE(record.flag && record.diff && record.lumi && record.spec && record.refl && record.tran);
    EXPECT_EQ(record.flag->value, 0x0104);
    EXPECT_EQ(record.diff->value, 256);
    // The stored 0xFFF4 has to be read as signed: 0xFFF4 - 0x10000 = -12.
    EXPECT_EQ(record.lumi->value, -12);
    EXPECT_EQ(record.refl->value, 32);
    ASSERT_TRUE(record.vdif && record.vlum && record.vspc && record.vrfl && record.vtrn);
    EXPECT_FLOAT_EQ(record.vdif->value, 0.9f);
    EXPECT_FLOAT_EQ(record.vtrn->value, 0.25f);
    ASSERT_TRUE(record.glos && record.rflt);
    EXPECT_EQ(record.glos->value, 64);
    EXPECT_EQ(record.rflt->value, 1);
    ASSERT_TRUE(record.rsan && record.rind && record.edge && record.sman && record.glow);
    EXPECT_FLOAT_EQ(record.rsan->value, 0.3f);
    EXPECT_FLOAT_EQ(record.rind->value, 1.33f);
    EXPECT_FLOAT_EQ(record.sman->value, 1.56f);
    ASSERT_TRUE(record.rimg);
    EXPECT_STREQ(record.rimg->name, "D:images/sky.iff");
    // The size field counts stored bytes, not characters: 16 characters, a terminator and a pad
    // byte make 18.
    EXPECT_EQ(record.rimg->size, 18);
    ASSERT_TRUE(record.rimg->imsq && record.rimg->flyr && record.rimg->imcc);
    EXPECT_EQ(record.rimg->imsq->values[0], 2);
    EXPECT_EQ(record.rimg->flyr->values[1], 30u);
    EXPECT_EQ(record.rimg->imcc->values[2], 5);
    ASSERT_TRUE(record.alph && record.spbf);
    EXPECT_EQ(record.alph->values[1], 2);
    EXPECT_EQ(Bytes(record.spbf->bytes, record.spbf->bytes + 4), (Bytes{1, 2, 3, 4}));

    ASSERT_EQ(record.textureCount, 7);
    const char *ids[] = {"CTEX", "DTEX", "LTEX", "STEX", "RTEX", "TTEX", "BTEX"};
    // Textures of different kinds share one array in stream order, and the id tells the kinds
    // apart.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(record.textures[i].id, id_from_text(ids[i])) << i;
    const LwobTexture &c = record.textures[0];
    EXPECT_STREQ(c.typeName, "Planar Image Map");
    EXPECT_EQ(c.size, 18);
    ASSERT_TRUE(c.tflg && c.tref && c.tsiz && c.tctr && c.tfal && c.tvel && c.tclr && c.tval && c.tamp);
    EXPECT_EQ(c.tflg->value, 0x11);
    EXPECT_STREQ(c.tref->name, "Null");
    EXPECT_FLOAT_EQ(c.tsiz->values[2], 3.0f);
    EXPECT_FLOAT_EQ(c.tctr->values[2], -1.0f);
    EXPECT_EQ(c.tclr->bytes[3], 40);
    EXPECT_EQ(c.tval->value, -256);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(c.tfp[i] && c.tip[i] && c.tsp[i]) << i;
        EXPECT_FLOAT_EQ(c.tfp[i]->value, 1.0f + static_cast<float>(i));
        EXPECT_EQ(c.tip[i]->value, i - 2);
        EXPECT_FLOAT_EQ(c.tsp[i]->value, 0.5f * static_cast<float>(i));
    }
    ASSERT_TRUE(c.tfrq && c.timg && c.talp && c.twrp && c.taas && c.topc);
    EXPECT_STREQ(c.timg->name, "D:maps/wood.tga");
    ASSERT_TRUE(c.timg->imsq && c.timg->flyr && c.timg->imcc);
    // Unlike TVAL below the same header, image-sequence numbers are unsigned, so 0xFFFF stays
    // 65535 and does not become -1.
    EXPECT_EQ(c.timg->imsq->values[0], 0xFFFF);
    EXPECT_EQ(c.timg->flyr->values[0], 0x80000000u);
    EXPECT_STREQ(c.talp->name, "D:maps/wood_a.tga");
    ASSERT_TRUE(c.talp->imsq);
    EXPECT_FALSE(c.talp->flyr || c.talp->imcc);
    EXPECT_EQ(c.twrp->values[0], 1);
    EXPECT_FLOAT_EQ(c.topc->value, 0.75f);

    EXPECT_STREQ(record.textures[1].tref->name, "");
    EXPECT_EQ(record.textures[4].tref->name, kLongName);
    EXPECT_EQ(record.textures[4].tref->size, 256);
    EXPECT_FALSE(record.textures[3].tflg || record.textures[3].timg);

    ASSERT_EQ(record.shaderCount, 3);
    EXPECT_STREQ(record.shaders[0].name, "BlotchShader");
    ASSERT_TRUE(record.shaders[0].sdat);
    EXPECT_EQ(Bytes(record.shaders[0].sdat->data, record.shaders[0].sdat->data + 5), (Bytes{9, 8, 7, 6, 5}));
    // A missing SDAT is a null pointer, while an SDAT of size zero is a real object with null
    // data. The packer relies on this difference.
    EXPECT_EQ(record.shaders[1].sdat, nullptr);
    ASSERT_TRUE(record.shaders[2].sdat);
    EXPECT_EQ(record.shaders[2].sdat->size, 0);
    EXPECT_EQ(record.shaders[2].sdat->data, nullptr);
}

TEST_F(Surf1Test, PackOfParsedNormalisedStreamIsTheIdentity) {
    Fixture f = full_fixture();
    Bytes full = f.bytes();
    ASSERT_TRUE(parse(full));
    EXPECT_EQ(surf1_measure(db, &record), full.size());
    EXPECT_EQ(pack(), full);

    // Each surface-level unit alone, each texture alone, each shader alone.
    std::vector<Entries> pieces;
    // A texture is joined into one piece because its parameters mean nothing without the header in
    // front of them. Packing each piece alone also shows that no sub-chunk depends on another unit
    // being present.
    for (const Unit &u : f.surface) pieces.push_back(u);
    for (const auto &t : f.textures) pieces.push_back(join(t));
    for (const Unit &u : f.shaders) pieces.push_back(u);
    for (const Entries &piece : pieces) {
        Bytes one = assemble(piece);
        ASSERT_TRUE(parse(one));
        EXPECT_EQ(pack(), one) << piece[0].id;
    }
    EXPECT_TRUE(others().empty());
}

// The listing line of a sub-chunk comes before any complaint about it. In the size line the first
// number is the stream read, 8 + 10 + 12 = 30, and the second is the packed size, 8 + 12 = 20,
// because the unknown XYZW is not kept.
TEST_F(Surf1Test, ListsEverySubChunkAndEndsWithTheSizeLine) {
    Body b;
    b.sub("FLAG", Body().u2(1));
    b.sub("XYZW", Body().u4(0));
    b.sub("CTEX", Body().s0("Wood"));
    ASSERT_TRUE(parse(b.bytes));
    EXPECT_EQ(log(), (std::vector<std::string>{"[FLAG] 2 bytes\n", "[XYZW] 4 bytes\n", "??? UNKNOWN ChunkBuff 4\n",
                                               "[CTEX] 6 bytes\n", "***  SURFACE SIZE (30 / 20)  ***\n"}));
}

TEST_F(Surf1Test, EmptyStreamGivesAnEmptyRecord) {
    // With length zero a null stream pointer is allowed. Likewise packing an empty record to a
    // null buffer is no error, since zero bytes are due.
    ASSERT_EQ(surf1_parse(db, 0, nullptr, &record), &record);
    EXPECT_TRUE(empty(record));
    EXPECT_EQ(log(), std::vector<std::string>{"***  SURFACE SIZE (0 / 0)  ***\n"});
    EXPECT_EQ(surf1_measure(db, &record), 0u);
    EXPECT_EQ(surf1_pack(db, nullptr, &record), 0u);
    EXPECT_TRUE(others().empty());
}

TEST_F(Surf1Test, ColourIsHeldAndPackedAsFourBytes) {
    Body b;
    b.sub("COLR", Body().u1(200).u1(200).u1(200).u1(0));
    ASSERT_TRUE(parse(b.bytes));
    ASSERT_TRUE(record.colr);
    EXPECT_EQ(Bytes(record.colr->bytes, record.colr->bytes + 4), (Bytes{200, 200, 200, 0}));
    // The size field is big-endian, so a payload of four bytes is written as 0, 4.
    EXPECT_EQ(pack(), (Bytes{'C', 'O', 'L', 'R', 0, 4, 200, 200, 200, 0}));
}

// A repeated texture header appends a new texture, whereas a repeated FLAG or RIMG replaces the
// old value. The TFLG values 1 and 2 show that parameters go to the latest header.
TEST_F(Surf1Test, EachTextureHeaderStartsATextureOfItsOwn) {
    Body b;
    b.sub("CTEX", Body().s0("A")).sub("TFLG", Body().u2(1));
    b.sub("CTEX", Body().s0("B")).sub("TFLG", Body().u2(2));
    ASSERT_TRUE(parse(b.bytes));
    ASSERT_EQ(record.textureCount, 2);
    EXPECT_STREQ(record.textures[0].typeName, "A");
    EXPECT_EQ(record.textures[0].tflg->value, 1);
    EXPECT_STREQ(record.textures[1].typeName, "B");
    EXPECT_EQ(record.textures[1].tflg->value, 2);
    EXPECT_EQ(pack(), b.bytes);
}

TEST_F(Surf1Test, ImageSequenceFollowsItsImageNameWhenPacked) {
    Body b;
    b.sub("CTEX", Body().s0("Planar Image Map"));
    b.sub("TIMG", Body().s0("wall.tga"));
    // TFLG stands between the image name and its IMSQ on purpose. The owner of an IMSQ is the last
    // image name seen, not the sub-chunk directly before it.
    b.sub("TFLG", Body().u2(4));
    b.sub("IMSQ", Body().u2(1).u2(2).u2(3));
    b.sub("IMCC", Body().u2(4).u2(5).u2(6));
    ASSERT_TRUE(parse(b.bytes));
    ASSERT_EQ(record.textureCount, 1);
    const LwobImageName *image = record.textures[0].timg;
    ASSERT_TRUE(image && image->imsq && image->imcc);
    EXPECT_EQ(image->flyr, nullptr);
    EXPECT_EQ(image->imsq->values[2], 3);
    EXPECT_EQ(image->imcc->values[0], 4);

    // TFLG moves ahead of TIMG because packing follows the fixed order, and the image-sequence
    // sub-chunks are written straight after their image name.
    Body expected;
    expected.sub("CTEX", Body().s0("Planar Image Map"));
    expected.sub("TFLG", Body().u2(4));
    expected.sub("TIMG", Body().s0("wall.tga"));
    expected.sub("IMSQ", Body().u2(1).u2(2).u2(3));
    expected.sub("IMCC", Body().u2(4).u2(5).u2(6));
    EXPECT_EQ(pack(), expected.bytes);
    EXPECT_TRUE(others().empty());
}

TEST_F(Surf1Test, RefractiveIndexAndSeamAngleKeepTheirIds) {
    // Zeroed memory leaves the size fields at 0, so the values of 4 checked at the end must have
    // been filled in while measuring and packing.
    record.rind = static_cast<LwobFloat *>(mem_calloc(sizeof(LwobFloat)));
    record.rsan = static_cast<LwobFloat *>(mem_calloc(sizeof(LwobFloat)));
    ASSERT_TRUE(record.rind && record.rsan);
    record.rind->value = 1.5f;
    record.rsan->value = 0.25f;
    Body expected;
    expected.sub("RSAN", Body().f4(0.25f));
    // RSAN comes first although rind was set first: output order does not depend on the order in
    // which a record is filled.
    expected.sub("RIND", Body().f4(1.5f));
    EXPECT_EQ(pack(), expected.bytes);
    EXPECT_EQ(record.rind->size, 4);
    EXPECT_EQ(record.rsan->size, 4);
}

TEST_F(Surf1Test, PackedRecordParsesBackWithoutComplaints) {
    ASSERT_TRUE(parse(full_fixture().bytes()));
    // For a packed stream the two numbers of the size line are equal, since nothing in it is
    // dropped, padded or cut when it is read again.
    Bytes first = pack();
    clear_log();
    ASSERT_TRUE(parse(first));
    EXPECT_TRUE(others().empty());
    EXPECT_EQ(log().back(), "***  SURFACE SIZE (" + std::to_string(first.size()) + " / " +
                                std::to_string(first.size()) + ")  ***\n");
    EXPECT_EQ(pack(), first);
}

// -- Normalisation

// The fixture reordered (shaders first, parameters and surface values
// reversed, image-sequence sub-chunks reversed behind their image) and with
// odd sizes: extra bytes after most payloads, texts without their pad byte.
TEST_F(Surf1Test, ReorderedAndOddlySizedStreamComesBackNormalised) {
    Fixture f = full_fixture();
    Bytes normalised = f.bytes();

    // Gives an entry an odd size without changing its meaning and counts the change. A text with a
    // pad byte loses it and reads as -1 over; anything else gains two junk bytes and reads as 2
    // over. SDAT is left alone because added bytes would become part of its data.
    auto odd = [](Entry e, int *changes) {
        if (e.id == "SDAT") return e;  // its payload is all data
        size_t n = e.payload.size();
        // Two zeros at the end mean terminator plus pad. "Null" is stored in 6 bytes and
        // qualifies, while "lum.iff" fills 8 bytes with its terminator and has no pad to remove.
        // The ID check keeps numeric payloads ending in zeros, such as COLR or TRAN, from being
        // shortened.
        bool text_with_pad = n >= 2 && e.payload.bytes[n - 1] == 0 && e.payload.bytes[n - 2] == 0 &&
                             (e.id == "RIMG" || e.id == "TIMG" || e.id == "TALP" || e.id == "TREF" ||
                              e.id == "SHDR" || e.id.substr(1) == "TEX");
        // An empty text is just two zeros, so it goes to the other branch and gets extra bytes
        // instead.
        if (text_with_pad && n > 2) {
            e.payload.bytes.pop_back();  // stored length odd, pad byte missing
        } else {
            e.payload.raw(Bytes{0xEE, 0xEF});
        }
        ++*changes;
        return e;
    };
    int changes = 0;
    auto reversed_unit = [&](Unit u) {
        // An image name stays first; its image-sequence sub-chunks come reversed.
        if (u.size() > 1 && u[0].id != "SHDR") std::reverse(u.begin() + 1, u.end());
        for (Entry &e : u) e = odd(e, &changes);
        return u;
    };
    std::vector<Unit> units;
    // Shaders keep their order among themselves, and so do textures below. Both are lists whose
    // order survives packing, so reversing them would change the result.
    for (const Unit &u : f.shaders) units.push_back(reversed_unit(u));
    for (const auto &t : f.textures) {
        units.push_back(reversed_unit(t[0]));
        // The header t[0] has already been pushed, so the loop runs from the last parameter down
        // to index 1 and stops there.
        for (size_t i = t.size(); i-- > 1;) units.push_back(reversed_unit(t[i]));
    }
    for (size_t i = f.surface.size(); i-- > 0;) units.push_back(reversed_unit(f.surface[i]));
    Bytes shuffled = assemble(join(units));
    ASSERT_NE(shuffled, normalised);

    ASSERT_TRUE(parse(shuffled));
    std::vector<std::string> complaints = others();
    // One log line per altered entry: each change is reported once, and the reordering itself
    // causes no complaint.
    EXPECT_EQ(complaints.size(), static_cast<size_t>(changes));
    for (const std::string &line : complaints)
        EXPECT_TRUE(line == "??? INVALIC ChunkBuff SIZE  2 bytes over\n" ||
                    line == "??? INVALIC ChunkBuff SIZE  -1 bytes over\n")
            << line;
    EXPECT_EQ(pack(), normalised);
}

TEST_F(Surf1Test, LaterSubChunkWithTheSameIdReplacesTheEarlier) {
    Body b;
    b.sub("FLAG", Body().u2(1));
    b.sub("RIMG", Body().s0("first.iff")).sub("IMSQ", Body().u2(1).u2(1).u2(1));
    b.sub("CTEX", Body().s0("T")).sub("TFP2", Body().f4(1)).sub("TFP2", Body().f4(2));
    // The second SDAT is much shorter than the first, 1 byte after 40, so a size or data pointer
    // kept from the first would show.
    b.sub("SHDR", Body().s0("S")).sub("SDAT", Body().raw(Bytes(40, 1))).sub("SDAT", Body().raw(Bytes{2}));
    // Replacing the image name discards the old one together with its IMSQ; the sequence is not
    // handed on to the new name.
    b.sub("RIMG", Body().s0("second.iff"));
    b.sub("FLAG", Body().u2(2));
    ASSERT_TRUE(parse(b.bytes));
    EXPECT_EQ(record.flag->value, 2);
    EXPECT_STREQ(record.rimg->name, "second.iff");
    EXPECT_EQ(record.rimg->imsq, nullptr);  // went with the image it belonged to
    EXPECT_FLOAT_EQ(record.textures[0].tfp[2]->value, 2.0f);
    ASSERT_EQ(record.shaders[0].sdat->size, 1);
    EXPECT_EQ(record.shaders[0].sdat->data[0], 2);
    EXPECT_TRUE(others().empty());
}

// -- Bad input

struct BadCase {
    // One damaged stream with its expected outcome. The name is printed when a check fails, so it
    // should describe the damage.
    const char *name;
    Body stream;
    Body packed;                          // what the record packs to
    std::vector<std::string> complaints;  // log lines other than the listing and the size line
};

std::vector<BadCase> bad_cases() {
    std::vector<BadCase> cases;
    const std::string long_text(300, 'x');
    const std::string cut_text(255, 'x');
    // The declared size is 10 but 2 bytes remain, and 10 - 2 = 8 are reported as over. Those 2
    // bytes are enough for the value, so FLAG is kept, and it packs ahead of DIFF.
    cases.push_back({"announces more than the stream holds, value complete",
                     Body().sub("DIFF", Body().u2(5)).sub_sized("FLAG", 10, Body().u2(7)),
                     Body().sub("FLAG", Body().u2(7)).sub("DIFF", Body().u2(5)),
                     {"??? INVALIC ChunkBuff SIZE  8 bytes over\n"}});
    // COLR needs 4 bytes and 2 are there. A value that is cut off is dropped whole, never filled
    // up with zeros.
    cases.push_back({"announces more than the stream holds, value cut off",
                     Body().sub("DIFF", Body().u2(5)).sub_sized("COLR", 4, Body().u1(1).u1(2)),
                     Body().sub("DIFF", Body().u2(5)),
                     {"??? INVALIC ChunkBuff SIZE  2 bytes over\n"}});
    // The size is negative when the payload is shorter than the value: 0 - 2 = -2. The next header
    // is found from the declared size, so DIFF is still read.
    cases.push_back({"declared too short for its value",
                     Body().sub_sized("FLAG", 0, Body()).sub("DIFF", Body().u2(5)),
                     Body().sub("DIFF", Body().u2(5)),
                     {"??? INVALIC ChunkBuff SIZE  -2 bytes over\n"}});
    cases.push_back({"value with extra bytes",
                     Body().sub("TRAN", Body().u2(9).u2(0xBEEF)),
                     Body().sub("TRAN", Body().u2(9)),
                     {"??? INVALIC ChunkBuff SIZE  2 bytes over\n"}});
    // The text takes 302 stored bytes but the field holds 255 characters. The cut is silent,
    // because the declared size matches the text in the stream.
    cases.push_back({"text longer than its field is cut",
                     Body().sub("CTEX", Body().s0("T")).sub("TREF", Body().s0(long_text)).sub("TFLG", Body().u2(3)),
                     Body().sub("CTEX", Body().s0("T")).sub("TFLG", Body().u2(3)).sub("TREF", Body().s0(cut_text)),
                     {}});
    // The terminator would be a fifth byte in a 4-byte payload, hence -1. The name must not run on
    // into the TFLG header that follows, and TFLG itself is still read.
    cases.push_back({"text without terminator in its payload is not taken from what follows",
                     Body().sub("CTEX", Body().s0("T")).sub("TIMG", Body().raw("abcd")).sub("TFLG", Body().u2(3)),
                     Body().sub("CTEX", Body().s0("T")).sub("TFLG", Body().u2(3)),
                     {"??? INVALIC ChunkBuff SIZE  -1 bytes over\n"}});
    cases.push_back({"text without its pad byte",
                     Body().sub("RIMG", Body().raw("ab").u1(0)).sub("FLAG", Body().u2(1)),
                     Body().sub("FLAG", Body().u2(1)).sub("RIMG", Body().s0("ab")),
                     {"??? INVALIC ChunkBuff SIZE  -1 bytes over\n"}});
    cases.push_back({"SPBF longer than its field keeps the first four bytes",
                     Body().sub("SPBF", Body().raw(Bytes{1, 2, 3, 4, 5, 6})),
                     Body().sub("SPBF", Body().raw(Bytes{1, 2, 3, 4})),
                     {"??? INVALIC ChunkBuff SIZE  2 bytes over\n"}});
    // Unlike COLR, a short SPBF is accepted and filled with zeros, as long as the stream holds the
    // bytes it declares.
    cases.push_back({"SPBF shorter than its field is padded",
                     Body().sub("SPBF", Body().raw(Bytes{1, 2})),
                     Body().sub("SPBF", Body().raw(Bytes{1, 2, 0, 0})),
                     {}});
    cases.push_back({"VALU is no version-1 sub-chunk",
                     Body().sub("VALU", Body().f4(1).f4(2).f4(3).f4(4)).sub("FLAG", Body().u2(1)),
                     Body().sub("FLAG", Body().u2(1)),
                     {"??? UNKNOWN ChunkBuff 16\n"}});
    // Without a header there is no texture to own these, so they are treated like unknown IDs and
    // logged with their declared sizes. As TIMG is refused, the IMSQ behind it has no image name
    // to belong to either.
    cases.push_back({"texture parameters before any texture header",
                     Body().sub("TFLG", Body().u2(1)).sub("TFP0", Body().f4(1)).sub("TIMG", Body().s0("a"))
                         .sub("IMSQ", Body().u2(1).u2(2).u2(3)).sub("CTEX", Body().s0("T")),
                     Body().sub("CTEX", Body().s0("T")),
                     {"??? UNKNOWN ChunkBuff 2\n", "??? UNKNOWN ChunkBuff 4\n", "??? UNKNOWN ChunkBuff 2\n",
                      "??? UNKNOWN ChunkBuff 6\n"}});
    cases.push_back({"image-sequence sub-chunks before any image name",
                     Body().sub("IMSQ", Body().u2(1).u2(2).u2(3)).sub("FLYR", Body().u4(1).u4(2))
                         .sub("IMCC", Body().u2(1).u2(2).u2(3)).sub("RIMG", Body().s0("r")),
                     Body().sub("RIMG", Body().s0("r")),
                     {"??? UNKNOWN ChunkBuff 6\n", "??? UNKNOWN ChunkBuff 8\n", "??? UNKNOWN ChunkBuff 6\n"}});
    cases.push_back({"SDAT before any SHDR",
                     Body().sub("SDAT", Body().raw(Bytes{1, 2, 3})).sub("SHDR", Body().s0("S")),
                     Body().sub("SHDR", Body().s0("S")),
                     {"??? UNKNOWN ChunkBuff 3\n"}});
    // SDAT is either complete or absent: 10 of 100 announced bytes are not kept as partial data,
    // and 100 - 10 = 90 is reported.
    cases.push_back({"SDAT announcing more bytes than are left",
                     Body().sub("SHDR", Body().s0("S")).sub_sized("SDAT", 100, Body().raw(Bytes(10, 7))),
                     Body().sub("SHDR", Body().s0("S")),
                     {"??? INVALIC ChunkBuff SIZE  90 bytes over\n"}});
    // A header that fails also ends the previous texture. TFLG must not fall back to texture "A",
    // which would give it a parameter meant for another texture.
    cases.push_back({"parameters after a broken texture header have no owner",
                     Body().sub("CTEX", Body().s0("A")).sub("DTEX", Body().raw("no end")).sub("TFLG", Body().u2(1)),
                     Body().sub("CTEX", Body().s0("A")),
                     {"??? INVALIC ChunkBuff SIZE  -1 bytes over\n", "??? UNKNOWN ChunkBuff 2\n"}});
    cases.push_back({"image sequence after a broken image name has no owner",
                     Body().sub("RIMG", Body().s0("r")).sub("RIMG", Body().raw("xy")).sub("IMSQ", Body().u2(1).u2(2).u2(3)),
                     Body().sub("RIMG", Body().s0("r")),
                     {"??? INVALIC ChunkBuff SIZE  -1 bytes over\n", "??? UNKNOWN ChunkBuff 6\n"}});
    // A payload of size 0 has no room even for the terminator, so 0 - 1 = -1 is reported and the
    // following SDAT loses its owner.
    cases.push_back({"SDAT after a broken SHDR has no owner",
                     Body().sub("SHDR", Body().s0("S")).sub_sized("SHDR", 0, Body()).sub("SDAT", Body().raw(Bytes{1})),
                     Body().sub("SHDR", Body().s0("S")),
                     {"??? INVALIC ChunkBuff SIZE  -1 bytes over\n", "??? UNKNOWN ChunkBuff 1\n"}});
    // A header takes 6 bytes, so 3 leftover bytes cannot name a sub-chunk, and they are passed
    // over without a log line.
    cases.push_back({"trailing bytes too few for a sub-chunk header are ignored",
                     Body().sub("FLAG", Body().u2(1)).raw(Bytes{'G', 'L', 'O'}),
                     Body().sub("FLAG", Body().u2(1)),
                     {}});
    // The log shows the declared 500, not the 4 bytes present. An unknown ID gets the one
    // "UNKNOWN" line and no second complaint about its size.
    cases.push_back({"unknown sub-chunk announcing more than the stream holds",
                     Body().sub("FLAG", Body().u2(1)).sub_sized("ZZZZ", 500, Body().u4(1)),
                     Body().sub("FLAG", Body().u2(1)),
                     {"??? UNKNOWN ChunkBuff 500\n"}});
    return cases;
}

TEST_F(Surf1Test, BadInputStaysInsideTheStreamAndIsLogged) {
    for (const BadCase &c : bad_cases()) {
        // The log keeps growing across cases, so without this a case would be compared with the
        // lines of those before it.
        clear_log();
        ASSERT_EQ(parse(c.stream.bytes), &record) << c.name;
        EXPECT_EQ(others(), c.complaints) << c.name;
        Bytes packed = pack();
        EXPECT_EQ(packed, c.packed.bytes) << c.name;
        // The normalised form is stable.
        ASSERT_TRUE(parse(packed));
        EXPECT_EQ(pack(), packed) << c.name;
    }
}

TEST_F(Surf1Test, CountsStopAt65535) {
    Body b;
    // 0x10000 headers are one more than the 16-bit count can hold. The last one has to be skipped
    // rather than wrap the count to 0.
    for (int i = 0; i < 0x10000; ++i) b.sub("CTEX", Body().s0(""));
    b.sub("TFLG", Body().u2(1));  // its header was skipped: no owner
    for (int i = 0; i < 0x10000; ++i) b.sub("SHDR", Body().s0(""));
    b.sub("SDAT", Body().raw(Bytes{1}));
    db->operations.LogPrintf = nullptr;  // no listing of 131072 lines
    ASSERT_TRUE(parse(b.bytes));
    EXPECT_EQ(record.textureCount, 0xFFFF);
    EXPECT_EQ(record.shaderCount, 0xFFFF);
    // The TFLG came after the skipped header. Finding it on the last stored texture would mean
    // that the parser kept the old owner. The SDAT check below does the same for shaders.
    EXPECT_EQ(record.textures[0xFFFE].tflg, nullptr);
    EXPECT_EQ(record.shaders[0xFFFE].sdat, nullptr);
    EXPECT_EQ(surf1_add_texture(db, &record), nullptr);
    EXPECT_EQ(surf1_add_shader(db, &record), nullptr);
    // Each header with an empty text takes 6 + 2 = 8 bytes, so two lists of 65535 make 1048560
    // bytes.
    EXPECT_EQ(surf1_measure(db, &record), 2u * 0xFFFF * 8);
}

// Every prefix, in a buffer of exactly its size: the complete sub-chunks are
// kept, the cut one is dropped and logged, and nothing is read past the end.
TEST_F(Surf1Test, TruncationSweep) {
    // The expected results come straight from the sub-chunk boundaries of the fixture. The first
    // starts are 0, 10 and 18, so a length of 12 leaves COLR whole and FLAG cut.
    const Bytes full = full_fixture().bytes();
    const std::vector<size_t> starts = boundaries(full);
    size_t previous = 0;
    for (size_t length = 0; length <= full.size(); ++length) {
        // For each length, previous becomes the last boundary at or before it, and next the first
        // one after it. At the full length there is none after it, so next keeps the stream size.
        size_t next = full.size();
        for (size_t s : starts)
            if (s <= length) previous = s;
        for (size_t s : starts)
            if (s > length) {
                next = s;
                break;
            }
        clear_log();
        ASSERT_EQ(parse(full, length), &record) << length;
        Bytes packed = pack();
        // Only a missing pad byte leaves the last text whole.
        bool whole = packed == prefix(full, previous);
        // One byte short of the boundary, a text may have lost just its pad byte. It is then kept
        // and packed with the pad restored, so the result reaches up to next instead of previous.
        bool padded = length + 1 == next && packed == prefix(full, next);
        EXPECT_TRUE(whole || padded) << length;
        // A cut inside the 6-byte header is silent, a cut in the payload is logged once. With FLAG
        // starting at 10, lengths 10 to 15 give no complaint, and 16 and 17 give one.
        size_t expected_complaints = length == previous || length - previous < 6 ? 0 : 1;
        EXPECT_EQ(others().size(), expected_complaints) << length;
    }
}

// -- Memory

TEST_F(Surf1Test, AllocationFailureSweepLeavesNothingBehind) {
    const Bytes full = full_fixture().bytes();
    // Mode 0 parses into the existing record; mode 1 passes null, so the record itself is one more
    // allocation that can fail.
    for (int mode = 0; mode < 2; ++mode) {
        bool done = false;
        // Fails request 0, then 1, and so on until a parse gets through, so each allocation of the
        // parser fails once. The bound is not written down: a parse making 3 requests would
        // succeed at fail = 3.
        for (long fail = 0; !done; ++fail) {
            ExactBuffer buffer(full);
            surf1_clear(db, &record);
            // Reset on each round, or an error left from the round before would satisfy the check
            // below.
            db->lastError = DB_OK;
            long used = 0;
            LwobSurfaceRecord *got = alloc_sweep::failing_at(
                fail, [&] { return surf1_parse(db, buffer.length(), buffer.get(), mode == 0 ? &record : nullptr); },
                &used);
            if (got) {
                // Success only once the failing request lies beyond the parse.
                EXPECT_LE(used, fail);
                EXPECT_EQ(surf1_measure(db, got), full.size());
                if (mode == 1) {
                    // A record made by the parser belongs to the caller. surf1_clear empties it
                    // but does not free the struct, so mem_free has to follow, in this order.
                    surf1_clear(db, got);
                    mem_free(got);
                }
                done = true;
                continue;
            }
            // A failed parse leaves the caller's record empty rather than half filled. In mode 1
            // the check shows that the unrelated record was not touched.
            EXPECT_EQ(db->lastError, DB_ERR_MEMORY) << fail;
            EXPECT_TRUE(empty(record)) << fail;
        }
    }
    surf1_clear(db, &record);
    // A normal round trip after the failures shows that they left db and the record in a usable
    // state.
    ASSERT_TRUE(parse(full));
    EXPECT_EQ(pack(), full);
}

TEST_F(Surf1Test, GrowingFailsWithoutChangingTheRecord) {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(surf1_add_texture(db, &record));
    ASSERT_TRUE(surf1_add_shader(db, &record));
    // Growth reserves ahead, so keep adding until a real request fails.
    for (int kind = 0; kind < 2; ++kind) {
        db->lastError = DB_OK;
        // A shallow copy that shares the record's pointers and owns nothing. Comparing it byte by
        // byte checks the array addresses and the counts, so it must not be cleared.
        LwobSurfaceRecord before = record;
        mem_test_fail_at(0);
        // Adds that fit into space reserved earlier still succeed and change the count, so the
        // copy is renewed after each. When the loop ends it holds the state just before the
        // failing call.
        while (kind == 0 ? surf1_add_texture(db, &record) != nullptr : surf1_add_shader(db, &record) != nullptr)
            before = record;
        // Failure injection is switched off before the checks, so it cannot reach into the next
        // round or the teardown.
        mem_test_fail_at(-1);
        EXPECT_EQ(db->lastError, DB_ERR_MEMORY);
        EXPECT_EQ(std::memcmp(&before, &record, sizeof record), 0);
    }
}

// -- Building and look-up

TEST_F(Surf1Test, ParseCreatesARecordWhenNoneIsGiven) {
    Body b;
    b.sub("FLAG", Body().u2(3)).sub("SHDR", Body().s0("S")).sub("SDAT", Body().raw(Bytes{1, 2}));
    ExactBuffer buffer(b.bytes);
    LwobSurfaceRecord *made = surf1_parse(db, buffer.length(), buffer.get(), nullptr);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->flag->value, 3);
    EXPECT_EQ(made->shaderCount, 1);
    // Clearing leaves the struct in place and zeroed, which is why it can be inspected and cleared
    // again before mem_free.
    EXPECT_EQ(surf1_clear(db, made), DB_OK);
    EXPECT_TRUE(empty(*made));
    EXPECT_EQ(surf1_clear(db, made), DB_OK);  // clearing an empty record does nothing
    mem_free(made);
}

TEST_F(Surf1Test, RecordBuiltByHandMeasuresAndPacks) {
    LwobTexture *t = surf1_add_texture(db, &record);
    ASSERT_TRUE(t);
    EXPECT_EQ(record.textureCount, 1);
    t->id = id_from_text("CTEX");
    // Filling the whole array leaves no zero in it, so the packer has to stop by field size. It
    // writes 255 characters and its own terminator, giving the size of 256 checked below.
    std::memset(t->typeName, 'q', sizeof t->typeName);  // no terminator: 255 characters are written
    // Sub-objects come from mem_calloc because the record takes them over and TearDown clears it.
    // Fields left unset must also read as zero.
    t->timg = static_cast<LwobImageName *>(mem_calloc(sizeof(LwobImageName)));
    ASSERT_TRUE(t->timg);
    std::strcpy(t->timg->name, "abc");
    LwobShader *s = surf1_add_shader(db, &record);
    ASSERT_TRUE(s);
    std::strcpy(s->name, "S");
    s->sdat = static_cast<LwobShaderData *>(mem_calloc(sizeof(LwobShaderData)));
    ASSERT_TRUE(s->sdat);
    s->sdat->size = 12;  // without data nothing can be written

    Body expected;
    expected.sub("CTEX", Body().s0(std::string(255, 'q')));
    expected.sub("TIMG", Body().s0("abc"));
    expected.sub("SHDR", Body().s0("S"));
    expected.sub("SDAT", Body());
    EXPECT_EQ(pack(), expected.bytes);
    EXPECT_EQ(record.textures[0].size, 256);
    EXPECT_EQ(record.textures[0].timg->size, 4);
    // Packing corrects the record as well as the output: the claimed 12 becomes 0, in agreement
    // with the empty SDAT that was written.
    EXPECT_EQ(record.shaders[0].sdat->size, 0);
    EXPECT_TRUE(others().empty());
}

TEST_F(Surf1Test, PackWithoutABufferReportsThePackError) {
    Body b;
    b.sub("FLAG", Body().u2(3));
    ASSERT_TRUE(parse(b.bytes));
    clear_log();
    // The required length is still returned, 6 + 2 = 8, and the failure shows in the log as 8
    // bytes due and 0 written.
    EXPECT_EQ(surf1_pack(db, nullptr, &record), 8u);
    EXPECT_EQ(log(), std::vector<std::string>{"??? ChunkBuff PACK ERROR 8 / 0\n"});
}

// The index n counts textures that have both the wanted id and a TIMG. For CTEX, "no image" and
// "alpha only" are passed over, so n = 0 is "first" and n = 1 is "second"; the DTEX between them
// does not count either.
TEST_F(Surf1Test, FindImageTextureCountsOnlyTexturesWithAnImage) {
    Body b;
    b.sub("CTEX", Body().s0("no image"));
    b.sub("CTEX", Body().s0("first")).sub("TIMG", Body().s0("a.iff"));
    b.sub("DTEX", Body().s0("diffuse")).sub("TIMG", Body().s0("b.iff"));
    b.sub("CTEX", Body().s0("alpha only")).sub("TALP", Body().s0("c.iff"));
    b.sub("CTEX", Body().s0("second")).sub("TIMG", Body().s0("d.iff"));
    ASSERT_TRUE(parse(b.bytes));
    const uint32_t ctex = id_from_text("CTEX");
    const uint32_t dtex = id_from_text("DTEX");
    struct Case {
        uint32_t id;
        int32_t n;
        const char *typeName;  // null: none found
    } cases[] = {
        {ctex, 0, "first"}, {ctex, 1, "second"}, {ctex, 2, nullptr}, {ctex, -1, nullptr},
        {dtex, 0, "diffuse"}, {dtex, 1, nullptr}, {id_from_text("BTEX"), 0, nullptr},
    };
    for (const Case &c : cases) {
        LwobTexture *t = surf1_find_image_texture(db, &record, c.id, c.n);
        if (!c.typeName) {
            EXPECT_EQ(t, nullptr) << c.n;
        } else {
            ASSERT_TRUE(t) << c.typeName;
            EXPECT_STREQ(t->typeName, c.typeName);
        }
    }
    EXPECT_EQ(surf1_find_image_texture(db, nullptr, ctex, 0), nullptr);
}

}  // namespace
