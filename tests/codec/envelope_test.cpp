/*
 * Checks the envelope parser and its measuring by feeding it byte bodies and inspecting the keys,
 * spans, channels and behaviour words it produces. The fixture's parse helper clears the shared
 * description and the log, parses from an exact-size buffer and then verifies the links between
 * keys and spans, so each test that uses it gets those structural checks as well. A parse ends by
 * logging the given length next to the measured one; complaints() leaves that line out, and the
 * tests use it to see real problems only. Bodies with bad sizes or cut short must still give a
 * usable description, while running out of memory must give an empty one.
 */
#include "codec/envelope.h"

#include <gtest/gtest.h>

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

using ids::kTcb;
using ids::kLine;
using ids::kBez2;

// Every sub-chunk kind with exact sizes and a span for every key: a body that
// measures to its own length.
Body full_envelope_body() {
    // Header included, the parts come to 14 for NAME, 3 * 8 for the words, 3 * 14 for the keys, 22
    // + 10 + 26 for the spans and 18 for CHAN: 156 bytes.
    Body b;
    b.sub("NAME", Body().s0("Bright"));
    b.sub("PRE ", Body().u2(1));
    b.sub("TYPE", Body().u2(0x0301));
    b.sub("POST", Body().u2(2));
    b.sub("KEY ", Body().f4(0.0f).f4(1.0f));
    b.sub("SPAN", Body().id("TCB ").f4(0.5f).f4(-0.5f).f4(0.25f));
    b.sub("KEY ", Body().f4(1.0f).f4(2.0f));
    b.sub("SPAN", Body().id("LINE"));
    b.sub("KEY ", Body().f4(2.0f).f4(3.0f));
    b.sub("SPAN", Body().id("BEZ2").f4(1).f4(2).f4(3).f4(4));
    b.sub("CHAN", Body().s0("Noise").u2(1).raw(Bytes{10, 20, 30, 40}));
    return b;
}

// Builds the closing line of a parse: the length passed in, then the length envl_measure would
// give. The two differ when the body was not in its normal form, for example when a key had no
// span.
std::string size_message(int length, int measured) {
    return "***  ENVELOPE SIZE (" + std::to_string(length) + " / " + std::to_string(measured) + ")  ***\n";
}

// Holds one description, reused by each parse in a test. It owns its arrays and data blocks, so it
// has to go through envl_clear before it is filled again.
class EnvelopeTest : public subchunk_test::LoggedDbTest {
protected:
    void TearDown() override {
        envl_clear(db, &desc);
        LoggedDbTest::TearDown();
    }

    // The default prefix takes the whole body; a smaller one cuts the buffer to that many bytes.
    // The log is emptied as well, so complaints belong to the latest parse only.
    EnvelopeDescription *parse(const Bytes &bytes, size_t prefix = SIZE_MAX) {
        ExactBuffer buffer(bytes, prefix);
        envl_clear(db, &desc);
        subchunk_test::log_lines().clear();
        EnvelopeDescription *result = envl_parse(db, buffer.length(), buffer.get(), &desc);
        // The checks inside use ASSERT, which only leaves that helper. A broken link marks the
        // test as failed, but parse still returns and the caller goes on.
        if (result) expect_consistent();
        return result;
    }

