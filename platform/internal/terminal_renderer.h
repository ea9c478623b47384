// Turns the text screen model into VT/ANSI output: absolute cursor moves,
// SGR colours for the 16-colour palette, and only the cells that changed
// since the last render. The attribute the screen started with is shown in
// the terminal's own default colours.
//
// Code page 437 goes out as UTF-8, or, for a terminal whose locale is not
// UTF-8, one byte a character: lines and shades from the terminal's DEC
// line-drawing set (single lines for double ones), the full block as a blank
// in reverse video, the rest in the locale's narrow form.
//
// A terminal of 24 rows shows rows 1 to 24 of the screen; row 25 is left out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/cp437.h"
#include "platform/text_screen.h"

namespace updzolt::platform::internal {

class terminal_renderer {
  public:
    explicit terminal_renderer(std::uint8_t start_attribute = default_attribute,
                               text_encoding encoding = text_encoding::utf8);

    // The rows of the screen the terminal shows: 25, or 24 for a terminal of
    // 24 rows. Takes effect at the next start().
    void set_rows(int rows);
    [[nodiscard]] int rows() const { return rows_; }

    // The output for the first present, and for a redraw of the whole screen:
    // resets the colours and clears the terminal, so that what is shown
    // matches a blank model, and forgets what the terminal was showing.
    [[nodiscard]] std::string start();
    // The output that brings the terminal from what was shown to the model.
    [[nodiscard]] std::string render(const text_screen& screen);
    // The last render, then the terminal's default colours, its usual
    // character set and a visible cursor.
    [[nodiscard]] std::string finish(const text_screen& screen);

    // SGR sequence of an attribute, as render() writes it.
    [[nodiscard]] std::string sgr(std::uint8_t attribute, bool reverse = false) const;

  private:
    void move_to(std::string& out, int column, int row);
    void set_attribute(std::string& out, std::uint8_t attribute, bool reverse);
    void set_cursor_shape(std::string& out, cursor_shape shape);
    void set_line_drawing(std::string& out, bool on);
    void draw(std::string& out, std::uint8_t character, std::uint8_t attribute);

    std::array<cell, screen_columns * screen_rows> shown_;
    std::uint8_t start_attribute_;
    text_encoding encoding_;
    int rows_ = screen_rows;
    std::optional<int> terminal_attribute_;  // attribute | 0x100 for reverse; unknown until set
    int terminal_column_ = 0;                // 0: unknown position
    int terminal_row_ = 0;
    std::optional<cursor_shape> terminal_cursor_;
    bool line_drawing_ = false;  // the DEC line-drawing set is selected
    int bells_rung_ = 0;
};

}  // namespace updzolt::platform::internal
