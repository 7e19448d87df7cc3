// Output files written the one way every writer of this program writes them
// (the commands and the glTF and OBJ exporter alike), and the path helpers
// that go with it. No dependency beyond the C++ standard library and the
// system's file calls.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace vz::output {

// An empty file with a fresh name in the folder of `beside` (a path) or, for
// an empty `beside`, in the temporary folder; created with the permissions a
// new file would get. Its name, or "" with errno set.
std::string make_temporary(const std::string &beside);

// Moves a written file over its destination (replacing it also where rename
// does not); false with errno or the system's error set.
bool replace_file(const std::string &from, const std::string &to);

// Copies what is left of `from` into `to`; false with errno on a failed read
// or write.
bool copy_stream(FILE *from, FILE *to);

// Why OUT cannot be written, checked before any work: its folder is missing,
// is not a folder or cannot be written, or OUT itself is a folder. "" when
// it looks writable.
std::string output_problem(const std::string &out);

// Both paths name one existing file (same device and file number).
bool same_file(const std::string &a, const std::string &b);

// The first of `inputs` that is the same file as `output` (same device and
// file number, so links and other spellings of one file count); "" when
// none is. "-" and names of missing files never match.
std::string same_file_as_any_input(const std::string &output, const std::vector<std::string> &inputs);

// Path helpers that know both '/' and the Windows forms ("C:\dir", "\dir",
// "\\server\share"), whatever system the program runs on: an object
// saved on another machine names its images so.
bool is_absolute_path(const std::string &path);
// The folder part of a path ("." for none, the root for a file in it).
std::string folder_of(const std::string &path);
// The part after the last '/' or '\'.
std::string base_name_of(const std::string &path);

// One output file, written the one way every output is written:
//
//   OutputFile out;
//   if (!out.open(path, error)) ...            // before the work: OUT checked
//   write into out.path() or out.stream() ...  // a temporary file
//   if (!out.commit(error)) ...                // put in place; else abort()
//
// - "-" is standard output: commit copies what was written there and fails
//   when standard output cannot take it.
// - A missing OUT or a regular file is replaced by renaming the temporary
//   file (made beside it) over it, so a failed run leaves OUT as it was. An
//   existing file keeps its permissions.
// - A symbolic link is followed: its target is written as above and the
//   link stays.
// - Anything else (a FIFO, a terminal, a device such as /dev/null) is never
//   replaced: commit opens it and writes the bytes into it.
// - A folder is refused by open.
// The destructor aborts an output that was not committed (the temporary
// file goes). Refusing to write over an input is the caller's check, with
// same_file_as_any_input, since only the caller knows what it reads.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Checks `target` and, for a file to replace, makes the temporary file;
    // false with the reason in `error` (here and in commit without the
    // target's name: messages put shown() before it).
    bool open(const std::string &target, std::string &error);
    // The file to write, for writers that take a file name: a temporary file
    // (beside the target, or in the temporary folder for standard output and
    // devices, copied there by commit); "" when none can be made.
    const std::string &path();
    // A binary stream to write into, opened on the first call: the temporary
    // file, or standard output, a FIFO or a device itself, so that what
    // streams is not held twice; null with errno. Use one of path() and
    // stream(), not both.
    FILE *stream();
    // Puts the written bytes in place (closing stream() first); false with
    // the reason in `error`, the temporary file then gone.
    bool commit(std::string &error);
    // Drops what was written; the target is untouched.
    void abort();

    const std::string &target() const { return target_; }
    // The target as messages name it: its path, or "standard output".
    std::string shown() const { return target_ == "-" ? "standard output" : target_; }
    bool is_standard_output() const { return kind_ == Kind::StandardOutput; }
    // stream() is the target itself (standard output, a FIFO, a device):
    // what is written there cannot be taken back.
    bool writes_directly() const { return kind_ == Kind::StandardOutput || kind_ == Kind::WriteInto; }

private:
    enum class Kind { None, StandardOutput, Replace, WriteInto };
    std::string target_;     // as given
    std::string written_;    // the file replaced or written into (a link's target)
    std::string temporary_;
    FILE *stream_ = nullptr;
    bool direct_ = false;  // stream_ is the target itself
    Kind kind_ = Kind::None;
};

}  // namespace vz::output
