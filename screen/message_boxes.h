// The boxes that show a message: the initializing box at start-up and the
// outcome box (error or success) at the end of a run. They take the texts
// they show; each leaves its window open.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/console.h"
#include "screen/boxes.h"

namespace updzolt::screen {

// Texts start in column 3 of a box's window, one blank inside the left
// border; what fits from there to the right border:
inline constexpr std::size_t error_message_room = error_box.right - error_box.left - 2;    // 59
inline constexpr std::size_t success_row_room = success_box.right - success_box.left - 2;  // 70

// The initializing box, its text on its first inner row.
void show_initializing_box(platform::text_console& console, std::string_view text);

struct outcome_texts {
    std::string_view heading;  // "Error!" or "Success!  "
    std::string_view message;  // the run's message
    std::string_view press_any_key;
};

// A message longer than its row is cut there, ending in "...".
// The error box: the heading, a blank row, the message and the prompt.
void show_error_box(platform::text_console& console, const outcome_texts& texts);

// The success box: the heading followed by the message, then the lines of
// announcement up to its null entry, then the prompt.
void show_success_box(platform::text_console& console, const outcome_texts& texts,
                      const char* const* announcement);

}  // namespace updzolt::screen
