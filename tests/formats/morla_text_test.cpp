// The shared Morla text reader: the records and line numbers it reports, line
// ends and block boundaries, exact numbers, and a handler that stops it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/morla_text.h"

using namespace vz;

namespace {

// Writes every record as one line: "<line> <record> <values>".
class Recorder : public MorlaHandler {
public:
    // Default stream formatting prints six significant digits, so -1e-2 comes out as -0.01. Text
    // records can therefore not prove a number exact; NumbersAreExact compares bits with handlers
    // of its own.
    std::ostringstream out;
    long stopAt = -1;  // line at which to stop the read

    // Each override hands its values to put and returns its answer, which tells the reader whether
    // to go on.
    bool version(int32_t v, long line) override { return put(line, "version", v); }
    bool surface_count(int32_t n, long line) override { return put(line, "surfaces", n); }
    bool surface_name(int32_t s, std::string_view name, long line) override {
        // The quotes make leading and trailing spaces show in the record, as in '  Old  Wood '.
        return put(line, "name", s, "'" + std::string(name) + "'");
    }
    bool surface_image(int32_t s, std::string_view path, long line) override {
        return put(line, "image", s, "'" + std::string(path) + "'");
    }
    bool surface_clamp(int32_t s, int32_t v, long line) override { return put(line, "clamp", s, v); }
    bool channel(int32_t c, long line) override { return put(line, "channel", c); }
    bool poly_count(int32_t c, int32_t n, long line) override { return put(line, "polys", c, n); }
    bool poly_index(int32_t c, int32_t k, long line) override { return put(line, "poly", c, k); }
    bool poly_surf(int32_t c, int32_t k, int32_t s, long line) override { return put(line, "surf", c, k, s); }
    bool poly_user(int32_t c, int32_t k, int32_t u, long line) override { return put(line, "user", c, k, u); }
    bool vert_count(int32_t c, int32_t k, int32_t n, long line) override { return put(line, "corners", c, k, n); }
    bool vert_index(int32_t c, int32_t k, int32_t j, long line) override { return put(line, "vert", c, k, j); }
    bool uv(int32_t c, int32_t k, int32_t j, double u, double v, long line) override {
        return put(line, "uv", c, k, j, u, v);
    }
    bool cuv(int32_t c, int32_t k, int32_t j, double x, double u, double v, long line) override {
        return put(line, "cuv", c, k, j, x, u, v);
    }
    bool rgb(int32_t c, int32_t k, int32_t j, float r, float g, float b, long line) override {
        return put(line, "rgb", c, k, j, r, g, b);
    }
    bool normal(int32_t c, int32_t k, int32_t j, double x, double y, double z, long line) override {
        return put(line, "normal", c, k, j, x, y, z);
    }
    // In the keyword form the polygon before the end of the text closes on the last line's number;
    // in the positional form it closes on the line of its last corner.
    bool polygon_end(int32_t c, int32_t k, long line) override { return put(line, "end", c, k); }
    bool corner(int32_t k, int32_t j, double u, double v, double w, long line) override {
        return put(line, "corner", k, j, u, v, w);
    }

private:
    // The fold writes a space before each value, so one template serves records of any length.
    template <class... T>
    bool put(long line, const char *what, T... values) {
        out << line << " " << what;
        ((out << " " << values), ...);
        out << "\n";
        // The record is written before the line is compared, so the record that stops the read is
        // still the last one in the output.
        return line != stopAt;
    }
};

// What one read left behind. The records are kept on failure too, so tests can compare how far a
// failed read got.
struct Outcome {
    bool ok;
    MorlaError error;
    std::string records;
};

Outcome read_memory(const std::string &text, MorlaTextOptions options = {}) {
    Recorder r;
    Outcome o;
    o.ok = morla_read_memory(text.data(), text.size(), options, r, o.error);
    o.records = r.out.str();
    return o;
}

// Takes the text through morla_read_file. Both opens are binary so that CR LF and lone CR reach
// the reader unchanged, and the process id keeps test processes running side by side off each
// other's file.
Outcome read_through_file(const std::string &text, MorlaTextOptions options = {}) {
    std::string path = ::testing::TempDir() + "morla_text_" + std::to_string(::getpid()) + ".txt";
    FILE *f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    f = std::fopen(path.c_str(), "rb");
    Recorder r;
    Outcome o;
    o.ok = morla_read_file(f, options, r, o.error);
    o.records = r.out.str();
    std::fclose(f);
    std::remove(path.c_str());
    return o;
}

// Expects text whose lines end in a plain LF. A CR already there would be kept and, before an LF,
// would make a second line end.
std::string with_line_ends(const std::string &text, const char *end) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += end;
        else
            out += c;
    }
    return out;
}

