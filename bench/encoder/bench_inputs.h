// The OLD and NEW files a benchmark tool is given, read whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/file.h"

namespace updzolt::bench {

// False, with the reason on standard error, when either cannot be read: a
// benchmark of an empty file would print figures of nothing.
inline bool read_pair(const char* old_path, const char* new_path, std::vector<uint8_t>& old_data,
                      std::vector<uint8_t>& new_data) {
    std::string error;
    if (base::read_whole_file(old_path, old_data, error) &&
        base::read_whole_file(new_path, new_data, error))
        return true;
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
}

}  // namespace updzolt::bench
