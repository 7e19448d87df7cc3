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

// "vedizavo 1.0.19": the project's version, the one pkg-config and the CMake
// package give.
std::string version_text();

// Loads an object file as LWO2, else as LWOB; "-" reads standard input.
// Returns the handle, or null with the failure (why: the system's reason, a
// folder, not an object, or the library's error text and detail) in *error,
// or on stderr when error is null.
ObjectDatabase *load_any(const char *path, std::string *error = nullptr);

// "1 surface", "3 surfaces": a count with the word that fits it.
std::string plural(long long n, const char *one, const char *many);

// The library's error detail as a user reads it: "CODE [offset] {context}:
// text" becomes "text (at byte offset)", "LINE[n] text" "line n: text";
// other details stay as they are.
std::string readable_detail(const std::string &detail);

// Adds -q,--quiet: no progress and no notes (errors and warnings remain).
void add_quiet_flag(CLI::App &app, bool &quiet);

// The version of the JSON that info and import print (docs/json.md).
inline constexpr int kJsonSchema = 2;
// {"schema":2,"command":...,"error":{"kind":KIND,"message":MESSAGE}} on
// standard output, for --json. KIND is one of those docs/json.md lists.
void print_json_error(const char *command, const char *kind, const std::string &message);
// A single-precision value as the double of its shortest decimal, so that
// JSON shows -4.7 and not -4.699999809265137.
double shortest(float value);

// A number in decimal, hexadecimal (0x...) or octal (0...) notation that
// fits `bits` bits.
CLI::Validator unsigned_number(int bits);
// The value of a text unsigned_number accepted.
uint32_t number_value(const std::string &text);