// The lines that give no record matter as much as the others: the comment, the lone 4, the empty
// line before the name and the unknown OTHER must still count as lines. No SURFACE or first VERT
// line is given, so surface 0 and corner 0 have to be implied.
const char kKeywordFile[] =
    "# comment\n"
    "4\n"
    "VERSION 4\n"
    "SURFACE_COUNT 1\n"
    "SURFACE_NAME\n"
    "\n"
    "  Old  Wood \n"
    "CLAMP -2\n"
    "SURFACE_IMAGE_FILE\n"
    "NULL\n"
    "CHANNEL 3\n"
    "POLY_COUNT 1\n"
    "POLY 0\n"
    "POLY_SURF 0\n"
    "POLY_USER 7\n"
    "POLY_VERT_COUNT 2\n"
    "VERT_CUV 9 0.25 -1e-2\n"
    "VERT 1\n"
    "VERT_RGB 1 0.5 0\n"
    "VERT_NORMAL 0 -1 0\n"
    "OTHER 1 2\n";

const char kKeywordRecords[] =
    "2 version 4\n"
    "4 surfaces 1\n"
    "7 name 0 '  Old  Wood '\n"
    "8 clamp 0 -2\n"
    "10 image 0 'NULL'\n"
    "11 channel 3\n"
    "12 polys 3 1\n"
    "13 poly 3 0\n"
    "14 surf 3 0 0\n"
    "15 user 3 0 7\n"
    "16 corners 3 0 2\n"
    "17 cuv 3 0 0 9 0.25 -0.01\n"
    "18 vert 3 0 1\n"
    "19 rgb 3 0 1 1 0.5 0\n"
    "20 normal 3 0 1 0 -1 0\n"
    "21 end 3 0\n";

TEST(MorlaText, KeywordRecordsWithTheirLines) {
    for (const char *end : {"\n", "\r\n", "\r"}) {
        // For the one-character ends, end[1] is the terminating zero, so the read stays within the
        // literal and the trace shows 10 0, 13 10 or 13 0.
        SCOPED_TRACE(testing::Message() << "line end " << int(end[0]) << int(end[1]));
        std::string text = with_line_ends(kKeywordFile, end);
        Outcome m = read_memory(text);
        ASSERT_TRUE(m.ok);
        // The polygon ends with the file, on the line after the last.
        EXPECT_EQ(m.records, kKeywordRecords);
        Outcome f = read_through_file(text);
        EXPECT_TRUE(f.ok);
        EXPECT_EQ(f.records, m.records);
    }
}

TEST(MorlaText, PositionalRecordsWithTheirLines) {
    const std::string text = "1\n2\nA\nB b\nNULL\nx.tga\n2\n1 1\n0.5 0.25 0.125 more\n0 2\n1 2\n3 4 five\n";
    Outcome o = read_memory(text);
    ASSERT_TRUE(o.ok) << int(o.error.problem);
    EXPECT_EQ(o.records,
              "1 version 1\n2 surfaces 2\n3 name 0 'A'\n4 name 1 'B b'\n5 image 0 'NULL'\n6 image 1 'x.tga'\n"
              "7 polys 0 2\n8 corners 0 1 1\n9 corner 1 0 0.5 0.25 0.125\n9 end 0 1\n10 corners 0 0 2\n"
              "11 corner 0 0 1 2 0\n12 corner 0 1 3 4 0\n12 end 0 0\n");
}

