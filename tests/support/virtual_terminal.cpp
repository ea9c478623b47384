#include "tests/support/virtual_terminal.h"

#include "platform/cp437.h"

namespace updzolt::testing {

namespace {

// The terminal's colour index of a palette colour.
int terminal_index(int palette_colour) {
    constexpr int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return palette_colour < 8 ? ansi[palette_colour] : 8 + ansi[palette_colour - 8];
}

int palette_colour(int terminal_colour) {
    for (int c = 0; c < 16; ++c) {
        if (terminal_index(c) == terminal_colour) return c;
    }
    return -2;
}

int colour_of(const VTermColor& colour, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return -1;
    }
    if (VTERM_COLOR_IS_INDEXED(&colour)) return palette_colour(colour.indexed.idx);
    return -3;  // an RGB colour: never written by the display
}

}  // namespace

virtual_terminal::virtual_terminal(int rows, int columns)
    : vterm_(vterm_new(rows, columns)), rows_(rows), columns_(columns) {
    vterm_set_utf8(vterm_, 1);
    screen_ = vterm_obtain_screen(vterm_);
    callbacks_.settermprop = on_settermprop;
    callbacks_.bell = on_bell;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
}

virtual_terminal::~virtual_terminal() {
    vterm_free(vterm_);
}

void virtual_terminal::feed(std::string_view bytes) {
    vterm_input_write(vterm_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

int virtual_terminal::on_settermprop(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) {
        static_cast<virtual_terminal*>(user)->cursor_visible_ = value->boolean != 0;
    }
    return 1;
}

int virtual_terminal::on_bell(void* user) {
    ++static_cast<virtual_terminal*>(user)->bells_;
    return 1;
}

VTermScreenCell virtual_terminal::cell_at(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
}

char32_t virtual_terminal::character(int column, int row) const {
    const VTermScreenCell cell = cell_at(column, row);
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

std::string virtual_terminal::row_text(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column)
        platform::append_utf8(text, character(column, row));
    return text;
}

int virtual_terminal::foreground(int column, int row) const {
    return colour_of(cell_at(column, row).fg, true);
}

int virtual_terminal::background(int column, int row) const {
    return colour_of(cell_at(column, row).bg, false);
}

int virtual_terminal::cursor_column() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
    return position.col + 1;
}

int virtual_terminal::cursor_row() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
    return position.row + 1;
}

::testing::AssertionResult shows_screen(const virtual_terminal& terminal,
                                        const platform::text_screen& screen) {
    int differing = 0;
    auto failure = ::testing::AssertionFailure();
    for (int row = 1; row <= platform::screen_rows; ++row) {
        for (int column = 1; column <= platform::screen_columns; ++column) {
            const platform::cell& wanted = screen.at(column, row);
            const bool start_colours = wanted.attribute == screen.start_attribute();
            const int foreground = start_colours ? -1 : wanted.attribute & 0x0F;
            const int background = start_colours ? -1 : (wanted.attribute >> 4) & 0x07;
            const char32_t character = platform::cp437_to_unicode(wanted.character);
            const bool same = terminal.character(column, row) == character &&
                              terminal.foreground(column, row) == foreground &&
                              terminal.background(column, row) == background;
            if (same) continue;
            if (++differing <= 10) {
                failure << "(" << column << ", " << row << "): model U+" << std::hex
                        << static_cast<unsigned>(character) << std::dec << " fg " << foreground
                        << " bg " << background << ", terminal U+" << std::hex
                        << static_cast<unsigned>(terminal.character(column, row)) << std::dec
                        << " fg " << terminal.foreground(column, row) << " bg "
                        << terminal.background(column, row) << "\n";
            }
        }
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    failure << differing << " cells differ; model:\n"
            << screen.characters_to_string() << "terminal:\n";
    for (int row = 1; row <= platform::screen_rows; ++row)
        failure << terminal.row_text(row) << "\n";
    return failure;
}

}  // namespace updzolt::testing
