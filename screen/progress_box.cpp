#include "screen/progress_box.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "screen/boxes.h"

namespace updzolt::screen {

namespace {

constexpr int box_width = progress_box.right - progress_box.left + 1;  // 62
constexpr int bar_cells = 50;
constexpr int frame_column = 3;
constexpr int bar_column = 4;
constexpr int bar_row = 3;
// Three digits from here fill columns 56 to 58, between the frame's right side at 54 and the
// percent sign at 59, which open_box() writes once and later calls leave alone.
constexpr int number_column = 56;
constexpr int title_row = 5;

}  // namespace

void progress_meter::show_progress(int percent, const char* title) {
    const platform::screen_state caller = console_.screen().state();
    if (percent == 0) {
        open_box(title);
    } else {
        advance_bar(percent);
    }
    restore_window(console_, caller);
    console_.present();
}

void progress_meter::open_box(const char* title) {
    platform::text_screen& screen = console_.screen();
    draw_box(console_, progress_box);
    if (title != nullptr) {
        // A longer title would wrap out of the box and scroll it.
        const std::string_view shown(
            title, std::min<std::size_t>(std::strlen(title), progress_title_room));
        screen.go_to(centred_column(box_width, shown.size()), title_row);
        screen.write(shown);
    }
    screen.go_to(frame_column, 2);
    const platform::cp437::frame_lines& lines = platform::cp437::single_lines;
    screen.write(frame_row(lines.down_right, lines.horizontal, lines.down_left, bar_cells));
    screen.go_to(frame_column, 3);
    screen.write(frame_row(lines.vertical, ' ', lines.vertical, bar_cells) + "   0%");
    screen.go_to(frame_column, 4);
    screen.write(frame_row(lines.up_right, lines.horizontal, lines.up_left, bar_cells));
    screen.set_foreground(platform::palette::white);
    console_.note_progress(0, title != nullptr ? title : "");
}

// A percentage past 100 (an engine calling back more often than planned)
// keeps the bar full instead of writing past its frame.
void progress_meter::advance_bar(int percent) {
    percent = std::clamp(percent, 0, 100);
    platform::text_screen& screen = console_.screen();
    screen.window(progress_box.left, progress_box.top, progress_box.right, progress_box.bottom);
    screen.set_foreground(platform::palette::white);
    screen.set_background(platform::palette::cyan);
    screen.go_to(bar_column, bar_row);
    std::string bar(static_cast<std::size_t>(percent / 2), platform::cp437::full_block);
    if (percent % 2 != 0) bar += platform::cp437::left_half_block;
    screen.write(bar);
    screen.go_to(number_column, bar_row);
    screen.print("%3d", percent);
    console_.note_progress(percent, "");
}

void progress_meter::progress_tick() {
    ++progress_count_;
    show_progress(progress_count_, nullptr);
}

}  // namespace updzolt::screen