// Lines of every length across several blocks, with CR LF pairs and a long
// comment falling on block boundaries somewhere: the records and their line
// numbers do not depend on where the blocks end.
TEST(MorlaText, BlockBoundariesChangeNothing) {
    // A fixed seed gives the same text on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string body = "4\r\nVERSION 4\r\nCHANNEL 0\r\nPOLY_COUNT 1\r\nPOLY_VERT_COUNT 1\r\n";
    std::ostringstream expected;
    // The header written above takes five lines; from here the count follows each line added, with
    // or without a record.
    long line = 5;
    // The comment is far longer than either maxLine used below and the read must still succeed:
    // the length limit does not apply to comments.
    body += "# " + std::string(1500000, 'c') + "\r\n";  // longer than a block
    ++line;
    // The loop ends on size, not on i. The first value is i itself, which stays in the thousands,
    // so the record's six digits print it just as the integer is printed in the expected text.
    for (int i = 0; body.size() < 3300000; ++i) {
        // At most 899 spaces, which keeps the whole line under the smaller limit of 1023.
        std::string pad(random() % 900, ' ');
        body += "VERT_UV " + std::to_string(i) + pad + " 0.5\r\n";
        ++line;
        expected << line << " uv 0 0 0 " << i << " 0.5\n";
        if (i % 7 == 0) {
            body += "\r\n# c\r\n";
            line += 2;
        }
    }
    // A block has room for one longest line, so the two limits make the blocks end at different
    // places in the same text.
    for (size_t maxLine : {size_t{1023}, size_t{4095}}) {
        MorlaTextOptions options;
        options.maxLine = maxLine;
        Outcome o = read_through_file(body, options);
        ASSERT_TRUE(o.ok) << int(o.error.problem) << " line " << o.error.line;
        EXPECT_EQ(o.records, "1 version 4\n3 channel 0\n4 polys 0 1\n5 corners 0 0 1\n" + expected.str() +
                                 std::to_string(line) + " end 0 0\n");
        Outcome m = read_memory(body, options);
        EXPECT_EQ(m.records, o.records);
    }
}

// With a second thread the text is read ahead in batches of about a
// megabyte: the records, their lines and the failure are those of one
// thread, for failures and data lines that look like records anywhere,
// batch boundaries included.
struct AllRecords : Recorder {
    // Adds the words the reader does not know, which Recorder leaves out, so that the comparison
    // of threads covers them too. put is private to Recorder, hence the writing and the stop test
    // are done here.
    bool unknown_keyword(std::string_view word, long line) override {
        out << line << " word '" << word << "'\n";
        return line != stopAt;
    }
};

// The threads count is the one option changed; the rest keep their defaults. stopAt is a line
// number, and -1 reads on to the end.
Outcome read_with_threads(const std::string &text, unsigned threads, bool throughFile, long stopAt = -1) {
    MorlaTextOptions options;
    options.threads = threads;
    AllRecords r;
    r.stopAt = stopAt;
    Outcome o;
    if (throughFile) {
        std::string path = ::testing::TempDir() + "morla_threads_" + std::to_string(::getpid()) + ".txt";
        FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        f = std::fopen(path.c_str(), "rb");
        o.ok = morla_read_file(f, options, r, o.error);
        std::fclose(f);
        std::remove(path.c_str());
    } else {
        o.ok = morla_read_memory(text.data(), text.size(), options, r, o.error);
    }
    o.records = r.out.str();
    return o;
}

// Puts the result and the error's fields into one string, so a single comparison covers them all
// and a mismatch shows both sides in full.
std::string error_text(const Outcome &o) {
    return std::to_string(o.ok) + " " + std::to_string(int(o.error.problem)) + " line " + std::to_string(o.error.line) +
           " " + std::to_string(o.error.number) + " " + std::to_string(o.error.count) + " '" + o.error.keyword +
           "' '" + o.error.text + "'";
}

