// What the packer asks of its inputs and outputs before it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace updzolt::packer {

// An input of a command, named for a message: {"--target", "ZOLT-1.13.EXE"}.
struct named_input {
    std::string role;
    std::string path;
};

// Why a command may not write out, and which input out is when it is one.
struct output_refusal {
    std::string message;
    int same_as = -1;  // the index in inputs of the file that out is, or -1
};

// Success when a command may write out: out is none of the inputs (compared
// as files, so also through links and other spellings of the path), is not
// a directory, device, FIFO or other file that is not a regular one, and
// exists only if replacing it was asked for (force).
base::result<void, output_refusal> check_output(const std::string& out,
                                                const std::vector<named_input>& inputs, bool force);

// Modification time of a file in seconds since 1970 UTC, 0 when unknown.
std::int64_t modification_time(const std::string& path);

}  // namespace updzolt::packer
