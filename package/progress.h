// How package operations reach the run without depending on it: operations
// that show progress are handed the progress display, those that end the run
// themselves are handed the run's ending.
#pragma once

#include <functional>

#include "package/exit_code.h"

namespace updzolt::package {

// Percent 0 with a title opens the progress box; 1 to 100 (title null) moves the bar.
using progress_display = std::function<void(int percent, const char* title)>;

// Ends the run with an exit code and a message. It does not return (the
// updater's finish_run throws); should it return all the same, the operation
// that called it returns the exit code.
using run_ending = std::function<void(exit_code code, const char* message)>;

}  // namespace updzolt::package
