// updzolt: run in the directory that holds ZOLT.EXE; the update package is
// read from UPDZOLT.EXE there, whatever name the program was started under.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/internal/check_mode.h"
#include "app/internal/identification.h"
#include "app/update_run.h"
#include "base/file.h"
#include "platform/break_keys.h"
#include "platform/console.h"

namespace {

constexpr const char* usage_text =
    "Usage: UPDZOLT [UPDATE | CHECK]\n"
    "Updates ZOLT.EXE in the current directory to ZOLT 1.13, keeping the old\n"
    "program under a name that tells its release (for example ZOLT112b.EXE).\n"
    "With UPDATE (in any case) the update starts without asking first.\n"
    "With CHECK (in any case) or --check it only tells what an update would do\n"
    "and exits with the code the update would end with; it leaves everything as\n"
    "it was (files it tries under names of its own are removed at once).\n"
    "Exit codes: 0 updated; 1-5 the update information does not serve this\n"
    "ZOLT.EXE; 2-4 also a failed step; 6 already current; 7 no ZOLT.EXE;\n"
    "8 ZOLT.EXE could not be replaced (unchanged); 10 the user said no;\n"
    "11 another update is running in this directory (nothing changed);\n"
    "12 not enough disk space for the working files (nothing created).\n"
    "--version prints the version of this program.\n";

}  // namespace

// What an exception that nothing catches ends in. The C++ run time's own
// handler names the exception's type through its demangler, which would be
// a twentieth of this program; this one, defined here in its place, keeps
// that out of the link. abort() raises SIGABRT, whose handler gives the
// terminal back before the process ends.
void __gnu_cxx::__verbose_terminate_handler() {
    std::abort();
}

namespace {

// The break keys have no effect on any part of a run, its first moments
// included: they are taken before anything else is done, and given back as
// the process ends.
class break_keys_taken {
  public:
    break_keys_taken()
        : saved_(updzolt::platform::save_and_ignore_break_keys(updzolt::app::ignore_break)) {}
    ~break_keys_taken() { updzolt::platform::restore_break_keys(saved_); }
    break_keys_taken(const break_keys_taken&) = delete;
    break_keys_taken& operator=(const break_keys_taken&) = delete;

  private:
    updzolt::platform::saved_break_keys saved_;
};

}  // namespace

int main(int argc, char** argv) {
    const break_keys_taken break_keys;
    updzolt::base::prepare_process();
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (!arguments.empty() && arguments[0] == "--version") {
        const std::string_view version = updzolt::app::internal::identification_value("version");
        const std::string_view revision = updzolt::app::internal::identification_value("revision");
        std::printf("updzolt %.*s (revision %.*s), updates to %.*s\n",
                    static_cast<int>(version.size()), version.data(),
                    static_cast<int>(revision.size()), revision.data(),
                    static_cast<int>(updzolt::app::internal::announced_release.size()),
                    updzolt::app::internal::announced_release.data());
        return 0;
    }
    if (updzolt::app::internal::asks_for_check(arguments)) {
        const updzolt::app::internal::check_report report = updzolt::app::internal::check_update();
        for (const std::string& line : report.lines) std::printf("%s\n", line.c_str());
        return report.code;
    }
    auto console = updzolt::platform::open_console();
    try {
        updzolt::app::run_update(arguments, *console);
    } catch (const updzolt::app::run_end& end) {
        console->close();
        return end.code;
    }
}
