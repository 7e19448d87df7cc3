#include "formats/options_file.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vz {

namespace {

#ifdef _WIN32
constexpr char kFileName[] = "\\VEDIZAVO.CFG";
#else
constexpr char kFileName[] = "/VEDIZAVO.CFG";
#endif

// One decimal integer as "%d" reads it: leading white space, an optional
// sign, digits. Values beyond int are clamped instead of overflowing. False
// when no number stands there.
bool read_int(FILE *file, int32_t *out) {
    int c;
    do c = std::fgetc(file);
    while (c != EOF && std::isspace(c));
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::fgetc(file);
    }
    if (c == EOF || !std::isdigit(c)) return false;
    long long value = 0;
    for (; c != EOF && std::isdigit(c); c = std::fgetc(file))
        if (value <= INT_MAX) value = value * 10 + (c - '0');
    if (c != EOF) std::ungetc(c, file);
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    *out = static_cast<int32_t>(value);
    return true;
}

}  // namespace

bool options_file_path(char *dest) {
    const char *folder = std::getenv("USERPROFILE");
    if (!folder) folder = std::getenv("windir");
#ifndef _WIN32
    if (!folder) folder = std::getenv("HOME");
#endif
    if (!folder) return false;
    // The path holds 255 characters, so the folder may have 242.
    if (std::strlen(folder) + sizeof kFileName > kOptionsPathSize) return false;
    std::snprintf(dest, kOptionsPathSize, "%s%s", folder, kFileName);
    return true;
}

int read_option_values(FILE *file, int32_t values[2]) {
    int count = 0;
    while (count < 2 && read_int(file, &values[count])) ++count;
    return count;
}

}  // namespace vz