// The reader on one thread is the reference: nothing here is compared with a written expectation,
// only the outcome with two threads against that with one.
TEST(MorlaText, OneThreadAndTwoGiveTheSameRecords) {
    std::mt19937 random(11);
    const int polygons = 25000;
    std::string body = "4\nVERSION 4\nSURFACE_COUNT 2\nCHANNEL 0\nPOLY_COUNT " + std::to_string(polygons) + "\n";
    // Spellings that differ in sign, exponent, digits and trailing point, negative zero among
    // them.
    const char *reals[] = {"0.5", "-0.25", "1e-3", "+2", "0.123456789012", "3.", "7", "-0", "1E2", "0.0000001"};
    for (int i = 0; i < polygons; ++i) {
        body += "POLY " + std::to_string(i) + "\nPOLY_SURF " + std::to_string(i % 2) + "\nPOLY_VERT_COUNT 3\n";
        for (int j = 0; j < 3; ++j) {
            body += "VERT " + std::to_string(j) + "\n";
            body += std::string("VERT_UV ") + reals[random() % 10] + "\t" + reals[random() % 10] + "\n";
            body += std::string("VERT_RGB ") + reals[random() % 10] + " " + reals[random() % 10] + " " +
                    reals[random() % 10] + (random() % 5 == 0 ? " extra" : "") + "\n";
        }
        // Data lines that look like records, and a few that are no records.
        if (random() % 3 == 0) body += "SURFACE " + std::to_string(i % 2) + "\nSURFACE_NAME\nPOLY 5\n";
        // The line after SURFACE_IMAGE_FILE is a path even though it reads like a corner. If a
        // batch begins between the two, only what came before tells which it is.
        if (random() % 3 == 0) body += "SURFACE_IMAGE_FILE\nVERT_UV 1 2\n";
        if (random() % 50 == 0) body += "# a comment\n\n  vert_uv 0 0\n";
    }
    // With less than two batches of text the second thread's joins would go untested.
    ASSERT_GT(body.size(), size_t{2} << 20);  // batches of about a megabyte
    const size_t middle = body.size() / 2 + 17, late = body.size() - 1000;
    // Gives the start of the line after the one holding the offset, so the variants insert whole
    // lines and do not cut one in two.
    auto line_start = [&body](size_t at) { return body.find('\n', at) + 1; };
    // The run of 2000 letters exceeds the default line limit. The zero byte needs the explicit
    // length 8, as a plain literal would end at it. The cut variant may stop in the middle of a
    // line, and the one ending in SURFACE_NAME lacks its data line.
    struct Variant {
        const char *name;
        std::string text;
    } variants[] = {
        {"whole", body},
        {"crlf", with_line_ends(body, "\r\n")},
        {"bad number", body.substr(0, line_start(middle)) + "VERT_UV 0.5 x\n" + body.substr(line_start(middle))},
        {"too long", body.substr(0, line_start(late)) + std::string(2000, 'a') + "\n" + body.substr(line_start(late))},
        {"zero byte", body.substr(0, line_start(middle)) + std::string("VERT 1\0\n", 8) + body.substr(line_start(middle))},
        {"ends in a name", body + "SURFACE_NAME\n"},
        {"cut", body.substr(0, middle)},
    };
    for (const Variant &v : variants) {
        for (bool throughFile : {false, true}) {
            if (throughFile && v.text.size() != body.size()) continue;  // the whole text through a file
            SCOPED_TRACE(std::string(v.name) + (throughFile ? " (file)" : " (memory)"));
            const Outcome one = read_with_threads(v.text, 1, throughFile);
            const Outcome two = read_with_threads(v.text, 2, throughFile);
            EXPECT_EQ(error_text(two), error_text(one));
            // Compared as a bool because EXPECT_EQ would print megabytes of records on a mismatch.
            EXPECT_TRUE(two.records == one.records);
            // More than a megabyte of records shows that a failing variant failed deep in the text
            // and not at its head.
            EXPECT_GT(one.records.size(), size_t{1} << 20);
        }
    }
    // A handler that stops the read, past the first batches.
    const Outcome one = read_with_threads(body, 1, false, 150000);
    const Outcome two = read_with_threads(body, 2, false, 150000);
    EXPECT_EQ(error_text(two), error_text(one));
    EXPECT_TRUE(two.records == one.records);
}

