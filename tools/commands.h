// Subcommands of the vedizavo program. Each adds its parser to the program's
// and hands back what runs once its arguments were accepted; that returns the
// process exit status (0 success, 1 failure; bad arguments, 2, are refused
// while parsing).
#pragma once
#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "vedizavo/objdb.h"

struct Command {
    CLI::App *app;
    std::function<int()> run;
};

Command add_convert_command(CLI::App &program);
Command add_demo_command(CLI::App &program);
Command add_dump_command(CLI::App &program);
Command add_import_command(CLI::App &program);
Command add_info_command(CLI::App &program);
Command add_options_command(CLI::App &program);

// The program's own path as it was started (argv[0]).
const char *program_path();

// "vedizavo <project version> (library <GetVersion text>)".
std::string version_text();

// Loads an object file as LWO2, else as LWOB; "-" reads standard input.
// Returns the handle, or null with the failure (error text and detail)
// reported on stderr.
ObjectDatabase *load_any(const char *path);

// A number in decimal, hexadecimal (0x...) or octal (0...) notation that
// fits `bits` bits.
CLI::Validator unsigned_number(int bits);
// The value of a text unsigned_number accepted.
uint32_t number_value(const std::string &text);
