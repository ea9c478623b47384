#include "screen/step_list.h"

#include "base/printable.h"
#include "platform/cp437.h"
#include "screen/boxes.h"

namespace updzolt::screen {

namespace {

constexpr std::string_view heading = "Steps to be performed in order to update ZOLT.EXE";
constexpr int heading_column = 15;
constexpr int heading_row = 3;
constexpr int release_row = 4;
constexpr std::size_t max_release_line = 78;
constexpr int rule_column = 12;
constexpr int rule_row = 5;
constexpr int rule_length = 55;
constexpr int first_entry_row = 6;
constexpr int mark_column = 13;
constexpr int entry_column = 15;

void draw_list(platform::text_console& console, const char* const* step_texts,
               std::string_view from_number, std::string_view to_number) {
    platform::text_screen& screen = console.screen();
    put_line(console, heading_column, heading_row, heading);
    const std::string line = release_line(from_number, to_number);
    put_line(console, centred_column(platform::screen_columns, line.size()), release_row, line);
    screen.go_to(rule_column, rule_row);
    screen.write(std::string(rule_length, platform::cp437::single_lines.horizontal));
    for (int i = 0; step_texts[i] != nullptr; ++i) {
        put_line(console, entry_column, first_entry_row + i, step_texts[i]);
    }
}

void mark_done(platform::text_console& console, int step, const char* text) {
    platform::text_screen& screen = console.screen();
    const int row = first_entry_row + step - 1;
    screen.go_to(mark_column, row);
    screen.write(platform::cp437::check_mark);
    screen.write(' ');
    screen.set_foreground(platform::palette::cyan);
    screen.write(text);
    screen.set_foreground(platform::palette::white);
    console.note_line(std::string("Done: ") + text);
}

// The index of the null entry, so that no step beyond the list is read.
int entry_count(const char* const* step_texts) {
    int count = 0;
    while (step_texts[count] != nullptr) ++count;
    return count;
}

}  // namespace

// The numbers come from the package: each is shown escaped and shortened to
// its half of the room, so the line stays inside the frame's borders.
std::string release_line(std::string_view from_number, std::string_view to_number) {
    constexpr std::string_view before = "Update from ZOLT version ";
    constexpr std::string_view middle = " to ZOLT version ";
    // The fixed words take 25 and 17 of the 78 characters. That leaves 36, so 18 for each number,
    // escapes included.
    constexpr std::size_t each = (max_release_line - before.size() - middle.size()) / 2;
    std::string line(before);
    line += base::escaped_within(from_number, each);
    line += middle;
    line += base::escaped_within(to_number, each);
    return line;
}

void show_steps(platform::text_console& console, int step, const char* const* step_texts,
                std::string_view from_number, std::string_view to_number) {
    platform::text_screen& screen = console.screen();
    const int count = entry_count(step_texts);
    if (step < 0 || step > count) return;
    screen.set_foreground(platform::palette::white);
    screen.set_background(platform::palette::blue);
    if (step == 0) {
        draw_list(console, step_texts, from_number, to_number);
    } else {
        mark_done(console, step, step_texts[step - 1]);
    }
    if (step < count) {
        screen.go_to(mark_column, first_entry_row + step);
        screen.write('*');
    }
}

}  // namespace updzolt::screen
