// The options command: a panel with the importer's two switches, kept in a
// small text file in the user's profile folder.
#include <cstdio>

#include "formats/options_file.h"
#include "plugin/import_context.h"

namespace vz::plugin {

int options_activate(long version, HostGlobalFunc global, void *local, void *serverData);

namespace {

#ifdef _WIN32
constexpr char kWriteText[] = "wt";
#else
constexpr char kWriteText[] = "w";
#endif

}  // namespace

void read_options(ImportContext *context) {
    char path[kOptionsPathSize];
    if (!options_file_path(path)) return;
    FILE *file = std::fopen(path, kReadText);
    if (!file) return;
    int32_t values[2] = {context->loadUV, context->loadColors};
    read_option_values(file, values);
    context->loadUV = values[0];
    context->loadColors = values[1];
    std::fclose(file);
}

void write_options(const ImportContext *context) {
    char path[kOptionsPathSize];
    if (!options_file_path(path)) return;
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
