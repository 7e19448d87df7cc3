/*
 * Drives path_service through its numbered modes and checks the text it writes, its return value
 * and the result code in the request. Most cases go through run, which copies a table row's inputs
 * into fresh 256-byte fields, makes one call and returns the one field the row asks about. Fields
 * start out filled with '#', so a field that was left alone can be told from one that was written.
 * Separate tests cover missing fields, results too long for a field, output that shares the
 * input's buffer, and the two comparisons that ignore letter case.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "formats/path_service.h"

using namespace vz;

namespace {

// Every field the service may write is a heap block of exactly 256 bytes, so
// the address sanitizer sees any write beyond a field.
struct Fields {
    // The last byte is a terminator, so a field nobody wrote still reads as a string, 255 '#'
    // characters long, and cannot match an expected path.
    Fields() {
        for (auto *f : {&directory, &name, &extension, &output}) {
            f->reset(new char[PATH_FIELD_SIZE]);
            std::memset(f->get(), '#', PATH_FIELD_SIZE);
            (*f)[PATH_FIELD_SIZE - 1] = '\0';
        }
    }
    std::unique_ptr<char[]> directory, name, extension, output;
};

// Names the field of Fields that run returns; it has no part in the request itself.
enum Field { DIR, NAME, EXT, OUT };

// One call and the single field to look at. A mode with two outputs, such as the split, takes two
// rows, one for each.
struct Case {
    int mode;
    const char *directory;  // input, or nullptr when the mode writes it
    const char *name;
    const char *extension;
    const char *path;
    Field field;            // the output to check
    const char *expect;
};

// The text is returned as a copy because the fields are freed when the function ends. Inputs are
// copied with strcpy and must be shorter than 256 characters; path is passed as it is and may be
// longer.
std::string run(const Case &k, int *result) {
    Fields f;
    if (k.directory) std::strcpy(f.directory.get(), k.directory);
    if (k.name) std::strcpy(f.name.get(), k.name);
    if (k.extension) std::strcpy(f.extension.get(), k.extension);
    // The result starts at -1, so a call that never set it would show. Fields without an input are
    // passed as well, still full of '#', so no mode fails here for want of a field.
    PathRequest r{f.directory.get(), f.name.get(), f.extension.get(), k.path, f.output.get(), -1};
    int ok = path_service(k.mode, &r);
    *result = r.result;
    // The return value is 1 only for PATH_OK. A cut result gives 0 although text was written.
    EXPECT_EQ(ok, r.result == PATH_OK ? 1 : 0);
    switch (k.field) {
        case DIR: return f.directory.get();
        case NAME: return f.name.get();
        case EXT: return f.extension.get();
        default: return f.output.get();
    }
}

}  // namespace

TEST(PathService, ModesTable) {
    const Case cases[] = {
        // 1: image paths from other systems
        {1, nullptr, nullptr, nullptr, "Textures/wood.tga", OUT, "Textures\\wood.tga"},
        {1, nullptr, nullptr, nullptr, "Disk:Textures:wood.tga", OUT, "\\Textures\\wood.tga"},
        {1, nullptr, nullptr, nullptr, ":Textures:wood.tga", OUT, "Textures\\wood.tga"},
        {1, nullptr, nullptr, nullptr, "D:\\tex\\wood.tga", OUT, "D:\\tex\\wood.tga"},
        {1, nullptr, nullptr, nullptr, "wood.tga", OUT, "wood.tga"},
        // 2: split
        {2, nullptr, nullptr, nullptr, "D:\\tex\\wood.tga", DIR, "D:\\tex"},
        {2, nullptr, nullptr, nullptr, "D:\\tex\\wood.tga", NAME, "wood.tga"},
        {2, nullptr, nullptr, nullptr, "wood.tga", DIR, ""},
        {2, nullptr, nullptr, nullptr, "wood.tga", NAME, "wood.tga"},
        // 3: join with exactly one separator
        {3, "D:\\tex", "wood.tga", nullptr, nullptr, OUT, "D:\\tex\\wood.tga"},
        {3, "D:\\tex\\", "wood.tga", nullptr, nullptr, OUT, "D:\\tex\\wood.tga"},
        {3, "D:\\tex\\", "\\wood.tga", nullptr, nullptr, OUT, "D:\\tex\\wood.tga"},
        {3, "D:\\tex", "\\wood.tga", nullptr, nullptr, OUT, "D:\\tex\\wood.tga"},
        {3, "", "wood.tga", nullptr, nullptr, OUT, "wood.tga"},
        // 4: replace the extension; a dot in a directory name is no extension
        {4, nullptr, nullptr, ".vcl", "D:\\obj\\car.lwo", OUT, "D:\\obj\\car.vcl"},
        {4, nullptr, nullptr, ".vcl", "D:\\obj\\car", OUT, "D:\\obj\\car.vcl"},
        {4, nullptr, nullptr, ".vcl", "D:\\ver1.2\\car", OUT, "D:\\ver1.2\\car.vcl"},
        {4, nullptr, nullptr, ".morla", "/data/v1.2/car.lwo", OUT, "/data/v1.2/car.morla"},
        {4, nullptr, nullptr, ".x", "car.tar.gz", OUT, "car.tar.x"},
        {4, nullptr, nullptr, ".lwo", "a.b/m", OUT, "a.b/m.lwo"},
        {4, nullptr, nullptr, ".lwo", "x.y\\sub/m.txt", OUT, "x.y\\sub/m.lwo"},
        {4, nullptr, nullptr, ".lwo", "x/y.z\\m", OUT, "x/y.z\\m.lwo"},
        // 5, 6, 7: name, directory, extension
        {5, nullptr, nullptr, nullptr, "D:\\tex\\wood.tga", NAME, "wood.tga"},
        {5, nullptr, nullptr, nullptr, "wood.tga", NAME, "wood.tga"},
        {5, nullptr, nullptr, nullptr, "D:\\tex\\", NAME, ""},
        {6, nullptr, nullptr, nullptr, "D:\\tex\\wood.tga", DIR, "D:\\tex"},
        {6, nullptr, nullptr, nullptr, "wood.tga", DIR, ""},
        {7, nullptr, nullptr, nullptr, "D:\\tex\\wood.tga", EXT, ".tga"},
        {7, nullptr, nullptr, nullptr, "D:\\ver1.2\\car", EXT, ""},
        {7, nullptr, nullptr, nullptr, "noext", EXT, ""},
        // 8: join with the path as the name
        {8, "D:\\tex", nullptr, nullptr, "wood.tga", OUT, "D:\\tex\\wood.tga"},
        {8, "D:\\tex\\", nullptr, nullptr, "\\wood.tga", OUT, "D:\\tex\\wood.tga"},
        // 9: relative path, letter case ignored, only at a component boundary
        {9, "d:\\content", nullptr, nullptr, "D:\\Content\\Images\\wood.tga", OUT, "Images\\wood.tga"},
        {9, "D:\\Content\\", nullptr, nullptr, "D:\\Content\\Images\\wood.tga", OUT, "Images\\wood.tga"},
        {9, "E:\\x", nullptr, nullptr, "D:\\Content\\Images\\wood.tga", OUT, "D:\\Content\\Images\\wood.tga"},
        {9, "D:\\Cont", nullptr, nullptr, "D:\\Content\\wood.tga", OUT, "D:\\Content\\wood.tga"},
        {9, "D:\\Content", nullptr, nullptr, "D:\\Content", OUT, ""},
        {9, "", nullptr, nullptr, "\\a\\b", OUT, "a\\b"},
        // 10: parent
        {10, nullptr, nullptr, nullptr, "D:\\a\\b", DIR, "D:\\a"},
        {10, nullptr, nullptr, nullptr, "D:\\a\\b\\", DIR, "D:\\a"},
        {10, nullptr, nullptr, nullptr, "D:\\", DIR, "D:\\"},
        {10, nullptr, nullptr, nullptr, "wood.tga", DIR, "wood.tga"},
        // 11, 12: native <-> neutral
        {11, nullptr, nullptr, nullptr, "D:\\tex\\wood.tga", OUT, "D:tex/wood.tga"},
        {11, nullptr, nullptr, nullptr, "tex\\wood.tga", OUT, "tex/wood.tga"},
        {11, nullptr, nullptr, nullptr, "1:\\x", OUT, "1:/x"},
        {12, nullptr, nullptr, nullptr, "D:tex/wood.tga", OUT, "D:\\tex\\wood.tga"},
        {12, nullptr, nullptr, nullptr, "tex/wood.tga", OUT, "tex\\wood.tga"},
    };
    for (const Case &k : cases) {
        // The rows for mode 3 have no path, so the name is printed instead of a null pointer.
        SCOPED_TRACE(::testing::Message() << "mode " << k.mode << " " << (k.path ? k.path : k.name));
        int result = -1;
        // run returns a std::string, so this compares the characters and not the pointers.
        EXPECT_EQ(run(k, &result), k.expect);
        EXPECT_EQ(result, PATH_OK);
    }
}

TEST(PathService, NativeAndNeutralAreInverse) {
    // The neutral form drops the separator after the drive: "D:\tex\wood.tga" becomes
    // "D:tex/wood.tga", and the way back has to put it in again. Each sample therefore starts with
    // a drive letter and a separator.
    for (const char *native : {"D:\\tex\\wood.tga", "c:\\a\\b\\c.lwo", "Z:\\x"}) {
        char neutral[PATH_FIELD_SIZE], back[PATH_FIELD_SIZE];
        // Both conversions need only path and output, so the other fields may be null.
        PathRequest r{nullptr, nullptr, nullptr, native, neutral, -1};
        ASSERT_EQ(path_service(PATH_TO_NEUTRAL, &r), 1);
        r.path = neutral;
        r.output = back;
        ASSERT_EQ(path_service(PATH_TO_NATIVE, &r), 1);
        EXPECT_STREQ(back, native);
    }
}

TEST(PathService, ModesOutsideTheRangeDoNothing) {
    // The values just outside 1 to 13 on either side, and two far away.
    for (int mode : {0, 14, -1, 1000}) {
        SCOPED_TRACE(mode);
        Fields f;
        // Starting from 7 shows that the result is set to PATH_OK even when the mode does nothing.
        PathRequest r{f.directory.get(), f.name.get(), f.extension.get(), "D:\\a.b", f.output.get(), 7};
        EXPECT_EQ(path_service(mode, &r), 1);
        EXPECT_EQ(r.result, PATH_OK);
        for (char *field : {f.directory.get(), f.name.get(), f.extension.get(), f.output.get()})
            EXPECT_EQ(field[0], '#');
    }
    // An unknown mode succeeds even without a request, so the mode has to be checked before the
    // request is touched. A known mode without one fails.
    EXPECT_EQ(path_service(0, nullptr), 1);
    EXPECT_EQ(path_service(5, nullptr), 0);
}

TEST(PathService, EveryNeededFieldMissingFails) {
    // For each mode: the fields it needs, as bits 1 dir, 2 name, 4 ext, 8 path, 16 output.
    const int needs[14] = {0, 8 | 16, 8 | 1 | 2, 1 | 2 | 16, 8 | 4 | 16, 8 | 2, 8 | 1, 8 | 4,
                           1 | 8 | 16, 8 | 1 | 16, 8 | 1, 8 | 16, 8 | 16, 8};
    for (int mode = 1; mode <= 13; ++mode) {
        // Takes away one needed field at a time. Mode 3 needs 1 | 2 | 16, so it is called three
        // times: without directory, without name and without output.
        for (int bit = 1; bit <= 16; bit <<= 1) {
            if (!(needs[mode] & bit)) continue;
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " without field bit " << bit);
            // New fields for each call, so that the '#' check below cannot be upset by an earlier
            // one.
            Fields f;
            std::strcpy(f.directory.get(), "D:\\d");
            std::strcpy(f.name.get(), "n.x");
            std::strcpy(f.extension.get(), ".e");
            // The fields that are not taken away hold usable text, so the missing one is the only
            // reason to fail.
            PathRequest r{bit == 1 ? nullptr : f.directory.get(), bit == 2 ? nullptr : f.name.get(),
                          bit == 4 ? nullptr : f.extension.get(), bit == 8 ? nullptr : "D:\\p\\q.r",
                          bit == 16 ? nullptr : f.output.get(), -1};
            EXPECT_EQ(path_service(mode, &r), 0);
            EXPECT_EQ(r.result, PATH_MISSING_FIELD);
            // The check for missing fields comes before any writing to the output.
            EXPECT_EQ(f.output[0], '#');
        }
    }
}

TEST(PathService, LongResultsAreCutInsideTheField) {
    // 307 characters, of which the name alone is 304, so it is too long both as a whole path and
    // as a name.
    const std::string long_path = "D:\\" + std::string(300, 'p') + ".lwo";
    const std::string colons(200, ':');  // mode 12 doubles every colon
    // Each part fits a field by itself; joined with a separator they make 301 characters.
    const std::string dir(200, 'd');
    const std::string name(100, 'n');
    const std::string long_ext = "x." + std::string(300, 'e');
    // Its parent is long_path, so the directory is too long even with the last component gone.
    const std::string long_parent = long_path + "\\x";
    // The expected text is null because only the length and the result are compared.
    const Case cases[] = {
        {1, nullptr, nullptr, nullptr, long_path.c_str(), OUT, nullptr},
        {2, nullptr, nullptr, nullptr, long_path.c_str(), NAME, nullptr},
        {3, dir.c_str(), name.c_str(), nullptr, nullptr, OUT, nullptr},
        {4, nullptr, nullptr, ".vcl", long_path.c_str(), OUT, nullptr},
        {5, nullptr, nullptr, nullptr, long_path.c_str(), NAME, nullptr},
        {7, nullptr, nullptr, nullptr, long_ext.c_str(), EXT, nullptr},
        {10, nullptr, nullptr, nullptr, long_parent.c_str(), DIR, nullptr},
        {11, nullptr, nullptr, nullptr, long_path.c_str(), OUT, nullptr},
        {12, nullptr, nullptr, nullptr, colons.c_str(), OUT, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << k.mode);
        int result = -1;
        std::string got = run(k, &result);
        // 255 characters and the terminator fill the field exactly: the text is cut as late as
        // possible and still ends inside the field.
        EXPECT_EQ(got.size(), PATH_FIELD_SIZE - 1);
        EXPECT_EQ(result, PATH_CUT);
    }
}

TEST(PathService, OutputMayBeTheInputBuffer) {
    // The native form is one character longer, as a separator goes in after the drive. Writing it
    // straight over the input from the front would destroy characters not yet read.
    char buffer[PATH_FIELD_SIZE] = "D:tex/wood.tga";
    PathRequest r{nullptr, nullptr, nullptr, buffer, buffer, -1};
    ASSERT_EQ(path_service(PATH_TO_NATIVE, &r), 1);
    EXPECT_STREQ(buffer, "D:\\tex\\wood.tga");

    char ext[PATH_FIELD_SIZE] = ".vcl";
    // Path and output are the same buffer again, now holding the result of the first step.
    r = PathRequest{nullptr, nullptr, ext, buffer, buffer, -1};
    ASSERT_EQ(path_service(PATH_REPLACE_EXTENSION, &r), 1);
    EXPECT_STREQ(buffer, "D:\\tex\\wood.vcl");

    char name[PATH_FIELD_SIZE];
    // Writing the directory puts a terminator where the last separator was. A name looked up in
    // the path after that would no longer be found, so both parts must be settled first.
    r = PathRequest{buffer, name, nullptr, buffer, nullptr, -1};  // directory overwrites the path
    ASSERT_EQ(path_service(PATH_SPLIT, &r), 1);
    EXPECT_STREQ(buffer, "D:\\tex");
    EXPECT_STREQ(name, "wood.vcl");
}

TEST(PathService, FileExistence) {
    std::string dir = ::testing::TempDir();
    std::string file = dir + "vz_path_service_exists.tmp";
    // An empty file is enough, since only its existence is asked about.
    FILE *f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    PathRequest r{nullptr, nullptr, nullptr, file.c_str(), nullptr, -1};
    EXPECT_EQ(path_service(PATH_EXISTS, &r), 1);
    EXPECT_EQ(r.result, PATH_OK);
    r.path = dir.c_str();  // a directory counts too
    EXPECT_EQ(path_service(PATH_EXISTS, &r), 1);
    std::remove(file.c_str());
    // The same path as in the first call, so only the removal can explain the different answer.
    r.path = file.c_str();
    EXPECT_EQ(path_service(PATH_EXISTS, &r), 0);
    EXPECT_EQ(r.result, PATH_NOT_FOUND);
}

TEST(PathService, CaseInsensitiveComparisons) {
    // 0 means equal and 1 different, as with strcmp and unlike a bool. Two null pointers are
    // equal; null and a text are not.
    struct Eq {
        const char *a, *b;
        int expect;
    } equal[] = {
        {"Wood.TGA", "wood.tga", 0}, {"", "", 0},       {"abc", "abd", 1},
        {"abc", "ab", 1},            {"ab", "abc", 1},  {"[", "{", 1},  // no folding outside letters
        {nullptr, nullptr, 0},       {"a", nullptr, 1},
    };
    // Null pointers are replaced in the message, because streaming a null char pointer is
    // undefined.
    for (const Eq &k : equal)
        EXPECT_EQ(text_equal_nocase(k.a, k.b), k.expect) << (k.a ? k.a : "null") << " / " << (k.b ? k.b : "null");

    // At most n characters count: "abc" and "abd" agree for n = 2 and differ for n = 3. A text
    // that ends earlier than the other differs, and with n = 0 nothing is compared, so even null
    // matches.
    struct Prefix {
        const char *a, *b;
        size_t n;
        int expect;
    } prefix[] = {
        {"D:\\Content\\x", "d:\\content", 10, 0},
        {"abc", "abd", 2, 0},
        {"abc", "abd", 3, 1},
        {"ab", "AB", 5, 0},  // both end together before n
        {"ab", "abc", 5, 1},
        {"x", "y", 0, 0},
        {nullptr, "y", 0, 0},
    };
    for (const Prefix &k : prefix) EXPECT_EQ(prefix_equal_nocase(k.a, k.b, k.n), k.expect) << k.n;
}
