/*
 * Checks that a SURF sub-chunk stream can be parsed into a SurfaceRecord, measured and packed
 * back. Builder functions assemble byte streams in two forms with the same content: the Normal
 * form is what packing must give, and the Odd form must be normalised to it. The fixture parses
 * into one shared record from an exact-size buffer, then measures and packs it, while the tests
 * compare fields, bytes and captured log lines. Measuring comes before packing, since it gives the
 * buffer length. Later tests feed cut, patched and oversized input and make allocations fail,
 * expecting stable output and no leftovers.
 */
#include "codec/surf2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "support/subchunk_builder.h"
#include "core/ids.h"
#include "support/alloc_sweep.h"

using namespace vz;
using subchunk_test::Body;
using subchunk_test::Bytes;
using subchunk_test::ExactBuffer;

namespace {

using ids::kRgba;
// One byte with the high bit set. With its terminator it takes 2 bytes in the stream, which is the
// 2 that the header sizes worked out below start from.
const std::string kOrdinal = "\x80";

// -- Fixtures, built byte by byte
//
// Normal: every sub-chunk in writing order with its normalised size, so that
// parse then pack gives the same bytes. Odd: the same content reordered
// (blocks keep their order), with oversized payloads, long index forms,
// "TYPE" for "CHAN", a comment without terminator and unknown sub-chunks.

enum class Form { Normal, Odd };

// Wraps a payload as one sub-chunk: a 4-byte id, a 2-byte size, then the payload. Those 6 bytes
// are the constant added in the size checks of the tests.
Body frame(const char *id, const Body &payload) { return Body().sub(id, payload); }

// The pieces are taken by value, so the Odd form can reverse its own copy. Nested containers are
// joined separately, which means that each level is reversed on its own and a sub-chunk never
// leaves its parent.
Body join(std::vector<Body> pieces, Form form) {
    if (form == Form::Odd) std::reverse(pieces.begin(), pieces.end());
    Body out;
    for (const Body &piece : pieces) out.append(piece);
    return out;
}

// A VX index; the odd form writes small ones in the 4-byte form.
Body &vx(Body &b, uint32_t v, Form form) {
    // The top byte FF marks the 4-byte form, so index 4 becomes FF 00 00 04 here but 00 04 in the
    // Normal form. From 0xFF00 up the short form can't hold the value, as its first byte would be
    // the marker, so both forms agree there.
    if (form == Form::Odd && v < 0xFF00) return b.u4(0xFF000000u | v);
    return b.vx(v);
}

// vx returns a reference to the local body. Returning by value copies it before the local goes
// away, and the two helpers below rely on the same thing.
Body index(uint32_t v, Form form) {
    Body b;
    return vx(b, v, form);
}

// Payload of a float followed by an envelope index: 4 + 2 = 6 bytes with a short index and 4 + 4 =
// 8 with a long one. The form affects the index only.
Body value_env(float value, uint32_t env, Form form = Form::Normal) {
    Body b;
    b.f4(value);
    return vx(b, env, form);
}

// Three floats and an envelope index, so 14 bytes with a short index and 16 with a long one.
Body vec_env(float x, float y, float z, uint32_t env, Form form = Form::Normal) {
    Body b;
    b.f4(x).f4(y).f4(z);
    return vx(b, env, form);
}

// Block header payload: the ordinal, then the header sub-chunks.
Body header_payload(const std::string &ordinal, std::vector<Body> subs, Form form) {
    // The ordinal stays in front in both forms, because it has no id of its own and can be
    // recognised only by its place. Just the sub-chunks behind it are reordered.
    Body b;
    b.s0(ordinal);
    return b.append(join(std::move(subs), form));
}

// A block: header, texture map, then the block's own sub-chunks; the odd
// form puts the header last.
Body block(const char *header_id, const Body &header, const Body *tmap, std::vector<Body> subs, Form form) {
    // The pieces are collected in packing order, so the Normal form needs no further sorting. A
    // null texture map leaves "TMAP" out altogether, which differs from an empty one that would
    // still cost 6 bytes.
    std::vector<Body> pieces;
    pieces.push_back(frame(header_id, header));
    if (tmap) pieces.push_back(frame("TMAP", *tmap));
    for (Body &sub : subs) pieces.push_back(std::move(sub));
    return frame("BLOK", join(std::move(pieces), form));
}

// Every header, texture-map and block sub-chunk.
Body full_block(Form form) {
    // The values differ from zero wherever a wrongly read field would otherwise look right, and
    // the indices cover both widths. Unknown sub-chunks are added to the Odd form at the end of
    // each list, so after the reversal they come first and the parser must step over them before
    // it finds known ones.
    bool odd = form == Form::Odd;
    std::vector<Body> head = {
        frame(odd ? "TYPE" : "CHAN", Body().id("DIFF")),
        frame("NAME", Body().s0("Layer one")),
        frame("OPAC", Body().u2(1).f4(0.75f).vx(0)),
        frame("ENAB", Body().u2(1)),
        frame("NEGA", Body().u2(1)),
        frame("AXIS", Body().u2(2)),
    };
    // An unknown id with a 2-byte payload. The log line for it names both the id and that size, so
    // changing the payload here changes the expected text in the reordering test.
    if (odd) head.push_back(frame("HHHH", Body().u2(9)));
    std::vector<Body> texture = {
        frame("CNTR", vec_env(0.5f, 0.0f, -0.5f, 0, form)),
        frame("SIZE", vec_env(2.0f, 2.0f, 2.0f, 0x20000, form)),
        frame("ROTA", vec_env(0.1f, 0.2f, 0.3f, 0, form)),
        frame("FALL", Body().u2(1).f4(0.1f).f4(0.2f).f4(0.3f).vx(0)),
        frame("OREF", Body().s0("Null object")),
        frame("CSYS", Body().u2(1)),
    };
    // An empty payload checks that an unknown sub-chunk of 0 bytes still moves the parser on by
    // its 6 header bytes.
    if (odd) texture.push_back(frame("TTTT", Body()));
    Body tmap = join(std::move(texture), form);
    // The order of this list is the order in which packing writes a block. Moving an entry breaks
    // the byte comparisons, although parsing accepts any order.
    std::vector<Body> subs = {
        frame("PROJ", Body().u2(3)),
        frame("AXIS", Body().u2(1)),
        frame("FLAG", Body().u2(0x0F)),
        frame("IMAG", Body().vx(0xFF00)),
        frame("WRAP", Body().u2(1).u2(2)),
        frame("WRPW", value_env(1.0f, 0, form)),
        frame("WRPH", value_env(2.0f, 3, form)),
        frame("VMAP", Body().s0("UV one")),
        frame("AAST", Body().u2(1).f4(0.5f)),
        frame("PIXB", Body().u2(1)),
        frame("STCK", Body().u2(1).f4(0.25f)),
        frame("TAMP", value_env(0.8f, 0, form)),
        frame("COLR", vec_env(1.0f, 0.0f, 0.0f, 0, form)),
        frame("VALU", Body().f4(0.1f).f4(0.2f).f4(0.3f)),
        frame("FTPS", Body().f4(1.0f).f4(2.0f).f4(3.0f).f4(4.0f)),
        frame("ITPS", Body().u2(0xFFFF).u2(2).u2(300)),
        frame("ETPS", Body().vx(1).vx(0x12345).vx(0)),
        frame("GRST", Body().f4(-1.0f)),
        frame("GREN", Body().f4(1.0f)),
        frame("FUNC", Body().s0("Turbulence").raw(Bytes{1, 2, 3})),
    };
    if (odd) subs.push_back(frame("QQQQ", Body().u4(0)));
    return block("PROC", header_payload(kOrdinal, std::move(head), form), &tmap, std::move(subs), form);
}

// The image-map block the plug-in gives an imaged surface: 248 payload bytes.
Body image_block(const char *channel, uint32_t image, Form form = Form::Normal) {
    // The payload is 2 for the ordinal, 10 for "CHAN", 14 for "OPAC" and 8 for each of the three
    // word sub-chunks, 50 in all, or 56 with its own header.
    Body header = header_payload(kOrdinal,
                                 {
                                     frame("CHAN", Body().id(channel)),
                                     frame("OPAC", Body().u2(0).f4(1.0f).vx(0)),
                                     frame("ENAB", Body().u2(1)),
                                     frame("NEGA", Body().u2(0)),
                                     frame("AXIS", Body().u2(1)),
                                 },
                                 form);
    // Three vectors of 20 bytes, "FALL" with 22, "OREF" with 14 and "CSYS" with 8 give 104, or 110
    // framed. The indices are written short whatever the form is, so here the form changes the
    // order alone.
    Body tmap = join(
        {
            frame("CNTR", vec_env(0, 0, 0, 0)),
            frame("SIZE", vec_env(1, 1, 1, 0)),
            frame("ROTA", vec_env(0, 0, 0, 0)),
            frame("FALL", Body().u2(0).f4(0).f4(0).f4(0).vx(0)),
            frame("OREF", Body().s0("(none)")),
            frame("CSYS", Body().u2(0)),
        },
        form);
    // The sub-chunks listed here add 82 bytes, with "VMAP" taking 14 because "Texture" and its
    // terminator fill 8. Together with the header and the texture map that makes 56 + 110 + 82 =
    // 248.
    return block("IMAP", header, &tmap,
                 {
                     frame("PROJ", Body().u2(5)),
                     frame("AXIS", Body().u2(2)),
                     frame("IMAG", Body().vx(image)),
                     frame("VMAP", Body().s0("Texture")),
                     frame("AAST", Body().u2(1).f4(1.0f)),
                     frame("PIXB", Body().u2(1)),
                     frame("STCK", Body().u2(0).f4(0.0f)),
                     frame("TAMP", value_env(1.0f, 0)),
                 },
                 form);
}

// A block without a texture map and with a single header sub-chunk, so that the absent optional
// parts are covered next to the full block.
Body gradient_block(Form form) {
    return block("GRAD", header_payload("\x81", {frame("CHAN", Body().id("TRAN"))}, form), nullptr,
                 {frame("GRST", Body().f4(0.0f)), frame("GREN", Body().f4(10.0f))}, form);
}

// Its "FUNC" has a name and nothing after it, the counterpart to the function with three data
// bytes in the full block.
Body shader_block(Form form) {
    return block("SHDR", header_payload("\x82", {frame("ENAB", Body().u2(1))}, form), nullptr,
                 {frame("FUNC", Body().s0("MyShader"))}, form);
}

// Every surface sub-chunk and the four kinds of block.
Body full_surface(Form form) {
    bool odd = form == Form::Odd;
    // These are written before the blocks when packing. Envelope 0xFF00 in "TRAN" is the smallest
    // that needs four bytes, and 0x12345 in "SPEC" is one that wouldn't fit in two. "COLR", "TRNL"
    // and "RIMG" take the form, so their small indices are written long in the Odd stream and must
    // shrink again.
    std::vector<Body> front = {
        frame("COLR", vec_env(0.8f, 0.6f, 0.4f, 0, form)),
        frame("LUMI", value_env(0.1f, 0)),
        // Odd: two trailing bytes beyond what "DIFF" holds.
        odd ? Body().sub("DIFF", value_env(0.9f, 7).u2(0xABCD)) : frame("DIFF", value_env(0.9f, 7)),
        frame("SPEC", value_env(0.25f, 0x12345)),
        frame("REFL", value_env(0.05f, 0)),
        frame("TRAN", value_env(0.5f, 0xFF00)),
        frame("TRNL", value_env(0.3f, 1, form)),
        frame("SHRP", value_env(0.2f, 0)),
        frame("GLOS", value_env(0.4f, 2)),
        frame("BUMP", value_env(1.5f, 0)),
        frame("SMAN", Body().f4(1.5625f)),
        frame("RFOP", odd ? Body().u2(1).u2(0x1111) : Body().u2(1)),
        frame("SIDE", odd ? Body().u2(3).u2(0x2222) : Body().u2(3)),
        frame("RIMG", index(4, form)),
        frame("RSAN", value_env(0.75f, 0)),
        frame("RIND", value_env(1.33f, 0)),
        frame("CLRH", value_env(0.6f, 0)),
        frame("TROP", odd ? Body().u2(2).u4(0x33333333) : Body().u2(2)),
        frame("TIMG", Body().vx(0x10000)),
        frame("CLRF", value_env(0.7f, 0)),
        frame("ADTR", value_env(0.15f, 0)),
        frame("GLOW", Body().u2(1).f4(0.5f).vx(0).f4(12.0f).vx(3)),
        frame("AVAL", Body().f4(0.125f)),
        frame("GVAL", value_env(0.375f, 5)),
        frame("LINE", Body().u2(7).f4(2.5f).vx(0).f4(1.0f).f4(0.5f).f4(0.25f).vx(6)),
        frame("LCOL", vec_env(0.1f, 0.2f, 0.3f, 0)),
        frame("LSIZ", value_env(1.75f, 0)),
        frame("ALPH", Body().u2(2).f4(0.5f)),
    };
    // These are written after the blocks when packing. The Odd comment is nine bare characters,
    // and the parser has to end the text by the sub-chunk size instead of a terminator.
    std::vector<Body> back = {
        frame("CMNT", odd ? Body().raw("A comment") : Body().s0("A comment")),
        frame("VCOL", Body().f4(1.0f).vx(0).id("RGBA").s0("Vertex Color")),
    };
    if (odd) back.push_back(frame("ZZZZ", Body().u1(1).u1(2).u1(3)));
    Body out;
    // The Odd form swaps the two groups around the blocks. The blocks themselves keep their order,
    // because it is part of the content and packing preserves it. Each group is moved from in just
    // one of the two branches taken, so neither is used after its move.
    if (odd) out.append(join(std::move(back), form));
    else out.append(join(std::move(front), form));
    out.append(full_block(form)).append(image_block("COLR", 7, form)).append(gradient_block(form));
    out.append(shader_block(form));
    if (odd) out.append(join(std::move(front), form));
    else out.append(join(std::move(back), form));
    return out;
}

// Makes a zeroed piece for a record built by hand. It has to come from mem_calloc because
// surf2_clear later releases it along with the rest of the record.
template <class T>
T *make() {
    return static_cast<T *>(mem_calloc(sizeof(T)));
}

// The first number is the stream length handed to the parser and the second the length measured
// for the normalised record. They differ when the input was padded, reordered with long indices,
// or partly dropped.
std::string surface_size_line(int given, int measured) {
    return "***  SURFACE SIZE (" + std::to_string(given) + " / " + std::to_string(measured) + ")  ***\n";
}

// Holds the record shared by the helpers below. A test that builds or receives another record has
// to clear that one itself.
class Surf2Test : public subchunk_test::LoggedDbTest {
protected:
    // The record is cleared before the base class tears down, since clearing still needs the db.
    void TearDown() override {
        surf2_clear(db, &rec);
        LoggedDbTest::TearDown();
    }

