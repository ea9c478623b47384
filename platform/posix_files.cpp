/*
 * Tells whether a path exists and how much room a directory's file system has left, from stat and
 * statvfs.
 */
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/files.h"

namespace updzolt {

bool entry_exists(const char* name) {
    struct stat status;
    return name != nullptr && ::stat(name, &status) == 0;
}

std::optional<disk_space> free_disk_space(const char* directory) {
    struct statvfs info {};
    if (directory == nullptr || ::statvfs(directory, &info) != 0 || info.f_frsize == 0)
        return std::nullopt;
    // Blocks an ordinary user may fill, widened to 64 bits before the multiplication.
    return disk_space{std::uint64_t{info.f_bavail} * info.f_frsize, info.f_frsize};
}

}  // namespace updzolt
