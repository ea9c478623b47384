// What file.cpp needs from the system's half of the file layer; used by the
// file layer alone.
#pragma once

#include <cstdint>
#include <string>

namespace updzolt::base::system_half {

// The permission bits a new file gets by default: 0666 less the umask.
[[nodiscard]] uint32_t default_permissions();

// Whether a file this process holds open may be renamed (POSIX), or must be
// closed first (Windows, where the open handle refuses it).
[[nodiscard]] bool renames_open_files();

// Eight random bytes from the system, as 16 hexadecimal digits.
[[nodiscard]] std::string random_hex();

}  // namespace updzolt::base::system_half
