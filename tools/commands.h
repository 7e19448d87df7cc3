// Subcommands of the vedizavo program. Each returns the process exit status.
#pragma once

#include "vedizavo/objdb.h"

int command_demo(int argc, char **argv);
int command_info(int argc, char **argv);
int command_convert(int argc, char **argv);
int command_import(int argc, char **argv);
int command_options(int argc, char **argv);

// True when the arguments after the command ask for its help text.
bool wants_help(int argc, char **argv);

// Loads an object file as LWO2, else as LWOB. Returns the handle, or null
// with the failure (error text and detail) reported on stderr.
ObjectDatabase *load_any(const char *path);
