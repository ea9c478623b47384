// The list of the run's steps on the frame's blue background, each marked
// with a check mark as it completes and "*" on the step that runs next.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace updzolt::screen {

// The release line on row 4, naming the release installed and the release
// it is updated to: "Update from ZOLT version 1.12b to ZOLT version 1.13",
// cut at 78 characters.
[[nodiscard]] std::string release_line(std::string_view from_number, std::string_view to_number);

// Step 0 draws the heading, the release line (from the release numbers of
// the selected row), the rule and step_texts (walked up to its null entry).
// Step k from 1 marks entry k - 1 done. Either way "*" marks entry step, if
// it exists. Expects the full-screen window; leaves white on blue.
void show_steps(platform::text_console& console, int step, const char* const* step_texts,
                std::string_view from_number, std::string_view to_number);

}  // namespace updzolt::screen