    // Keys linked in array order, each to the span at its position.
    void expect_consistent() {
        // Keys and spans are parallel arrays joined by pointers. Since the arrays can move when
        // they grow, pointers taken early would dangle unless they are set again; comparing
        // addresses here catches that.
        for (uint16_t i = 0; i < desc.keyCount; ++i) {
            const EnvelopeKey &key = desc.keys[i];
            ASSERT_EQ(key.span, &desc.spans[i]);
            ASSERT_EQ(key.previous, i ? &desc.keys[i - 1] : nullptr);
            ASSERT_EQ(key.next, i + 1 < desc.keyCount ? &desc.keys[i + 1] : nullptr);
            // A key is a time and a value, two 4-byte floats, whatever size was declared.
            ASSERT_EQ(key.size, 8);
            ASSERT_LE(key.span->parameterCount, kEnvelopeSpanParameters);
        }
        for (uint16_t i = 0; i < desc.channelCount; ++i) {
            const EnvelopeChannel &channel = desc.channels[i];
            // Looks for the terminator inside the field itself, so a name that was cut without one
            // is found before any string function runs past it.
            ASSERT_TRUE(std::memchr(channel.server, 0, sizeof channel.server));
            // Length and pointer must agree in both directions: no data means null, and null means
            // no data.
            ASSERT_EQ(channel.dataLength == 0, channel.data == nullptr);
        }
        if (desc.name) {
            ASSERT_TRUE(std::memchr(desc.name->text, 0, sizeof desc.name->text));
        }
    }

    EnvelopeDescription desc{};
};

TEST_F(EnvelopeTest, ParsesEveryKind) {
    Body body = full_envelope_body();
    ASSERT_EQ(parse(body.bytes), &desc);
    EXPECT_EQ(log(), std::vector<std::string>{size_message(156, 156)});

    ASSERT_TRUE(desc.name);
    EXPECT_STREQ(desc.name->text, "Bright");
    // Six letters and a terminator, padded from 7 to 8.
    EXPECT_EQ(desc.name->size, 8);
    ASSERT_TRUE(desc.pre && desc.type && desc.post);
    EXPECT_EQ(desc.pre->value, 1);
    EXPECT_EQ(desc.type->value, 0x0301);
    EXPECT_EQ(desc.post->value, 2);
    EXPECT_EQ(desc.pre->size, 2);

    ASSERT_EQ(desc.keyCount, 3);
    EXPECT_FLOAT_EQ(desc.keys[2].time, 2.0f);
    EXPECT_FLOAT_EQ(desc.keys[2].value, 3.0f);
    const EnvelopeSpan &tcb = *desc.keys[0].span;
    EXPECT_EQ(tcb.type, kTcb);
    EXPECT_EQ(tcb.parameterCount, 3);
    // The 4-byte type plus three 4-byte parameters. The parameter count is not stored in the body;
    // it follows from the size: (16 - 4) / 4 = 3.
    EXPECT_EQ(tcb.size, 16);
    EXPECT_FLOAT_EQ(tcb.parameters[1], -0.5f);
    EXPECT_EQ(desc.keys[1].span->type, kLine);
    EXPECT_EQ(desc.keys[1].span->parameterCount, 0);
    EXPECT_EQ(desc.keys[2].span->type, kBez2);
    EXPECT_EQ(desc.keys[2].span->parameterCount, 4);
    EXPECT_FLOAT_EQ(desc.keys[2].span->parameters[3], 4.0f);

    ASSERT_EQ(desc.channelCount, 1);
    EXPECT_STREQ(desc.channels[0].server, "Noise");
    EXPECT_EQ(desc.channels[0].flags, 1);
    // Six bytes of padded name, two of flags and four of data.
    EXPECT_EQ(desc.channels[0].size, 12);
    ASSERT_EQ(desc.channels[0].dataLength, 4);
    EXPECT_EQ(Bytes(desc.channels[0].data, desc.channels[0].data + 4), (Bytes{10, 20, 30, 40}));
}

