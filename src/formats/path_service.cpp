// The path service and the case-insensitive comparisons.
#include "formats/path_service.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace vz {
namespace {

// Results are built here and copied to the caller's field at the end, so an
// output may be the same buffer as an input, and nothing beyond the field's
// 256 bytes is ever written.
struct TextOut {
    char text[PATH_FIELD_SIZE];
    size_t length = 0;
    bool cut = false;

    void put(char c) {
        if (length < PATH_FIELD_SIZE - 1)
            text[length++] = c;
        else
            cut = true;
    }
    void put(const char *s, size_t n) {
        for (size_t i = 0; i < n; ++i) put(s[i]);
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    // Copies the terminated text into dest; false when it had to be cut.
    bool deliver(char *dest) {
        text[length] = '\0';
        std::memcpy(dest, text, length + 1);
        return !cut;
    }
};

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_separator(char c) { return c == '\\' || c == '/'; }

// Offset of the last c in s, or -1.
long last_of(const char *s, char c) {
    const char *p = std::strrchr(s, c);
    return p ? static_cast<long>(p - s) : -1;
}

// Offset of the dot that starts the file name's extension, or -1. Only the
// part after the last separator counts: a dot in a directory name
// (D:\ver1.2\car) is no extension.
long extension_dot(const char *path) {
    long name_start = 0;
    for (long i = 0; path[i]; ++i)
        if (is_separator(path[i])) name_start = i + 1;
    long dot = last_of(path + name_start, '.');
    return dot < 0 ? -1 : name_start + dot;
}

void clean_image_path(const char *path, TextOut &out) {
    if (std::strchr(path, '/')) {
        for (const char *p = path; *p; ++p) out.put(*p == '/' ? '\\' : *p);
        return;
    }
    const char *colon = std::strchr(path, ':');
    if (colon && !std::strchr(path, '\\')) {
        // Colon-separated: the volume name before the first colon is dropped;
        // a leading colon marks a relative path.
        const char *from = path[0] == ':' ? path + 1 : colon;
        for (const char *p = from; *p; ++p) out.put(*p == ':' ? '\\' : *p);
        return;
    }
    out.put(path);
}

void name_of(const char *path, TextOut &out) {
    long slash = last_of(path, '\\');
    out.put(path + slash + 1);
}

void directory_of(const char *path, TextOut &out) {
    long slash = last_of(path, '\\');
    if (slash > 0) out.put(path, static_cast<size_t>(slash));
}

void extension_of(const char *path, TextOut &out) {
    long dot = extension_dot(path);
    if (dot >= 0) out.put(path + dot);
}

// Exactly one "\" between directory and name. An empty directory gives the
// name alone: it stands for the current folder, not the root.
void join(const char *directory, const char *name, TextOut &out) {
    size_t length = std::strlen(directory);
    if (length == 0) {
        out.put(name);
        return;
    }
    out.put(directory, length);
    bool dir_ends = directory[length - 1] == '\\';
    bool name_starts = name[0] == '\\';
    if (!dir_ends && !name_starts)
        out.put('\\');
    else if (dir_ends && name_starts)
        ++name;
    out.put(name);
}

void replace_extension(const char *path, const char *extension, TextOut &out) {
    long dot = extension_dot(path);
    if (dot >= 0)
        out.put(path, static_cast<size_t>(dot));
    else
        out.put(path);
    out.put(extension);
}

// The path relative to the directory when it lies inside it (letter case
// ignored), else the whole path. The directory must end at a component
// boundary: D:\Content is no prefix of D:\Contents\x.tga.
void relative_path(const char *path, const char *directory, TextOut &out) {
    size_t length = std::strlen(directory);
    if (prefix_equal_nocase(path, directory, length) == 0) {
        const char *rest = path + length;
        bool boundary = length == 0 || rest[0] == '\0' || is_separator(rest[0]) ||
                        is_separator(directory[length - 1]) || directory[length - 1] == ':';
        if (boundary) {
            out.put(rest[0] == '\\' ? rest + 1 : rest);
            return;
        }
    }
    out.put(path);
}

void parent_of(const char *path, TextOut &out) {
    size_t length = std::strlen(path);
    long slash = last_of(path, '\\');
    if (slash < 0) {
        out.put(path);
        return;
    }
    if (static_cast<size_t>(slash) == length - 1) {
        // Trailing "\": the parent ends at the one before it, if any (D:\ stays).
        long before = -1;
        for (long i = slash - 1; i >= 0; --i)
            if (path[i] == '\\') {
                before = i;
                break;
            }
        if (before < 0)
            out.put(path);
        else
            out.put(path, static_cast<size_t>(before));
        return;
    }
    out.put(path, static_cast<size_t>(slash));
}

void to_neutral(const char *path, TextOut &out) {
    const char *p = path;
    if (is_letter(p[0]) && p[1] == ':') {
        out.put(p, 2);
        p += 2;
        if (*p == '\\') ++p;
    }
    for (; *p; ++p) out.put(*p == '\\' ? '/' : *p);
}

void to_native(const char *path, TextOut &out) {
    for (const char *p = path; *p; ++p) {
        if (*p == ':') {
            out.put(':');
            out.put('\\');
        } else {
            out.put(*p == '/' ? '\\' : *p);
        }
    }
}

bool file_exists(const char *path) {
#ifdef _WIN32
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat info;
    return stat(path, &info) == 0;
#endif
}

int finish(PathRequest *request, int result) {
    request->result = result;
    return result == PATH_OK ? 1 : 0;
}

// Delivers one output; remembers a cut.
void deliver(TextOut &out, char *dest, int &result) {
    if (!out.deliver(dest)) result = PATH_CUT;
}

}  // namespace

int path_service(int mode, PathRequest *request) {
    if (mode < PATH_CLEAN_IMAGE || mode > PATH_EXISTS) {
        if (request) request->result = PATH_OK;
        return 1;
    }
    if (!request) return 0;
    PathRequest &r = *request;
    const bool missing = [&] {
        switch (mode) {
            case PATH_CLEAN_IMAGE:
            case PATH_TO_NEUTRAL:
            case PATH_TO_NATIVE: return !r.path || !r.output;
            case PATH_SPLIT: return !r.path || !r.directory || !r.name;
            case PATH_JOIN: return !r.directory || !r.name || !r.output;
            case PATH_REPLACE_EXTENSION: return !r.path || !r.extension || !r.output;
            case PATH_NAME: return !r.path || !r.name;
            case PATH_DIRECTORY:
            case PATH_PARENT: return !r.path || !r.directory;
            case PATH_EXTENSION: return !r.path || !r.extension;
            case PATH_JOIN_PATH:
            case PATH_RELATIVE: return !r.path || !r.directory || !r.output;
            default: return !r.path;
        }
    }();
    if (missing) return finish(request, PATH_MISSING_FIELD);

    int result = PATH_OK;
    TextOut out;
    switch (mode) {
        case PATH_CLEAN_IMAGE:
            clean_image_path(r.path, out);
            deliver(out, r.output, result);
            break;
        case PATH_SPLIT: {
            TextOut name;
            directory_of(r.path, out);
            name_of(r.path, name);
            deliver(out, r.directory, result);
            deliver(name, r.name, result);
            break;
        }
        case PATH_JOIN:
            join(r.directory, r.name, out);
            deliver(out, r.output, result);
            break;
        case PATH_REPLACE_EXTENSION:
            replace_extension(r.path, r.extension, out);
            deliver(out, r.output, result);
            break;
        case PATH_NAME:
            name_of(r.path, out);
            deliver(out, r.name, result);
            break;
        case PATH_DIRECTORY:
            directory_of(r.path, out);
            deliver(out, r.directory, result);
            break;
        case PATH_EXTENSION:
            extension_of(r.path, out);
            deliver(out, r.extension, result);
            break;
        case PATH_JOIN_PATH:
            join(r.directory, r.path, out);
            deliver(out, r.output, result);
            break;
        case PATH_RELATIVE:
            relative_path(r.path, r.directory, out);
            deliver(out, r.output, result);
            break;
        case PATH_PARENT:
            parent_of(r.path, out);
            deliver(out, r.directory, result);
            break;
        case PATH_TO_NEUTRAL:
            to_neutral(r.path, out);
            deliver(out, r.output, result);
            break;
        case PATH_TO_NATIVE:
            to_native(r.path, out);
            deliver(out, r.output, result);
            break;
        case PATH_EXISTS:
            if (!file_exists(r.path)) result = PATH_NOT_FOUND;
            break;
    }
    return finish(request, result);
}

int text_equal_nocase(const char *a, const char *b) {
    if (!a || !b) return a == b ? 0 : 1;
    for (;; ++a, ++b) {
        if (upper_ascii(*a) != upper_ascii(*b)) return 1;
        if (*a == '\0') return 0;
    }
}

int prefix_equal_nocase(const char *a, const char *b, size_t n) {
    if (n == 0) return 0;
    if (!a || !b) return a == b ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        if (upper_ascii(a[i]) != upper_ascii(b[i])) return 1;
        if (a[i] == '\0') return 0;
    }
    return 0;
}

bool path_with_extension(const char *path, const char *extension, char *output) {
    char ext[PATH_FIELD_SIZE];
    std::snprintf(ext, sizeof ext, "%s", extension);
    PathRequest request{};
    request.path = path;
    request.extension = ext;
    request.output = output;
    return path_service(PATH_REPLACE_EXTENSION, &request) != 0;
}

}  // namespace vz
