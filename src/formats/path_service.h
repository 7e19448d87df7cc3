// File paths through one service with numbered modes: split and join, replace
// an extension, make relative, take the parent, convert between the native
// form (D:\tex\wood.tga) and the neutral form stored in object files
// (D:tex/wood.tga), clean up image paths from other systems, and test whether
// a file exists. Plus the two case-insensitive text comparisons that go with it.
#pragma once
#include <cstddef>

namespace vz {

// Every output field of a request is a caller buffer of PATH_FIELD_SIZE bytes
// (255 characters and the terminator). The service never writes more: a
// longer result is cut to fit, terminated, and reported with PATH_CUT.
// Outputs may share storage with inputs (in-place conversion works).
constexpr size_t PATH_FIELD_SIZE = 256;

enum PathMode {
    PATH_CLEAN_IMAGE = 1,        // path -> output
    PATH_SPLIT = 2,              // path -> directory, name
    PATH_JOIN = 3,               // directory, name -> output
    PATH_REPLACE_EXTENSION = 4,  // path, extension -> output
    PATH_NAME = 5,               // path -> name
    PATH_DIRECTORY = 6,          // path -> directory
    PATH_EXTENSION = 7,          // path -> extension
    PATH_JOIN_PATH = 8,          // directory, path -> output
    PATH_RELATIVE = 9,           // path, directory -> output
    PATH_PARENT = 10,            // path -> directory
    PATH_TO_NEUTRAL = 11,        // path -> output
    PATH_TO_NATIVE = 12,         // path -> output
    PATH_EXISTS = 13,            // path
};

enum PathResult {
    PATH_OK = 0,
    PATH_MISSING_FIELD = 1,  // a field the mode needs is null
    PATH_NOT_FOUND = 2,      // mode 13: no file or directory of that name
    PATH_CUT = 3,            // an output did not fit its field and was cut
};

struct PathRequest {
    char *directory;   // input or output by mode
    char *name;        // input or output by mode
    char *extension;   // input or output by mode, dot included
    const char *path;  // input
    char *output;      // output
    int result;        // set by the service: a PathResult
};

// Runs one mode; returns 1 when request->result is PATH_OK, else 0. A mode
// outside 1..13 sets PATH_OK, changes nothing and returns 1.
int path_service(int mode, PathRequest *request);

// path with its file name's extension replaced by extension (dot included;
// appended when the name has none) into output, a PATH_FIELD_SIZE buffer:
// PATH_REPLACE_EXTENSION for the files kept beside another. False when the
// result would not fit.
[[nodiscard]] bool path_with_extension(const char *path, const char *extension, char *output);

// 0 when a and b are equal ignoring letter case (ASCII, compared as upper
// case), else 1.
int text_equal_nocase(const char *a, const char *b);
// 0 when the first n characters of a and b agree ignoring letter case, or
// both end together before n (and for n == 0); else 1.
int prefix_equal_nocase(const char *a, const char *b, size_t n);

}  // namespace vz
