// Turns the text screen model into VT/ANSI output: absolute cursor moves,
// SGR colours for the 16-colour palette, code page 437 as UTF-8, and only
// the cells that changed since the last render. The attribute the screen
// started with is shown in the terminal's own default colours.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/text_screen.h"

namespace updzolt {

class TerminalRenderer {
  public:
    explicit TerminalRenderer(std::uint8_t start_attribute = default_attribute);

    // The output for the first present: resets the colours and clears the
    // terminal, so that what is shown matches a blank model.
    [[nodiscard]] std::string start();
    // The output that brings the terminal from what was shown to the model.
    [[nodiscard]] std::string render(const TextScreen& screen);
    // The last render, then the terminal's default colours and a visible cursor.
    [[nodiscard]] std::string finish(const TextScreen& screen);

    // SGR sequence of an attribute, as render() writes it.
    [[nodiscard]] std::string sgr(std::uint8_t attribute) const;

  private:
    void move_to(std::string& out, int column, int row);
    void set_attribute(std::string& out, std::uint8_t attribute);
    void set_cursor_shape(std::string& out, cursor_shape shape);

    std::array<cell, screen_columns * screen_rows> shown_;
    std::uint8_t start_attribute_;
    std::optional<std::uint8_t> terminal_attribute_;  // unknown until set
    int terminal_column_ = 0;                         // 0: unknown position
    int terminal_row_ = 0;
    std::optional<cursor_shape> terminal_cursor_;
    int bells_rung_ = 0;
};

}  // namespace updzolt
