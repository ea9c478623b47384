// Whole-file reads and writes for the packer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace updzolt::packer {

// False when the file cannot be read; error then says why.
bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& data, std::string& error);

// Writes data to path through a temporary file of a random name in the same
// directory, created exclusively, that is synced and renamed over path;
// permissions_from (when not empty) gives the new file's permissions.
// Nothing is left behind on failure.
bool replace_file(const std::string& path, const std::vector<std::uint8_t>& data,
                  const std::string& permissions_from, std::string& error);

// An input of a command, named for a message: {"--target", "ZOLT-1.13.EXE"}.
struct named_input {
    std::string role;
    std::string path;
};

// Empty when a command may write out: out is none of the inputs (compared
// as files, so also through links and other spellings of the path), is not
// a directory, device, FIFO or other file that is not a regular one, and
// exists only if replacing it was asked for (force). Otherwise why not;
// same_as then gives the index of the input that out is, when it is one.
std::string output_problem(const std::string& out, const std::vector<named_input>& inputs,
                           bool force, int* same_as = nullptr);

// Modification time of a file in seconds since 1970 UTC, 0 when unknown.
std::int64_t modification_time(const std::string& path);

}  // namespace updzolt::packer
