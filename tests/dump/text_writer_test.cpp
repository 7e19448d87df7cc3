// The dump writer prints what printf prints for the same formats and values,
// and bounds every text by its field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "support/dump_capture.h"
#include "dump/text_writer.h"

namespace {

// The widest finite double in %f takes a sign, 309 digits, a point and six decimals, 317
// characters, so 512 bytes hold it uncut.
std::string printf_text(const char *format, double v) {
    char text[512];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// The writer is destroyed when the lambda returns, and nothing here flushes it by hand, so its
// text has to reach the file by then.
std::string writer_f(double v) {
    return dump_test::capture([&](FILE *f) {
        vz::DumpWriter w(f);
        w.print("%f", v);
    });
}

TEST(DumpWriter, FixedDecimalsMatchPrintfEverywhere) {
    // Signed zeros, subnormals, infinities and exact ties. 0.0078125 is 1/128, halfway between
    // 0.007812 and 0.007813, so it shows how a tie is rounded.
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.5, 1e-7, -1e-7, 4.9999995e-7, 5e-7, 0.0078125, 0.0234375,
                                  1.0000005, 123456.0000005, 2.5e-7, 1.5e-6, 9.9999995, 1.8e13, 1.7999999e13, 1e300,
                                  -1e300, 4.9e-324, 2.2250738585072014e-308, 9007199254740993.0, 4503599627370496.5,
                                  INFINITY, -INFINITY, NAN, 0.1f, 0.2f, 1.33f, 2.2f};
    std::mt19937_64 random(12345);
    for (int i = 0; i < 200000; ++i) {
        // Raw random bits spread over the whole exponent range, with NaNs and infinities possible,
        // which plain arithmetic on random numbers would rarely reach.
        uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
        // Values of the size a dump meets, and exact ties of the sixth decimal.
        values.push_back(static_cast<double>(static_cast<float>(static_cast<int64_t>(random() % 20000000) - 10000000) /
                                             static_cast<float>(1 + random() % 4096)));
        // At scale 1 the odd numerator puts a 5 in the seventh decimal: 1 / 2000000 is 5e-7,
        // between 0.000000 and 0.000001.
        values.push_back(static_cast<double>(static_cast<int64_t>(random() % 2000000) * 2 + 1) / 2000000.0 *
                         std::ldexp(1.0, static_cast<int>(random() % 20)));
    }
    // Comparing the texts lets a NaN match a NaN. Hexfloat shows the exact value that failed.
    for (double v : values) ASSERT_EQ(writer_f(v), printf_text("%f", v)) << std::hexfloat << v;
}

TEST(DumpWriter, IntegersTextsAndGeneralFormMatchPrintf) {
    std::string text = dump_test::capture([](FILE *f) {
        vz::DumpWriter w(f);
        w.print("%d|%d|%x|0x%04x|0x%08x|%04x|0x%02x|%g|%g|%g\n", -5, 2147483647, 255u, 0x21, 0x80000001u, 0x301, 7,
                0.5f, 1.5620700f, 1e-5);
        // %d shows a 32-bit unsigned value as signed, here -1, while a 16-bit one keeps its value,
        // 65535.
        w.print("%d %d\n", static_cast<uint32_t>(0xFFFFFFFFu), static_cast<uint16_t>(65535));
    });
    char expected[256];
    std::snprintf(expected, sizeof expected, "%d|%d|%x|0x%04x|0x%08x|%04x|0x%02x|%g|%g|%g\n%d %d\n", -5, 2147483647,
                  255u, 0x21, 0x80000001u, 0x301, 7, 0.5, static_cast<double>(1.5620700f), 1e-5, -1, 65535);
    EXPECT_EQ(text, expected);
}

TEST(DumpWriter, TextStopsAtItsFieldEvenWithoutATerminator) {
    char field[4] = {'a', 'b', 'c', 'd'};
    char terminated[8] = "xy";
    EXPECT_EQ(dump_test::capture([&](FILE *f) {
                  vz::DumpWriter w(f);
                  // A null field prints nothing. The id is read from its high byte: 0x41 'A', 0x42
                  // 'B', then the zero byte ends it before 0x43.
                  w.print("<%s><%s><%s><%s>\n", vz::field(field), vz::field(terminated), vz::field(nullptr, 4),
                          vz::id_text(0x41420043));
              }),
              "<abcd><xy><><AB>\n");
}

TEST(DumpWriter, LongOutputCrossesTheBufferIntact) {
    std::string expected;
    std::string text = dump_test::capture([&](FILE *f) {
        vz::DumpWriter w(f);
        for (int i = 0; i < 20000; ++i) {
            w.print("PNTS [%d] <%f>\n", i, i * 0.25);
            expected += "PNTS [" + std::to_string(i) + "] <" + printf_text("%f", i * 0.25) + ">\n";
            // Ending a block between lines must add no text, since expected gets none.
            if (i % 5000 == 0) w.end_block();
        }
    });
    EXPECT_EQ(text, expected);
}

}  // namespace