// Each key gets a span record whether or not the body has one, so key.span is not null even here.
// A span that was missing is recognised by its type 0.
TEST_F(EnvelopeTest, TwoKeysWithoutSpans) {
    Body b;
    b.sub("KEY ", Body().f4(0.0f).f4(1.0f));
    b.sub("KEY ", Body().f4(1.0f).f4(2.0f));
    ASSERT_TRUE(parse(b.bytes));
    ASSERT_EQ(desc.keyCount, 2);
    EXPECT_EQ(desc.keys[0].next, &desc.keys[1]);
    EXPECT_EQ(desc.keys[1].previous, &desc.keys[0]);
    EXPECT_FLOAT_EQ(desc.keys[1].value, 2.0f);
    for (int i = 0; i < 2; ++i) {
        const EnvelopeSpan &span = *desc.keys[i].span;
        EXPECT_EQ(span.size, 0);  // a missing span keeps its zeroed record
        EXPECT_EQ(span.type, 0u);
        EXPECT_EQ(span.parameterCount, 0);
    }
    // Measuring counts a bare span for each key: 14 for the key plus 6 + 4 for a span with only a
    // type, times two. The input had just the 28 bytes of keys, hence the two numbers in the log.
    EXPECT_EQ(envl_measure(db, &desc), 48u);
    EXPECT_EQ(log(), std::vector<std::string>{size_message(28, 48)});
}

// A SPAN has no key index of its own; position alone ties it to the key before it. The first key
// is left with an empty span.
TEST_F(EnvelopeTest, SpanGoesToTheLastKeyRead) {
    Body b;
    b.sub("KEY ", Body().f4(0).f4(0));
    b.sub("KEY ", Body().f4(1).f4(1));
    b.sub("SPAN", Body().id("TCB ").f4(0.1f).f4(0.2f).f4(0.3f));
    ASSERT_TRUE(parse(b.bytes));
    EXPECT_EQ(desc.keys[0].span->parameterCount, 0);
    EXPECT_EQ(desc.keys[1].span->type, kTcb);
    EXPECT_EQ(desc.keys[1].span->parameterCount, 3);
    EXPECT_FLOAT_EQ(desc.keys[1].span->parameters[2], 0.3f);
    EXPECT_TRUE(complaints().empty());
}

// The first PRE sets the pre behaviour, and a further PRE is taken as the post behaviour. Pre and
// post share no order beyond that: the last write to post wins, whether it came from POST or from
// a repeated PRE. In the last case post is first 3 and then 2.
TEST_F(EnvelopeTest, BehaviourWords) {
    struct Case {
        const char *title;
        Body body;
        int pre, post;  // -1: absent
    };
    Case cases[] = {
        {"second PRE is the post behaviour", Body().sub("PRE ", Body().u2(1)).sub("PRE ", Body().u2(2)), 1, 2},
        {"POST", Body().sub("POST", Body().u2(4)), -1, 4},
        {"a later POST replaces", Body().sub("POST", Body().u2(4)).sub("POST", Body().u2(5)), -1, 5},
        {"PRE after POST replaces it",
         Body().sub("PRE ", Body().u2(1)).sub("POST", Body().u2(3)).sub("PRE ", Body().u2(2)), 1, 2},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(parse(c.body.bytes)) << c.title;
        // The words are optional pointers, so -1 stands in for null. It cannot clash with the
        // values used here.
        EXPECT_EQ(desc.pre ? desc.pre->value : -1, c.pre) << c.title;
        EXPECT_EQ(desc.post ? desc.post->value : -1, c.post) << c.title;
    }
}

// The declared size of a KEY is ignored and the cursor moves on by 8 bytes. Going by the declared
// 12 would swallow the tag of the TYPE that follows, so finding TYPE proves the rule, and no
// complaint is logged.
TEST_F(EnvelopeTest, KeyIsAlwaysEightBytes) {
    Body b;
    b.sub_sized("KEY ", 12, Body().f4(3.0f).f4(4.0f));  // declared 12, 8 written
    b.sub("TYPE", Body().u2(5));
    ASSERT_TRUE(parse(b.bytes));
    ASSERT_EQ(desc.keyCount, 1);
    EXPECT_EQ(desc.keys[0].size, 8);
    EXPECT_FLOAT_EQ(desc.keys[0].value, 4.0f);
    ASSERT_TRUE(desc.type);
    EXPECT_EQ(desc.type->value, 5);
    EXPECT_TRUE(complaints().empty());
}

