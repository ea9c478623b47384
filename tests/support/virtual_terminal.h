// A terminal emulator (libvterm) for tests: feed it what a display writes,
// then read its cells, colours and cursor back.
#pragma once

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>
#include <string_view>

#include "platform/text_screen.h"

namespace updzolt::testing {

class virtual_terminal {
  public:
    virtual_terminal(int rows, int columns);
    ~virtual_terminal();
    virtual_terminal(const virtual_terminal&) = delete;
    virtual_terminal& operator=(const virtual_terminal&) = delete;

    void feed(std::string_view bytes);

    // 1-based (column, row), like the text screen.
    [[nodiscard]] char32_t character(int column, int row) const;
    [[nodiscard]] std::string row_text(int row) const;  // UTF-8, trailing blanks kept
    // The palette colour (0-15) of a cell, or -1 for the terminal's default.
    [[nodiscard]] int foreground(int column, int row) const;
    [[nodiscard]] int background(int column, int row) const;
    [[nodiscard]] bool cursor_visible() const { return cursor_visible_; }
    [[nodiscard]] int cursor_column() const;
    [[nodiscard]] int cursor_row() const;
    [[nodiscard]] int bells() const { return bells_; }
    [[nodiscard]] int rows() const { return rows_; }
    [[nodiscard]] int columns() const { return columns_; }

  private:
    [[nodiscard]] VTermScreenCell cell_at(int column, int row) const;
    static int on_settermprop(VTermProp prop, VTermValue* value, void* user);
    static int on_bell(void* user);

    VTerm* vterm_;
    VTermScreen* screen_;
    VTermScreenCallbacks callbacks_{};
    int rows_, columns_;
    bool cursor_visible_ = true;
    int bells_ = 0;
};

// Compares the top-left 80x25 cells of the terminal with the model: the
// character, and the colours (the model's start attribute as the
// terminal's defaults).
::testing::AssertionResult shows_screen(const virtual_terminal& terminal,
                                        const platform::text_screen& screen);

}  // namespace updzolt::testing
