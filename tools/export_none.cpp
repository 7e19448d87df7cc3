// A build without the glTF writer: convert refuses glTF and OBJ output.
#include <cstdio>

#include "export_cmd.h"

void add_export_options(CLI::App &, ExportChoices &) {}

bool export_requested(const std::string &out, const std::string &to) {
    (void)out;
    return to == "glb" || to == "gltf" || to == "obj";
}

int run_export(const ExportRequest &, const ExportChoices &) {
    std::fprintf(stderr, "vedizavo convert: this build has no glTF or OBJ output\n");
    return 2;
}
