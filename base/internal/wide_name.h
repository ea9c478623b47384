// Names as the Windows system calls take them; used by base's Windows halves
// alone.
#pragma once

#include <string>

namespace updzolt::base::internal {

// The name, a byte string in the ANSI code page, as UTF-16; empty where the
// name is empty or does not convert.
[[nodiscard]] std::wstring wide_name(const char* name);

}  // namespace updzolt::base::internal
