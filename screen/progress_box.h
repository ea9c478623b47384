// The progress box: a 50-cell bar in a thin frame, the percentage beside it
// and a title under it, in the box (10, 15, 71, 20), white on cyan.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/console.h"
#include "screen/boxes.h"

namespace updzolt::screen {

// The longest title the box shows: the width inside its borders. A longer
// one is cut there.
inline constexpr std::size_t progress_title_room =
    progress_box.right - progress_box.left - 1;  // 60

class progress_meter {
  public:
    explicit progress_meter(platform::text_console& console) : console_(console) {}

    // Percent 0 draws a fresh box with an empty bar, "  0%" and the title
    // (nullptr: no title). 1 to 100 moves the bar and the number. Afterwards
    // the caller's window and colours are current again, the cursor at the
    // top-left of that window, and the display is presented.
    void show_progress(int percent, const char* title);

    // The patch engine's progress callback: one percent further per call.
    void progress_tick();

    // Calls of progress_tick() so far; nothing else changes it.
    [[nodiscard]] int progress_count() const { return progress_count_; }

  private:
    void open_box(const char* title);
    void advance_bar(int percent);

    platform::text_console& console_;
    std::int16_t progress_count_ = 0;
};

}  // namespace updzolt::screen
