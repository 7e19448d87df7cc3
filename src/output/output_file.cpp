// Output files written the one way every writer of this program writes them,
// and the path helpers that go with it: a layer of its own so that the
// commands and the exporter share one implementation.
#include "output/output_file.h"

#include <cctype>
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

namespace vz::output {

#ifdef _WIN32
// Writes output so that a regular target file keeps its old content until the new one is complete.
// open() decides how the target is reached: a regular or new file gets a temporary file beside it,
// while standard output and devices are written into. The caller then writes through stream(), or
// to the file that path() names, and commit() checks for write errors and renames or copies the
// result into place. abort(), which the destructor and commit() also run, closes the stream and
// removes a leftover temporary file.
std::string make_temporary(const std::string &beside) {
    std::string base;
    if (beside.empty()) {
        char folder[MAX_PATH + 1];
        DWORD n = GetTempPathA(sizeof folder, folder);
        // A result of sizeof folder or more is the length needed, not a path written, so it falls
        // back to the current folder just as a failure does.
        base = std::string(n > 0 && n < sizeof folder ? std::string(folder, n) : std::string(".\\")) + "vedizavo";
    } else {
        base = beside;
    }
    // A fresh name: created only when no file has it.
    for (unsigned k = 0; k < 1000; ++k) {
        std::string name = base + ".tmp-" + std::to_string(_getpid()) + "-" + std::to_string(k);
        // _O_EXCL makes the test for the name and its creation one step. The empty file left after
        // closing keeps the name taken.
        int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            _close(fd);
            return name;
        }
        // Only a taken name is worth another try; a missing folder, say, would fail for every k.
        if (errno != EEXIST) break;
    }
    return {};
}

bool replace_file(const std::string &from, const std::string &to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
#else
// rename() works only within one file system, which is why open() puts the temporary file beside
// its target.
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
    // The mask can only be read by setting it, so it is put back at once.
    mode_t mask = umask(0);
    umask(mask);
    // mkstemp() lets only the owner in. This gives the rights of an ordinary new file: with mask
    // 022, 0666 becomes 0644.
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return name;
}
#endif

// Leaves both streams open and does not flush to, so the caller must still check its flush or
// close.
bool copy_stream(FILE *from, FILE *to) {
    std::vector<char> buffer(1 << 16);
    while (true) {
        size_t got = std::fread(buffer.data(), 1, buffer.size(), from);
        if (got && std::fwrite(buffer.data(), 1, got, to) != got) return false;
        // A short read is the end or an error; ferror() below tells which.
        if (got < buffer.size()) break;
    }
    return !std::ferror(from);
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

// "C:\x" is absolute, but "C:x" is not, as it depends on the drive's current folder.
bool is_absolute_path(const std::string &path) {
    if (!path.empty() && is_separator(path[0])) return true;
    return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           is_separator(path[2]);
}

std::string folder_of(const std::string &path) {
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) {
        // "C:name" is relative to the drive's folder.
        if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
            return path.substr(0, 2);
        return ".";
    }
    // The root keeps its separator: "/x" gives "/", not an empty string.
    if (cut == 0) return path.substr(0, 1);
    // "C:\x" gives "C:\", since "C:" alone would mean the drive's current folder.
    if (cut == 2 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, cut);
}

std::string base_name_of(const std::string &path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Returns the reason why out cannot be made, or an empty string. The folder must be writable even
// when out exists, because a new file is created there and renamed.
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
    // _fullpath() only works on the text, so this is where a file that does not exist is ruled
    // out.
    if (GetFileAttributesA(x) == INVALID_FILE_ATTRIBUTES) return false;
    return _stricmp(x, y) == 0;
#else
    struct stat x{}, y{};
    if (stat(a.c_str(), &x) != 0 || stat(b.c_str(), &y) != 0) return false;
    // Device and inode together identify a file, so hard links and symbolic links to it match too.
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}

// Returns the first input that is the output file itself, or an empty string. "-" is a stream, not
// a file, and is skipped on both sides.
std::string same_file_as_any_input(const std::string &output, const std::vector<std::string> &inputs) {
    if (output.empty() || output == "-") return {};
    for (const std::string &input : inputs)
        if (!input.empty() && input != "-" && same_file(output, input)) return input;
    return {};
}

// -- OutputFile

OutputFile::~OutputFile() { abort(); }

// Resets each field it acts on, so a second call does nothing. stdout is not closed, as it belongs
// to the whole process.
void OutputFile::abort() {
    if (stream_ && stream_ != stdout) std::fclose(stream_);
    stream_ = nullptr;
    direct_ = false;
    if (!temporary_.empty()) std::remove(temporary_.c_str());
    temporary_.clear();
    kind_ = Kind::None;
}

// For standard output and devices the temporary file is made only when asked for, since a caller
// of stream() needs none. An empty result means it could not be made.
const std::string &OutputFile::path() {
    if (temporary_.empty() && (kind_ == Kind::StandardOutput || kind_ == Kind::WriteInto))
        temporary_ = make_temporary("");
    return temporary_;
}

