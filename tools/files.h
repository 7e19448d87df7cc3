// File handling shared by the commands: outputs written under a temporary
// name and moved into place when complete, and standard input or output in
// place of a file ("-").
#pragma once
#include <cstdio>
#include <string>

// An empty file with a fresh name in the folder of `beside` (a path) or, for
// an empty `beside`, in the temporary folder; created with the permissions a
// new file would get. Its name, or "" with errno set.
std::string make_temporary(const std::string &beside);

// Moves a written file over its destination (replacing it also where rename
// does not); false with errno or the system's error set.
bool replace_file(const std::string &from, const std::string &to);

// Copies standard input into a new temporary file; its name, or "" with the
// reason on stderr (prefixed by `command`).
std::string spool_standard_input(const char *command);

// Copies a file's bytes to standard output; false with the reason on stderr.
bool copy_to_standard_output(const char *command, const std::string &path);

// Why OUT cannot be written, checked before any work: its folder is missing,
// is not a folder or cannot be written, or OUT itself is a folder. "" when
// it looks writable.
std::string output_problem(const std::string &out);

// Both paths name one existing file (same device and file number).
bool same_file(const std::string &a, const std::string &b);

// Why an input path cannot be read as a file: the system's reason when it
// cannot be opened, "is a directory" for a folder; "" when it opens.
std::string input_problem(const std::string &path);
