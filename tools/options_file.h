// The import module's options file as the command-line program shows it:
// which switches an import uses and where they come from. It is read by the
// module's own reader (formats/options_file.h); a switch the file does not
// set stays at the default (on).
#pragma once
#include <string>

struct SwitchesInForce {
    std::string path;              // the options file's path; "" when no folder is named
    bool fileRead = false;         // the file exists and was opened
    int uv = 1, colors = 1;        // the values in force
    bool uvFromFile = false, colorsFromFile = false;
    // Set by 'import --uv' or '--colors' for one run: the option given.
    const char *uvOption = nullptr, *colorsOption = nullptr;
};

SwitchesInForce read_switches_in_force();

// "on" or "off".
const char *switch_text(int value);
// "from --uv", "from PATH" or "defaults" for one switch.
std::string uv_source(const SwitchesInForce &s);
std::string colors_source(const SwitchesInForce &s);
// One line for a report: "UV on (from PATH), colours on (defaults)".
std::string switches_line(const SwitchesInForce &s);
