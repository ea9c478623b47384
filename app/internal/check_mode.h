// The check mode: what an update would do in the current directory, found
// without doing it. It meets what each step of the run would meet: the
// directory lock (taken and given back), the identification, the room for
// the working files, that the directory lets the updater create, write,
// rename and delete files (tried on probe files of exclusive names, removed
// at once), that each working name is free or removable, the update's data
// decoded whole and validated, ZOLT.EXE checked against the difference
// file's header, and the names that the replacement renames over. It ends
// with the exit code the update would end with and, where a screen's line
// is fixed, the cause in words. What it cannot know without changing
// something (whether a file is marked immutable, where the system does not
// tell) it says it did not check. It leaves the directory as it was, needs
// no terminal and asks nothing.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "package/exit_code.h"

namespace updzolt::app::internal {

struct check_report {
    package::exit_code code = package::exit_success;  // the exit code the update would end with
    std::vector<std::string> lines;                   // plain lines; the last says the outcome
};

// True when the first argument asks for the check mode: CHECK in any case,
// or --check.
[[nodiscard]] bool asks_for_check(std::span<const std::string_view> arguments);

// Checks the update of ZOLT.EXE in the current directory by UPDZOLT.EXE there.
[[nodiscard]] check_report check_update();

}  // namespace updzolt::app::internal
