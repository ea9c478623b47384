#include "screen/boxes.h"

#include <algorithm>
#include <string>

#include "platform/cp437.h"

namespace updzolt::screen {

namespace {

constexpr std::string_view program_line = " ZOLT Update Installation Program";
constexpr int title_row = 1;
constexpr int bottom_row = 25;

void draw_title_bar(platform::text_screen& screen, std::string_view title) {
    screen.go_to(1, title_row);
    screen.set_background(platform::palette::red);
    screen.write(" ");
    screen.write(title);
    screen.write(" ");
    screen.set_background(platform::palette::cyan);
    screen.set_foreground(platform::palette::black);
    screen.write(program_line);
    screen.clear_to_end_of_row();
}

// program_line begins with a blank of its own, so two blanks part it from the title, as on the
// screen.
std::string title_bar_line(std::string_view title) {
    std::string line(title);
    line += ' ';
    line += program_line;
    return line;
}

void draw_side_borders(platform::text_screen& screen) {
    screen.set_foreground(platform::palette::white);
    screen.set_background(platform::palette::blue);
    for (int row = 2; row < bottom_row; ++row) {
        screen.go_to(1, row);
        screen.write(platform::cp437::double_lines.vertical);
        screen.go_to(platform::screen_columns, row);
        screen.write(platform::cp437::double_lines.vertical);
    }
}

void draw_bottom_line(platform::text_console& console, std::string_view title,
                      std::string_view publisher) {
    platform::text_screen& screen = console.screen();
    screen.set_foreground(platform::palette::white);
    screen.set_background(platform::palette::cyan);
    screen.go_to(1, bottom_row);
    screen.clear_to_end_of_row();
    std::string line(title);
    line += " - ";
    line += publisher;
    screen.go_to(centred_column(platform::screen_columns, line.size()), bottom_row);
    screen.write(line);
    console.note_line(line);
}

}  // namespace

void draw_frame(platform::text_console& console, std::string_view title,
                std::string_view publisher) {
    platform::text_screen& screen = console.screen();
    screen.set_foreground(platform::palette::white);
    screen.set_background(platform::palette::blue);
    screen.clear_window();
    draw_title_bar(screen, title);
    console.note_line(title_bar_line(title));
    draw_side_borders(screen);
    draw_bottom_line(console, title, publisher);
    screen.go_to(1, 3);
}

void draw_box(platform::text_console& console, int left, int top, int right, int bottom,
              int foreground, int background) {
    platform::text_screen& screen = console.screen();
    const int inner_width = right - left - 1;
    const auto shadow = [&](int blanks) {
        screen.set_background(platform::palette::black);
        screen.write(std::string(static_cast<std::size_t>(blanks), ' '));
        screen.set_background(background);
    };

    screen.window(left, top, right + 3, bottom + 1);
    screen.set_foreground(foreground);
    screen.set_background(background);
    screen.go_to(1, 1);
    const platform::cp437::frame_lines& lines = platform::cp437::double_lines;
    screen.write(frame_row(lines.down_right, lines.horizontal, lines.down_left, inner_width));
    for (int row = top + 1; row < bottom; ++row) {
        screen.go_to(1, row - top + 1);
        screen.write(frame_row(lines.vertical, ' ', lines.vertical, inner_width));
        shadow(2);
    }
    screen.go_to(1, bottom - top + 1);
    screen.write(frame_row(lines.up_right, lines.horizontal, lines.up_left, inner_width));
    shadow(2);
    screen.go_to(3, bottom - top + 2);
    shadow(right - left + 1);
}

void remove_box(platform::text_console& console) {
    platform::text_screen& screen = console.screen();
    screen.set_foreground(platform::palette::white);
    screen.set_background(platform::palette::blue);
    screen.clear_window();
    screen.window(1, 1, platform::screen_columns, platform::screen_rows);
    screen.go_to(1, 3);
}

std::string frame_row(char left, char middle, char right, int inner_width) {
    std::string row(1, left);
    // inner_width must not be negative, as the cast would make a huge length of it.
    row.append(static_cast<std::size_t>(inner_width), middle);
    row += right;
    return row;
}

void restore_window(platform::text_console& console, const platform::screen_state& state) {
    platform::text_screen& screen = console.screen();
    screen.set_attribute(state.attribute);
    screen.window(state.window.left, state.window.top, state.window.right, state.window.bottom);
}

void put_line(platform::text_console& console, int column, int row, std::string_view text) {
    console.screen().go_to(column, row);
    put_text(console, text);
}

void put_text(platform::text_console& console, std::string_view text) {
    console.screen().write(text);
    while (!text.empty() && static_cast<unsigned char>(text.back()) < 0x20) {
        text.remove_suffix(1);
    }
    console.note_line(text);
}

int centred_column(int width, std::size_t length) {
    // The cap keeps a huge length within int. Width 80 and length 31 give column 24; length 90
    // gives -5, raised to 1.
    const auto text_length = static_cast<int>(std::min<std::size_t>(length, 1000));
    return std::max(1, (width - text_length) / 2);
}

std::string_view release_number(std::string_view release_name) {
    constexpr std::size_t product_prefix = 5;  // "ZOLT "
    // Cuts by length without looking at the prefix. The result points into the caller's text,
    // which must outlive it.
    return release_name.size() > product_prefix ? release_name.substr(product_prefix)
                                                : std::string_view{};
}

}  // namespace updzolt::screen
