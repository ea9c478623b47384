// updpack's exit codes, as a script sees them. Plain enumerators with pinned
// values: they are the process's exit status. `apply` ends with the engine's
// result instead (patch/result.h), as the updater's patch step does.
#pragma once

namespace updzolt::updpack::internal {

enum exit_code : int {
    exit_success = 0,
    // The work could not be done (the message says why), or a package was
    // read and something in it is not sound.
    exit_failure = 1,
    // info and list: the file cannot be opened, or holds no readable package.
    exit_unreadable = 2,
    exit_not_difference_file = 3,   // info: not a difference file
    exit_other_format_version = 4,  // info: a format version it does not read
    // A command line that cannot be understood (BSD's EX_USAGE), kept apart
    // from the small codes that report a file's state.
    exit_usage = 64,
};

}  // namespace updzolt::updpack::internal
