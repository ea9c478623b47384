#include "platform/text_screen.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/cp437.h"

namespace updzolt::platform {

namespace {

constexpr std::uint8_t bell = 7;
constexpr std::uint8_t backspace = 8;
constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t carriage_return = 13;

bool inside_screen(int left, int top, int right, int bottom) {
    return left >= 1 && top >= 1 && right <= screen_columns && bottom <= screen_rows &&
           left <= right && top <= bottom;
}

// The mask lets callers pass a whole attribute: 0x1E gives E, and shifted right by four it gives
// 1.
char hex_digit(int value) {
    return "0123456789ABCDEF"[value & 0x0F];
}

}  // namespace

text_screen::text_screen(std::uint8_t start_attribute)
    : attribute_(start_attribute), start_attribute_(start_attribute) {
    cells_.fill(cell{' ', start_attribute});
}

void text_screen::window(int left, int top, int right, int bottom) {
    if (!inside_screen(left, top, right, bottom)) return;
    window_ = window_rect{static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(top),
                          static_cast<std::uint8_t>(right), static_cast<std::uint8_t>(bottom)};
    cursor_column_ = 1;
    cursor_row_ = 1;
}

void text_screen::go_to(int column, int row) {
    if (column < 1 || row < 1 || column > width() || row > height()) return;
    cursor_column_ = column;
    cursor_row_ = row;
}

void text_screen::set_foreground(int colour) {
    attribute_ = static_cast<std::uint8_t>((attribute_ & 0xF0) | (colour & 0x0F));
}

void text_screen::set_background(int colour) {
    attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | ((colour & 0x07) << 4));
}

void text_screen::set_attribute(std::uint8_t attribute) {
    attribute_ = attribute;
}

void text_screen::write(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        switch (byte) {
            case bell:
                ++bell_count_;
                break;
            case backspace:
                if (cursor_column_ > 1) --cursor_column_;
                break;
            case carriage_return:
                cursor_column_ = 1;
                break;
            case line_feed:
                next_row();
                break;
            default:
                put(byte);
        }
    }
}

void text_screen::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
        std::vector<char> text(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        write(std::string_view(text.data(), static_cast<std::size_t>(length)));
    }
    va_end(again);
}

// Writing the window's last column moves the cursor on at once, so a text
// that fills a row ends at the start of the next one.
void text_screen::put(std::uint8_t character) {
    cell_at(window_.left + cursor_column_ - 1, window_.top + cursor_row_ - 1) =
        cell{character, attribute_};
    if (++cursor_column_ > width()) {
        cursor_column_ = 1;
        next_row();
    }
}

void text_screen::next_row() {
    if (cursor_row_ < height()) {
        ++cursor_row_;
    } else {
        scroll_up();
    }
}

void text_screen::scroll_up() {
    for (int row = window_.top; row < window_.bottom; ++row) {
        for (int column = window_.left; column <= window_.right; ++column) {
            cell_at(column, row) = cell_at(column, row + 1);
        }
    }
    for (int column = window_.left; column <= window_.right; ++column) {
        cell_at(column, window_.bottom) = cell{' ', attribute_};
    }
}

void text_screen::clear_window() {
    for (int row = window_.top; row <= window_.bottom; ++row) {
        for (int column = window_.left; column <= window_.right; ++column) {
            cell_at(column, row) = cell{' ', attribute_};
        }
    }
    cursor_column_ = 1;
    cursor_row_ = 1;
}

void text_screen::clear_to_end_of_row() {
    const int row = window_.top + cursor_row_ - 1;
    for (int column = window_.left + cursor_column_ - 1; column <= window_.right; ++column) {
        cell_at(column, row) = cell{' ', attribute_};
    }
}

screen_state text_screen::state() const {
    screen_state state;
    state.window = window_;
    state.attribute = attribute_;
    state.normal_attribute = start_attribute_;
    state.cursor_column = static_cast<std::uint8_t>(cursor_column_);
    state.cursor_row = static_cast<std::uint8_t>(cursor_row_);
    return state;
}

const cell& text_screen::at(int column, int row) const {
    static constexpr cell outside{' ', default_attribute};
    if (column < 1 || row < 1 || column > screen_columns || row > screen_rows) return outside;
    return cells_[static_cast<std::size_t>((row - 1) * screen_columns + (column - 1))];
}

cell& text_screen::cell_at(int column, int row) {
    return cells_[static_cast<std::size_t>((row - 1) * screen_columns + (column - 1))];
}

std::string text_screen::characters_to_string() const {
    std::string text;
    for (int row = 1; row <= screen_rows; ++row) {
        for (int column = 1; column <= screen_columns; ++column) {
            append_utf8(text, cp437_to_unicode(at(column, row).character));
        }
        text += '\n';
    }
    return text;
}

std::string text_screen::attributes_to_string() const {
    std::string text;
    for (int row = 1; row <= screen_rows; ++row) {
        for (int column = 1; column <= screen_columns; ++column) {
            text += hex_digit(at(column, row).attribute);
        }
        text += ' ';
        for (int column = 1; column <= screen_columns; ++column) {
            text += hex_digit(at(column, row).attribute >> 4);
        }
        text += '\n';
    }
    return text;
}

}  // namespace updzolt::platform
