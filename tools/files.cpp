/*
 * Copies standard input to a named temporary file for commands that need a path, and tells why an
 * input path cannot be opened for reading.
 */
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

// On success the file stays on disk, and removing it falls to the caller.
std::string spool_standard_input(const char *command) {
    std::string name = make_temporary("");
    if (name.empty()) {
        std::fprintf(stderr, "vedizavo %s: cannot make a temporary file for standard input: %s\n", command,
                     std::strerror(errno));
        return {};
    }
    FILE *out = std::fopen(name.c_str(), "wb");
    bool ok = out != nullptr && vz::output::copy_stream(stdin, out);
    // Closing flushes the last buffered bytes, so a full disk may show only here.
    if (out && std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "vedizavo %s: standard input could not be read into %s: %s\n", command, name.c_str(),
                     std::strerror(errno));
        std::remove(name.c_str());
        return {};
    }
    return name;
}

std::string input_problem(const std::string &path) {
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
    // Tested before fopen, which can open a folder for reading on some systems.
    if (S_ISDIR(info.st_mode)) return "is a directory";
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return std::strerror(errno);
    std::fclose(file);
    return {};
}