    // Parses an exact-size copy of bytes (or of its first prefix bytes).
    SurfaceRecord *parse(const Bytes &bytes, size_t prefix = SIZE_MAX) {
        // The copy lives only until this function returns. Whatever a test reads from the record
        // afterwards, such as names, lists or function data, must therefore belong to the record
        // and not point into the stream.
        ExactBuffer buffer(bytes, prefix);
        // Clearing releases what the previous parse left, so one test can parse many times. The
        // log is emptied after that and just before parsing, so it holds the lines of this parse
        // alone until something else is called.
        surf2_clear(db, &rec);
        subchunk_test::log_lines().clear();
        return surf2_parse(db, buffer.length(), buffer.get(), &rec);
    }

    // Packs into an exact-size buffer; the packed length must be the measured one.
    Bytes pack(SurfaceRecord *record = nullptr) {
        if (!record) record = &rec;
        // Measuring also refreshes the size fields in the record, so a test that edits a parsed
        // record by hand gets up-to-date sizes from this call.
        uint32_t length = surf2_measure(db, record);
        // The fill byte 0xAA makes a position that packing skipped stand out in the byte
        // comparison, where zeroes could pass for written values.
        ExactBuffer out(Bytes(length, 0xAA));
        EXPECT_EQ(surf2_pack(db, length ? out.data.get() : nullptr, record), length);
        return Bytes(out.data.get(), out.data.get() + out.size);
    }

    // Packs, parses the packed stream into a second record and packs again:
    // the packed form must not change any more.
    Bytes pack_is_stable() {
        // The first packed form is the reference, not the original stream, as that may hold long
        // indices or unknown sub-chunks which packing drops. The second parse adds its own lines
        // to the log, so complaints must be checked before this is called.
        Bytes first = pack();
        ExactBuffer buffer(first);
        SurfaceRecord second{};
        EXPECT_EQ(surf2_parse(db, buffer.length(), buffer.get(), &second), &second);
        EXPECT_EQ(pack(&second), first);
        surf2_clear(db, &second);
        return first;
    }

    // Picks out the lines that report a difference between the measured and the written length. It
    // looks at the whole log since the last clearing, so it also covers the second packing in
    // pack_is_stable.
    std::vector<std::string> pack_errors() const {
        std::vector<std::string> out;
        for (const std::string &line : log())
            if (line.find("PACK ERROR") != std::string::npos) out.push_back(line);
        return out;
    }

