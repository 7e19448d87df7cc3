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

// Copies standard input into a new temporary file; its name, or "" with the
// reason on stderr (prefixed by `command`).
std::string spool_standard_input(const char *command);

// Copies a file's bytes to standard output; false with the reason on stderr.
bool copy_to_standard_output(const char *command, const std::string &path);