// NAME is the other kind whose declared size is not used: the cursor moves by the padded text,
// here 4 bytes, and not by 40. PRE would be lost otherwise.
TEST_F(EnvelopeTest, NameDecidesItsOwnSize) {
    Body b;
    b.sub_sized("NAME", 40, Body().s0("abc"));  // declared far more than the name
    b.sub("PRE ", Body().u2(3));
    ASSERT_TRUE(parse(b.bytes));
    EXPECT_STREQ(desc.name->text, "abc");
    EXPECT_EQ(desc.name->size, 4);
    ASSERT_TRUE(desc.pre);
    EXPECT_EQ(desc.pre->value, 3);
    EXPECT_TRUE(complaints().empty());
}

// An empty body is valid and allocates no arrays. The size line is still logged, with both numbers
// 0.
TEST_F(EnvelopeTest, EmptyBody) {
    ASSERT_EQ(parse(Bytes{}), &desc);
    EXPECT_EQ(desc.keyCount, 0);
    EXPECT_EQ(desc.channelCount, 0);
    EXPECT_EQ(desc.keys, nullptr);
    EXPECT_EQ(desc.name, nullptr);
    EXPECT_EQ(log(), std::vector<std::string>{size_message(0, 0)});
}

// The payload is 4 + 6 * 4 = 28 bytes, of which the type and four parameters use 20. The other 8
// are reported and skipped, so POST is read from the right place.
TEST_F(EnvelopeTest, SpanWithMoreThanFourParametersKeepsFour) {
    Body b;
    b.sub("KEY ", Body().f4(0).f4(0));
    b.sub("SPAN", Body().id("BEZ2").f4(1).f4(2).f4(3).f4(4).f4(5).f4(6));
    b.sub("POST", Body().u2(1));
    ASSERT_TRUE(parse(b.bytes));
    const EnvelopeSpan &span = *desc.keys[0].span;
    EXPECT_EQ(span.parameterCount, 4);
    EXPECT_FLOAT_EQ(span.parameters[3], 4.0f);
    ASSERT_TRUE(desc.post);  // realigned past the dropped parameters
    EXPECT_EQ(complaints(), std::vector<std::string>{"??? INVALIC ChunkBuff SIZE  8 bytes over\n"});
}

// With no key to attach to, nothing of the span is consumed, so all 8 payload bytes count as left
// over. The key that comes later must not pick the span up.
TEST_F(EnvelopeTest, SpanBeforeAnyKeyIsSkipped) {
    Body b;
    b.sub("SPAN", Body().id("TCB ").f4(1));
    b.sub("KEY ", Body().f4(0).f4(7));
    ASSERT_TRUE(parse(b.bytes));
    ASSERT_EQ(desc.keyCount, 1);
    EXPECT_EQ(desc.keys[0].span->type, 0u);
    EXPECT_FLOAT_EQ(desc.keys[0].value, 7.0f);
    EXPECT_EQ(complaints(), std::vector<std::string>{"??? INVALIC ChunkBuff SIZE  8 bytes over\n"});
}

// The 6 bytes are the payload of the unknown sub-chunk. Skipping it by its declared size keeps
// TYPE readable.
TEST_F(EnvelopeTest, UnknownSubChunksAreLoggedAndSkipped) {
    Body b;
    b.sub("WHAT", Body().u4(1).u2(2));
    b.sub("TYPE", Body().u2(9));
    ASSERT_TRUE(parse(b.bytes));
    EXPECT_EQ(desc.type->value, 9);
    EXPECT_EQ(complaints(), std::vector<std::string>{"??? UNKNOWN ChunkBuff 6\n"});
}

