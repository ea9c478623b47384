// A stdio file that closes itself.
#pragma once

#include <cstdio>
#include <memory>

namespace updzolt::package {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

inline file_handle open_file(const char* path, const char* mode) {
    return file_handle(std::fopen(path, mode));
}

}  // namespace updzolt::package
