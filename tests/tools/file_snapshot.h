// What the regular files under a directory hold, to show that a refused
// command changed, created or removed none of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "patch/files.h"

namespace updzolt::testing {

// Path -> (size, CRC-32) of every regular file under dir.
inline std::map<std::string, std::pair<std::uintmax_t, std::uint32_t>> files_under(
    const std::filesystem::path& dir) {
    std::map<std::string, std::pair<std::uintmax_t, std::uint32_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().string()] = {entry.file_size(),
                                            patch::file_crc(entry.path().string().c_str())};
    return files;
}

}  // namespace updzolt::testing