// The channel payload is 4 + 2 + 3 = 9, which with the header makes 15, rounded up to 16. Only the
// total is rounded: the channel's own size and data length keep their odd values.
TEST_F(EnvelopeTest, OddMeasureIsRoundedUp) {
    Body b;
    b.sub("CHAN", Body().s0("ab").u2(0).raw(Bytes{1, 2, 3}));
    ASSERT_TRUE(parse(b.bytes));
    EXPECT_EQ(desc.channels[0].dataLength, 3);
    EXPECT_EQ(desc.channels[0].size, 9);
    EXPECT_EQ(envl_measure(db, &desc), 16u);
}

// A description has one name, so a repeat replaces it, whereas channels form a list and are
// appended in the order read.
TEST_F(EnvelopeTest, RepeatedNameReplacesTheFirstAndChannelsAccumulate) {
    Body b;
    b.sub("NAME", Body().s0("one"));
    b.sub("CHAN", Body().s0("A").u2(1).raw(Bytes(30, 1)));
    b.sub("NAME", Body().s0("two"));
    b.sub("CHAN", Body().s0("B").u2(2));
    ASSERT_TRUE(parse(b.bytes));
    EXPECT_STREQ(desc.name->text, "two");
    ASSERT_EQ(desc.channelCount, 2);
    EXPECT_EQ(desc.channels[0].dataLength, 30);
    EXPECT_STREQ(desc.channels[1].server, "B");
    EXPECT_EQ(desc.channels[1].data, nullptr);
}

TEST_F(EnvelopeTest, ManyKeysStayLinkedWhileTheArraysGrow) {
    Body b;
    for (int i = 0; i < 1000; ++i) {
        b.sub("KEY ", Body().f4(static_cast<float>(i)).f4(static_cast<float>(2 * i)));
        // Spans go to every third key only, so a span put at the wrong position after the arrays
        // have grown would show. 999 is divisible by 3 and has one, 998 does not.
        if (i % 3 == 0) b.sub("SPAN", Body().id("LINE"));
    }
    ASSERT_TRUE(parse(b.bytes));
    ASSERT_EQ(desc.keyCount, 1000);
    EXPECT_FLOAT_EQ(desc.keys[999].value, 1998.0f);
    EXPECT_EQ(desc.keys[999].span->type, kLine);
    EXPECT_EQ(desc.keys[998].span->type, 0u);
    // 14 bytes for a key plus 10 for its span. Keys with a LINE span and keys with none measure
    // the same, because LINE has no parameters.
    EXPECT_EQ(envl_measure(db, &desc), 1000u * 24);
}

// keyCount is 16 bits wide, so key number 65536 would wrap it to 0. That key is skipped instead,
// with its 8 payload bytes reported.
TEST_F(EnvelopeTest, KeysBeyondTheSixteenBitCountAreSkipped) {
    Body key;
    key.sub("KEY ", Body().f4(1).f4(2));
    Body b;
    for (int i = 0; i < 0x10000; ++i) b.append(key);
    ASSERT_TRUE(parse(b.bytes));
    EXPECT_EQ(desc.keyCount, 0xFFFF);
    EXPECT_EQ(complaints(), std::vector<std::string>{"??? INVALIC ChunkBuff SIZE  8 bytes over\n"});
}

// -- Malformed bodies

