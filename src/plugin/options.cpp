// The options command: a panel with the importer's two switches, kept in a
// small text file in the user's profile folder.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/import_context.h"

namespace vz::plugin {

int options_activate(long version, HostGlobalFunc global, void *local, void *serverData);

namespace {

#ifdef _WIN32
constexpr char kReadText[] = "rt";
constexpr char kWriteText[] = "wt";
constexpr char kFileName[] = "\\VEDIZAVO.CFG";
#else
constexpr char kReadText[] = "r";
constexpr char kWriteText[] = "w";
constexpr char kFileName[] = "/VEDIZAVO.CFG";
#endif
constexpr size_t kPathField = 256;

// One decimal integer as "%d" reads it: leading white space, an optional
// sign, digits. Values beyond int are clamped instead of overflowing. False
// when no number stands there.
bool read_int(FILE *file, int32_t *out) {
    int c;
    do c = std::fgetc(file);
    while (c != EOF && std::isspace(c));
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::fgetc(file);
    }
    if (c == EOF || !std::isdigit(c)) return false;
    long long value = 0;
    for (; c != EOF && std::isdigit(c); c = std::fgetc(file))
        if (value <= INT_MAX) value = value * 10 + (c - '0');
    if (c != EOF) std::ungetc(c, file);
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    *out = static_cast<int32_t>(value);
    return true;
}

}  // namespace

bool options_path(char *dest) {
    const char *folder = std::getenv("USERPROFILE");
    if (!folder) folder = std::getenv("windir");
#ifndef _WIN32
    if (!folder) folder = std::getenv("HOME");
#endif
    if (!folder) return false;
    // The path field holds 255 characters, so the folder may have 242.
    if (std::strlen(folder) + sizeof kFileName > kPathField) return false;
    std::snprintf(dest, kPathField, "%s%s", folder, kFileName);
    return true;
}

void read_options(ImportContext *context) {
    char path[kPathField];
    if (!options_path(path)) return;
    FILE *file = std::fopen(path, kReadText);
    if (!file) return;
    // A value that does not read leaves its switch as it was; so does every
    // value after it.
    int32_t value;
    if (read_int(file, &value)) {
        context->loadUV = value;
        if (read_int(file, &value)) context->loadColors = value;
    }
    std::fclose(file);
}

void write_options(const ImportContext *context) {
    char path[kPathField];
    if (!options_path(path)) return;
    FILE *file = std::fopen(path, kWriteText);
    if (!file) return;
    std::fprintf(file, "%d\n", static_cast<int>(context->loadUV));
    std::fprintf(file, "%d\n", static_cast<int>(context->loadColors));
    std::fclose(file);
}

int options_activate(long, HostGlobalFunc global, void *, void *) {
    // Only the two switches are needed. The panel starts with the values an
    // import would use (on, unless the file says otherwise): boxes that
    // started clear would switch the import off when the panel is closed
    // unchanged.
    ImportContext context{};
    context.loadUV = 1;
    context.loadColors = 1;
    read_options(&context);
    if (!global) return 0;

    auto *panels = static_cast<HostPanelServices *>(global("LWPanelServices", 0));
    if (!panels) return 0;
    HostPanel panel = panels->create("Morla Import Options", panels);
    if (!panel) return 0;

    const HostControlDescription boolean{HOST_CONTROL_BOOLEAN};
    HostControl *uv = panels->addControl(panel, "BoolControl", &boolean, "Load Texture UV Coordinates");
    HostControl *colors = panels->addControl(panel, "BoolControl", &boolean, "Load Vertex Colors");
    HostControl *controls[2] = {uv, colors};
    int32_t *switches[2] = {&context.loadUV, &context.loadColors};

    for (int k = 0; k < 2; ++k)
        if (controls[k]) {
            const HostValue value{HOST_VALUE_INT, *switches[k]};
            controls[k]->set(controls[k], HOST_CONTROL_VALUE_TAG, &value);
        }
    panels->open(panel, 5);
    for (int k = 0; k < 2; ++k)
        if (controls[k]) {
            HostValue value{HOST_VALUE_INT, *switches[k]};
            controls[k]->get(controls[k], HOST_CONTROL_VALUE_TAG, &value);
            *switches[k] = value.intValue;
        }
    // The panel is released once its values are back.
    if (panels->destroy) panels->destroy(panel);

    write_options(&context);
    return 0;
}

}  // namespace vz::plugin