    // Value-initialised, so that the clearing at the start of the first parse finds null pointers
    // and zero counts.
    SurfaceRecord rec{};
};

bool contains(const Bytes &bytes, const std::string &text) {
    // The cast is needed where char is signed: a byte such as 0x80 would be negative as a char and
    // never equal the same uint8_t.
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end(),
                       [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }) != bytes.end();
}

// Comparing the bytes covers pointers and counts alike, so a field added to the record is checked
// without a change here.
bool is_empty(const SurfaceRecord &record) {
    SurfaceRecord empty{};
    return std::memcmp(&record, &empty, sizeof record) == 0;
}

// -- Well-formed streams

TEST_F(Surf2Test, NormalisedStreamParsesEverySubChunkAndPacksBackUnchanged) {
    const Bytes full = full_surface(Form::Normal).bytes;
    ASSERT_EQ(parse(full), &rec);
    EXPECT_TRUE(complaints().empty());
    // One line and nothing else: the size line is written even for a faultless stream. Both its
    // numbers are the stream length because the input is already in its packed form.
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0], surface_size_line(static_cast<int>(full.size()), static_cast<int>(full.size())));

    ASSERT_TRUE(rec.colr);
    EXPECT_FLOAT_EQ(rec.colr->values[0], 0.8f);
    EXPECT_FLOAT_EQ(rec.colr->values[1], 0.6f);
    EXPECT_FLOAT_EQ(rec.colr->values[2], 0.4f);
    // Three floats and a short index: 12 + 2. The size fields hold the payload only, without the 6
    // bytes of id and size.
    EXPECT_EQ(rec.colr->size, 14);
    // One row for each field of the float-and-envelope kind, reached through a member pointer. The
    // id serves only to name the row when a check fails. Size 8 belongs to the two rows whose
    // envelope is 0xFF00 or more, and the others have 6.
    struct ValueEnvCase {
        const char *id;
        SubValueEnv *SurfaceRecord::*field;
        float value;
        uint32_t envelope;
        uint16_t size;
    };
    const ValueEnvCase value_envs[] = {
        {"LUMI", &SurfaceRecord::lumi, 0.1f, 0, 6},       {"DIFF", &SurfaceRecord::diff, 0.9f, 7, 6},
        {"SPEC", &SurfaceRecord::spec, 0.25f, 0x12345, 8}, {"REFL", &SurfaceRecord::refl, 0.05f, 0, 6},
        {"TRAN", &SurfaceRecord::tran, 0.5f, 0xFF00, 8},   {"TRNL", &SurfaceRecord::trnl, 0.3f, 1, 6},
        {"SHRP", &SurfaceRecord::shrp, 0.2f, 0, 6},        {"GLOS", &SurfaceRecord::glos, 0.4f, 2, 6},
        {"BUMP", &SurfaceRecord::bump, 1.5f, 0, 6},        {"RSAN", &SurfaceRecord::rsan, 0.75f, 0, 6},
        {"RIND", &SurfaceRecord::rind, 1.33f, 0, 6},       {"CLRH", &SurfaceRecord::clrh, 0.6f, 0, 6},
        {"CLRF", &SurfaceRecord::clrf, 0.7f, 0, 6},        {"ADTR", &SurfaceRecord::adtr, 0.15f, 0, 6},
        {"GVAL", &SurfaceRecord::gval, 0.375f, 5, 6},      {"LSIZ", &SurfaceRecord::lsiz, 1.75f, 0, 6},
    };
    for (const ValueEnvCase &c : value_envs) {
        const SubValueEnv *r = rec.*c.field;
        ASSERT_TRUE(r) << c.id;
        EXPECT_FLOAT_EQ(r->value, c.value) << c.id;
        EXPECT_EQ(r->envelope, c.envelope) << c.id;
        EXPECT_EQ(r->size, c.size) << c.id;
    }
    ASSERT_TRUE(rec.sman && rec.aval);
    EXPECT_FLOAT_EQ(rec.sman->value, 1.5625f);
    EXPECT_FLOAT_EQ(rec.aval->value, 0.125f);
    ASSERT_TRUE(rec.rfop && rec.side && rec.trop);
    EXPECT_EQ(rec.rfop->value, 1);
    EXPECT_EQ(rec.side->value, 3);
    EXPECT_EQ(rec.trop->value, 2);
    ASSERT_TRUE(rec.rimg && rec.timg);
    EXPECT_EQ(rec.rimg->index, 4u);
    EXPECT_EQ(rec.timg->index, 0x10000u);
    EXPECT_EQ(rec.timg->size, 4);
    ASSERT_TRUE(rec.glow);
    EXPECT_EQ(rec.glow->type, 1);
    EXPECT_FLOAT_EQ(rec.glow->intensity, 0.5f);
    EXPECT_FLOAT_EQ(rec.glow->glowSize, 12.0f);
    EXPECT_EQ(rec.glow->sizeEnvelope, 3u);
    ASSERT_TRUE(rec.line);
    EXPECT_EQ(rec.line->flags, 7);
    EXPECT_FLOAT_EQ(rec.line->lineSize, 2.5f);
    EXPECT_FLOAT_EQ(rec.line->color[1], 0.5f);
    EXPECT_EQ(rec.line->colorEnvelope, 6u);
    ASSERT_TRUE(rec.lcol);
    EXPECT_FLOAT_EQ(rec.lcol->values[2], 0.3f);
    ASSERT_TRUE(rec.alph);
    EXPECT_EQ(rec.alph->mode, 2);
    EXPECT_FLOAT_EQ(rec.alph->value, 0.5f);
    ASSERT_TRUE(rec.cmnt);
    EXPECT_STREQ(rec.cmnt->text, "A comment");
    // Nine characters and the terminator make 10, which is already even. A text of even length
    // would get one more byte of padding.
    EXPECT_EQ(rec.cmnt->size, 10);
    ASSERT_TRUE(rec.vcol);
    EXPECT_FLOAT_EQ(rec.vcol->intensity, 1.0f);
    EXPECT_EQ(rec.vcol->mapType, kRgba);
    EXPECT_STREQ(rec.vcol->name, "Vertex Color");

    ASSERT_EQ(rec.blockCount, 4);
    EXPECT_EQ(rec.blocks[0].headerId, VZ_ID4('P', 'R', 'O', 'C'));
    EXPECT_EQ(rec.blocks[1].headerId, VZ_ID4('I', 'M', 'A', 'P'));
    EXPECT_EQ(rec.blocks[2].headerId, VZ_ID4('G', 'R', 'A', 'D'));
    EXPECT_EQ(rec.blocks[3].headerId, VZ_ID4('S', 'H', 'D', 'R'));

    const SurfaceBlock &b = rec.blocks[0];
    ASSERT_TRUE(b.header);
    EXPECT_STREQ(b.header->ordinal, kOrdinal.c_str());
    ASSERT_TRUE(b.header->chan && b.header->name && b.header->opac && b.header->enab && b.header->nega &&
                b.header->axis);
    EXPECT_EQ(b.header->chan->channel, ids::kDiff);
    EXPECT_STREQ(b.header->name->name, "Layer one");
    EXPECT_EQ(b.header->opac->type, 1);
    EXPECT_FLOAT_EQ(b.header->opac->opacity, 0.75f);
    EXPECT_EQ(b.header->enab->value, 1);
    EXPECT_EQ(b.header->nega->value, 1);
    EXPECT_EQ(b.header->axis->value, 2);
    ASSERT_TRUE(b.tmap);
    ASSERT_TRUE(b.tmap->cntr && b.tmap->sizeVector && b.tmap->rota && b.tmap->oref && b.tmap->fall && b.tmap->csys);
    EXPECT_FLOAT_EQ(b.tmap->cntr->values[2], -0.5f);
    EXPECT_EQ(b.tmap->sizeVector->envelope, 0x20000u);
    // Twelve bytes of floats and four for the index 0x20000, against 14 for the neighbouring
    // vectors with short indices.
    EXPECT_EQ(b.tmap->sizeVector->size, 16);
    EXPECT_FLOAT_EQ(b.tmap->rota->values[1], 0.2f);
    EXPECT_STREQ(b.tmap->oref->name, "Null object");
    EXPECT_EQ(b.tmap->fall->type, 1);
    EXPECT_FLOAT_EQ(b.tmap->fall->vector[2], 0.3f);
    EXPECT_EQ(b.tmap->csys->value, 1);
    ASSERT_TRUE(b.proj && b.axis && b.flag && b.imag && b.wrap && b.wrpw && b.wrph && b.vmap && b.aast &&
                b.pixb && b.stck && b.tamp && b.colr && b.valu && b.ftps && b.itps && b.etps && b.grst &&
                b.gren && b.func);
    EXPECT_EQ(b.proj->value, 3);
    EXPECT_EQ(b.axis->value, 1);
    EXPECT_EQ(b.flag->value, 0x0F);
    EXPECT_EQ(b.imag->index, 0xFF00u);
    EXPECT_EQ(b.wrap->widthWrap, 1);
    EXPECT_EQ(b.wrap->heightWrap, 2);
    EXPECT_FLOAT_EQ(b.wrph->value, 2.0f);
    EXPECT_EQ(b.wrph->envelope, 3u);
    EXPECT_STREQ(b.vmap->name, "UV one");
    EXPECT_EQ(b.aast->mode, 1);
    EXPECT_FLOAT_EQ(b.stck->value, 0.25f);
    EXPECT_FLOAT_EQ(b.tamp->value, 0.8f);
    EXPECT_FLOAT_EQ(b.colr->values[0], 1.0f);
    ASSERT_EQ(b.valu->count, 3);
    EXPECT_FLOAT_EQ(b.valu->values[2], 0.3f);
    ASSERT_EQ(b.ftps->count, 4u);
    EXPECT_FLOAT_EQ(b.ftps->values[3], 4.0f);
    ASSERT_EQ(b.itps->count, 3u);
    // The stream holds 0xFFFF. The list is signed, so the value must come back as -1 and not as
    // 65535.
    EXPECT_EQ(b.itps->values[0], -1);
    EXPECT_EQ(b.itps->values[2], 300);
    ASSERT_EQ(b.etps->count, 3u);
    EXPECT_EQ(b.etps->envelopes[1], 0x12345u);
    // The indices 1 and 0 take two bytes each and 0x12345 takes four, which gives 8 bytes for
    // three entries. The count therefore can't be derived from the size by a division.
    EXPECT_EQ(b.etps->size, 8);
    EXPECT_FLOAT_EQ(b.grst->value, -1.0f);
    EXPECT_STREQ(b.func->name, "Turbulence");
    // "Turbulence" and its terminator are 11 bytes, padded to 12. The data starts after the
    // padding, so reading from byte 11 would give a wrong first value and a count of 4.
    ASSERT_EQ(b.func->dataSize, 3);
    EXPECT_EQ(b.func->data[2], 3);
    EXPECT_EQ(rec.blocks[3].func->dataSize, 0);
    EXPECT_EQ(rec.blocks[3].func->data, nullptr);

    EXPECT_EQ(pack(), full);
    EXPECT_TRUE(pack_errors().empty());
}

