#include <unistd.h>

#include <climits>

#include "tools/updpack/internal/program_path.h"

namespace updzolt::updpack::internal {

std::string running_program_path() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    // readlink cuts a long path without an error, so a full buffer counts as failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
    return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace updzolt::updpack::internal
