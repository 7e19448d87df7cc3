// What the import and options commands share: finding and loading the import
// module and reporting what the host saw.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "standin_host.h"

// The module file's name, as the build and the install lay it beside the program.
#define VEDIZAVO_MODULE_FILE "VedizAvo.p"

// The module beside the running program, in ../lib, ../lib/vedizavo or the
// build tree's ../src/plugin; "" with the places looked at in `looked`.
std::string find_module(const char *argv0, std::string &looked);

// Loads the given module file, or the one find_module finds; null with the
// reason on stderr.
std::unique_ptr<vz::host::Module> load_module(const char *argv0, const char *given, const char *command);

bool stderr_is_terminal();

// The width of the terminal stderr shows on (COLUMNS when it says, else 80),
// and whether a progress line may redraw itself there (not with TERM=dumb).
unsigned stderr_columns();
bool terminal_redraws();

// Module messages and refused host calls, on stderr.
void print_host_notes(const std::vector<std::string> &messages, const std::vector<std::string> &hostErrors);