// What lies across the end of the reader's first read (a block of 1 MiB and
// room for a line) is read as anywhere else, with one thread and with two:
// a line end, a CR LF pair, a comment, empty lines, a line of the longest
// length, and the failures of a too long line and of a zero byte, each put
// at every offset across the boundary.
TEST(MorlaText, WhatStraddlesTheFirstReadIsReadAsAnywhere) {
    // 1048576 + 1023 + 2 = 1049601 bytes. This repeats sizes the reader uses: if its block
    // changes, the test can still pass while its pieces no longer fall on the boundary, so the two
    // must be changed together.
    constexpr size_t kFirstRead = (size_t{1} << 20) + 1023 + 2;
    const std::string header = "4\nVERSION 4\nCHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 1\n";
    // The two long pieces pin the limit: "VERT_UV 7 0.25" has 14 characters and is padded to 1023,
    // which is accepted, or to 1024, which is refused; the line end is not counted. The empty
    // lines are CR LF, LF, CR and CR, thus four.
    struct Piece {
        const char *name;
        std::string text;
        long lines;                 // physical lines it takes
        MorlaProblem problem;       // the failure it makes
        const char *record;         // the record it gives (line number first)
    } pieces[] = {
        {"line end", "VERT_UV 7 0.25\n", 1, MorlaProblem::None, " uv 0 0 0 7 0.25\n"},
        {"CR LF", "VERT_UV 7 0.25\r\n", 1, MorlaProblem::None, " uv 0 0 0 7 0.25\n"},
        {"CR", "VERT_UV 7 0.25\r", 1, MorlaProblem::None, " uv 0 0 0 7 0.25\n"},
        {"comment", "# a comment \r\n", 1, MorlaProblem::None, ""},
        {"empty lines", "\r\n\n\r\r", 4, MorlaProblem::None, ""},
        {"longest line", "VERT_UV 7 0.25" + std::string(1023 - 14, ' ') + "\r\n", 1, MorlaProblem::None,
         " uv 0 0 0 7 0.25\n"},
        {"too long", "VERT_UV 7 0.25" + std::string(1024 - 14, ' ') + "\r\n", 1, MorlaProblem::LineTooLong, ""},
        {"zero byte", std::string("VERT_UV 7\0 0.25\r\n", 17), 1, MorlaProblem::ZeroByte, ""},
    };
    // Records and comments, then a comment that puts the piece where it is
    // wanted.
    std::string filler = header;
    std::ostringstream fillerRecords;
    fillerRecords << "1 version 4\n3 channel 0\n4 polys 0 1\n5 corners 0 0 1\n";
    long fillerLines = 5;
    // Stops about 2400 bytes short of the boundary. One round adds less than 1000 bytes, so well
    // over 1027 remain, the largest offset used below, and the length of the placing comment
    // cannot go below zero.
    for (int i = 0; filler.size() < kFirstRead - 2400; ++i) {
        filler += "VERT_UV " + std::to_string(i) + " 0.5\n# " + std::string(i % 900, 'c') + "\n";
        fillerRecords << ++fillerLines << " uv 0 0 0 " << i << " 0.5\n";
        ++fillerLines;
    }
    for (const Piece &piece : pieces) {
        const size_t span = piece.text.size();
        // Every offset of a short piece; the ends and the middle of a long one.
        std::vector<size_t> offsets;
        // At 0 the piece starts just after the first read; at span it ends exactly with it; at
        // span + 1 it ends one byte earlier. The offsets between cut it in two.
        for (size_t before = 0; before <= span + 1; ++before)
            if (span < 40 || before < 4 || before + 4 > span || before == span / 2) offsets.push_back(before);
        for (size_t before : offsets) {
            const size_t at = kFirstRead - before;
            // The hash sign and the line end are the 2 bytes taken off, so the text is exactly as
            // long as the offset wanted for the piece.
            std::string text = filler + "#" + std::string(at - filler.size() - 2, 'c') + "\n";
            long line = fillerLines + 1;
            std::ostringstream expected;
            expected << fillerRecords.str();
            ASSERT_EQ(text.size(), at);
            text += piece.text;
            // The stored record starts with a space and the line number is put before it here, as
            // it depends on the filler. Pieces without a record add nothing.
            if (piece.record[0]) expected << line + 1 << piece.record;
            line += piece.lines;
            // A plain record after the piece shows that the reader goes on in the right place and
            // that it counted the piece's lines correctly.
            text += "VERT_UV 1 2\n";
            ++line;
            expected << line << " uv 0 0 0 1 2\n" << line << " end 0 0\n";
            SCOPED_TRACE(std::string(piece.name) + ", " + std::to_string(before) + " bytes before the end");
            for (bool throughFile : {false, true}) {
                const Outcome one = read_with_threads(text, 1, throughFile);
                const Outcome two = read_with_threads(text, 2, throughFile);
                ASSERT_EQ(error_text(two), error_text(one));
                ASSERT_TRUE(two.records == one.records);
                if (piece.problem == MorlaProblem::None) {
                    ASSERT_TRUE(one.ok) << error_text(one);
                    ASSERT_TRUE(one.records == expected.str());
                } else {
                    ASSERT_EQ(one.error.problem, piece.problem);
                    // line already stands on the closing record, and each failing piece takes one
                    // line, so the failure belongs to the line before it.
                    ASSERT_EQ(one.error.line, line - 1);
                }
            }
        }
    }
}