TEST_F(Surf2Test, ImageMapBlockIs248BytesWhetherParsedOrBuiltByHand) {
    Body stream;
    stream.append(image_block("COLR", 12));
    stream.sub("VCOL", Body().f4(1.0f).vx(0).id("RGB ").s0("Vertex Color"));
    // Checks the fixture before the parser is involved: 6 + 248 for the block, and 6 + 4 + 2 + 4 +
    // 14 for "VCOL", whose name of 12 characters takes 14 bytes.
    ASSERT_EQ(stream.size(), 254u + 30u);

    ASSERT_EQ(parse(stream.bytes), &rec);
    EXPECT_TRUE(complaints().empty());
    ASSERT_EQ(rec.blockCount, 1);
    EXPECT_EQ(rec.blocks[0].size, 248);
    EXPECT_EQ(rec.blocks[0].header->size, 56 - 6);
    EXPECT_EQ(rec.blocks[0].tmap->size, 110 - 6);
    EXPECT_EQ(rec.vcol->size, 30 - 6);
    EXPECT_EQ(pack(), stream.bytes);

    // The same surface as a caller builds it: nothing measured yet.
    SurfaceRecord built{};
    // Only values other than zero are set below, since each piece starts zeroed. The size fields
    // stay zero on purpose, to show that measuring fills them in without a parse.
    built.blocks = make<SurfaceBlock>();
    built.blockCount = 1;
    SurfaceBlock &b = built.blocks[0];
    b.headerId = VZ_ID4('I', 'M', 'A', 'P');
    b.header = make<BlockHeader>();
    b.header->ordinal[0] = '\x80';
    b.header->chan = make<SubChannel>();
    b.header->chan->channel = ids::kColr;
    b.header->opac = make<SubOpacity>();
    b.header->opac->opacity = 1.0f;
    b.header->enab = make<SubWord>();
    b.header->enab->value = 1;
    // No value follows because the wanted one is 0. The piece must still exist: a null pointer
    // means the sub-chunk is absent, and the packed stream would be 8 bytes short.
    b.header->nega = make<SubWord>();
    b.header->axis = make<SubWord>();
    b.header->axis->value = 1;
    b.tmap = make<TextureMap>();
    b.tmap->cntr = make<SubVec3Env>();
    b.tmap->sizeVector = make<SubVec3Env>();
    for (float &v : b.tmap->sizeVector->values) v = 1.0f;
    b.tmap->rota = make<SubVec3Env>();
    b.tmap->oref = make<SubName>();
    std::strcpy(b.tmap->oref->name, "(none)");
    b.tmap->fall = make<SubFalloff>();
    b.tmap->csys = make<SubWord>();
    b.proj = make<SubWord>();
    b.proj->value = 5;
    b.axis = make<SubWord>();
    b.axis->value = 2;
    b.imag = make<SubIndex>();
    b.imag->index = 12;
    b.vmap = make<SubName>();
    std::strcpy(b.vmap->name, "Texture");
    b.aast = make<SubWordValue>();
    b.aast->mode = 1;
    b.aast->value = 1.0f;
    b.pixb = make<SubWord>();
    b.pixb->value = 1;
    b.stck = make<SubWordValue>();
    b.tamp = make<SubValueEnv>();
    b.tamp->value = 1.0f;
    built.vcol = make<SubVertexColor>();
    built.vcol->intensity = 1.0f;
    built.vcol->mapType = VZ_ID4('R', 'G', 'B', ' ');
    std::strcpy(built.vcol->name, "Vertex Color");

    // This call must come before the check of b.size, which is zero until the record has been
    // measured.
    EXPECT_EQ(surf2_measure(db, &built), 254u + 30u);
    EXPECT_EQ(b.size, 248);
    EXPECT_EQ(pack(&built), stream.bytes);
    EXPECT_TRUE(pack_errors().empty());
    surf2_clear(db, &built);
    // Clearing has to release the pieces and also reset their pointers and the block count, so
    // that the record can be used or cleared again.
    EXPECT_TRUE(is_empty(built));
}

TEST_F(Surf2Test, ReorderedAndOddlySizedStreamComesBackNormalised) {
    const Bytes odd = full_surface(Form::Odd).bytes;
    const Bytes normal = full_surface(Form::Normal).bytes;
    ASSERT_EQ(parse(odd), &rec);
    EXPECT_EQ(pack(), normal);
    // Packing has taken place since the parse, and yet the parse's size line is still the last
    // one. This shows that a successful packing logs nothing.
    EXPECT_EQ(log().back(), surface_size_line(static_cast<int>(odd.size()), static_cast<int>(normal.size())));
    // RFOP, SIDE and TROP pass their extra bytes over quietly; DIFF's extra
    // bytes and the unknown sub-chunks of every level are reported.
    const std::vector<std::string> expected = {
        "??? UNKNOWN ChunkBuff 3\n",
        "??? UNKNOWN BLOK ChunkBuff (QQQQ) 4 bytes\n",
        "??? UNKNOWN TMAP ChunkBuff (TTTT) 0 bytes\n",
        "??? UNKNOWN HEAD ChunkBuff (HHHH) 2 bytes\n",
        "??? (DIFF) INVALID SURF ChunkBuff SIZE  2 bytes over\n",
    };
    EXPECT_EQ(complaints(), expected);
}

// -- Byte-level examples

