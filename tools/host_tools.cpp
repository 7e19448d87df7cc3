// Running the import module through the stand-in host
// (file names, terminal checks, notes).
#include "host_tools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
// Without GDI: its Polygon() would clash with the database's record.
#define WIN32_LEAN_AND_MEAN
#define NOGDI
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "files.h"

namespace {

// The running program's own path, from the system where it says, else argv[0].
std::string program_path(const char *argv0) {
#ifdef _WIN32
    char buffer[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // A path that does not fit returns the full buffer size, so n must be smaller; otherwise
    // argv[0] serves.
    if (n > 0 && n < sizeof buffer) return std::string(buffer, n);
#else
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink adds no terminating null, so the string takes its length from n. Where /proc is
    // missing, n is -1 and argv[0] serves.
    if (n > 0) return std::string(buffer, static_cast<size_t>(n));
#endif
    return argv0 ? argv0 : "";
}

bool file_exists(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

}  // namespace

// The first place with a file that opens wins. On success `looked` still holds the places tried
// before it, so only an empty result means that nothing was found.
std::string find_module(const char *argv0, std::string &looked) {
    const std::string dir = folder_of(program_path(argv0));
    // Beside the program (where the build copies it and the install puts it),
    // then library folders, then the build tree's module folder.
    const char *places[] = {"", "/../lib", "/../lib/vedizavo", "/../src/plugin"};
    looked.clear();
    for (const char *place : places) {
        std::string candidate = dir + place + "/" VEDIZAVO_MODULE_FILE;
        if (file_exists(candidate)) return candidate;
        looked += (looked.empty() ? "" : ", ") + candidate;
    }
    return {};
}

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(2) != 0;
#endif
}

// Asks the terminal first; the call fails when stderr is redirected, and COLUMNS is tried next.
// Only 1 to 9999 is accepted: "120" gives 120, while "abc" parses as 0 and gives 80.
unsigned stderr_columns() {
#ifndef _WIN32
    struct winsize size{};
    if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    if (const char *columns = std::getenv("COLUMNS")) {
        long n = std::strtol(columns, nullptr, 10);
        if (n > 0 && n < 10000) return static_cast<unsigned>(n);
    }
    return 80;
}

bool terminal_redraws() {
    const char *term = std::getenv("TERM");
    // An unset TERM counts as able to redraw.
    return !(term && std::strcmp(term, "dumb") == 0);
}

// A path in `given` is used as it stands, with no search and no fallback to the usual places.
// Either way a null return has already been explained on stderr, prefixed by `command`.
std::unique_ptr<vz::host::Module> load_module(const char *argv0, const char *given, const char *command) {
    std::string path;
    if (given) {
        path = given;
    } else {
        std::string looked;
        path = find_module(argv0, looked);
        if (path.empty()) {
            std::fprintf(stderr, "vedizavo %s: no module found (looked for %s); use --module PATH\n", command,
                         looked.c_str());
            return nullptr;
        }
    }
    std::string error;
    std::unique_ptr<vz::host::Module> module = vz::host::Module::load(path, error);
    if (!module) std::fprintf(stderr, "vedizavo %s: %s\n", command, error.c_str());
    return module;
}

void print_host_notes(const std::vector<std::string> &messages, const std::vector<std::string> &hostErrors) {
    for (const std::string &line : messages) std::fprintf(stderr, "module message: %s\n", line.c_str());
    // Caps the refusals but not the module's messages: with 13 refusals, ten are printed and the
    // last line says "host refused 3 more calls".
    constexpr size_t kShown = 10;
    for (size_t k = 0; k < hostErrors.size() && k < kShown; ++k)
        std::fprintf(stderr, "host refused: %s\n", hostErrors[k].c_str());
    if (hostErrors.size() > kShown)
        std::fprintf(stderr, "host refused %zu more calls\n", hostErrors.size() - kShown);
}

