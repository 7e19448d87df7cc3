// Pictures of objects for the commands: 'vedizavo render' and the picture
// 'vedizavo import --render' takes of what the host received.
#pragma once
#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "vedizavo/objdb.h"

struct PictureRequest {
    std::string out;           // the PNG file, or - for standard output
    uint32_t width = 512, height = 512;
    std::string view = "iso";
    std::string background;    // as parse_color reads it; empty: the default
    double time = 0;           // materials are evaluated at this time
    std::string objectPath;    // images are looked for beside it (may be empty)
    std::string contentDir;    // and in this folder (may be empty)
    bool wireframe = false;
    bool quiet = false;
    bool force = false;        // OUT may be one of the images the object uses
};

// Builds the mesh of the loaded object, renders it and writes the PNG as
// every output is written (tools/files.h). The exit status: 0 written, 1
// failed, 2 refused because OUT is an image the object uses (the reason on
// stderr after "vedizavo COMMAND: ").
int render_object(const char *command, ObjectDatabase *db, const PictureRequest &request);
