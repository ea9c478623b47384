// Where updpack runs from, and the updater an installation puts beside it.
#pragma once

#include <string>

namespace updzolt::updpack::internal {

// The file of the running program, or empty when the system cannot tell
// (one source file per system: program_path_posix.cpp, program_path_win32.cpp).
[[nodiscard]] std::string running_program_path();

// The updater that `build` takes without --updater: the installed one, at
// the place the installation gives it relative to updpack's own directory
// (../lib/updzolt/updzolt beside bin/updpack). Empty when updpack cannot
// tell where it runs from.
[[nodiscard]] std::string installed_updater_path();

}  // namespace updzolt::updpack::internal