// A zero byte past the longest line's length, with no line end before it:
// whether the reader meets it or the line's length first depends on where
// its reads end, and both threads say the same.
TEST(MorlaText, ZeroByteFarIntoALineIsTheSameWithTwoThreads) {
    constexpr size_t kFirstRead = (size_t{1} << 20) + 1023 + 2;
    std::string base = "4\nVERSION 4\nCHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 1\n";
    for (int i = 0; base.size() < kFirstRead - 3000; ++i) base += "VERT_UV " + std::to_string(i) + " 0.5\n";
    for (size_t shift : {size_t{0}, size_t{600}, size_t{1500}, size_t{2000}, size_t{2990}}) {
        // Drops at least shift bytes from the end of base, back to a line end that is kept, so the
        // run of letters below starts a line of its own.
        std::string text = base.substr(0, base.rfind('\n', base.size() - 1 - shift) + 1);
        text += std::string(1500, 'a') + std::string(1, '\0') + "\nVERT_UV 1 2\n";
        SCOPED_TRACE(shift);
        for (bool throughFile : {false, true}) {
            const Outcome one = read_with_threads(text, 1, throughFile);
            const Outcome two = read_with_threads(text, 2, throughFile);
            // Only failure is required, not its kind; the comparison below then holds both thread
            // counts to the same one.
            EXPECT_FALSE(one.ok);
            EXPECT_EQ(error_text(two), error_text(one));
            EXPECT_TRUE(two.records == one.records);
        }
    }
}

