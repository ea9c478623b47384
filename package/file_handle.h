// A stdio file that closes itself.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

namespace updzolt::package {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

inline file_handle open_file(const char* path, const char* mode) {
    return file_handle(std::fopen(path, mode));
}

// Deletes a working file before it is written anew. A directory of that
// name is the user's, not a stale working file: it is left alone (std::remove
// would delete an empty one), and creating the file then fails.
inline void remove_working_file(const char* path) {
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) return;
    std::remove(path);
}

}  // namespace updzolt::package
