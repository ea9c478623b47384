#include "platform/files.h"
#include "platform/win32_names.h"

namespace updzolt {

bool entry_exists(const char* name) {
    const std::wstring wide = win32::wide_name(name);
    return !wide.empty() && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<disk_space> free_disk_space(const char* directory) {
    const std::wstring wide = win32::wide_name(directory);
    ULARGE_INTEGER available{}, total{}, free_total{};
    if (wide.empty() || !::GetDiskFreeSpaceExW(wide.c_str(), &available, &total, &free_total))
        return std::nullopt;
    disk_space space{available.QuadPart, 1};
    // The cluster size, known only for a volume's root; where the directory
    // is not one (a mounted folder, a share), whole bytes are counted.
    wchar_t root[MAX_PATH];
    DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
    if (::GetVolumePathNameW(wide.c_str(), root, MAX_PATH) &&
        ::GetDiskFreeSpaceW(root, &sectors, &bytes, &free_clusters, &clusters) && sectors != 0 &&
        bytes != 0)
        space.block_size = std::uint64_t{sectors} * bytes;
    return space;
}

}  // namespace updzolt