TEST_F(EnvelopeTest, HostileBodiesStayInsideTheirBuffers) {
    struct Case {
        const char *title;
        Body body;
    };
    std::string long_name(300, 'n');
    Case cases[] = {
        {"size past the end", Body().sub_sized("TYPE", 0xFFFF, Body().u2(1))},
        {"unknown size past the end", Body().sub_sized("WHAT", 0xFFFF, Body())},
        {"name without terminator", Body().sub("NAME", Body().raw("abcdefg"))},
        {"name longer than the field", Body().sub("NAME", Body().s0(long_name)).sub("PRE ", Body().u2(1))},
        {"key cut by the end", Body().sub_sized("KEY ", 8, Body().f4(1).u1(0x3F))},
        {"span cut inside its type", Body().sub("KEY ", Body().f4(0).f4(0)).sub_sized("SPAN", 4, Body().u2(1))},
        {"span declared past the end",
         Body().sub("KEY ", Body().f4(0).f4(0)).sub_sized("SPAN", 0xFFFF, Body().id("TCB ").f4(1).u2(3))},
        {"span with an odd size", Body().sub("KEY ", Body().f4(0).f4(0)).sub("SPAN", Body().id("TCB ").u1(1).u2(2))},
        {"span declared shorter than its type",
         Body().sub("KEY ", Body().f4(0).f4(0)).sub_sized("SPAN", 2, Body().id("TCB ")).sub("POST", Body().u2(1))},
        {"channel name beyond its declared size", Body().sub_sized("CHAN", 2, Body().s0("abcdefgh").u2(1))},
        {"channel data past the end", Body().sub_sized("CHAN", 500, Body().s0("c").u2(1).u4(9))},
        {"channel name longer than the field", Body().sub("CHAN", Body().s0(long_name).u2(1).u2(2))},
        {"zero-size sub-chunks", Body().sub_sized("PRE ", 0, Body()).sub_sized("CHAN", 0, Body())},
        {"header cut", Body().sub("PRE ", Body().u2(1)).raw("KE")},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(parse(c.body.bytes), &desc) << c.title;
        // rfind with position 0 tests for a prefix. The size line must be the last one logged,
        // which shows that the parser ran to its end instead of giving up in the middle.
        ASSERT_EQ(log().back().rfind("***  ENVELOPE SIZE", 0), 0u) << c.title;
    }
}

// The cut moves through the body byte by byte, up to and including the full length. A truncated
// body may yield fewer keys and channels than the full one, but never more than its 3 and 1.
TEST_F(EnvelopeTest, EveryPrefixOfABodyParsesInsideItsBuffer) {
    const Bytes full = full_envelope_body().bytes;
    for (size_t n = 0; n <= full.size(); ++n) {
        ASSERT_EQ(parse(full, n), &desc) << n;
        EXPECT_LE(desc.keyCount, 3) << n;
        EXPECT_LE(desc.channelCount, 1) << n;
    }
    ASSERT_TRUE(parse(full));
    // Holds because each key in this body has its span and the total is even. With a key lacking a
    // span the measure would be larger than the input.
    EXPECT_EQ(envl_measure(db, &desc), full.size());
}

// Calls envl_parse directly so that only the parse runs under failing_at; the buffer is built
// before. Returning true from the lambda tells the sweep that the parse got through and no further
// rounds are needed.
TEST_F(EnvelopeTest, OutOfMemoryLeavesAnEmptyDescription) {
    const Bytes full = full_envelope_body().bytes;
    const bool succeeded = alloc_sweep::sweep(100, [&](long n) {
        db->lastError = DB_OK;
        ExactBuffer buffer(full);
        EnvelopeDescription *result =
            alloc_sweep::failing_at(n, [&] { return envl_parse(db, buffer.length(), buffer.get(), &desc); });
        if (result) {
            EXPECT_EQ(desc.keyCount, 3);
            EXPECT_EQ(envl_measure(db, &desc), full.size());
        } else {
            EXPECT_EQ(db->lastError, DB_ERR_MEMORY) << n;
            // Filled with memset rather than an initialiser, because memcmp also compares padding
            // bytes, and those must be zero here.
            EnvelopeDescription empty;
            std::memset(&empty, 0, sizeof empty);
            EXPECT_EQ(std::memcmp(&desc, &empty, sizeof desc), 0) << n;
        }
        // Needed after a success, when the description owns memory that the next parse or the end
        // of the test would otherwise lose track of.
        envl_clear(db, &desc);
        return result != nullptr;
    });
    EXPECT_TRUE(succeeded);
}

}  // namespace