TEST_F(Surf2Test, PackedSizesOfSingleSubChunks) {
    struct Case {
        const char *name;
        Body stream;    // what is parsed
        Body expected;  // what is packed
    };
    // Each row pairs an accepted input with its packed form. A "LINE" cut short after its flags or
    // its size is filled up with zeroes to the full 22-byte payload. Index 0xFF000010 is the long
    // way to write 0x10 and shrinks to two bytes, while 0xFF00 has to stay long.
    const Case cases[] = {
        {"COLR only", frame("COLR", vec_env(1, 1, 1, 0)), frame("COLR", vec_env(1, 1, 1, 0))},
        {"SIDE of 4 bytes", frame("SIDE", Body().u2(3).u2(0)), frame("SIDE", Body().u2(3))},
        {"LINE flags only", frame("LINE", Body().u2(5)),
         frame("LINE", Body().u2(5).f4(0).vx(0).f4(0).f4(0).f4(0).vx(0))},
        {"LINE without colour", frame("LINE", Body().u2(5).f4(2.0f).vx(3)),
         frame("LINE", Body().u2(5).f4(2.0f).vx(3).f4(0).f4(0).f4(0).vx(0))},
        {"CMNT of three", frame("CMNT", Body().raw("abc").u1(0)), frame("CMNT", Body().s0("abc"))},
        {"CMNT of four", frame("CMNT", Body().raw("abcd")), frame("CMNT", Body().s0("abcd"))},
        {"long index", frame("RIMG", Body().vx(0xFF00)), frame("RIMG", Body().u4(0xFF00FF00))},
        {"short index in long form", frame("TIMG", Body().u4(0xFF000010)), frame("TIMG", Body().u2(0x10))},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(parse(c.stream.bytes), &rec) << c.name;
        EXPECT_EQ(pack(), c.expected.bytes) << c.name;
        EXPECT_TRUE(complaints().empty()) << c.name;
    }
    ASSERT_TRUE(parse(frame("COLR", vec_env(1, 1, 1, 0)).bytes));
    EXPECT_EQ(surf2_measure(db, &rec), 20u);
    ASSERT_TRUE(parse(frame("CMNT", Body().raw("abc")).bytes));
    // Three bytes without a terminator become 4 with one. The four characters parsed next need 5,
    // which is padded to 6, so the size can be larger than what the stream held.
    EXPECT_EQ(rec.cmnt->size, 4);
    ASSERT_TRUE(parse(frame("CMNT", Body().raw("abcd")).bytes));
    EXPECT_EQ(rec.cmnt->size, 6);
}

TEST_F(Surf2Test, LongIndicesCountFourBytesInEveryEnclosingSize) {
    // The two bodies differ in one index only, so the 2 extra bytes must turn up in the sub-chunk,
    // in its block and in the total.
    Body normal = image_block("COLR", 0x20);
    Body wide = image_block("COLR", 0xFF00);
    ASSERT_TRUE(parse(wide.bytes));
    EXPECT_EQ(rec.blocks[0].imag->size, 4);
    EXPECT_EQ(rec.blocks[0].size, 250);
    EXPECT_EQ(surf2_measure(db, &rec), normal.size() + 2);
    EXPECT_EQ(pack(), wide.bytes);
    // Inside the header and the texture map too.
    rec.blocks[0].header->opac->envelope = 0x10000;
    rec.blocks[0].tmap->fall->envelope = 0xFFFF;
    // Both new envelopes are at or above 0xFF00, so each grows from two to four bytes: the header
    // from 50 to 52, the texture map from 104 to 106, and the block from 250 to 254. Measuring has
    // to run first, because the edits above don't touch the stored sizes.
    EXPECT_EQ(surf2_measure(db, &rec), normal.size() + 6);
    EXPECT_EQ(rec.blocks[0].header->size, 52);
    EXPECT_EQ(rec.blocks[0].tmap->size, 106);
    EXPECT_EQ(rec.blocks[0].size, 254);
    pack_is_stable();
}

TEST_F(Surf2Test, EmptyRecordMeasuresAndPacksNothing) {
    ASSERT_EQ(parse(Bytes{}), &rec);
    EXPECT_TRUE(is_empty(rec));
    EXPECT_EQ(log(), std::vector<std::string>{surface_size_line(0, 0)});
    EXPECT_EQ(surf2_measure(db, &rec), 0u);
    // A valid pointer is passed with a marker byte behind it, so that a stray write for an empty
    // record would be seen.
    uint8_t sentinel = 0x5A;
    EXPECT_EQ(surf2_pack(db, &sentinel, &rec), 0u);
    EXPECT_EQ(sentinel, 0x5A);
    EXPECT_TRUE(pack_errors().empty());
}

TEST_F(Surf2Test, PackErrorWhenNothingCouldBeWritten) {
    ASSERT_TRUE(parse(frame("COLR", vec_env(1, 1, 1, 0)).bytes));
    subchunk_test::log_lines().clear();
    // Without a buffer the return value is still the measured length, 20, and the log gives it
    // beside the 0 bytes written. A caller can't tell this failure from the return value alone.
    EXPECT_EQ(surf2_pack(db, nullptr, &rec), 20u);
    EXPECT_EQ(log(), std::vector<std::string>{"??? ChunkBuff PACK ERROR 20 / 0\n"});
}

// -- Parser edge cases

TEST_F(Surf2Test, ParserEdgeCases) {
    // "LINE" of 2 bytes: only the flags.
    ASSERT_TRUE(parse(frame("LINE", Body().u2(9)).bytes));
    ASSERT_TRUE(rec.line);
    EXPECT_EQ(rec.line->flags, 9);
    EXPECT_EQ(rec.line->lineSize, 0.0f);
    EXPECT_EQ(rec.line->sizeEnvelope, 0u);
    EXPECT_EQ(rec.line->color[0], 0.0f);
    EXPECT_TRUE(complaints().empty());

    // "SIDE" of 4 bytes: the first U2, no message.
    ASSERT_TRUE(parse(frame("SIDE", Body().u2(3).u2(0x7777)).bytes));
    EXPECT_EQ(rec.side->value, 3);
    // Ten bytes came in and eight are measured, because the second word isn't kept. That
    // difference in the size line is the only trace of it.
    EXPECT_EQ(log(), std::vector<std::string>{surface_size_line(10, 8)});

    // Two bytes more than the reader takes: one message, the next sub-chunk intact.
    ASSERT_TRUE(parse(Body()
                          .sub("SMAN", Body().f4(0.5f).u2(0xEEEE))
                          .sub("AVAL", Body().f4(0.25f))
                          .bytes));
    EXPECT_EQ(complaints(), std::vector<std::string>{"??? (SMAN) INVALID SURF ChunkBuff SIZE  2 bytes over\n"});
    EXPECT_FLOAT_EQ(rec.sman->value, 0.5f);
    EXPECT_FLOAT_EQ(rec.aval->value, 0.25f);

    // Two bytes fewer than the reader takes: it reads on, then moves back.
    ASSERT_TRUE(parse(Body()
                          .sub_sized("ALPH", 4, Body().u2(1).u2(0x3F80))
                          .sub("AVAL", Body().f4(0.25f))
                          .bytes));
    EXPECT_EQ(complaints(), std::vector<std::string>{"??? (ALPH) INVALID SURF ChunkBuff SIZE  -2 bytes over\n"});
    ASSERT_TRUE(rec.alph && rec.aval);
    EXPECT_FLOAT_EQ(rec.aval->value, 0.25f);

    // Two blocks in stream order; a "PROC" block with its values; "TYPE" as "CHAN".
    Body two;
    two.append(block("IMAP", header_payload(kOrdinal, {frame("CHAN", Body().id("COLR"))}, Form::Normal), nullptr,
                     {}, Form::Normal));
    two.append(block("PROC", header_payload(kOrdinal, {frame("TYPE", Body().id("BUMP"))}, Form::Normal), nullptr,
                     {frame("VALU", Body().f4(0.5f).f4(0.25f))}, Form::Normal));
    ASSERT_TRUE(parse(two.bytes));
    ASSERT_EQ(rec.blockCount, 2);
    EXPECT_EQ(rec.blocks[0].header->chan->channel, ids::kColr);
    EXPECT_EQ(rec.blocks[1].headerId, VZ_ID4('P', 'R', 'O', 'C'));
    EXPECT_EQ(rec.blocks[1].header->chan->channel, VZ_ID4('B', 'U', 'M', 'P'));
    ASSERT_EQ(rec.blocks[1].valu->count, 2);
    EXPECT_FLOAT_EQ(rec.blocks[1].valu->values[1], 0.25f);
    // "TYPE" comes back as "CHAN".
    EXPECT_TRUE(contains(pack(), "CHAN\0\4BUMP"));

    // "ETPS" of one 2-byte and one 4-byte index.
    ASSERT_TRUE(parse(block("PROC", header_payload(kOrdinal, {}, Form::Normal), nullptr,
                            {frame("ETPS", Body().vx(3).vx(0x40000))}, Form::Normal)
                          .bytes));
    EXPECT_TRUE(complaints().empty());
    ASSERT_EQ(rec.blocks[0].etps->count, 2u);
    EXPECT_EQ(rec.blocks[0].etps->envelopes[0], 3u);
    EXPECT_EQ(rec.blocks[0].etps->envelopes[1], 0x40000u);

    // "VCOL" keeps its map type as the number of its four characters.
    ASSERT_TRUE(parse(frame("VCOL", Body().f4(1.0f).vx(0).id("RGBA").s0("Paint")).bytes));
    EXPECT_EQ(rec.vcol->mapType, kRgba);
    EXPECT_STREQ(rec.vcol->name, "Paint");
}

