// Whole-file reads and writes for the packer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace updzolt::packer {

// False when the file cannot be read; error then says why.
bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& data, std::string& error);

// Writes data to path through a temporary file in the same directory that is
// renamed over path; permissions_from (when not empty) gives the new file's
// permissions. Nothing is left behind on failure.
bool replace_file(const std::string& path, const std::vector<std::uint8_t>& data,
                  const std::string& permissions_from, std::string& error);

// Modification time of a file in seconds since 1970 UTC, 0 when unknown.
std::int64_t modification_time(const std::string& path);

}  // namespace updzolt::packer
