// Shared command-line conventions of the updpack subcommands.
#pragma once

#include <CLI/CLI.hpp>

namespace updzolt::updpack {

// Exit code for a command line that cannot be understood (BSD's EX_USAGE),
// kept apart from the small codes that report a file's state.
inline constexpr int exit_usage = 64;

// Parses argv into app. Returns -1 when the command should go on, otherwise
// the exit code to end with: 0 after --help, exit_usage after a bad command line.
inline int parse_command_line(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return -1;
    } catch (const CLI::CallForHelp& e) {
        app.exit(e);
        return 0;
    } catch (const CLI::CallForAllHelp& e) {
        app.exit(e);
        return 0;
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return exit_usage;
    }
}

}  // namespace updzolt::updpack