TEST_F(Surf2Test, EveryDiagnosticLine) {
    struct Case {
        const char *name;
        Body stream;
        std::vector<std::string> lines;
    };
    // This and the two helpers below place the sub-chunks under test in an otherwise bare block,
    // so the complaint can only come from the intended level.
    auto in_block = [](std::vector<Body> subs) {
        return block("IMAP", header_payload(kOrdinal, {}, Form::Normal), nullptr, std::move(subs), Form::Normal);
    };
    auto in_header = [](std::vector<Body> subs) {
        return block("IMAP", header_payload(kOrdinal, std::move(subs), Form::Normal), nullptr, {}, Form::Normal);
    };
    auto in_tmap = [](std::vector<Body> subs) {
        Body tmap = join(std::move(subs), Form::Normal);
        return block("IMAP", header_payload(kOrdinal, {}, Form::Normal), &tmap, {}, Form::Normal);
    };
    // The texts are compared letter for letter, "INVALIC" included. Lines about a wrong size in a
    // header or texture map carry no id, whereas those for the surface and block levels name it. A
    // negative number means that the reader took more than was announced.
    const Case cases[] = {
        {"unknown surface", frame("XYZW", Body().u4(1)), {"??? UNKNOWN ChunkBuff 4\n"}},
        {"surface long", Body().sub("GLOS", value_env(1, 0).u1(0).u1(0).u1(0)),
         {"??? (GLOS) INVALID SURF ChunkBuff SIZE  3 bytes over\n"}},
        {"unknown block", in_block({frame("XBLK", Body().u2(1))}), {"??? UNKNOWN BLOK ChunkBuff (XBLK) 2 bytes\n"}},
        {"block long", in_block({frame("PIXB", Body().u4(1))}),
         {"??? (PIXB) INVALID BLOK ChunkBuff SIZE  2 bytes over\n"}},
        {"block short", in_block({Body().sub_sized("GRST", 2, Body().u2(0)), frame("PIXB", Body().u2(1))}),
         {"??? (GRST) INVALID BLOK ChunkBuff SIZE  -2 bytes over\n"}},
        {"unknown header", in_header({frame("XHDR", Body())}), {"??? UNKNOWN HEAD ChunkBuff (XHDR) 0 bytes\n"}},
        {"header long", in_header({frame("ENAB", Body().u4(1))}), {"??? INVALIC HEAD ChunkBuff SIZE  2 bytes over\n"}},
        {"unknown tmap", in_tmap({frame("XTMP", Body().u2(0))}), {"??? UNKNOWN TMAP ChunkBuff (XTMP) 2 bytes\n"}},
        {"tmap long", in_tmap({frame("CSYS", Body().u2(1).u2(2))}),
         {"??? INVALIC TMAP ChunkBuff SIZE  2 bytes over\n"}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(parse(c.stream.bytes)) << c.name;
        // This must come before pack_is_stable, which parses again and so adds lines to the log.
        EXPECT_EQ(complaints(), c.lines) << c.name;
        ASSERT_FALSE(log().empty());
        // A search for the text starting only at position 0 tests for a prefix. The size line has
        // to come last, after the complaints, whatever its numbers are.
        EXPECT_EQ(log().back().rfind("***  SURFACE SIZE (", 0), 0u) << c.name;
        pack_is_stable();
        EXPECT_TRUE(pack_errors().empty()) << c.name;
    }
}

TEST_F(Surf2Test, RepeatedSubChunksReplaceTheFirstAtEveryLevel) {
    // Each kind of piece occurs twice, including lists and functions that own an array and a
    // header and texture map that own further pieces. Replacing one has to release all it holds.
    // The data of the two functions also differ, so a mix of old name and new data would show.
    Body tmap = Body().sub("OREF", Body().s0("first")).sub("OREF", Body().s0("second"));
    Body stream;
    stream.sub("DIFF", value_env(0.1f, 0)).sub("DIFF", value_env(0.2f, 0));
    stream.append(block("IMAP",
                        header_payload(kOrdinal,
                                       {frame("CHAN", Body().id("COLR")), frame("TYPE", Body().id("DIFF"))},
                                       Form::Normal),
                        &tmap,
                        {frame("FTPS", Body().f4(1).f4(2)), frame("FTPS", Body().f4(3)),
                         frame("FUNC", Body().s0("a").u2(1)), frame("FUNC", Body().s0("b").u1(7).u1(0)),
                         frame("TMAP", Body().sub("CSYS", Body().u2(1))), frame("GRAD", Body().s0("g")),
                         frame("ETPS", Body().vx(1)), frame("ETPS", Body().vx(2).vx(3))},
                        Form::Normal));
    ASSERT_TRUE(parse(stream.bytes));
    EXPECT_TRUE(complaints().empty());
    EXPECT_FLOAT_EQ(rec.diff->value, 0.2f);
    ASSERT_EQ(rec.blockCount, 1);
    const SurfaceBlock &b = rec.blocks[0];
    // The later "GRAD" header replaced "IMAP" with everything in it.
    EXPECT_EQ(b.headerId, VZ_ID4('G', 'R', 'A', 'D'));
    EXPECT_STREQ(b.header->ordinal, "g");
    EXPECT_EQ(b.header->chan, nullptr);
    // The later "TMAP" replaced the first one.
    EXPECT_EQ(b.tmap->oref, nullptr);
    ASSERT_TRUE(b.tmap->csys);
    ASSERT_EQ(b.ftps->count, 1u);
    EXPECT_FLOAT_EQ(b.ftps->values[0], 3.0f);
    EXPECT_STREQ(b.func->name, "b");
    ASSERT_EQ(b.func->dataSize, 2);
    EXPECT_EQ(b.func->data[0], 7);
    ASSERT_EQ(b.etps->count, 2u);
    EXPECT_EQ(b.etps->envelopes[1], 3u);
    pack_is_stable();
}

// -- Hostile streams

TEST_F(Surf2Test, SubChunkAnnouncingMoreThanTheStreamHoldsEndsTheParse) {
    // "COLR" announces 100 bytes; only its 14 are there.
    ASSERT_TRUE(parse(Body().id("COLR").u2(100).raw(vec_env(0.5f, 0.5f, 0.5f, 2).bytes).bytes));
    ASSERT_TRUE(rec.colr);
    EXPECT_FLOAT_EQ(rec.colr->values[2], 0.5f);
    EXPECT_EQ(rec.colr->envelope, 2u);
    EXPECT_EQ(complaints(), std::vector<std::string>{"??? (COLR) INVALID SURF ChunkBuff SIZE  86 bytes over\n"});

    // A value cut off by the end of the stream reads as zero.
    ASSERT_TRUE(parse(Body().sub("AVAL", Body().f4(1.0f)).id("DIFF").u2(6).u2(0x3F80).bytes));
    ASSERT_TRUE(rec.diff);
    EXPECT_EQ(rec.diff->value, 0.0f);
    EXPECT_FLOAT_EQ(rec.aval->value, 1.0f);
    EXPECT_EQ(complaints(), std::vector<std::string>{"??? (DIFF) INVALID SURF ChunkBuff SIZE  4 bytes over\n"});

    // Lists count only the bytes that are there.
    Body cut;
    // The list claims 400 bytes, which would be 100 floats, but 8 are there. The count must be 2,
    // and sizing it by the announced length would read past the buffer.
    cut.id("BLOK").u2(1000).raw(Body().sub("IMAP", Body().s0(kOrdinal)).bytes);
    cut.id("FTPS").u2(400).f4(1).f4(2);
    ASSERT_TRUE(parse(cut.bytes));
    ASSERT_EQ(rec.blockCount, 1);
    ASSERT_TRUE(rec.blocks[0].ftps);
    EXPECT_EQ(rec.blocks[0].ftps->count, 2u);
    pack_is_stable();
}

TEST_F(Surf2Test, ContainersStayInsideTheirBlock) {
    // A header announcing 40 bytes in a block of 26: it reads only the block's
    // bytes. What follows the block ("PROJ", then "SMAN") is read at surface
    // level, where "PROJ" is unknown.
    Body header = Body().s0(kOrdinal).sub("CHAN", Body().id("COLR")).sub("ENAB", Body().u2(1));
    ASSERT_EQ(header.size(), 2u + 10 + 8);
    Body inner = Body().id("IMAP").u2(40).raw(header.bytes).sub("PROJ", Body().u2(5));
    Body stream;
    stream.sub_sized("BLOK", 26, inner);
    stream.sub("SMAN", Body().f4(0.5f));
    ASSERT_TRUE(parse(stream.bytes));
    ASSERT_EQ(rec.blockCount, 1);
    const SurfaceBlock &b = rec.blocks[0];
    ASSERT_TRUE(b.header && b.header->chan && b.header->enab);
    EXPECT_EQ(b.header->chan->channel, ids::kColr);
    EXPECT_EQ(b.proj, nullptr);  // beyond the block
    ASSERT_TRUE(rec.sman);
    EXPECT_FLOAT_EQ(rec.sman->value, 0.5f);
    // The header announced 40 bytes and had 20, which gives the first line. The second is "PROJ"
    // with its 2-byte payload, now read as a surface sub-chunk.
    EXPECT_EQ(complaints(),
              (std::vector<std::string>{"??? (IMAP) INVALID BLOK ChunkBuff SIZE  20 bytes over\n",
                                        "??? UNKNOWN ChunkBuff 2\n"}));
    pack_is_stable();

    // A texture map overrunning its block, and a header sub-chunk overrunning
    // its header: each is cut at its container's end.
    Body tmap = Body().sub("CSYS", Body().u2(4)).id("OREF").u2(300).raw("abc");
    Body head = Body().s0(kOrdinal).id("NAME").u2(50).s0("nm");
    Body blok = Body().sub("IMAP", head).id("TMAP").u2(500).raw(tmap.bytes);
    Body s2;
    s2.sub("BLOK", blok).sub("AVAL", Body().f4(2.0f));
    ASSERT_TRUE(parse(s2.bytes));
    ASSERT_EQ(rec.blockCount, 1);
    const SurfaceBlock &b2 = rec.blocks[0];
    ASSERT_TRUE(b2.header && b2.header->name);
    EXPECT_STREQ(b2.header->name->name, "nm");
    ASSERT_TRUE(b2.tmap && b2.tmap->csys && b2.tmap->oref);
    EXPECT_EQ(b2.tmap->csys->value, 4);
    EXPECT_STREQ(b2.tmap->oref->name, "abc");
    ASSERT_TRUE(rec.aval);
    EXPECT_FLOAT_EQ(rec.aval->value, 2.0f);
    // The inner overrun is reported before that of the container around it, since the container's
    // size is checked after its content has been read. "NAME" claims 50 bytes and has 4, which
    // gives 46.
    EXPECT_EQ(complaints(), (std::vector<std::string>{"??? INVALIC HEAD ChunkBuff SIZE  46 bytes over\n",
                                                      "??? INVALIC TMAP ChunkBuff SIZE  297 bytes over\n",
                                                      "??? (TMAP) INVALID BLOK ChunkBuff SIZE  483 bytes over\n"}));
    pack_is_stable();
}

TEST_F(Surf2Test, LongTextsAreCutToTheirFields) {
    // Longer than the 255 characters kept in each text field, so each copy has to stop early and
    // still add its terminator.
    const std::string long_text(300, 'x');
    Body stream;
    stream.sub("CMNT", Body().raw(long_text));
    stream.append(block("SHDR", header_payload(long_text, {frame("NAME", Body().s0(long_text))}, Form::Normal),
                        nullptr,
                        {frame("VMAP", Body().s0(long_text)), frame("FUNC", Body().s0(long_text).u1(9).u1(8)),
                         frame("PIXB", Body().u2(1))},
                        Form::Normal));
    stream.sub("VCOL", Body().f4(1).vx(0).id("RGB ").s0(long_text));
    // The reader must go past the whole text in the stream although it stores just a part.
    // Otherwise the data after the function name, and the sub-chunks behind each text, would be
    // read from the middle of the x characters.
    ASSERT_TRUE(parse(stream.bytes));
    EXPECT_TRUE(complaints().empty());
    EXPECT_EQ(std::strlen(rec.cmnt->text), 255u);
    const SurfaceBlock &b = rec.blocks[0];
    EXPECT_EQ(std::strlen(b.header->ordinal), 255u);
    EXPECT_EQ(std::strlen(b.header->name->name), 255u);
    EXPECT_EQ(std::strlen(b.vmap->name), 255u);
    EXPECT_EQ(std::strlen(b.func->name), 255u);
    ASSERT_EQ(b.func->dataSize, 2);  // the data after the whole name
    EXPECT_EQ(b.func->data[0], 9);
    ASSERT_TRUE(b.pixb);
    EXPECT_EQ(std::strlen(rec.vcol->name), 255u);
    EXPECT_EQ(rec.cmnt->size, 256);  // as measured at the end of the parse
    pack_is_stable();
}

TEST_F(Surf2Test, ValuKeepsThreeValuesAndReportsTheRest) {
    ASSERT_TRUE(parse(block("PROC", header_payload(kOrdinal, {}, Form::Normal), nullptr,
                            {frame("VALU", Body().f4(1).f4(2).f4(3).f4(4).f4(5))}, Form::Normal)
                          .bytes));
    // Five floats are 20 bytes and three of them are taken, which leaves 8 over.
    EXPECT_EQ(complaints(), std::vector<std::string>{"??? (VALU) INVALID BLOK ChunkBuff SIZE  8 bytes over\n"});
    const SubValues *valu = rec.blocks[0].valu;
    ASSERT_EQ(valu->count, 3);
    EXPECT_FLOAT_EQ(valu->values[2], 3.0f);
    pack_is_stable();
    EXPECT_EQ(valu->size, 12);
}

TEST_F(Surf2Test, BlockContentMayPrecedeItsHeaderAndBlocksMayHaveNone) {
    // The first block has its header last and the second has none. In the parser a block must
    // therefore be able to take content before its kind is known.
    Body stream;
    stream.sub("BLOK", Body()
                           .sub("IMAG", Body().vx(3))
                           .sub("PROJ", Body().u2(5))
                           .sub("IMAP", Body().s0(kOrdinal).sub("CHAN", Body().id("COLR"))));
    stream.sub("BLOK", Body().sub("IMAG", Body().vx(4)));
    ASSERT_TRUE(parse(stream.bytes));
    ASSERT_EQ(rec.blockCount, 2);
    EXPECT_EQ(rec.blocks[0].imag->index, 3u);
    EXPECT_EQ(rec.blocks[0].headerId, VZ_ID4('I', 'M', 'A', 'P'));
    // A missing header is a null pointer with a headerId of 0. Packing then writes the block
    // without one and doesn't make one up.
    EXPECT_EQ(rec.blocks[1].header, nullptr);
    EXPECT_EQ(rec.blocks[1].headerId, 0u);
    // The header moves to the front and "PROJ" goes before "IMAG", as packing follows its own
    // fixed order and not that of the input.
    Body expected;
    expected.sub("BLOK", Body()
                             .sub("IMAP", Body().s0(kOrdinal).sub("CHAN", Body().id("COLR")))
                             .sub("PROJ", Body().u2(5))
                             .sub("IMAG", Body().vx(3)));
    expected.sub("BLOK", Body().sub("IMAG", Body().vx(4)));
    EXPECT_EQ(pack(), expected.bytes);
}

TEST_F(Surf2Test, BlocksBeyondTheCountLimitAreSkipped) {
    Bytes stream;
    const Bytes empty_block = frame("BLOK", Body().sub("PIXB", Body().u2(1))).bytes;
    // One block more than the limit of 0xFFFF. Counting it in 16 bits would wrap to 0 and lose
    // track of the others.
    for (int i = 0; i < 0x10000; ++i) stream.insert(stream.end(), empty_block.begin(), empty_block.end());
    ASSERT_TRUE(parse(stream));
    EXPECT_EQ(rec.blockCount, 0xFFFF);
    // The surplus block isn't entered, so its whole 8-byte payload counts as left over. Each of
    // the kept ones takes 6 + 8 = 14 bytes in the measured total.
    EXPECT_EQ(complaints(), std::vector<std::string>{"??? (BLOK) INVALID SURF ChunkBuff SIZE  8 bytes over\n"});
    EXPECT_EQ(surf2_measure(db, &rec), 0xFFFFu * 14);
}

TEST_F(Surf2Test, OversizedBlockHasItsListsCutToFit) {
    // Built by hand because a stream can't describe such a block: its size would have to exceed
    // the 0xFFFF that the 2-byte size field can hold.
    SurfaceRecord built{};
    built.blocks = make<SurfaceBlock>();
    built.blockCount = 1;
    SurfaceBlock &b = built.blocks[0];
    b.headerId = VZ_ID4('P', 'R', 'O', 'C');
    b.header = make<BlockHeader>();
    b.ftps = make<SubFloatList>();
    // These floats alone take 80000 bytes, so emptying the smaller lists isn't enough and this one
    // has to be cut too.
    b.ftps->count = 20000;
    b.ftps->values = static_cast<float *>(mem_calloc(20000 * sizeof(float)));
    b.itps = make<SubShortList>();
    b.itps->count = 100;
    b.itps->values = static_cast<int16_t *>(mem_calloc(100 * sizeof(int16_t)));
    b.etps = make<SubEnvList>();
    b.etps->count = 5;  // no array: nothing to write
    b.func = make<SubFunction>();
    b.func->dataSize = 100;
    b.func->data = static_cast<uint8_t *>(mem_calloc(100));
    std::memset(b.header->ordinal, 'o', sizeof b.header->ordinal);  // unterminated

    // Measuring changes the record here. It ends the ordinal, sets the count of the list without
    // an array to 0 and cuts lists until the block fits, so the checks below read the record after
    // this call.
    uint32_t length = surf2_measure(db, &built);
    EXPECT_EQ(std::strlen(b.header->ordinal), 255u);
    EXPECT_EQ(b.etps->count, 0u);
    // Fixed part: header 6 + 256, FTPS, ITPS and ETPS 6 each, FUNC 6 + 2.
    // The lists written last lose their entries first.
    const uint32_t fixed = 262 + 18 + 8;
    EXPECT_EQ(b.func->dataSize, 0);
    EXPECT_EQ(b.itps->count, 0u);
    // The fixed part is 288 bytes, which leaves 65247 for floats. That is 16311 whole entries, and
    // the block comes to 65532 bytes, since the 3 bytes left over can't hold another float.
    EXPECT_EQ(b.ftps->count, (0xFFFFu - fixed) / 4);
    EXPECT_EQ(b.size, fixed + 4 * b.ftps->count);
    EXPECT_EQ(b.ftps->size, 4 * b.ftps->count);
    EXPECT_EQ(length, b.size + 6u);
    Bytes packed = pack(&built);
    EXPECT_TRUE(pack_errors().empty());
    // The shortened block must be an ordinary stream again, one that gives back the same bytes
    // after a parse.
    ASSERT_TRUE(parse(packed));
    EXPECT_EQ(pack(), packed);
    surf2_clear(db, &built);
}

TEST_F(Surf2Test, NewRecordWhenNoneIsGiven) {
    const Bytes full = full_surface(Form::Normal).bytes;
    ExactBuffer buffer(full);
    // With no record given, the parser allocates one and the caller owns it. Clearing releases
    // only the contents, so mem_free has to follow for the record itself.
    SurfaceRecord *created = surf2_parse(db, buffer.length(), buffer.get(), nullptr);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->blockCount, 4);
    EXPECT_EQ(pack(created), full);
    EXPECT_EQ(surf2_clear(db, created), DB_OK);
    EXPECT_TRUE(is_empty(*created));
    EXPECT_EQ(surf2_clear(db, created), DB_OK);  // clearing an empty record does nothing
    mem_free(created);
}

