/*
 * Checks the text line routines in two ways: tables of fixed inputs with expected results, and
 * pairs of routines that must agree on the same input. The tables cover line reading, field
 * splitting and the integer and float parsers, including clamping and how far each parser
 * advances. The comparisons run a fast path or block reader against a plainer routine over
 * exhaustive short inputs and then pseudo-random longer ones. The generators start from fixed
 * seeds, so a failing input comes up again on the next run. Tests share no mutable state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/text_lines.h"

using namespace vz;

namespace {

// What one successful call gave: result is the text's length or TEXT_LINE_TOO_LONG, and lineNumber
// is the running count after the call, which includes skipped lines.
struct ReadLine {
    int result;
    std::string text;
    long lineNumber;
};

// Reads every line of text through a heap buffer of exactly bufferSize
// bytes, so the address sanitizer sees any write past it.
std::vector<ReadLine> read_all(const std::string &text, size_t bufferSize) {
    std::vector<ReadLine> lines;
    FILE *f = std::tmpfile();
    if (!f) {
        // ADD_FAILURE is used because the fatal ASSERT macros need a function returning void.
        ADD_FAILURE() << "no temporary file";
        return lines;
    }
    std::fwrite(text.data(), 1, text.size(), f);
    // A stream that was just written must be repositioned before it is read, and reading has to
    // start at the first byte.
    std::rewind(f);
    // A size of zero still allocates one byte, so there is a real pointer to pass along with the
    // zero size.
    std::unique_ptr<char[]> buffer(new char[bufferSize ? bufferSize : 1]);
    long number = 0;
    // The cap ends the loop if the reader never returns 0; no table case comes near 100 lines.
    for (int guard = 0; guard < 100; ++guard) {
        int n = read_text_line(f, buffer.get(), bufferSize, &number);
        // Zero can stand for the end because empty lines are skipped and so never come back as a
        // line of length 0.
        if (n == 0) break;
        lines.push_back({n, bufferSize ? std::string(buffer.get()) : std::string(), number});
    }
    std::fclose(f);
    return lines;
}

// One input with the buffer size to read it through and the lines expected. The size includes the
// terminator, so 8 leaves room for 7 characters.
struct LineCase {
    const char *name;
    std::string text;
    size_t bufferSize;
    std::vector<ReadLine> expect;
};

class TextLineCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(TextLineCases, ReadsLines) {
    const LineCase &c = GetParam();
    std::vector<ReadLine> got = read_all(c.text, c.bufferSize);
    // Fatal on a mismatch, since the loop below indexes both vectors with the same i.
    ASSERT_EQ(got.size(), c.expect.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].result, c.expect[i].result) << "line " << i;
        EXPECT_EQ(got[i].text, c.expect[i].text) << "line " << i;
        EXPECT_EQ(got[i].lineNumber, c.expect[i].lineNumber) << "line " << i;
    }
}

// Behind a '#' this makes a 101-byte comment, which cannot fit the 8-byte buffer it is read
// through and yet must not be reported as too long.
const std::string kLong100(100, 'x');

INSTANTIATE_TEST_SUITE_P(
    TextLine, TextLineCases,
    ::testing::Values(
        LineCase{"lf", "a\nbc\n", 16, {{1, "a", 1}, {2, "bc", 2}}},
        LineCase{"crlf", "a\r\nbc\r\n", 16, {{1, "a", 1}, {2, "bc", 2}}},
        LineCase{"cr", "a\rbc\r", 16, {{1, "a", 1}, {2, "bc", 2}}},
        LineCase{"lf_cr_is_two_ends", "a\n\rb\n", 16, {{1, "a", 1}, {1, "b", 3}}},
        LineCase{"empty_and_comments_skipped",
                 "\n\r\n# note\n  x y \n#\nz\n",
                 16,
                 {{6, "  x y ", 4}, {1, "z", 6}}},
        LineCase{"hash_only_in_first_column", " #not a comment\n", 32, {{15, " #not a comment", 1}}},
        LineCase{"unfinished_last_line_dropped", "a\nlast", 16, {{1, "a", 1}}},
        LineCase{"unfinished_comment", "# no end", 16, {}},
        LineCase{"nothing", "", 16, {}},
        LineCase{"fits_exactly", "1234567\n", 8, {{7, "1234567", 1}}},
        LineCase{"too_long_cut_and_skipped",
                 "12345678\nnext\n",
                 8,
                 {{TEXT_LINE_TOO_LONG, "1234567", 1}, {4, "next", 2}}},
        LineCase{"too_long_crlf", "123456789\r\nok\r\n", 8, {{TEXT_LINE_TOO_LONG, "1234567", 1}, {2, "ok", 2}}},
        LineCase{"too_long_unfinished_is_no_line", "ok\n123456789", 8, {{2, "ok", 1}}},
        LineCase{"long_comment_skipped", "#" + kLong100 + "\nok\n", 8, {{2, "ok", 2}}},
        LineCase{"one_byte_buffer", "a\n", 1, {{TEXT_LINE_TOO_LONG, "", 1}}},
        LineCase{"zero_byte_buffer_reads_nothing", "a\n", 0, {}}),
    [](const ::testing::TestParamInfo<LineCase> &param_info) { return std::string(param_info.param.name); });

// -- Field splitting

struct SplitCase {
    // Input for split_fields: n is the number of slots asked for, found the number of fields
    // really present. The fields vector needs n entries, with empty strings for the slots that
    // find nothing.
    const char *line;
    int n;
    int found;
    std::vector<std::string> fields;
};

class SplitFieldsCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitFieldsCases, Splits) {
    const SplitCase &c = GetParam();
    std::string storage(c.line);
    // split_fields takes a writable line, so the literal is copied. Using a vector with the
    // terminator pushed on makes size() count it, which lets an empty field point at the
    // terminator and still pass the bounds check below.
    std::vector<char> line(storage.begin(), storage.end());
    line.push_back('\0');
    // Slots start as null so that one left unset is caught. At least one is allocated to give a
    // valid pointer when n is 0.
    std::vector<char *> fields(c.n > 0 ? c.n : 1, nullptr);
    EXPECT_EQ(split_fields(line.data(), c.n, fields.data()), c.found);
    // Runs to n and not to found, because slots beyond the last field must also be set, to an
    // empty string within the line.
    for (int i = 0; i < c.n; ++i) {
        ASSERT_NE(fields[i], nullptr) << "field " << i;
        // Every field lies inside the line.
        EXPECT_GE(fields[i], line.data());
        EXPECT_LT(fields[i], line.data() + line.size());
        EXPECT_EQ(std::string(fields[i]), c.fields[i]) << "field " << i;
    }
}

// The last slot takes the whole rest of the line, inner and trailing blanks included: "  a\t b  c
// d  " split in 3 gives "a", "b" and "c d  ". Runs of blanks and tabs before a field count as one
// separator, and leading ones are dropped.
INSTANTIATE_TEST_SUITE_P(Split, SplitFieldsCases,
                         ::testing::Values(SplitCase{"VERT_UV 0.25 0.5", 2, 2, {"VERT_UV", "0.25 0.5"}},
                                           SplitCase{"POLY 12 extra", 2, 2, {"POLY", "12 extra"}},
                                           SplitCase{"  a\t b  c d  ", 3, 3, {"a", "b", "c d  "}},
                                           SplitCase{"\t a b", 1, 1, {"a b"}},
                                           SplitCase{"a", 3, 1, {"a", "", ""}},
                                           SplitCase{"a ", 2, 1, {"a", ""}},
                                           SplitCase{"a  \t b", 2, 2, {"a", "b"}},
                                           SplitCase{"", 2, 0, {"", ""}},
                                           SplitCase{" \t ", 3, 0, {"", "", ""}},
                                           SplitCase{"a b c", 0, 0, {}}));

// Splits a second line before looking at the first one's fields, which a splitter with hidden
// state, as strtok has, could get wrong. The results point into the arrays, so both arrays must
// outlive them.
TEST(SplitFields, KeepsNoPositionBetweenCalls) {
    char first[] = "one two three";
    char second[] = "x y";
    char *a[3];
    char *b[3];
    split_fields(first, 2, a);
    split_fields(second, 3, b);
    EXPECT_STREQ(a[0], "one");
    EXPECT_STREQ(a[1], "two three");
    EXPECT_STREQ(b[0], "x");
    EXPECT_STREQ(b[1], "y");
    EXPECT_STREQ(b[2], "");
    // The rest field is split again later, as the readers do with arguments.
    split_fields(a[1], 2, b);
    EXPECT_STREQ(b[0], "two");
    EXPECT_STREQ(b[1], "three");
}

// -- Numbers

TEST(TextLineNumbers, Integers) {
    // used is how many characters the parser passes, leading blanks included: "  \t42" gives 5. It
    // is 0 when no digit is found, even after a sign. An out-of-range number is clamped but its
    // digits are still all consumed, so "-99999999999999999999" gives 21.
    struct {
        const char *text;
        int32_t value;
        size_t used;
    } cases[] = {
        {"12 extra", 12, 2},      {"-5", -5, 2},
        {"+7", 7, 2},             {"  \t42", 42, 5},
        {"x", 0, 0},              {"", 0, 0},
        {"-", 0, 0},              {"--1", 0, 0},
        {"0x10", 0, 1},           {"3.9", 3, 1},
        {"2147483647", INT32_MAX, 10},  {"2147483648", INT32_MAX, 10},
        {"-2147483648", INT32_MIN, 11}, {"-99999999999999999999", INT32_MIN, 21},
        {"99999999999999999999", INT32_MAX, 20},
    };
    for (const auto &c : cases) {
        const char *end = nullptr;
        EXPECT_EQ(parse_int(c.text, &end), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
    }
}

// A field read whole by int_field, out-of-range values clamped (as the ".vcl"
// reader takes its counts), agrees with parse_int read to the field's end.
TEST(TextLineNumbers, IntFieldAgreesWithParseIntOnWholeFields) {
    const char *fields[] = {"0",  "12", "-5", "+7", "007", "-0", "x", "", "-", "+", "--1", "0x10", "3.9", "5x",
                            "2147483647", "2147483648", "-2147483648", "-2147483649", "99999999999999999999",
                            "-99999999999999999999"};
    for (const char *field : fields) {
        const char *end = nullptr;
        const int32_t expected = parse_int(field, &end);
        // Both conditions are needed: "" consumes nothing though it is at its end, and "5x"
        // consumes a digit but stops at 'x'.
        const bool whole = end != field && *end == '\0';
        const char *p = field;
        int32_t value = 0;
        const TextNumber n = int_field(p, field + std::strlen(field), value);
        // int_field reports the overflow and the caller picks the limit, here by the sign:
        // "-2147483649" becomes INT32_MIN, as parse_int gives by itself.
        if (n == TextNumber::Range) value = field[0] == '-' ? INT32_MIN : INT32_MAX;
        const bool ok = n == TextNumber::Ok || n == TextNumber::Range;
        EXPECT_EQ(ok, whole) << field;
        if (ok && whole) {
            EXPECT_EQ(value, expected) << field;
        }
    }
}

TEST(TextLineNumbers, Floats) {
    // This is 1e-401 written without an exponent, and huge is just under 1e400. Both lie outside
    // the range of double as well as float, so they test clamping beyond what a wider intermediate
    // type could hold.
    const std::string tiny = "0." + std::string(400, '0') + "1";
    const std::string huge(400, '9');
    struct {
        std::string text;
        float value;
    } cases[] = {
        {"0.25", 0.25f},     {"-1.5e2", -150.0f}, {"+.5", 0.5f},       {"5.", 5.0f},
        {"abc", 0.0f},       {"", 0.0f},          {"+-1", 0.0f},       {"7 0.25", 7.0f},
        {"1,5", 1.0f},       {"1e", 1.0f},        {"1e39", FLT_MAX},   {"-1e39", -FLT_MAX},
        {"1e400", FLT_MAX},  {"-1e400", -FLT_MAX}, {"1e-400", 0.0f},   {tiny, 0.0f},
        {huge, FLT_MAX},     {"0.0001e400", FLT_MAX}, {"1000e-400", 0.0f}, {"inf", FLT_MAX},
        {"-inf", -FLT_MAX},
    };
    for (const auto &c : cases) EXPECT_EQ(parse_float(c.text.c_str()), c.value) << c.text;
    // NaN is unequal even to itself, so it cannot be a row in the table above.
    EXPECT_TRUE(std::isnan(parse_float("nan")));

    const char *text = " 0.25 0.5 rest";
    const char *end = nullptr;
    EXPECT_EQ(parse_float(text, &end), 0.25f);
    // Each call starts where the last one stopped. When no number follows, the result is 0 and end
    // stays before the blank, so a caller can tell a failed read from a real zero by end not
    // having moved.
    EXPECT_EQ(parse_float(end, &end), 0.5f);
    EXPECT_STREQ(end, " rest");
    EXPECT_EQ(parse_float(end, &end), 0.0f);
    EXPECT_STREQ(end, " rest");
}

// The short-decimal path of real_field gives what the general conversion
// gives, bit for bit: random fields of every digit count around the path's
// limits (2^24 and 2^53 wholes, 10 and 22 fraction digits), both types.
template <class T>
void expect_fields_as_general(uint32_t seed) {
    uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after very short periods, the lowest one simply
        // alternating, so they are dropped before any remainder is taken.
        return state >> 8;
    };
    for (int k = 0; k < 200000; ++k) {
        std::string text;
        if (next() % 4 == 0) text += '-';
        const unsigned wholeDigits = 1 + next() % 17, fractionDigits = next() % 24;
        // Half of the fields start with a forced zero, which makes leading zeros far more common
        // than chance would.
        for (unsigned i = 0; i < wholeDigits; ++i) text += static_cast<char>('0' + (i == 0 && next() % 2 ? 0 : next() % 10));
        if (fractionDigits > 0) {
            text += '.';
            for (unsigned i = 0; i < fractionDigits; ++i) text += static_cast<char>('0' + next() % 10);
        }
        const char *p = text.data();
        T value{};
        ASSERT_EQ(real_field(p, text.data() + text.size(), value), TextNumber::Ok) << text;
        const bool negative = text[0] == '-';
        // The sign is left out of the conversion and applied afterwards by negation, which turns a
        // zero into negative zero. The byte comparison then also demands the right sign for fields
        // such as "-0.0", which == would not.
        const char *digits = text.data() + (negative ? 1 : 0);
        T general{};
        decimal::from_chars(digits, text.data() + text.size(), general, decimal::chars_format::general);
        if (negative) general = -general;
        ASSERT_EQ(std::memcmp(&value, &general, sizeof value), 0) << text;
    }
}

TEST(TextLineNumbers, ShortDecimalsAsGeneral) {
    expect_fields_as_general<float>(1);
    expect_fields_as_general<double>(2);
}

// The one-word path of real_field_padded and word_int gives what the general
// conversion gives, bit for bit: every field of up to five digits with its
// point anywhere or nowhere, signed or not, then random ones of every length
// (most of which take the general path); the field ends at a blank, a tab
// or the line's end, with digits lying past the end.
TEST(TextLineNumbers, OneWordFieldsAsGeneral) {
    auto check = [](const std::string &field, char after) {
        // Digits past the line's end must not be read as the field's.
        std::string line = field + after + "123456789012345678";
        // For '7' the end falls right after the field, with more digits directly behind it. For a
        // blank or tab the end lies one past that character, so the field has to stop at the
        // separator itself.
        const char *e = line.data() + field.size() + (after == '7' ? 0 : 1);
        const char *p = line.data();
        // Both values start from the same -1, so the byte comparison also holds when a field is
        // rejected and neither value is written.
        float value = -1.0f;
        const TextNumber n = real_field_padded(p, e, value);
        const char *q = line.data();
        float general = -1.0f;
        ASSERT_EQ(n, real_field(q, e, general)) << field;
        ASSERT_EQ(p, q) << field;
        ASSERT_EQ(std::memcmp(&value, &general, sizeof value), 0) << field;
        // Only unsigned fields without a point are tried with word_int.
        if (field.find('.') == std::string::npos && field[0] != '-' && field[0] != '+') {
            int32_t whole = -1, expected = -1;
            const char *r = line.data();
            const bool one = word_int(line.data(), line.data() + field.size(), whole);
            if (one) {
                ASSERT_EQ(int_field(r, line.data() + field.size(), expected), TextNumber::Ok) << field;
                ASSERT_EQ(whole, expected) << field;
            } else {
                // word_int may decline a field, but only one longer than 8 characters or one
                // containing something other than digits.
                ASSERT_TRUE(field.size() > 8 || field.find_first_not_of("0123456789") != std::string::npos) << field;
            }
        }
    };
    char digits[16];
    for (int count = 1; count <= 5; ++count) {
        int top = 1;
        for (int i = 0; i < count; ++i) top *= 10;
        for (int v = 0; v < top; ++v) {
            // Pads with zeros to count digits, so 7 with count 3 gives "007" and leading zeros are
            // covered too.
            std::snprintf(digits, sizeof digits, "%0*d", count, v);
            // The last position, point == count, means no point: "007" is checked as ".007",
            // "0.07", "00.7" and "007".
            for (int point = 0; point <= count; ++point) {
                std::string field = digits;
                if (point < count) field.insert(static_cast<size_t>(point), ".");
                check(field, v % 3 == 0 ? ' ' : v % 3 == 1 ? '\t' : '7');
                // Every seventh value is also checked with a sign, '-' for odd values and '+' for
                // even ones: 7 gives "-7", 14 gives "+14".
                if (v % 7 == 0) check((v % 2 ? "-" : "+") + field, ' ');
            }
        }
    }
    uint32_t state = 5;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    // Repeating the digits sets the odds: 40 of the 46 characters are digits, so many fields are
    // valid numbers while others have misplaced signs, points or exponents. The terminator is
    // excluded when picking.
    const char alphabet[] = "0123456789012345678901234567890123456789..-+eE";
    for (int k = 0; k < 300000; ++k) {
        std::string field;
        const unsigned length = 1 + next() % 12;
        for (unsigned i = 0; i < length; ++i) field += alphabet[next() % (sizeof alphabet - 1)];
        check(field, k % 2 ? ' ' : '7');
    }
}

// -- The block line reader

// Under read_text_line's rules the block reader gives the same lines, cut
// lines and line numbers as read_text_line, whatever the line ends, comments,
// zero bytes, long lines and block boundaries: every text of up to eight bytes
// from a small alphabet, and longer random ones, read with tiny blocks.
TEST(TextLineReader, AgreesWithReadTextLine) {
    const char alphabet[] = {'a', ' ', '#', '\r', '\n', '\0'};
    // Kept this small so that even a four-character line is too long and gets cut.
    constexpr size_t kMaxLine = 3;
    // Writes all that read_text_line reports into one string, so that a single comparison covers
    // text, cuts and numbering: "a\naaaa\n" begins "line[1]a|long[2]aaa|", and the final count
    // follows in "end[...]".
    auto expected_lines = [&](const std::string &text) {
        std::string out;
        // Opened for reading only, so nothing is written through the cast pointer.
        FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
        if (!f) return std::string("no stream");
        if (text.empty()) {
            std::fclose(f);
            f = std::tmpfile();
        }
        char buffer[kMaxLine + 1];
        long number = 0;
        for (;;) {
            int n = read_text_line(f, buffer, sizeof buffer, &number);
            if (n == 0) break;
            out += (n == TEXT_LINE_TOO_LONG ? "long[" : "line[") + std::to_string(number) + "]" +
                   std::string(buffer, n == TEXT_LINE_TOO_LONG ? kMaxLine : static_cast<size_t>(n)) + "|";
        }
        std::fclose(f);
        return out + "end[" + std::to_string(number) + "]";
    };
    auto block_lines = [&](const std::string &text, size_t block) {
        std::string out;
        // The limit here is kMaxLine itself, whereas read_text_line is given one byte more for its
        // terminator.
        TextLineReader lines(nullptr, text.data(), text.size(), TextLineOptions{kMaxLine, block, false, true});
        if (!lines.open()) return std::string("no buffer");
        for (;;) {
            TextLine line;
            TextLineReader::Result r = lines.next(line);
            if (r == TextLineReader::End) break;
            // Failed with LineTooLong still delivers the cut line, and reading goes on after it.
            // Any other problem stops here, and the text "failed" can never equal an expected
            // string.
            if (r == TextLineReader::Failed && lines.problem() != TextLineProblem::LineTooLong) return out + "failed";
            out += (r == TextLineReader::Failed ? "long[" : "line[") + std::to_string(line.number) + "]" +
                   std::string(line.begin, line.end) + "|";
        }
        return out + "end[" + std::to_string(lines.lineNumber()) + "]";
    };
    std::vector<std::string> texts;
    for (size_t length = 0; length <= 6; ++length) {
        size_t count = 1;
        for (size_t i = 0; i < length; ++i) count *= sizeof alphabet;
        for (size_t k = 0; k < count; ++k) {
            std::string text;
            // The digits of k in base 6 choose the characters, lowest digit first: for length 2, k
            // = 8 gives '#' then ' '. Counting k up to 6 to the power of length thus makes each
            // text exactly once, and length 0 gives the empty text.
            for (size_t i = 0, rest = k; i < length; ++i, rest /= sizeof alphabet)
                text += alphabet[rest % sizeof alphabet];
            texts.push_back(text);
        }
    }
    uint32_t seed = 12345;
    for (int k = 0; k < 3000; ++k) {
        std::string text;
        seed = seed * 1664525u + 1013904223u;
        const size_t length = seed % 40;
        for (size_t i = 0; i < length; ++i) {
            seed = seed * 1664525u + 1013904223u;
            text += alphabet[(seed >> 16) % sizeof alphabet];
        }
        texts.push_back(text);
    }
    for (const std::string &text : texts) {
        const std::string expected = expected_lines(text);
        // A block of 1 puts a boundary between any two bytes, including the CR and LF of one line
        // end, while 64 exceeds the longest text of 39 bytes.
        for (size_t block : {size_t{1}, size_t{2}, size_t{5}, size_t{64}}) {
            ASSERT_EQ(block_lines(text, block), expected)
                << "block " << block << ", text of " << text.size() << " bytes";
        }
    }
}

}  // namespace
