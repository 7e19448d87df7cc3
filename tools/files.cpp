/*
 * Creates temporary files and moves bytes between them and the standard streams in blocks of 64
 * KiB. spool_standard_input gets its file from make_temporary and removes it again on failure; on
 * success the file is left to the caller. Failures are reported through the result, with errno
 * giving the reason.
 */
#include "files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string make_temporary(const std::string &beside) {
    std::string name;
    if (beside.empty()) {
        const char *folder = std::getenv("TMPDIR");
        name = std::string(folder && *folder ? folder : "/tmp") + "/vedizavo-XXXXXX";
    } else {
        name = beside + ".tmp-XXXXXX";
    }
    // mkstemp replaces the six X in the string itself and creates the file, so name then holds the
    // real path.
    int fd = mkstemp(name.data());
    if (fd < 0) return {};
    // The mask can only be read by setting it, hence the second call to put it back. mkstemp
    // creates files as 0600; with a mask of 022 the file becomes 0644.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return name;
}

std::string spool_standard_input(const char *command) {
    std::string name = make_temporary("");
    if (name.empty()) {
        std::fprintf(stderr, "vedizavo %s: cannot make a temporary file for standard input: %s\n", command,
                     std::strerror(errno));
        return {};
    }
    FILE *out = std::fopen(name.c_str(), "wb");
    bool ok = out != nullptr;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        size_t got = std::fread(buffer.data(), 1, buffer.size(), stdin);
        if (got && std::fwrite(buffer.data(), 1, got, out) != got) ok = false;
        // A short read means end of input or an error; ferror below tells which.
        if (got < buffer.size()) break;
    }
    if (std::ferror(stdin)) ok = false;
    // Closing writes out the last buffered bytes, so its failure counts as a failed copy.
    if (out && std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "vedizavo %s: standard input could not be read into %s: %s\n", command, name.c_str(),
                     std::strerror(errno));
        std::remove(name.c_str());
        return {};
    }
    return name;
}

bool copy_to_standard_output(const char *command, const std::string &path) {
    FILE *in = std::fopen(path.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "vedizavo %s: %s: %s\n", command, path.c_str(), std::strerror(errno));
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    while (ok) {
        size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got && std::fwrite(buffer.data(), 1, got, stdout) != got) ok = false;
        if (got < buffer.size()) break;
    }
    ok = ok && !std::ferror(in) && std::fflush(stdout) == 0;
    std::fclose(in);
    if (!ok) std::fprintf(stderr, "vedizavo %s: standard output: write error: %s\n", command, std::strerror(errno));
    return ok;
}
