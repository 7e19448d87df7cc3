#include "files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#define WIN32_LEAN_AND_MEAN
#define NOGDI
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifdef _WIN32
std::string make_temporary(const std::string &beside) {
    std::string base;
    if (beside.empty()) {
        char folder[MAX_PATH + 1];
        DWORD n = GetTempPathA(sizeof folder, folder);
        base = std::string(n > 0 && n < sizeof folder ? std::string(folder, n) : std::string(".\\")) + "vedizavo";
    } else {
        base = beside;
    }
    // A fresh name: created only when no file has it.
    for (unsigned k = 0; k < 1000; ++k) {
        std::string name = base + ".tmp-" + std::to_string(_getpid()) + "-" + std::to_string(k);
        int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            _close(fd);
            return name;
        }
        if (errno != EEXIST) break;
    }
    return {};
}

bool replace_file(const std::string &from, const std::string &to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
#else
bool replace_file(const std::string &from, const std::string &to) { return std::rename(from.c_str(), to.c_str()) == 0; }

std::string make_temporary(const std::string &beside) {
    std::string name;
    if (beside.empty()) {
        const char *folder = std::getenv("TMPDIR");
        name = std::string(folder && *folder ? folder : "/tmp") + "/vedizavo-XXXXXX";
    } else {
        name = beside + ".tmp-XXXXXX";
    }
    int fd = mkstemp(name.data());
    if (fd < 0) return {};
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return name;
}
#endif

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
        if (got < buffer.size()) break;
    }
    if (std::ferror(stdin)) ok = false;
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

namespace {

std::string folder_of(const std::string &path) {
#ifdef _WIN32
    size_t cut = path.find_last_of("/\\");
#else
    size_t cut = path.find_last_of('/');
#endif
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

}  // namespace

std::string output_problem(const std::string &out) {
    struct stat info{};
    if (stat(out.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "is a directory";
    const std::string folder = folder_of(out);
    if (stat(folder.c_str(), &info) != 0)
        return "folder " + folder + " cannot be used: " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return folder + " is not a folder";
#ifdef _WIN32
    if (_access(folder.c_str(), 2) != 0)
#else
    if (access(folder.c_str(), W_OK | X_OK) != 0)
#endif
        return "folder " + folder + " cannot be written: " + std::strerror(errno);
    return {};
}

bool same_file(const std::string &a, const std::string &b) {
#ifdef _WIN32
    // No file numbers in stat here: the full paths compare, ignoring case.
    char x[MAX_PATH + 1], y[MAX_PATH + 1];
    if (!_fullpath(x, a.c_str(), sizeof x) || !_fullpath(y, b.c_str(), sizeof y)) return false;
    if (GetFileAttributesA(x) == INVALID_FILE_ATTRIBUTES) return false;
    return _stricmp(x, y) == 0;
#else
    struct stat x{}, y{};
    if (stat(a.c_str(), &x) != 0 || stat(b.c_str(), &y) != 0) return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}

std::string input_problem(const std::string &path) {
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return "is a directory";
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return std::strerror(errno);
    std::fclose(file);
    return {};
}
