/*
 * Exercises the clip codec: a byte body is parsed into a ClipDescription, measured and packed
 * again, and the bytes, fields and logged complaints are compared. The fixture holds one
 * description that its helpers share, so each helper works on whatever the last parse left there,
 * and a description has to be cleared before it is filled again. Later tests go the other way:
 * they build descriptions from image names, store them as clips in the database, and look clips up
 * by stored name or by the name their body yields. Bodies hold neutral paths such as D:a/b.tga,
 * while display names use the native form D:\a\b.tga.
 */
#include "codec/clip.h"
#include "convert/clip_register.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "objdb/db_internal.h"
#include "support/subchunk_builder.h"
#include "codec/surf1.h"
#include "support/alloc_sweep.h"

using namespace vz;
using subchunk_test::Body;
using subchunk_test::Bytes;
using subchunk_test::ExactBuffer;

namespace {

// Every known sub-chunk once, in packing order, with exact sizes: a
// normalised body, so parse then pack gives back the same bytes.
Body full_clip_body() {
    Body b;
    b.sub("STIL", Body().s0("D:images/brick.tga"));
    // Field order is digits, flags, offset, reserved, start, end, prefix, suffix. The offset
    // 0xFFFE is there to be read back as the signed value -2.
    b.sub("ISEQ", Body().u1(4).u1(0x03).u2(0xFFFE).u2(7).u2(1).u2(30).s0("D:seq/frame").s0(".tga"));
    b.sub("ANIM", Body().s0("D:anim/walk.avi").s0("AVI"));
    b.sub("XREF", Body().u4(2).s0("shared"));
    b.sub("STCC", Body().u2(0xFFFF).u2(12).s0("cycle"));
    b.sub("CONT", Body().f4(0.5f).vx(0));
    b.sub("BRIT", Body().f4(1.25f).vx(3));
    b.sub("SATR", Body().f4(-2.0f).vx(0x12345));  // 4-byte index form
    // 0xFEFF and 0xFF00 sit on either side of the switch in index encoding: the first is the
    // largest index that fits the 2-byte form, the second the smallest that needs 4 bytes.
    b.sub("HUE ", Body().f4(0.0f).vx(0xFEFF));
    b.sub("GAMM", Body().f4(2.2f).vx(0xFF00));
    b.sub("NEGA", Body().u2(1));
    b.sub("CROP", Body().f4(0.1f).f4(0.2f).f4(0.9f).f4(0.8f));
    b.sub("ALPH", Body().vx(5));
    b.sub("COMP", Body().vx(0x20000).f4(0.75f).vx(9));
    // The payload is odd: 6 bytes of padded name, 2 of flags and 5 of data make 13. Whatever
    // follows therefore starts at an odd position, which checks that no step assumes even
    // alignment.
    b.sub("IFLT", Body().s0("Blur").u2(0x8001).raw(Bytes{1, 2, 3, 4, 5}));
    // An eight-letter name needs 9 bytes with its terminator and is padded to 10. With the 2 flag
    // bytes the payload is used up, so this filter has no data.
    b.sub("PFLT", Body().s0("Sharpen!").u2(2));
    b.sub("FLAG", Body().u4(0xDEADBEEF));
    b.sub("TIME", Body().f4(1.0f).f4(24.0f).f4(0.5f));
    b.sub("AMOD", Body().u2(0x0102));
    return b;
}

// Shared fixture for the clip tests. The description owns memory allocated through db, so it is
// released with clip_clear, both between parses and at the end of a test.
class ClipTest : public subchunk_test::LoggedDbTest {
protected:
    void TearDown() override {
        // Has to come before the base TearDown, because clip_clear still needs the db that the
        // base class provides.
        clip_clear(db, &desc);
        LoggedDbTest::TearDown();
    }

    // Parses from a buffer of exactly the body's length, so a read past the end leaves the
    // allocation. The buffer dies on return while tests go on reading desc, so the parser must
    // have copied the texts and filter data. The log is not cleared here: complaints add up over
    // several parses in one test.
    ClipDescription *parse(const Bytes &bytes) {
        ExactBuffer buffer(bytes);
        clip_clear(db, &desc);
        return clip_parse(db, buffer.length(), buffer.get(), &desc);
    }

