#include "platform/files.h"
#include "platform/win32_names.h"

namespace updzolt {

bool entry_exists(const char* name) {
    const std::wstring wide = win32::wide_name(name);
    return !wide.empty() && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace updzolt
