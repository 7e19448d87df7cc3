// File handling shared by the commands: outputs written under a temporary
// name and moved into place when complete (src/output, shared with the
// exporter), and standard input in place of a file ("-").
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "output/output_file.h"

using vz::output::base_name_of;
using vz::output::folder_of;
using vz::output::is_absolute_path;
using vz::output::make_temporary;
using vz::output::output_problem;
using vz::output::OutputFile;
using vz::output::replace_file;
using vz::output::same_file;
using vz::output::same_file_as_any_input;

// Copies standard input into a new temporary file; its name, or "" with the
// reason on stderr (prefixed by `command`).
std::string spool_standard_input(const char *command);

// Why an input path cannot be read as a file: the system's reason when it
// cannot be opened, "is a directory" for a folder; "" when it opens.
std::string input_problem(const std::string &path);
