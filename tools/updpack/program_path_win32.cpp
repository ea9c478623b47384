// Names are taken as the C library's file functions take them (the ANSI code
// page), as in the rest of updpack on Windows.
#include <windows.h>

#include "tools/updpack/internal/program_path.h"

namespace updzolt::updpack::internal {

std::string running_program_path() {
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) return {};
    return std::string(path, length);
}

}  // namespace updzolt::updpack::internal
