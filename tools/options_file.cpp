/*
 * Reads the two import switches into a SwitchesInForce and words where each value came from. The
 * values start as the defaults, the file may replace them in order, and an option named in the
 * struct takes precedence over both in the text.
 */
#include "options_file.h"

#include <cstdio>

#include "formats/options_file.h"

SwitchesInForce read_switches_in_force() {
    SwitchesInForce s;
    char path[vz::kOptionsPathSize];
    if (!vz::options_file_path(path)) return s;
    s.path = path;
    FILE *file = std::fopen(s.path.c_str(), "r");
    if (!file) return s;
    s.fileRead = true;
    int32_t values[2] = {s.uv, s.colors};
    const int count = vz::read_option_values(file, values);
    s.uv = values[0];
    s.colors = values[1];
    // The values come in a fixed order, UV first: a count of 1 marks UV as read from the file and
    // leaves the colours marked as a default.
    s.uvFromFile = count >= 1;
    s.colorsFromFile = count >= 2;
    std::fclose(file);
    return s;
}

const char *switch_text(int value) { return value ? "on" : "off"; }

namespace {

std::string switch_source(const SwitchesInForce &s, bool fromFile, const char *option) {
    if (option) return std::string("from ") + option;
    return fromFile ? "from " + s.path : std::string("defaults");
}

}  // namespace

std::string uv_source(const SwitchesInForce &s) { return switch_source(s, s.uvFromFile, s.uvOption); }
std::string colors_source(const SwitchesInForce &s) { return switch_source(s, s.colorsFromFile, s.colorsOption); }

std::string switches_line(const SwitchesInForce &s) {
    return std::string("UV ") + switch_text(s.uv) + " (" + uv_source(s) + "), colours " +
           switch_text(s.colors) + " (" + colors_source(s) + ")";
}
