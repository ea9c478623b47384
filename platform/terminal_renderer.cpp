#include "platform/internal/terminal_renderer.h"

#include <algorithm>

namespace updzolt::platform::internal {

namespace {

// Palette colour numbers in the order of the terminal's colour codes.
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::uint8_t full_block = 0xDB;
// Lies above the attribute's eight bits, so a reversed attribute never equals a plain one.
constexpr int reverse_flag = 0x100;

std::size_t index_of(int column, int row) {
    return static_cast<std::size_t>((row - 1) * screen_columns + (column - 1));
}

}  // namespace

terminal_renderer::terminal_renderer(std::uint8_t start_attribute, text_encoding encoding)
    : start_attribute_(start_attribute), encoding_(encoding) {
    shown_.fill(cell{' ', start_attribute});
}

void terminal_renderer::set_rows(int rows) {
    rows_ = std::clamp(rows, 1, screen_rows);
}

std::string terminal_renderer::start() {
    shown_.fill(cell{' ', start_attribute_});
    terminal_attribute_ = start_attribute_;
    terminal_column_ = 1;
    terminal_row_ = 1;
    terminal_cursor_.reset();
    std::string out = "\x1b[0m\x1b[H\x1b[2J";
    if (encoding_ != text_encoding::utf8) out += "\x1b(B";
    line_drawing_ = false;
    return out;
}

std::string terminal_renderer::sgr(std::uint8_t attribute, bool reverse) const {
    if (attribute == start_attribute_) return reverse ? "\x1b[0;7m" : "\x1b[0m";
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    std::string out = "\x1b[0;";
    out += std::to_string(foreground < 8 ? 30 + ansi_colour[foreground]
                                         : 90 + ansi_colour[foreground - 8]);
    out += ';';
    out += std::to_string(40 + ansi_colour[background]);
    if ((attribute & 0x80) != 0) out += ";5";
    if (reverse) out += ";7";
    out += 'm';
    return out;
}

void terminal_renderer::move_to(std::string& out, int column, int row) {
    if (column == terminal_column_ && row == terminal_row_) return;
    out += "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
    terminal_column_ = column;
    terminal_row_ = row;
}

void terminal_renderer::set_attribute(std::string& out, std::uint8_t attribute, bool reverse) {
    const int wanted = attribute | (reverse ? reverse_flag : 0);
    if (terminal_attribute_ == wanted) return;
    out += sgr(attribute, reverse);
    terminal_attribute_ = wanted;
}

void terminal_renderer::set_cursor_shape(std::string& out, cursor_shape shape) {
    if (terminal_cursor_ == shape) return;
    out += shape == cursor_shape::hidden ? "\x1b[?25l" : "\x1b[?25h";
    terminal_cursor_ = shape;
}

void terminal_renderer::set_line_drawing(std::string& out, bool on) {
    if (line_drawing_ == on) return;
    out += on ? "\x1b(0" : "\x1b(B";
    line_drawing_ = on;
}

void terminal_renderer::draw(std::string& out, std::uint8_t character, std::uint8_t attribute) {
    if (encoding_ == text_encoding::utf8) {
        set_attribute(out, attribute, false);
        append_utf8(out, cp437_to_unicode(character));
        return;
    }
    if (const char form = dec_graphics_form(character); form != 0) {
        set_attribute(out, attribute, false);
        set_line_drawing(out, true);
        out += form;
        return;
    }
    // A full block is a cell all in the foreground colour: a reversed blank.
    const bool block = character == full_block;
    set_attribute(out, attribute, block);
    set_line_drawing(out, false);
    out += block ? ' ' : narrow_form(character, encoding_);
}

std::string terminal_renderer::render(const text_screen& screen) {
    std::string out;
    // A cursor that is to be hidden goes before the cells are drawn, so it
    // never runs over them; one that is to be shown appears at its place
    // once they are.
    if (screen.shape() == cursor_shape::hidden) set_cursor_shape(out, cursor_shape::hidden);
    for (int row = 1; row <= rows_; ++row) {
        for (int column = 1; column <= screen_columns; ++column) {
            const cell& wanted = screen.at(column, row);
            cell& shown = shown_[index_of(column, row)];
            if (wanted == shown) continue;
            move_to(out, column, row);
            draw(out, wanted.character, wanted.attribute);
            shown = wanted;
            // After the last column the terminal holds the cursor there
            // until the next character, so its position is moved explicitly.
            terminal_column_ = column < screen_columns ? column + 1 : 0;
        }
    }
    set_line_drawing(out, false);
    for (; bells_rung_ < screen.bell_count(); ++bells_rung_) out += '\a';
    const window_rect window = screen.current_window();
    move_to(out, window.left + screen.cursor_column() - 1,
            std::min(rows_, window.top + screen.cursor_row() - 1));
    set_cursor_shape(out, screen.shape());
    return out;
}

std::string terminal_renderer::finish(const text_screen& screen) {
    std::string out = render(screen);
    out += "\x1b[0m\x1b[?25h";
    terminal_attribute_ = start_attribute_;
    terminal_cursor_ = cursor_shape::normal;
    return out;
}

}  // namespace updzolt::platform::internal