TEST_F(Surf2Test, FindImageBlock) {
    // Builds a block in which the channel and the image can each be left out. A null channel gives
    // a header without "CHAN", which isn't the same as a block without a header.
    auto blk = [](const char *channel, bool image) {
        std::vector<Body> subs;
        if (image) subs.push_back(frame("IMAG", Body().vx(1)));
        std::vector<Body> head;
        if (channel) head.push_back(frame("CHAN", Body().id(channel)));
        return block("IMAP", header_payload(kOrdinal, std::move(head), Form::Normal), nullptr, std::move(subs),
                     Form::Normal);
    };
    Body stream;
    stream.append(blk("COLR", false));                        // 0: no image
    stream.append(blk(nullptr, true));                        // 1: no channel
    stream.sub("BLOK", Body().sub("IMAG", Body().vx(1)));     // 2: no header
    stream.append(blk("COLR", true));                         // 3
    stream.append(blk("DIFF", true));                         // 4
    stream.append(blk("COLR", true));                         // 5
    ASSERT_TRUE(parse(stream.bytes));
    ASSERT_EQ(rec.blockCount, 6);
    // The last argument counts matching blocks from 0 and not positions in the array. Block 0 has
    // the right channel but no image and is passed over, so the first match is block 3 and the
    // next is block 5. The result points into the record and is gone once that is cleared.
    EXPECT_EQ(surf2_find_image_block(db, &rec, ids::kColr, 0), &rec.blocks[3]);
    EXPECT_EQ(surf2_find_image_block(db, &rec, ids::kColr, 1), &rec.blocks[5]);
    EXPECT_EQ(surf2_find_image_block(db, &rec, ids::kColr, 2), nullptr);
    EXPECT_EQ(surf2_find_image_block(db, &rec, ids::kDiff, 0), &rec.blocks[4]);
    EXPECT_EQ(surf2_find_image_block(db, &rec, ids::kTran, 0), nullptr);
    // A negative number and a null record both give null, so callers can treat them as an ordinary
    // miss.
    EXPECT_EQ(surf2_find_image_block(db, &rec, ids::kColr, -1), nullptr);
    EXPECT_EQ(surf2_find_image_block(db, nullptr, ids::kColr, 0), nullptr);
}

