#include "options_file.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

#ifdef _WIN32
constexpr char kFileName[] = "\\VEDIZAVO.CFG";
#else
constexpr char kFileName[] = "/VEDIZAVO.CFG";
#endif

// One integer as "%d" reads it; false when no number stands there.
bool read_int(FILE *file, int &out) {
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
    out = static_cast<int>(value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : value);
    return true;
}

}  // namespace

SwitchesInForce read_switches_in_force() {
    SwitchesInForce s;
    const char *folder = std::getenv("USERPROFILE");
    if (!folder) folder = std::getenv("windir");
#ifndef _WIN32
    if (!folder) folder = std::getenv("HOME");
#endif
    if (!folder) return s;
    s.path = std::string(folder) + kFileName;
    // The module holds the path in 256 bytes and reads no file beyond that.
    if (s.path.size() > 255) {
        s.path.clear();
        return s;
    }
    FILE *file = std::fopen(s.path.c_str(), "r");
    if (!file) return s;
    s.fileRead = true;
    int value = 0;
    if (read_int(file, value)) {
        s.uv = value;
        s.uvFromFile = true;
        if (read_int(file, value)) {
            s.colors = value;
            s.colorsFromFile = true;
        }
    }
    std::fclose(file);
    return s;
}

const char *switch_text(int value) { return value ? "on" : "off"; }

std::string switch_source(const SwitchesInForce &s, bool fromFile) {
    return fromFile ? "from " + s.path : std::string("defaults");
}

std::string switches_line(const SwitchesInForce &s) {
    return std::string("UV ") + switch_text(s.uv) + " (" + switch_source(s, s.uvFromFile) + "), colours " +
           switch_text(s.colors) + " (" + switch_source(s, s.colorsFromFile) + ")";
}
