// updpack: the publisher's tool. It makes and checks difference files and
// builds the update package that is appended to the updater.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/file.h"
#include "base/large_buffer.h"
#include "base/output_file.h"
#include "tools/updpack/internal/cli.h"
#include "tools/updpack/internal/commands.h"

namespace {

using namespace updzolt::updpack::internal;

// Every command shares main's own signature, so it can be called like a program of its own, with
// its name as argv[0].
struct subcommand {
    const char* name;
    int (*run)(int, char**);
    const char* summary;
};

constexpr subcommand subcommands[] = {
    {"diff", cmd_diff, "make a difference file from OLD and NEW"},
    {"apply", cmd_apply, "apply a difference file to OLD, writing NEW"},
    {"info", cmd_info, "show the header of a difference file"},
    {"stamp", cmd_stamp, "write a release record into a product file"},
    {"build", cmd_build, "build UPDZOLT.EXE from the updater and the releases"},
    {"list", cmd_list, "show and check the package of an UPDZOLT.EXE"},
};

void print_usage(std::FILE* out) {
    std::fprintf(out, "Usage: updpack COMMAND [ARGS]...\n\nCommands:\n");
    for (const auto& c : subcommands) std::fprintf(out, "  %-6s %s\n", c.name, c.summary);
    std::fprintf(out,
                 "\nRun 'updpack COMMAND --help' for the arguments of a command; "
                 "'updpack --version'\nprints the version. Outputs are written whole or not at "
                 "all. A standard output\nclosed early (updpack ... | head) is told once as a "
                 "warning; the exit code stays\nthe command's.\n");
}

// The command named by argv[1], run; its exit code.
int run_command(int argc, char** argv) {
    if (argc < 2) {
        print_error("no command given");
        print_usage(stderr);
        return exit_usage;
    }
    std::string_view name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_usage(stdout);
        return exit_success;
    }
    if (name == "--version") {
        std::printf("%s\n", version_text().c_str());
        return exit_success;
    }
    for (const auto& c : subcommands) {
        if (name == c.name) return c.run(argc - 1, argv + 1);
    }
    print_error("unknown command '" + std::string(name) + "'");
    print_usage(stderr);
    return exit_usage;
}

}  // namespace

int main(int argc, char** argv) {
    updzolt::base::prepare_process();
    // build --compress holds files and compressors' tables on several
    // threads in turn; what each frees goes back, so that the peak is
    // what is held at once.
    updzolt::base::give_large_blocks_back_on_free();
    // A reader that stops early (updpack ... | head) must not end the
    // process after its work is done: the work's exit code stands, and what
    // could not be printed is told once.
    updzolt::base::ignore_broken_pipe();
    const int code = run_command(argc, argv);
    if (const auto flushed = updzolt::base::flush_standard_output(); !flushed) {
        const std::string& reason = flushed.failure().message;
        print_warning("standard output was closed or failed before everything was written" +
                      (reason.empty() ? std::string() : " (" + reason + ")"));
    }
    return code;
}
