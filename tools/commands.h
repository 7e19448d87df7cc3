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
Command add_render_command(CLI::App &program);
Command add_uv_command(CLI::App &program);

// The program's own path as it was started (argv[0]).
const char *program_path();

// "vedizavo <project version> (library <GetVersion text>)".
std::string version_text();

// Loads an object file as LWO2, else as LWOB; "-" reads standard input.
// Returns the handle, or null with the failure (why: the system's reason, a
// folder, not an object, or the library's error text and detail) in *error,
// or on stderr when error is null.
ObjectDatabase *load_any(const char *path, std::string *error = nullptr);

// Adds -q,--quiet: no progress and no notes (errors and warnings remain).
void add_quiet_flag(CLI::App &app, bool &quiet);

// The version of the JSON that info and import print (docs/json.md).
inline constexpr int kJsonSchema = 1;
// {"schema":1,"command":...,"error":MESSAGE} on standard output, for --json.
void print_json_error(const char *command, const std::string &message);

// A number in decimal, hexadecimal (0x...) or octal (0...) notation that
// fits `bits` bits.
CLI::Validator unsigned_number(int bits);
// The value of a text unsigned_number accepted.
uint32_t number_value(const std::string &text);
