// The OLD and NEW files a benchmark tool is given, read whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/file.h"

namespace updzolt::bench {

// False, with the reason on standard error, when either cannot be read: a
// benchmark of an empty file would print figures of nothing.
inline bool read_pair(const char* old_path, const char* new_path, std::vector<uint8_t>& old_data,
                      std::vector<uint8_t>& new_data) {
    for (auto [path, data] : {std::pair{old_path, &old_data}, std::pair{new_path, &new_data}}) {
        base::result<std::vector<uint8_t>> read = base::read_whole_file(path);
        if (!read) {
            std::fprintf(stderr, "%s\n", read.failure().message.c_str());
            return false;
        }
        *data = std::move(*read);
    }
    return true;
}

}  // namespace updzolt::bench
