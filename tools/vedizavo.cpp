// vedizavo: command-line front end of the object library.
//
// Every command parses its arguments the same way: unknown options, missing
// values and extra arguments are refused with exit status 2 and a message
// that names them; --help and --version work everywhere.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"

#ifndef VEDIZAVO_PROJECT_VERSION
#define VEDIZAVO_PROJECT_VERSION "unknown"
#endif

// The project's one version, as pkg-config and the CMake package give it.
std::string version_text() { return "vedizavo " VEDIZAVO_PROJECT_VERSION; }

CLI::Validator unsigned_number(int bits) {
    const unsigned long long limit = bits >= 64 ? ~0ull : (1ull << bits) - 1;
    return CLI::Validator(
        [limit](std::string &text) -> std::string {
            errno = 0;
            char *end = nullptr;
            unsigned long long value = std::strtoull(text.c_str(), &end, 0);
            if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value > limit)
                return "'" + text + "' is not a number from 0 to " + std::to_string(limit);
            return {};
        },
        "NUMBER");
}

uint32_t number_value(const std::string &text) {
    return static_cast<uint32_t>(std::strtoull(text.c_str(), nullptr, 0));
}

std::string plural(long long n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

double shortest(float value) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text - 1, value);
    if (ec != std::errc()) return value;
    *end = '\0';
    return std::strtod(text, nullptr);
}

void add_quiet_flag(CLI::App &app, bool &quiet) {
    app.add_flag("-q,--quiet", quiet, "No progress display and no notes; errors and warnings still show");
}

void print_json_error(const char *command, const char *kind, const std::string &message) {
    nlohmann::ordered_json error = {{"schema", kJsonSchema},
                                    {"command", command},
                                    {"error", {{"kind", kind}, {"message", message.empty() ? "unknown error" : message}}}};
    std::printf("%s\n", error.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

namespace {

const char *g_program_path = "vedizavo";

// The subcommand the failed arguments belong to, or the program.
const CLI::App *failing_app(const CLI::App &program, const std::vector<Command> &commands) {
    for (const Command &c : commands)
        if (c.app->parsed()) return c.app;
    return &program;
}

}  // namespace

const char *program_path() { return g_program_path; }

namespace {

// A command's report that standard output could not take is a failure,
// whatever the command thought of its work ("info X > /dev/full").
int finish_standard_output(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "vedizavo: standard output: write error: %s\n", std::strerror(errno ? errno : EIO));
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 0 && argv[0]) g_program_path = argv[0];
    CLI::App program("Loads, converts, dumps and imports layered object files.", "vedizavo");
    program.set_version_flag("-V,--version", version_text(), "Print the version and exit");
    program.require_subcommand(1);

    std::vector<Command> commands = {add_convert_command(program), add_demo_command(program),
                                     add_dump_command(program),    add_import_command(program),
                                     add_info_command(program),    add_options_command(program),
                                     add_render_command(program),  add_uv_command(program)};
    CLI::App *help = program.add_subcommand("help", "Print this help");
    CLI::App *version = program.add_subcommand("version", "Print the version");
    for (CLI::App *sub : {help, version}) sub->set_help_flag("--help", "Print this help message and exit");
    // After the commands were added, which would inherit it.
    program.footer("Run 'vedizavo COMMAND --help' for a command's options.");
    for (Command &c : commands) c.app->set_version_flag("-V,--version", version_text(), "Print the version and exit");

    // Taken before parsing: afterwards help() describes the chosen command.
    const std::string programHelp = program.help();
    if (argc < 2) {
        std::fputs(programHelp.c_str(), stderr);
        return 2;
    }
    try {
        program.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return program.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return program.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return program.exit(e);
    } catch (const CLI::ParseError &e) {
        const CLI::App *app = failing_app(program, commands);
        std::string name = app == &program ? "vedizavo" : "vedizavo " + app->get_name();
        // Arguments nobody took are named even when another fault was found
        // first, so "info -x" does not only say that FILE is missing.
        std::string notTaken;
        for (const std::string &arg : app->remaining()) notTaken += (notTaken.empty() ? "" : " ") + arg;
        std::string message = e.what();
        if (app == &program && !notTaken.empty())
            message = "unknown command '" + app->remaining().front() + "'";
        else if (!notTaken.empty() && dynamic_cast<const CLI::ExtrasError *>(&e) == nullptr)
            message = "not understood: " + notTaken + "; " + message;
        std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", name.c_str(), message.c_str(),
                     name.c_str());
        return 2;
    }
    if (*help) {
        std::fputs(programHelp.c_str(), stdout);
        return 0;
    }
    if (*version) {
        std::printf("%s\n", version_text().c_str());
        return 0;
    }
    for (Command &c : commands)
        if (*c.app) return finish_standard_output(c.run());
    return 2;
}
