#include "tools/updpack/internal/program_path.h"

#include <filesystem>

namespace updzolt::updpack::internal {

std::string installed_updater_path() {
    const std::string program = running_program_path();
    if (program.empty()) return {};
    const std::filesystem::path beside = std::filesystem::path(program).parent_path();
    return (beside / UPDZ_INSTALLED_UPDATER).lexically_normal().string();
}

}  // namespace updzolt::updpack::internal
