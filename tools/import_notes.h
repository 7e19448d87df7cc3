// What 'vedizavo import' tells a user the import leaves out, found by reading
// the Morla file and its object as the module will: the layers after the
// first, channels whose values replace an earlier channel's, surfaces whose
// UVs are not sent for want of an image, the object's own maps, and words
// of the Morla file that are no keywords.
#pragma once
#include <string>
#include <vector>

struct ImportNotes {
    std::vector<std::string> notes;     // shown unless -q
    std::vector<std::string> warnings;  // always shown, "FILE:LINE: ..."
};

// `uv` and `colors` are the switches the import runs with.
ImportNotes import_notes(const std::string &morla, const std::string &object, bool uv, bool colors);
