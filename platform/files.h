// File system queries that differ between platforms.
#pragma once

namespace updzolt {

// True when the file system has an entry of that name: a file of any kind
// (hidden, read-only, ...) or a directory. A name whose status cannot be
// obtained counts as absent.
[[nodiscard]] bool entry_exists(const char* name);

}  // namespace updzolt