    // Measures first to size the output exactly, then packs into it. The 0xAA fill makes a byte
    // that clip_pack skipped show up as a difference instead of passing for a zero, and the
    // written count must agree with the measured one.
    Bytes pack() {
        uint32_t length = clip_measure(db, &desc);
        ExactBuffer out(Bytes(length, 0xAA));
        uint32_t written = clip_pack(db, out.data.get(), &desc);
        EXPECT_EQ(written, length);
        return Bytes(out.data.get(), out.data.get() + out.size);
    }

    std::string display_name() {
        // Starts empty, because clip_display_name leaves the destination alone when the
        // description has nothing to name it by. The helper then returns an empty string.
        char name[VZ_TEXT_SIZE] = "";
        clip_display_name(db, &desc, name);
        return name;
    }

    // Value-initialised, so each sub-chunk pointer starts null, which stands for an absent
    // sub-chunk.
    ClipDescription desc{};
};

TEST_F(ClipTest, ParsesEveryKnownSubChunk) {
    Body body = full_clip_body();
    ASSERT_EQ(parse(body.bytes), &desc);
    EXPECT_TRUE(log().empty());

    ASSERT_TRUE(desc.stil);
    EXPECT_STREQ(desc.stil->name, "D:images/brick.tga");
    // The text has 18 characters; the terminator makes 19 and padding to an even length makes 20.
    EXPECT_EQ(desc.stil->size, 20);
    ASSERT_TRUE(desc.iseq);
    EXPECT_EQ(desc.iseq->digits, 4);
    EXPECT_EQ(desc.iseq->flags, 3);
    // The file holds 0xFFFE, read as a signed 16-bit number. The low bound of STCC below is the
    // same case, with 0xFFFF giving -1.
    EXPECT_EQ(desc.iseq->offset, -2);
    EXPECT_EQ(desc.iseq->reserved, 7);
    EXPECT_EQ(desc.iseq->start, 1);
    EXPECT_EQ(desc.iseq->end, 30);
    EXPECT_STREQ(desc.iseq->prefix, "D:seq/frame");
    EXPECT_STREQ(desc.iseq->suffix, ".tga");
    ASSERT_TRUE(desc.anim);
    EXPECT_STREQ(desc.anim->name, "D:anim/walk.avi");
    EXPECT_STREQ(desc.anim->server, "AVI");
    ASSERT_TRUE(desc.xref);
    EXPECT_EQ(desc.xref->index, 2u);
    EXPECT_STREQ(desc.xref->name, "shared");
    ASSERT_TRUE(desc.stcc);
    EXPECT_EQ(desc.stcc->low, -1);
    EXPECT_EQ(desc.stcc->high, 12);
    EXPECT_STREQ(desc.stcc->name, "cycle");
    ASSERT_TRUE(desc.cont && desc.brit && desc.satr && desc.hue && desc.gamm);
    EXPECT_FLOAT_EQ(desc.brit->value, 1.25f);
    EXPECT_EQ(desc.brit->envelope, 3u);
    EXPECT_EQ(desc.satr->envelope, 0x12345u);
    // Four bytes of float plus four of index, since 0x12345 does not fit the short index form.
    EXPECT_EQ(desc.satr->size, 8);
    EXPECT_EQ(desc.hue->envelope, 0xFEFFu);
    EXPECT_EQ(desc.gamm->envelope, 0xFF00u);
    ASSERT_TRUE(desc.nega);
    EXPECT_EQ(desc.nega->value, 1);
    ASSERT_TRUE(desc.crop);
    EXPECT_FLOAT_EQ(desc.crop->values[2], 0.9f);
    ASSERT_TRUE(desc.alph);
    EXPECT_EQ(desc.alph->clip, 5u);
    ASSERT_TRUE(desc.comp);
    EXPECT_EQ(desc.comp->clip, 0x20000u);
    EXPECT_FLOAT_EQ(desc.comp->value, 0.75f);
    EXPECT_EQ(desc.comp->envelope, 9u);
    ASSERT_TRUE(desc.iflt);
    EXPECT_STREQ(desc.iflt->server, "Blur");
    EXPECT_EQ(desc.iflt->flags, 0x8001);
    // The data length is not stored in the file. It is what remains of the declared size after
    // name and flags: 13 - 6 - 2 = 5.
    ASSERT_EQ(desc.iflt->dataLength, 5);
    EXPECT_EQ(Bytes(desc.iflt->data, desc.iflt->data + 5), (Bytes{1, 2, 3, 4, 5}));
    ASSERT_TRUE(desc.pflt);
    EXPECT_STREQ(desc.pflt->server, "Sharpen!");
    EXPECT_EQ(desc.pflt->dataLength, 0);
    // A filter without data has a null pointer, not an empty allocation.
    EXPECT_EQ(desc.pflt->data, nullptr);
    ASSERT_TRUE(desc.flag);
    EXPECT_EQ(desc.flag->value, 0xDEADBEEFu);
    ASSERT_TRUE(desc.time);
    EXPECT_FLOAT_EQ(desc.time->values[1], 24.0f);
    ASSERT_TRUE(desc.amod);
    EXPECT_EQ(desc.amod->value, 0x0102);
}

// Parsing and packing must cancel out exactly for a body that is already in packing order with
// exact sizes. Trying each sub-chunk alone as well shows which one breaks, and that none depends
// on a neighbour being present.
TEST_F(ClipTest, PackOfParsedNormalisedBodyIsTheIdentity) {
    // The whole body, and each sub-chunk alone.
    Body full = full_clip_body();
    ASSERT_TRUE(parse(full.bytes));
    EXPECT_EQ(clip_measure(db, &desc), full.size());
    EXPECT_EQ(pack(), full.bytes);

    const Bytes &all = full.bytes;
    for (size_t at = 0; at < all.size();) {
        // The header is a 4-byte tag and a 2-byte big-endian size, which does not count the header
        // itself. No pad byte is added to the step, even after the odd-sized IFLT, so sub-chunks
        // lie back to back.
        size_t size = 6 + ((all[at + 4] << 8) | all[at + 5]);
        Bytes one(all.begin() + at, all.begin() + at + size);
        ASSERT_TRUE(parse(one));
        EXPECT_EQ(pack(), one) << "sub-chunk at " << at;
        at += size;
    }
    EXPECT_TRUE(log().empty());
}

// The input has AMOD before STIL with an unknown tag between them. Packing follows the codec's own
// order, not the input's, and since the unknown sub-chunk is only logged, with its size of 4 + 2 =
// 6, its bytes are lost on a round trip.
TEST_F(ClipTest, PackWritesKnownSubChunksInFixedOrderAndDropsUnknownOnes) {
    Body b;
    b.sub("AMOD", Body().u2(1));
    b.sub("XXXX", Body().u4(1).u2(2));
    b.sub("STIL", Body().s0("a"));
    ASSERT_TRUE(parse(b.bytes));
    EXPECT_EQ(log(), std::vector<std::string>{"??? UNKNOWN ChunkBuff 6\n"});
    Body expected;
    expected.sub("STIL", Body().s0("a"));
    expected.sub("AMOD", Body().u2(1));
    EXPECT_EQ(pack(), expected.bytes);
}

TEST_F(ClipTest, MeasureOfOnlyNegaIsEight) {
    // Comes from mem_calloc so that clip_clear can release it in TearDown. It also starts with
    // size 0, so the 2 checked below can only have been put there by clip_measure.
    desc.nega = static_cast<ClipWord *>(mem_calloc(sizeof(ClipWord)));
    ASSERT_TRUE(desc.nega);
    // A 6-byte header plus a 2-byte word. Measuring is not read-only: it also stores the payload
    // size in the record.
    EXPECT_EQ(clip_measure(db, &desc), 8u);
    EXPECT_EQ(desc.nega->size, 2);
}

TEST_F(ClipTest, FilterRoundTripKeepsServerFlagsAndData) {
    Bytes data;
    // The largest value is 36 * 7 = 252, so no cast loses bits and all 37 bytes differ. A shifted
    // or shortened copy cannot match by chance.
    for (int i = 0; i < 37; ++i) data.push_back(static_cast<uint8_t>(i * 7));
    Body b;
    b.sub("PFLT", Body().s0("Edge Detect").u2(0x1234).raw(data));
    ASSERT_TRUE(parse(b.bytes));
    ASSERT_TRUE(desc.pflt);
    EXPECT_STREQ(desc.pflt->server, "Edge Detect");
    EXPECT_EQ(desc.pflt->flags, 0x1234);
    EXPECT_EQ(Bytes(desc.pflt->data, desc.pflt->data + desc.pflt->dataLength), data);
    Bytes packed = pack();
    EXPECT_EQ(packed, b.bytes);
    ASSERT_TRUE(parse(packed));
    EXPECT_EQ(Bytes(desc.pflt->data, desc.pflt->data + desc.pflt->dataLength), data);
}

// The last sub-chunk of a kind wins, and a repeat is not worth a complaint. The IFLT pair goes
// from 40 data bytes to 1, so a leftover length or pointer from the first filter would be noticed.
TEST_F(ClipTest, RepeatedSubChunkReplacesTheFirst) {
    Body b;
    b.sub("STIL", Body().s0("first.tga"));
    b.sub("IFLT", Body().s0("One").u2(1).raw(Bytes(40, 0x11)));
    b.sub("STIL", Body().s0("second.tga"));
    b.sub("IFLT", Body().s0("Two").u2(2).raw(Bytes{9}));
    ASSERT_TRUE(parse(b.bytes));
    EXPECT_STREQ(desc.stil->name, "second.tga");
    EXPECT_STREQ(desc.iflt->server, "Two");
    ASSERT_EQ(desc.iflt->dataLength, 1);
    EXPECT_EQ(desc.iflt->data[0], 9);
    EXPECT_TRUE(log().empty());
    // The first filter's data block is released (the leak checker sees it).
}

// A description can hold several sources for a name at once. An animation or a sequence takes
// precedence over a still, a sequence shows its prefix with a marker in place of digits and
// suffix, and slashes become backslashes. A drive colon gains a backslash: D:a/b.avi becomes
// D:\a\b.avi.
TEST_F(ClipTest, DisplayName) {
    struct Case {
        const char *title;
        Body body;
        const char *expected;
    };
    // Shared by two cases. The prefix D:pics/wall is the only part that reaches the display name;
    // the 4 digits and the .tga suffix do not.
    Body iseq_payload = Body().u1(4).u1(0).u2(0).u2(0).u2(1).u2(1).s0("D:pics/wall").s0(".tga");
    Case cases[] = {
        {"still", Body().sub("STIL", Body().s0("D:images/brick.tga")), "D:\\images\\brick.tga"},
        {"sequence", Body().sub("ISEQ", iseq_payload), "D:\\pics\\wall (sequence)"},
        {"animation", Body().sub("ANIM", Body().s0("D:a/b.avi").s0("AVI")), "D:\\a\\b.avi"},
        {"still then animation",
         Body().sub("STIL", Body().s0("D:x.tga")).sub("ANIM", Body().s0("D:y.avi").s0("")),
         "D:\\y.avi"},
        {"sequence wins over still", Body().sub("STIL", Body().s0("D:x.tga")).sub("ISEQ", iseq_payload),
         "D:\\pics\\wall (sequence)"},
        {"path without drive", Body().sub("STIL", Body().s0("tex/wood.tga")), "tex\\wood.tga"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(parse(c.body.bytes)) << c.title;
        EXPECT_EQ(display_name(), c.expected) << c.title;
    }

    // Nothing to name it by: the destination is left alone.
    ASSERT_TRUE(parse(Body().sub("NEGA", Body().u2(1)).bytes));
    // Calls clip_display_name directly rather than through the helper, whose empty starting text
    // could not tell "left alone" from "set to empty".
    char name[VZ_TEXT_SIZE] = "unchanged";
    clip_display_name(db, &desc, name);
    EXPECT_STREQ(name, "unchanged");
}

TEST_F(ClipTest, DisplayNameOfLongNamesStaysInsideTheField) {
    // Every ":" gains a "\" in the native form, so 255 neutral characters can
    // need more than the field holds; the name is cut, never overrun.
    std::string colons(255, ':');
    ASSERT_TRUE(parse(Body().sub("STIL", Body().s0(colons)).bytes));
    EXPECT_EQ(display_name().size(), 255u);
    // With the 11 characters of " (sequence)" the name would need 265 characters. Only 255 fit, so
    // just the space of the marker survives the cut.
    std::string prefix(254, 'p');
    ASSERT_TRUE(parse(Body().sub("ISEQ", Body().u1(0).u1(0).u2(0).u2(0).u2(0).u2(0).s0(prefix).s0("")).bytes));
    EXPECT_EQ(display_name(), std::string(254, 'p') + " ");
}

// -- Malformed bodies

TEST_F(ClipTest, SizeMismatchesAreLoggedAndRealigned) {
    // The logged number is the declared size minus the bytes consumed: 12 - 8 = 4 for the name and
    // 0 - 2 = -2 for the word. In both cases the parser goes on from the declared end, so the FLAG
    // that follows is still found.
    Body b;
    // Declared 4 bytes more than the name uses: 4 bytes of slack are skipped.
    b.sub_sized("STIL", 12, Body().s0("abc.tga").u4(0x41414141));
    // Declared 2 bytes fewer than NEGA reads: the cursor moves back.
    b.sub_sized("NEGA", 0, Body());
    b.sub("FLAG", Body().u4(7));
    ASSERT_TRUE(parse(b.bytes));
    EXPECT_EQ(complaints(), (std::vector<std::string>{"??? INVALIC ChunkBuff SIZE  4 bytes over\n",
                                                      "??? INVALIC ChunkBuff SIZE  -2 bytes over\n"}));
    EXPECT_STREQ(desc.stil->name, "abc.tga");
    ASSERT_TRUE(desc.nega);
    EXPECT_EQ(desc.nega->value, 0x464C);  // "FL", read past its declared end
    ASSERT_TRUE(desc.flag);
    EXPECT_EQ(desc.flag->value, 7u);
}

// Bad sizes and cut texts are not parse failures: the parser must still return the description,
// filled with what could be read. Whatever it holds then has to be something the packer can write
// and the parser can read back unchanged.
TEST_F(ClipTest, HostileBodiesStayInsideTheirBuffers) {
    struct Case {
        const char *title;
        Body body;
    };
    std::string long_name(300, 'n');
    Case cases[] = {
        {"size past the end", Body().sub_sized("STIL", 0xFFFF, Body().s0("a"))},
        {"unknown size past the end", Body().sub_sized("WHAT", 0xFFFF, Body().u4(1))},
        {"odd size", Body().sub_sized("STIL", 3, Body().raw("ab")).sub("NEGA", Body().u2(1))},
        {"text without terminator", Body().sub("STIL", Body().raw("abcdef"))},
        {"text longer than the field", Body().sub("STIL", Body().s0(long_name))},
        {"sequence texts longer than their fields",
         Body().sub("ISEQ", Body().u1(1).u1(1).u2(1).u2(1).u2(1).u2(1).s0(long_name).s0(long_name))},
        {"animation text without terminator", Body().sub("ANIM", Body().raw(long_name))},
        {"index cut by the end", Body().sub_sized("ALPH", 4, Body().u1(0xFF).u1(1))},
        {"composite cut", Body().sub_sized("COMP", 10, Body().u2(1).u2(0))},
        {"filter name beyond its declared size", Body().sub_sized("IFLT", 2, Body().s0("abcdefgh").u2(1))},
        {"filter data past the end", Body().sub_sized("PFLT", 900, Body().s0("x").u2(1).u4(5))},
        {"header cut", Body().sub("NEGA", Body().u2(1)).raw("CRO")},
        {"zero-size sub-chunks", Body().sub_sized("CROP", 0, Body()).sub_sized("TIME", 0, Body())},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(parse(c.body.bytes), &desc) << c.title;
        uint32_t length = clip_measure(db, &desc);
        Bytes packed = pack();
        // The size is checked against a separate measurement, so measuring twice must give the
        // same length.
        ASSERT_EQ(packed.size(), length) << c.title;
        // A packed description is well formed: it parses back to itself.
        ASSERT_TRUE(parse(packed)) << c.title;
        // The original body need not match, as it was damaged. Only the second round trip must be
        // stable.
        EXPECT_EQ(pack(), packed) << c.title;
    }
    // Looks at the whole loop at once, since the log is kept from case to case.
    EXPECT_FALSE(complaints().empty());
}

// The two text fields differ in capacity: a still name keeps 255 characters, an animation name
// 254. Cutting must affect only what is stored, not how far the cursor moves, or the server text
// would be read from the middle of the long name.
TEST_F(ClipTest, LongTextsAreCutToTheirFields) {
    std::string long_name(300, 'n');
    ASSERT_TRUE(parse(Body()
                          .sub("STIL", Body().s0(long_name))
                          .sub("ANIM", Body().s0(long_name).s0("srv"))
                          .bytes));
    EXPECT_EQ(std::strlen(desc.stil->name), 255u);
    EXPECT_EQ(std::strlen(desc.anim->name), 254u);
    EXPECT_STREQ(desc.anim->server, "srv");  // the rest of the long name was still consumed
}

TEST_F(ClipTest, FilterWhoseNameOverrunsTheDeclaredSizeGetsNoData) {
    // Declared size 4, but the name alone takes 10 bytes: the data length would
    // be negative; it is 0 and the cursor moves back to the declared end.
    Body b;
    // The body stops right after the name, so the two flag bytes are absent as well.
    b.sub_sized("IFLT", 4, Body().s0("Longname!"));
    ASSERT_TRUE(parse(b.bytes));
    ASSERT_TRUE(desc.iflt);
    EXPECT_EQ(desc.iflt->dataLength, 0);
    EXPECT_EQ(desc.iflt->data, nullptr);
}

// Cuts the body at each possible byte, from nothing to the full length, so the end falls inside
// each header, text, number and data block in turn.
TEST_F(ClipTest, EveryPrefixOfABodyParsesInsideItsBuffer) {
    const Bytes full = full_clip_body().bytes;
    for (size_t n = 0; n <= full.size(); ++n) {
        ExactBuffer prefix(full, n);
        // The parse helper takes no prefix length, so the clearing it would do is repeated here.
        // Without it the previous round's allocations would be overwritten and leak.
        clip_clear(db, &desc);
        ASSERT_EQ(clip_parse(db, prefix.length(), prefix.get(), &desc), &desc) << n;
        Bytes packed = pack();
        ASSERT_TRUE(parse(packed)) << n;
        EXPECT_EQ(pack(), packed) << n;
    }
    // The whole body still parses completely.
    ASSERT_TRUE(parse(full));
    EXPECT_EQ(pack(), full);
}

// Moves the point of failure one allocation further each round until a parse gets through. Each
// failed parse must report the memory error and release what it had already attached, leaving no
// half-filled description. The limit of 100 only keeps the loop from running on if no parse ever
// succeeds.
TEST_F(ClipTest, OutOfMemoryLeavesAnEmptyDescription) {
    const Bytes full = full_clip_body().bytes;
    bool succeeded = false;
    for (long n = 0; !succeeded && n < 100; ++n) {
        // Reset each round, so that an error left by the previous failure cannot satisfy the check
        // below.
        db->lastError = DB_OK;
        ExactBuffer buffer(full);
        ClipDescription *result =
            alloc_sweep::failing_at(n, [&] { return clip_parse(db, buffer.length(), buffer.get(), &desc); });
        if (result) {
            succeeded = true;
            EXPECT_EQ(pack(), full);
        } else {
            EXPECT_EQ(db->lastError, DB_ERR_MEMORY) << n;
            ClipDescription empty{};
            EXPECT_EQ(std::memcmp(&desc, &empty, sizeof desc), 0) << n;
        }
        clip_clear(db, &desc);
    }
    EXPECT_TRUE(succeeded);
}

// -- Clips for image names

LwobImageName image_name(const char *name, bool sequence, uint16_t offset = 0, uint16_t flags = 0,
                         uint16_t reserved = 0) {
    // Static because the returned image only points at it and must outlive the call. All sequence
    // images share this one record: a second call with sequence set changes what an earlier image
    // sees, so use one such image at a time.
    static LwobImageSequence imsq;
    LwobImageName image{};
    // The image is zeroed first and the last byte is never copied to, so a name of any length
    // stays terminated.
    std::strncpy(image.name, name, sizeof image.name - 1);
    if (sequence) {
        imsq = LwobImageSequence{6, {offset, flags, reserved}};
        image.imsq = &imsq;
    }
    return image;
}

// A name without a sequence record becomes a STIL, one with a record becomes an ISEQ, and the
// other kind stays null. For a sequence the prefix ends at the first digit, the suffix starts at
// the dot, and digits are counted over the whole name. So D:set2/a01.tga gives prefix D:set and 3
// digits (2, 0, 1), and 12.34 gives suffix .34 and 4 digits. A trailing "(sequence)" marker is
// removed first.
TEST_F(ClipTest, ClipFromImageName) {
    struct Case {
        const char *name;
        bool sequence;
        const char *still;  // expected "STIL" name, or null for an "ISEQ"
        const char *prefix;
        const char *suffix;
        int digits;
        const char *display;
    };
    const Case cases[] = {
        {"D:pics/wall.tga", false, "D:pics/wall.tga", nullptr, nullptr, 0, "D:\\pics\\wall.tga"},
        {"D:\\pics\\wall.tga", false, "D:pics/wall.tga", nullptr, nullptr, 0, "D:\\pics\\wall.tga"},
        {"D:pics/wall0001.tga (sequence)", true, nullptr, "D:pics/wall", ".tga", 4, "D:\\pics\\wall (sequence)"},
        {"D:set2/a01.tga", true, nullptr, "D:set", ".tga", 3, "D:\\set (sequence)"},
        {"frame", true, nullptr, "frame", "", 0, "frame (sequence)"},
        {"(sequence)", true, nullptr, "", "", 0, " (sequence)"},
        {"12.34", true, nullptr, "", ".34", 4, " (sequence)"},
    };
    for (const Case &c : cases) {
        // Values picked to show the conversions: offset 0xFFFF becomes -1, and of flags 0x1234
        // only the low byte 0x34 is kept, as ISEQ stores flags in one byte. They have no effect on
        // the still cases, which get no sequence record.
        LwobImageName image = image_name(c.name, c.sequence, 0xFFFF, 0x1234, 9);
        clip_clear(db, &desc);
        ASSERT_TRUE(clip_from_image(db, &image, &desc)) << c.name;
        if (c.still) {
            ASSERT_TRUE(desc.stil) << c.name;
            EXPECT_EQ(desc.iseq, nullptr);
            EXPECT_STREQ(desc.stil->name, c.still);
        } else {
            ASSERT_TRUE(desc.iseq) << c.name;
            EXPECT_EQ(desc.stil, nullptr);
            EXPECT_STREQ(desc.iseq->prefix, c.prefix) << c.name;
            EXPECT_STREQ(desc.iseq->suffix, c.suffix) << c.name;
            EXPECT_EQ(desc.iseq->digits, c.digits) << c.name;
            EXPECT_EQ(desc.iseq->offset, -1);
            EXPECT_EQ(desc.iseq->flags, 0x34);
            EXPECT_EQ(desc.iseq->reserved, 9);
            // The image name carries no frame range, so start and end are both set to 1.
            EXPECT_EQ(desc.iseq->start, 1);
            EXPECT_EQ(desc.iseq->end, 1);
        }
        EXPECT_EQ(display_name(), c.display) << c.name;
    }
}

// Clips are matched by display name, so adding an image again returns the existing id. The same
// holds across entry points: a clip made from an image name is found again when its native path is
// added as a still.
TEST_F(ClipTest, AddingTheSameImageTwiceGivesOneClip) {
    LwobImageName wall = image_name("D:pics/wall0001.tga (sequence)", true);
    uint32_t id = clip_add_image(db, &wall);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(clip_add_image(db, &wall), id);
    ASSERT_EQ(db->clipCount, 1);
    EXPECT_STREQ(db->clips[0].name, "D:\\pics\\wall (sequence)");

    // The stored body is the packed "ISEQ".
    ASSERT_TRUE(parse(Bytes(db->clips[0].data, db->clips[0].data + db->clips[0].dataLength)));
    ASSERT_TRUE(desc.iseq);
    EXPECT_STREQ(desc.iseq->prefix, "D:pics/wall");
    EXPECT_EQ(desc.iseq->digits, 4);

    // A still and a sequence with the same stem remain two clips, since the sequence marker is
    // part of the display name.
    LwobImageName still = image_name("D:pics/wall.tga", false);
    uint32_t still_id = clip_add_image(db, &still);
    EXPECT_EQ(still_id, 2u);
    // The same image through the path: the display name matches, ignoring case.
    EXPECT_EQ(clip_add_still(db, "d:\\PICS\\wall.tga"), still_id);
    EXPECT_EQ(db->clipCount, 2);
}

TEST_F(ClipTest, AddStillStoresThePathAndANeutralBody) {
    // AddClip returns the position in the array, not the id. Here ids 3 and 7 take positions 0 and
    // 1.
    ASSERT_EQ(AddClip(db, 3), 0);
    ASSERT_EQ(AddClip(db, 7), 1);
    uint32_t id = clip_add_still(db, "D:\\tex\\wood.tga");
    // One above the existing 7. The unused ids below it are not filled.
    EXPECT_EQ(id, 8u);
    EXPECT_EQ(clip_add_still(db, "D:\\tex\\wood.tga"), id);
    EXPECT_EQ(clip_add_still(db, "d:\\TEX\\WOOD.TGA"), id);
    ASSERT_EQ(db->clipCount, 3);
    const Clip &clip = db->clips[2];
    // The clip name keeps the native path as given, while the stored body holds the neutral form
    // D:tex/wood.tga.
    EXPECT_STREQ(clip.name, "D:\\tex\\wood.tga");
    Body expected;
    expected.sub("STIL", Body().s0("D:tex/wood.tga"));
    EXPECT_EQ(Bytes(clip.data, clip.data + clip.dataLength), expected.bytes);

    // Id 0 means no clip, so a null or empty path adds nothing.
    EXPECT_EQ(clip_add_still(db, nullptr), 0u);
    EXPECT_EQ(clip_add_still(db, ""), 0u);
    EXPECT_EQ(db->clipCount, 3);
}

// The next id would wrap from 0xFFFFFFFF to 0, which is the value for no clip, so the add must be
// refused and the count must stay at 1.
TEST_F(ClipTest, NoClipIsAddedAfterTheLargestPossibleId) {
    ASSERT_EQ(AddClip(db, 0xFFFFFFFFu), 0);
    EXPECT_EQ(clip_add_still(db, "D:\\a.tga"), 0u);
    EXPECT_EQ(db->clipCount, 1);
}

// After a failed add, the path must not be findable. Otherwise a later add would match a clip that
// was never completed.
TEST_F(ClipTest, AddStillOutOfMemoryAddsNoNamedClip) {
    alloc_sweep::sweep(10, [&](long n) {
        uint32_t id = alloc_sweep::failing_at(n, [&] { return clip_add_still(db, "D:\\x.tga"); });
        if (id) {
            EXPECT_EQ(FindClipIdByName(db, "D:\\x.tga"), id);
            return true;
        }
        EXPECT_EQ(FindClipIdByName(db, "D:\\x.tga"), 0u) << n;
        return false;
    });
    // The result of the sweep is not used, so this look-up is what proves that one of the rounds
    // succeeded.
    EXPECT_NE(FindClipIdByName(db, "D:\\x.tga"), 0u);
}

// -- Look-ups

TEST_F(ClipTest, NameOfAndFindByName) {
    Body still_body = Body().sub("STIL", Body().s0("D:img/a.tga"));
    // The setters take the position returned by AddClip, while the look-ups further down take or
    // return ids.
    int32_t named = AddClip(db, 4);
    SetClipName(db, named, "Stored Name");
    SetClipData(db, named, static_cast<int32_t>(still_body.size()), still_body.bytes.data());
    int32_t nameless = AddClip(db, 5);
    // Same body as the named clip but no stored name, so its name can only come from the body.
    SetClipData(db, nameless, static_cast<int32_t>(still_body.size()), still_body.bytes.data());
    AddClip(db, 6);  // neither name nor body

    char name[VZ_TEXT_SIZE];
    clip_name_of(db, 4, name);
    EXPECT_STREQ(name, "Stored Name");
    clip_name_of(db, 5, name);
    EXPECT_STREQ(name, "D:\\img\\a.tga");
    clip_name_of(db, 6, name);
    EXPECT_STREQ(name, "");
    // Filled with text first to show that an unknown id empties the destination, unlike
    // clip_display_name, which leaves it untouched when there is no name.
    std::strcpy(name, "stale");
    clip_name_of(db, 99, name);
    EXPECT_STREQ(name, "");

    EXPECT_EQ(clip_find_by_name(db, "stored name"), 4u);
    // Clip 4 has the same body, yet 5 is returned: a stored name takes the place of the body's
    // name, so clip 4 answers only to "Stored Name". Both comparisons ignore case.
    EXPECT_EQ(clip_find_by_name(db, "d:\\IMG\\A.TGA"), 5u);
    EXPECT_EQ(clip_find_by_name(db, "D:\\img\\b.tga"), 0u);
}

// Takes a position, not an id. The XREF in front gives no display name, so the name comes from the
// ANIM behind it.
TEST_F(ClipTest, NameLoadedNamesAClipFromItsBody) {
    Body body = Body().sub("XREF", Body().u4(1).s0("x")).sub("ANIM", Body().s0("D:mov/run.avi").s0("AVI"));
    int32_t position = AddClip(db, 1);
    SetClipData(db, position, static_cast<int32_t>(body.size()), body.bytes.data());
    EXPECT_EQ(clip_name_loaded(db, position), DB_OK);
    EXPECT_STREQ(db->clips[position].name, "D:\\mov\\run.avi");

    int32_t empty = AddClip(db, 2);
    // A clip without a body is no error; it simply stays unnamed. Only positions outside the array
    // are rejected, here 5 and -1 with two clips present.
    EXPECT_EQ(clip_name_loaded(db, empty), DB_OK);
    EXPECT_STREQ(db->clips[empty].name, "");
    EXPECT_EQ(clip_name_loaded(db, 5), DB_ERR_PARAM);
    EXPECT_EQ(clip_name_loaded(db, -1), DB_ERR_PARAM);
}

}  // namespace
