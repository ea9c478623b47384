// Names and texts read from files, as they may be printed or drawn. A file
// may hold any bytes where a name belongs; shown raw, a carriage return, a
// backspace or an escape sequence would move the cursor, break a box's
// border or send commands to the user's terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace updzolt::base {

// Printable ASCII as it is, a backslash as "\\", line feed, carriage return
// and tab as "\n", "\r" and "\t", and every other byte as "\xNN" (upper-case
// hex). The bytes can be told back from the result, which is printable ASCII
// only.
[[nodiscard]] std::string escaped(std::string_view text);

// The same, except that backslashes stay as they are: for a message whose
// names are escaped already, which comes through unchanged, while any byte
// that could still steer a terminal is escaped.
[[nodiscard]] std::string escaped_controls(std::string_view text);

// escaped(text) within room characters: when it is longer, its first
// escapes up to room - 3 characters and "...", never cutting an escape.
[[nodiscard]] std::string escaped_within(std::string_view text, std::size_t room);

}  // namespace updzolt::base