FILE *OutputFile::stream() {
    if (stream_) return stream_;
    if (kind_ == Kind::StandardOutput) {
        stream_ = stdout;
        direct_ = true;
    } else if (kind_ == Kind::WriteInto) {
        stream_ = std::fopen(written_.c_str(), "wb");
        // direct_ tells commit() that the bytes are already in the target. The branch below leaves
        // it false, because that file must still be renamed.
        direct_ = stream_ != nullptr;
    } else if (!temporary_.empty()) {
        stream_ = std::fopen(temporary_.c_str(), "wb");
    }
    return stream_;
}

namespace {

#ifndef _WIN32
// Where a symbolic link finally leads, followed by hand so that a link to a
// file not made yet names the file to make. "" after too many links.
std::string follow_links(std::string path) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info{};
        // A path that does not exist ends the search too, and becomes the file to make.
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        // Some file systems report size 0 for a link, hence the 255. The extra byte exposes a
        // cut-off result: a full buffer counts as failure.
        std::vector<char> buffer(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<size_t>(n) >= buffer.size()) return {};
        std::string link(buffer.data(), static_cast<size_t>(n));
        // A relative link starts from the folder holding it: "/a/l" leading to "../b" becomes
        // "/a/../b".
        path = !link.empty() && link[0] == '/' ? link : folder_of(path) + "/" + link;
    }
    errno = ELOOP;
    return {};
}
#endif

// Copies a file's bytes into an open stream.
bool copy_into(const std::string &from, FILE *to) {
    FILE *in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    const bool ok = copy_stream(in, to);
    // fclose() may change errno, which commit() needs to describe a failed copy.
    int saved = errno;
    std::fclose(in);
    errno = saved;
    return ok;
}

}  // namespace

bool OutputFile::open(const std::string &target, std::string &error) {
    abort();
    target_ = target;
    if (target == "-") {
        kind_ = Kind::StandardOutput;
        return true;
    }
#ifdef _WIN32
    written_ = target;
#else
    // Resolved first, so that the rename replaces the file a link leads to and not the link.
    written_ = follow_links(target);
    if (written_.empty()) {
        error = std::string("the link cannot be followed: ") + std::strerror(errno);
        return false;
    }
#endif
    struct stat info{};
    const bool exists = stat(written_.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        error = "is a directory";
        return false;
    }
    if (exists && !S_ISREG(info.st_mode)) {
        // Never replaced: written into, directly or from the temporary file.
        kind_ = Kind::WriteInto;
        // Renaming over something like /dev/null would put a regular file in its place.
        return true;
    } else {
        std::string problem = output_problem(written_);
        if (!problem.empty()) {
            error = problem;
            return false;
        }
        kind_ = Kind::Replace;
        temporary_ = make_temporary(written_);
#ifndef _WIN32
        // The replacement takes over the old file's permissions; the mask drops the file type
        // bits, so 0100755 becomes 0755.
        if (exists && !temporary_.empty()) chmod(temporary_.c_str(), info.st_mode & 07777);
#endif
    }
    if (temporary_.empty()) {
        error = std::string("cannot create a file beside it: ") + std::strerror(errno);
        kind_ = Kind::None;
        return false;
    }
    return true;
}

// Ends the output whether it succeeds or not: a second call finds Kind::None and fails.
bool OutputFile::commit(std::string &error) {
    if (kind_ == Kind::None) {
        error = "nothing was written";
        return false;
    }
    bool ok = true;
    if (stream_) {
        ok = !std::ferror(stream_);
        // "&& ok" comes last so that the stream is closed even after an earlier error. Closing can
        // itself fail, as the last buffered bytes are written then.
        ok = (stream_ == stdout ? std::fflush(stream_) : std::fclose(stream_)) == 0 && ok;
        stream_ = nullptr;
        if (!ok) error = std::string("write error: ") + std::strerror(errno ? errno : EIO);
    }
    if (!ok || direct_) {
        // Written straight into the target: nothing more to move.
    } else if (temporary_.empty()) {
        error = std::string("cannot make a temporary file: ") + std::strerror(errno ? errno : EIO);
        ok = false;
    } else if (kind_ == Kind::StandardOutput) {
        ok = copy_into(temporary_, stdout) && std::fflush(stdout) == 0 && !std::ferror(stdout);
        if (!ok) error = std::string("write error: ") + std::strerror(errno);
    } else if (kind_ == Kind::WriteInto) {
        FILE *into = std::fopen(written_.c_str(), "wb");
        ok = into && copy_into(temporary_, into);
        // Closed even when the copy failed, and its result counts for the same reason as above.
        if (into) ok = std::fclose(into) == 0 && ok;
        if (!ok) error = std::string("write error: ") + std::strerror(errno);
    } else {
        ok = replace_file(temporary_, written_);
        // The name has moved to the target, so abort() has nothing to remove. After a failed
        // rename it removes the temporary file.
        if (ok) temporary_.clear();
        else error = std::string("cannot rename the written file into place: ") + std::strerror(errno);
    }
    abort();
    return ok;
}

}  // namespace vz::output
