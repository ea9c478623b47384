// The few calls of updpack that differ between systems, one source file per
// system (system_files_posix.cpp, system_files_win32.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace updzolt::updpack::system_files {

// Writes data to path through a temporary file beside it, flushed to the disk
// and then renamed over path, so that path is either the old file or the
// whole new one. On failure nothing is left behind and error says why.
bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& data,
                           std::string& error);

// True when both paths exist and name the same file (also through links or
// other spellings of the path).
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);

// The access and modification times of a file, in seconds since 1970-01-01
// UTC. False when they cannot be read; error then says why.
bool file_times(const std::string& path, int64_t& access, int64_t& modify, std::string& error);

// True when standard error is shown on a terminal (progress goes there).
[[nodiscard]] bool stderr_is_terminal();

}  // namespace updzolt::updpack::system_files
