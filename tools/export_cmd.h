// vedizavo convert to glTF (.glb, .gltf) and Wavefront OBJ: the part of the
// convert command that writes through SaveGltf.
#pragma once
#include <string>

#include <CLI/CLI.hpp>

#include "steps.h"

struct ExportChoices {
    bool noNormals = false;
    bool noOptimize = false;
    bool embedImages = false;
    std::string content;
};

// Adds --no-normals, --no-optimize, --embed-images and --content DIR.
void add_export_options(CLI::App &app, ExportChoices &choices);

// OUT is a glTF or OBJ output: --to glb|gltf|obj, or without --to its extension.
bool export_requested(const std::string &out, const std::string &to);

struct ExportRequest {
    std::string in, out, to;
    int layer = -1;
    bool force = false;
    bool quiet = false;
    const StepChoices *steps = nullptr;
};

// Loads IN, runs the chosen steps and writes OUT; the exit status.
int run_export(const ExportRequest &request, const ExportChoices &choices);
