// The 80x25 colour text screen: the one model that every screen draws on.
//
// Coordinates are (column, row), 1-based. Window operations take screen
// coordinates; cursor positions are relative to the current window, whose
// top-left cell is (1, 1). The attribute byte holds the foreground in bits
// 0-3, the background in bits 4-6 and blink in bit 7. Characters are bytes of
// code page 437.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace updzolt::platform {

inline constexpr int screen_columns = 80;
inline constexpr int screen_rows = 25;

// The 16 colours of the text screen by name, as set_foreground and
// set_background take them (a background is one of the first eight). Every
// screen names its colours from here.
namespace palette {
enum colour : int {
    black = 0,
    blue = 1,
    green = 2,
    cyan = 3,
    red = 4,
    magenta = 5,
    brown = 6,
    light_grey = 7,
    dark_grey = 8,
    light_blue = 9,
    light_green = 10,
    light_cyan = 11,
    light_red = 12,
    light_magenta = 13,
    yellow = 14,
    white = 15,
};
}  // namespace palette

// The attribute a DOS console starts with: light grey on black.
inline constexpr std::uint8_t default_attribute = 0x07;

struct cell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = default_attribute;
    friend bool operator==(const cell&, const cell&) = default;
};

enum class cursor_shape { hidden, normal };

struct window_rect {
    std::uint8_t left = 1;
    std::uint8_t top = 1;
    std::uint8_t right = screen_columns;
    std::uint8_t bottom = screen_rows;
    friend bool operator==(const window_rect&, const window_rect&) = default;
};

// What the console reports about itself. Only the window and the attribute
// are ever given back; the rest is reported for completeness.
struct screen_state {
    window_rect window;
    std::uint8_t attribute = default_attribute;
    std::uint8_t normal_attribute = default_attribute;
    std::uint8_t video_mode = 3;  // 80x25 colour text
    std::uint8_t screen_height = screen_rows;
    std::uint8_t screen_width = screen_columns;
    std::uint8_t cursor_column = 1;  // relative to the window
    std::uint8_t cursor_row = 1;
};

class text_screen {
  public:
    // A blank screen in the given attribute, full-screen window, cursor at (1, 1).
    explicit text_screen(std::uint8_t start_attribute = default_attribute);

    // Opens a window; ignored unless 1 <= left <= right <= 80 and
    // 1 <= top <= bottom <= 25. The cursor goes to the window's top-left cell.
    void window(int left, int top, int right, int bottom);
    // Moves the cursor inside the window; a position outside it is ignored.
    void go_to(int column, int row);

    void set_foreground(int colour);  // 0-15, replaces bits 0-3
    void set_background(int colour);  // 0-7, replaces bits 4-6
    void set_attribute(std::uint8_t attribute);

    // Writes at the cursor in the current attribute. Wraps at the window's
    // right edge and scrolls the window up past its bottom row. 7 rings the
    // bell, 8 moves back one column, 13 goes to the left edge, 10 one row down.
    void write(std::string_view text);
    void write(char character) { write(std::string_view(&character, 1)); }
    // printf-style formatted output through write().
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Blanks the window in the current attribute; cursor to (1, 1).
    void clear_window();
    // Blanks from the cursor to the window's right edge; the cursor stays.
    void clear_to_end_of_row();

    [[nodiscard]] screen_state state() const;
    void set_cursor_shape(cursor_shape shape) { cursor_shape_ = shape; }

    // Reading the model.
    // A cell by screen coordinates; outside the screen, a blank.
    [[nodiscard]] const cell& at(int column, int row) const;
    [[nodiscard]] window_rect current_window() const { return window_; }
    [[nodiscard]] std::uint8_t attribute() const { return attribute_; }
    [[nodiscard]] cursor_shape shape() const { return cursor_shape_; }
    [[nodiscard]] int cursor_column() const { return cursor_column_; }  // window-relative
    [[nodiscard]] int cursor_row() const { return cursor_row_; }
    [[nodiscard]] int bell_count() const { return bell_count_; }
    [[nodiscard]] std::uint8_t start_attribute() const { return start_attribute_; }

    // The screen as text: 25 lines of 80 characters, code page 437 shown as
    // UTF-8 (the blank shown as a blank).
    [[nodiscard]] std::string characters_to_string() const;
    // 25 lines, one per row: the 80 foregrounds as hex digits, a blank, and
    // the 80 backgrounds (bits 4-7) as hex digits.
    [[nodiscard]] std::string attributes_to_string() const;

  private:
    void put(std::uint8_t character);
    void next_row();
    void scroll_up();
    [[nodiscard]] int width() const { return window_.right - window_.left + 1; }
    [[nodiscard]] int height() const { return window_.bottom - window_.top + 1; }
    cell& cell_at(int column, int row);

    std::array<cell, screen_columns * screen_rows> cells_;
    window_rect window_;
    std::uint8_t attribute_;
    std::uint8_t start_attribute_;
    int cursor_column_ = 1;
    int cursor_row_ = 1;
    cursor_shape cursor_shape_ = cursor_shape::normal;
    int bell_count_ = 0;
};

}  // namespace updzolt::platform
