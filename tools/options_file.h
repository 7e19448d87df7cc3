// The import module's options file as the command-line program reads it, to
// show which switches an import uses and where they come from. It follows
// the module's own rules: the folder named by USERPROFILE, else windir, else
// (outside Windows) HOME; two decimal integers; a value that does not read
// leaves its switch, and every later one, at the default (on).
#pragma once
#include <string>

struct SwitchesInForce {
    std::string path;              // the options file's path; "" when no folder is named
    bool fileRead = false;         // the file exists and was opened
    int uv = 1, colors = 1;        // the values in force
    bool uvFromFile = false, colorsFromFile = false;
};

SwitchesInForce read_switches_in_force();

// "on" or "off".
const char *switch_text(int value);
// "from PATH" or "defaults" for one switch.
std::string switch_source(const SwitchesInForce &s, bool fromFile);
// One line for a report: "UV on (from PATH), colours on (defaults)".
std::string switches_line(const SwitchesInForce &s);
