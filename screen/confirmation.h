// The confirmation screen: what will be updated, the leftover file the run
// is going to delete (if any), and the question answered with Y or N.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace updzolt::screen {

struct confirmation_texts {
    std::string_view title;        // the first of banner_lines
    std::string_view publisher;    // the second of banner_lines
    std::string_view from_number;  // release numbers of the selected row
    std::string_view to_number;
};

// Draws the screen, names leftover (with two bells on standard output),
// and reads keys until Y, y, N or n; every other key is ignored. The end of
// the input answers no. Afterwards the box is gone, the full-screen window is
// open, white on blue, cursor at (1, 3). True for yes.
[[nodiscard]] bool confirm_update(platform::text_console& console, const confirmation_texts& texts,
                                  const std::optional<std::string>& leftover);

}  // namespace updzolt::screen
