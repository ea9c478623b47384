// The character set the user's locale gives the output.
#pragma once

#include "platform/cp437.h"

namespace updzolt::platform::internal {

// From the locale of the environment (LC_ALL, LC_CTYPE, LANG): UTF-8, ISO
// 8859-1, or anything else, read as ASCII. A locale that the system does not
// have is judged by its name. Windows consoles take UTF-16: UTF-8 there.
[[nodiscard]] text_encoding locale_text_encoding();

}  // namespace updzolt::platform::internal