// -- Sweeps

TEST_F(Surf2Test, EveryPrefixParsesInsideItsBufferAndPacksStably) {
    for (Form form : {Form::Normal, Form::Odd}) {
        const Bytes full = full_surface(form).bytes;
        // Runs from the empty stream to the complete one, both included, so a cut falls inside
        // each id, size and value in turn. The parser must still return the record, as a short
        // stream isn't a failure.
        for (size_t n = 0; n <= full.size(); ++n) {
            ASSERT_EQ(parse(full, n), &rec) << n;
            pack_is_stable();
            ASSERT_TRUE(pack_errors().empty()) << n;
        }
    }
    // The same record has now been filled and cleared for each prefix of both forms. A last
    // complete round trip shows that nothing from those parses has stayed in it.
    ASSERT_TRUE(parse(full_surface(Form::Normal).bytes));
    EXPECT_EQ(pack(), full_surface(Form::Normal).bytes);
}

TEST_F(Surf2Test, PatchedBytesNeverLeaveTheBuffer) {
    const Bytes full = full_surface(Form::Normal).bytes;
    for (size_t i = 0; i < full.size(); ++i) {
        // One byte is changed at a time. In a size field FF turns 00 06 into FF 06, far beyond the
        // stream, and 03 turns it into 00 03, an odd size shorter than the value. In the first
        // byte of an index FF turns the short form into the long one, which then takes in the two
        // bytes that follow.
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0x03}, uint8_t{0xFF}}) {
            Bytes patched = full;
            patched[i] = value;
            ASSERT_EQ(parse(patched), &rec) << i;
            pack_is_stable();
            ASSERT_TRUE(pack_errors().empty()) << i;
        }
    }
}

TEST_F(Surf2Test, OutOfMemoryReleasesEverythingAndSaysSo) {
    const Bytes full = full_surface(Form::Normal).bytes;
    for (bool given : {true, false}) {
        bool succeeded = false;
        long failures = 0;
        // Each round lets the allocation numbered n fail, and the first round that gets through
        // ends the loop. The limit of 1000 keeps it from running forever if parsing never
        // succeeds, and the check after the loop reports that case.
        for (long n = 0; !succeeded && n < 1000; ++n) {
            // Reset in each round, since an error left by the round before would satisfy the check
            // below even if this parse didn't set one.
            db->lastError = DB_OK;
            ExactBuffer buffer(full);
            subchunk_test::log_lines().clear();
            // Only the parse runs inside the call. The buffer is made beforehand, so the failure
            // can't hit the test's own allocations.
            SurfaceRecord *result = alloc_sweep::failing_at(
                n, [&] { return surf2_parse(db, buffer.length(), buffer.get(), given ? &rec : nullptr); });
            if (result) {
                succeeded = true;
                EXPECT_EQ(pack(result), full);
                if (!given) {
                    surf2_clear(db, result);
                    mem_free(result);
                }
            } else {
                ++failures;
                EXPECT_EQ(db->lastError, DB_ERR_MEMORY) << n;
                // A failed parse has to release the pieces it had already attached and leave a
                // given record empty. When none was given, the shared record must simply stay
                // untouched.
                EXPECT_TRUE(is_empty(rec)) << n;
                EXPECT_TRUE(log().empty()) << n;  // no size line for a parse that failed
            }
            // Releases the successful result when the shared record was used. In the other rounds
            // it is already empty, and clearing it again has no effect.
            surf2_clear(db, &rec);
        }
        EXPECT_TRUE(succeeded);
        EXPECT_GT(failures, 40);  // every sub-record, header, texture map, list and the block array
    }
}

}  // namespace
