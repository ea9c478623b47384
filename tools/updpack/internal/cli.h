// Shared command-line conventions of the updpack subcommands: help wrapped
// at 80 columns, -q/-v and --version on every command, and every message
// on standard error prefixed "updpack:", the option parser's included.
#pragma once

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "tools/updpack/internal/exit_code.h"

namespace updzolt::updpack::internal {

inline constexpr std::size_t help_width = 80;

// "updpack 1.13 (revision ...)".
std::string version_text();

// Lines longer than width broken at blanks; a continuation line starts
// under the description of an option line, else under the line's start.
std::string wrap_help(const std::string& text, std::size_t width = help_width);

// How much a command prints besides its errors: -q only errors and
// warnings, -v also the details.
enum class verbosity { quiet, normal, verbose };

class wrapping_formatter : public CLI::Formatter {
  public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        return wrap_help(CLI::Formatter::make_help(app, name, mode));
    }
};

// The options every command has: the wrapped help, --version, -q and -v.
inline void add_common_options(CLI::App& app, verbosity& level) {
    app.formatter(std::make_shared<wrapping_formatter>());
    app.set_version_flag("--version", version_text(), "Print the version of updpack and exit");
    app.add_flag_callback(
        "-q,--quiet", [&level] { level = verbosity::quiet; },
        "Print nothing but errors and warnings");
    app.add_flag_callback(
        "-v,--verbose", [&level] { level = verbosity::verbose; }, "Print more details");
}

// A whole number from min to max; the message of a bad one is short.
inline CLI::Validator whole_number(long long min, long long max) {
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            long long value = 0;
            const char* end = text.data() + text.size();
            const auto [stop, error] = std::from_chars(text.data(), end, value);
            if (error == std::errc{} && stop == end && value >= min && value <= max) return {};
            return "'" + text + "' is not a whole number from " + std::to_string(min) + " to " +
                   std::to_string(max);
        },
        "");
}

// "updpack: " and the message, on standard error.
inline void print_error(const std::string& message) {
    std::fprintf(stderr, "updpack: %s\n", message.c_str());
}

inline void print_warning(const std::string& message) {
    std::fprintf(stderr, "updpack: warning: %s\n", message.c_str());
}

// Parses argv into app. Returns nothing when the command should go on,
// otherwise the exit code to end with: exit_success after --help or
// --version, exit_usage after a bad command line.
inline std::optional<exit_code> parse_command_line(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return std::nullopt;
    } catch (const CLI::CallForHelp& e) {
        std::fputs(app.help().c_str(), stdout);
        return exit_success;
    } catch (const CLI::CallForAllHelp& e) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return exit_success;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return exit_success;
    } catch (const CLI::ParseError& e) {
        print_error(std::string(e.what()) + " (see '" + app.get_name() + " --help')");
        return exit_usage;
    }
}

}  // namespace updzolt::updpack::internal
