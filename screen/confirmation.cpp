#include "screen/confirmation.h"

#include "base/printable.h"
#include "screen/boxes.h"

namespace updzolt::screen {

namespace {

// Counted in the window draw_box opens, where the borders are columns 1 and 70; texts may fill
// columns 4 to 69.
constexpr int text_column = 4;
// From text_column to the last column inside the box's right border.
constexpr std::size_t text_room =
    static_cast<std::size_t>(confirmation_box.right - confirmation_box.left - text_column + 1);
constexpr char bell = 7;

constexpr std::string_view opening_line = "This program will update your copy of ZOLT";
constexpr std::string_view questions_line =
    "If you have any questions about this program, please call the";
constexpr std::string_view support_line = "Tovalin ZOLT technical support department.";
constexpr std::string_view note_second_line = "as it builds your new ZOLT.EXE file.";
constexpr std::string_view question = "Do you wish to run this program at this time (Y/N)?";

std::string joined(std::string_view a, std::string_view middle, std::string_view b) {
    std::string line(a);
    line += middle;
    line += b;
    return line;
}

// The release numbers come from the package: each is shown escaped and
// shortened to its half of the room, so the line stays inside the box.
std::string release_line_text(std::string_view from_number, std::string_view to_number) {
    constexpr std::string_view before = "from ZOLT version ";
    constexpr std::string_view middle = " to ZOLT version ";
    constexpr std::string_view after = ".";
    // The fixed words take 18, 17 and 1 of the 66 columns, which leaves 15 for each number.
    constexpr std::size_t each = (text_room - before.size() - middle.size() - after.size()) / 2;
    return joined(joined(before, base::escaped_within(from_number, each), middle),
                  base::escaped_within(to_number, each), after);
}

void draw_texts(platform::text_console& console, const confirmation_texts& texts) {
    put_line(console, text_column, 2, joined(texts.title, ", ", texts.publisher));
    put_line(console, text_column, 4, opening_line);
    put_line(console, text_column, 5, release_line_text(texts.from_number, texts.to_number));
    put_line(console, text_column, 10, questions_line);
    put_line(console, text_column, 11, support_line);
    console.screen().go_to(text_column, 13);
}

void name_leftover(platform::text_console& console, const std::string& name) {
    platform::text_screen& screen = console.screen();
    console.write_stdout(bell);
    screen.set_foreground(platform::palette::white);
    put_line(console, text_column, 13,
             joined("NOTE: File ", name, " is going to be deleted by this program"));
    put_line(console, text_column, 14, note_second_line);
    screen.set_foreground(platform::palette::black);
    screen.go_to(text_column, 16);
    console.write_stdout(bell);
}

// Reads keys until an answer; the end of the input answers no.
bool read_answer(platform::text_console& console) {
    for (;;) {
        const platform::key pressed = console.read_key();
        if (pressed.at_end() || pressed.is('N') || pressed.is('n')) return false;
        if (pressed.is('Y') || pressed.is('y')) return true;
    }
}

}  // namespace

bool confirm_update(platform::text_console& console, const confirmation_texts& texts,
                    const std::optional<std::string>& leftover) {
    draw_box(console, confirmation_box);
    draw_texts(console, texts);
    if (leftover) name_leftover(console, *leftover);
    put_text(console, question);
    const bool yes = read_answer(console);
    remove_box(console);
    return yes;
}

}  // namespace updzolt::screen