// Numbers convert exactly: a float or double printed with enough digits
// reads back as itself, and decimal text rounds as the C library rounds it.
TEST(MorlaText, NumbersAreExact) {
    std::mt19937_64 random(11);
    std::string text = "4\nVERSION 4\nCHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 1\n";
    std::vector<float> floats;
    std::vector<std::string> decimals;
    char buffer[64];
    for (int i = 0; i < 20000; ++i) {
        // The mask clears the sign and the lowest exponent bit. The exponent can then not be all
        // ones, so no infinity or NaN arises, while zero, denormals and the largest float remain
        // possible.
        uint32_t bits = static_cast<uint32_t>(random()) & 0x7F7FFFFFu;
        float f;
        std::memcpy(&f, &bits, 4);
        floats.push_back(i % 2 ? -f : f);
        // Nine significant digits are enough to tell any float from its neighbours. The text stays
        // under 32 characters, so it does not reach the second half of the buffer, which holds the
        // decimal.
        std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(floats.back()));
        std::snprintf(buffer + 32, 32, "%llu.%llue%d", static_cast<unsigned long long>(random() % 100000),
                      static_cast<unsigned long long>(random() % 10000000), static_cast<int>(random() % 60) - 30);
        // These are under 1e5 times 1e29, thus below 1e34 and within a float's range, so none is
        // refused as too large.
        decimals.push_back(buffer + 32);
        text += std::string("VERT_RGB ") + buffer + " " + decimals.back() + " 0\n";
    }
    // r collects the printed floats and g the free decimals, in the order of the text, so index i
    // matches floats[i] and decimals[i].
    struct Values : MorlaHandler {
        std::vector<float> r, g;
        bool rgb(int32_t, int32_t, int32_t, float a, float b, float, long) override {
            r.push_back(a);
            g.push_back(b);
            return true;
        }
    } values;
    MorlaError error;
    ASSERT_TRUE(morla_read_memory(text.data(), text.size(), {}, values, error));
    ASSERT_EQ(values.r.size(), floats.size());
    for (size_t i = 0; i < floats.size(); ++i) {
        // Comparing bytes also tells -0 from 0, which == would not.
        EXPECT_EQ(std::memcmp(&values.r[i], &floats[i], 4), 0) << i;
        float expected = std::strtof(decimals[i].c_str(), nullptr);
        EXPECT_EQ(std::memcmp(&values.g[i], &expected, 4), 0) << decimals[i];
    }

    // Doubles, read in double precision.
    std::string text2 = "4\nVERSION 4\nCHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 1\n";
    std::vector<double> doubles;
    for (int i = 0; i < 20000; ++i) {
        // As for the floats: with the sign and the lowest exponent bit cleared, no infinity or NaN
        // can come up. All values here are positive, and 17 digits bring each one back.
        uint64_t bits = random() & 0x7FEFFFFFFFFFFFFFull;
        double d;
        std::memcpy(&d, &bits, 8);
        doubles.push_back(d);
        std::snprintf(buffer, sizeof buffer, "%.17g", d);
        text2 += std::string("VERT_UV ") + buffer + " 0\n";
    }
    struct Doubles : MorlaHandler {
        std::vector<double> u;
        bool uv(int32_t, int32_t, int32_t, double a, double, long) override {
            u.push_back(a);
            return true;
        }
    } read;
    MorlaTextOptions options;
    // In single precision, the default, many of these doubles would be refused as out of range or
    // rounded to a float.
    options.singlePrecision = false;
    ASSERT_TRUE(morla_read_memory(text2.data(), text2.size(), options, read, error));
    ASSERT_EQ(read.u.size(), doubles.size());
    for (size_t i = 0; i < doubles.size(); ++i) EXPECT_EQ(std::memcmp(&read.u[i], &doubles[i], 8), 0) << i;

    // Underflow is zero; overflow is refused.
    Outcome tiny = read_memory("4\nVERSION 4\nCHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 1\nVERT_UV 1e-60 -1e-400\n");
    // 1e-60 fits a double but is too small for a float, so it shows that the default reads to
    // single precision. -1e-400 is too small even for a double and must keep its sign as -0.
    ASSERT_TRUE(tiny.ok);
    EXPECT_NE(tiny.records.find(" uv 0 0 0 0 -0\n"), std::string::npos) << tiny.records;
    // An exponent beyond 32 bits still says which way the number went.
    Outcome tinier = read_memory(
        "4\nVERSION 4\nCHANNEL 0\nPOLY_COUNT 1\nPOLY_VERT_COUNT 1\nVERT_UV 1e-99999999999 -5e-4294967296\n");
    // 4294967296 is 2 to the 32nd: an exponent that wrapped at 32 bits would become 0 and give -5
    // instead of -0.
    ASSERT_TRUE(tinier.ok) << tinier.error.line;
    EXPECT_NE(tinier.records.find(" uv 0 0 0 0 -0\n"), std::string::npos) << tinier.records;
    // The largest float is about 3.4e38, so 1e39 is just beyond it.
    Outcome huge = read_memory("4\nVERSION 4\nVERT_UV 1e39 0\n");
    EXPECT_FALSE(huge.ok);
    EXPECT_EQ(huge.error.problem, MorlaProblem::NumberOutOfRange);
    EXPECT_EQ(huge.error.line, 3);
}

TEST(MorlaText, HandlerStopsTheRead) {
    Recorder r;
    r.stopAt = 12;
    MorlaError error;
    // The size leaves out the literal's terminating zero, which the reader would otherwise meet as
    // a zero byte in the text.
    EXPECT_FALSE(morla_read_memory(kKeywordFile, sizeof kKeywordFile - 1, {}, r, error));
    EXPECT_EQ(error.problem, MorlaProblem::Stopped);
    EXPECT_EQ(error.line, 12);
    // The tail is taken from the last "12 " to the end of the output, so it equals this one record
    // only if nothing was written after the stop.
    EXPECT_EQ(r.out.str().substr(r.out.str().rfind("12 ")), "12 polys 3 1\n");
}

TEST(MorlaText, DescriptionsSayWhat) {
    MorlaError e;
    e.problem = MorlaProblem::CountMismatch;
    std::strcpy(e.keyword, "POLY_COUNT");
    e.number = 60;
    e.count = 6;
    char text[128];
    EXPECT_STREQ(morla_describe(e, text, sizeof text), "POLY_COUNT declares 60 polygons; the file gives 6");
    // The same error is used again, so each field the message needs is set anew.
    e.problem = MorlaProblem::IndexOutside;
    std::strcpy(e.keyword, "VERT");
    e.number = 4;
    // With a count of 4 the valid indices are 0 to 3, so 4 is the first one outside and the
    // message names count - 1 as the upper end.
    e.count = 4;
    EXPECT_STREQ(morla_describe(e, text, sizeof text), "VERT 4 is outside 0 to 3");
}

}  // namespace
