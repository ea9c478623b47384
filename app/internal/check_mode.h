// The check mode: what an update would do in the current directory, found
// without doing any of it. It identifies the installed release, checks that
// ZOLT.EXE is exactly the file the selected difference file expects (its
// size, and the old file's CRC-32 from the difference file's header, read
// from the package in memory), and tells what the update would do and with
// which exit code it would end before its first step. It creates, changes
// and deletes nothing, needs no terminal and asks nothing.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "package/exit_code.h"

namespace updzolt {

struct check_report {
    exit_code code = exit_success;   // the exit code the update would end with
    std::vector<std::string> lines;  // plain lines; the last says the outcome
};

// True when the first argument asks for the check mode: CHECK in any case,
// or --check.
[[nodiscard]] bool asks_for_check(std::span<const std::string_view> arguments);

// Checks the update of ZOLT.EXE in the current directory by UPDZOLT.EXE there.
[[nodiscard]] check_report check_update();

}  // namespace updzolt
