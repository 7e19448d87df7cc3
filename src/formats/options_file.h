// The import switches' file, VEDIZAVO.CFG in the user's profile folder: two
// decimal integers, texture coordinates first, then colours. The import
// module reads and writes it and the command-line program shows it, so both
// follow these rules.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vz {

inline constexpr size_t kOptionsPathSize = 256;

// The file's path into dest (kOptionsPathSize bytes): the folder named by
// USERPROFILE, else windir, else (outside Windows) HOME. False when no folder
// is named or the path would not fit.
[[nodiscard]] bool options_file_path(char *dest);

// The leading values of an open options file into values[0] and values[1];
// returns how many read (0 to 2). A value that does not read ends the
// reading, so it and every later one keep what the caller had.
int read_option_values(FILE *file, int32_t values[2]);

}  // namespace vz
