// Post-processing steps that 'vedizavo dump' and 'vedizavo convert' run on a
// loaded object before using it: one table, so both commands offer the same
// options and run them the same way.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "vedizavo/objdb.h"

// Settings shared by several steps, given by their own options.
struct StepSettings {
    double time = 0.0;          // --time: evaluation time of the materials
    uint16_t channelMask = 1;   // --channels: channels ProjectMaps fills
    int32_t textureLayers = 1;  // --texture-layers: texture layers per channel
};

// One bit of a step's =FLAGS, by the name a user may write instead of it.
struct StepFlag {
    uint32_t bit;
    const char *name;     // e.g. "any-angle"
    const char *meaning;  // for --help and the docs
};

struct Step {
    const char *option;     // as the user writes it, e.g. "--normals"
    const char *argument;   // name of the optional "=VALUE", or null for none
    std::array<StepFlag, 5> flags;  // the bits =VALUE may set (bit 0 ends the list); others are refused
    const char *help;
    const char *operation;  // the operation it calls through the table
    bool perLayer;          // runs once per layer (else once for the object)
    DbError (*run)(ObjectDatabase *db, uint32_t argument, const StepSettings &settings);
};

extern const std::array<Step, 9> kSteps;

// The steps a command line asked for.
struct StepChoices {
    std::array<CLI::Option *, 9> options{};
    std::array<std::string, 9> arguments{};
    StepSettings settings;
    bool any() const;
};

// "1 any-angle: ..., 2 per-point: ..." for a step's help and the docs.
std::string flags_text(const Step &step);

// The files a command that loads `in` may read: `in` itself and the ".vcl"
// and ".morla" files beside it (--vertex-colors, --morla, --project=morla).
std::vector<std::string> files_read(const std::string &in);

// Adds one option per step, and --time, --channels and --texture-layers.
void add_step_options(CLI::App &app, StepChoices &choices);

// Runs the chosen steps in table order: the object's steps once, then for
// every layer (made current in turn) the layer steps; layer 0 is current
// afterwards. On failure the message names the step, the operation and the
// layer, and the result is 1. A companion file a step reads (".morla",
// ".vcl") that is not beside the object is a note (none when quiet), and the
// later steps run.
int run_steps(ObjectDatabase *db, const StepChoices &choices, const char *command, bool quiet = false);

// What an object file can hold of the steps' per-corner results, put into the
// object so that saving writes it: after --project or --morla, each polygon's
// texture coordinates of channel C and texture layer N as one value per
// corner in the "TXUV" discontinuous map (VMAD) named "C.N" (e.g. "COLR.0");
// after --vertex-colors or --morla, each corner's colour in the "RGBA" VMAD
// "Vertex Color". Maps of those names already in the object take the values
// (a corner given twice keeps the new one). Every layer, its active polygon
// set. Normals, edges, meshes and materials have no place in the file and are
// not kept. 0 when done; 1, with a message, when memory ran out.
int keep_corner_values(ObjectDatabase *db, const StepChoices &choices, const char *command);
