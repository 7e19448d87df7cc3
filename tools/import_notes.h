// What 'vedizavo import' tells a user the import leaves out, found by reading
// the Morla file and its object as the module will: the layers after the
// first, channels whose values replace an earlier channel's, surfaces whose
// UVs are not sent for want of an image, the object's own maps, and words
// of the Morla file that are no keywords.
#pragma once
#include <memory>
#include <string>
#include <vector>

struct ImportNotes {
    std::vector<std::string> notes;     // shown unless -q
    std::vector<std::string> warnings;  // always shown, "FILE:LINE: ..."
};

// `uv` and `colors` are the switches the import runs with.
ImportNotes import_notes(const std::string &morla, const std::string &object, bool uv, bool colors);

struct HostMorlaObserver;

// The same notes from the module's own reading of the Morla file: the host
// hands the module observer(), which the module feeds as it reads. notes()
// is false when the module gave it nothing or not all of the file (another
// module, an import refused before the reading, no memory); import_notes
// then finds them.
class ImportWatch {
public:
    explicit ImportWatch(const std::string &morla);
    ImportWatch(const ImportWatch &) = delete;
    ImportWatch &operator=(const ImportWatch &) = delete;
    ~ImportWatch();
    const HostMorlaObserver *observer() const;
    bool notes(bool uv, bool colors, ImportNotes &out) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
