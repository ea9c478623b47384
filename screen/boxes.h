// The frame behind every screen, framed boxes with their shadow, and the
// helpers that write a line both onto the screen and to the plain display.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/text_screen.h"

namespace updzolt::screen {

// A box's border rectangle in screen coordinates, its colours included.
struct box_geometry {
    int left, top, right, bottom;
    int foreground, background;
};

inline constexpr box_geometry initializing_box{
    10, 15, 71, 18, platform::palette::black, platform::palette::cyan};
inline constexpr box_geometry progress_box{
    10, 15, 71, 20, platform::palette::white, platform::palette::cyan};
inline constexpr box_geometry confirmation_box{
    5, 3, 74, 22, platform::palette::black, platform::palette::cyan};
inline constexpr box_geometry error_box{
    10, 15, 71, 21, platform::palette::white, platform::palette::red};
inline constexpr box_geometry success_box{
    3, 2, 75, 23, platform::palette::white, platform::palette::green};

// The frame: blue screen, title bar on row 1, double side borders, and on
// row 25 "title - publisher" centred. Leaves white on cyan and the
// full-screen window open, cursor at (1, 3).
void draw_frame(platform::text_console& console, std::string_view title,
                std::string_view publisher);

// Draws the box with its shadow (two columns right, one row below) and
// leaves its window open: screen (left, top) to (right + 3, bottom + 1), so
// window (1, 1) is the top-left border corner. The box colours are current.
// Needs 1 <= left < right <= 77 and 1 <= top < bottom <= 24.
void draw_box(platform::text_console& console, int left, int top, int right, int bottom,
              int foreground, int background);
inline void draw_box(platform::text_console& console, const box_geometry& box) {
    draw_box(console, box.left, box.top, box.right, box.bottom, box.foreground, box.background);
}

// Takes the box whose window is open off the screen: the window cleared in
// the frame's colours (white on blue), then the full-screen window opened
// again with the cursor at (1, 3), as draw_frame leaves it.
void remove_box(platform::text_console& console);

// One row of a frame: left, inner_width times middle, then right.
[[nodiscard]] std::string frame_row(char left, char middle, char right, int inner_width);

// Sets the state's attribute, then opens its window (cursor to its top-left).
void restore_window(platform::text_console& console, const platform::screen_state& state);

// Writes text at window (column, row) and tells the plain display the line.
void put_line(platform::text_console& console, int column, int row, std::string_view text);
// Writes text at the cursor and tells the plain display the line (without
// the control characters it may end with, such as a line feed).
void put_text(platform::text_console& console, std::string_view text);

// The column from which a text of length characters is centred in width
// columns: (width - length) / 2, the quotient truncated; at least 1.
[[nodiscard]] int centred_column(int width, std::size_t length);

// The release number of a release name: the name from its sixth character
// on ("ZOLT 1.12b" gives "1.12b"); empty for a shorter name.
[[nodiscard]] std::string_view release_number(std::string_view release_name);

}  // namespace updzolt::screen
