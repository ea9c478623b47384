// A small program for the pseudo-terminal test: draws the frame and the
// confirmation screen on the real console, naming the leftover file that the
// run would find, shows the answer and exits with 0 for yes and 1 for no.
#include <string_view>

#include "app/fixed_texts.h"
#include "app/leftover_file.h"
#include "platform/break_keys.h"
#include "platform/console.h"
#include "screen/boxes.h"
#include "screen/confirmation.h"

int main() {
    using namespace updzolt;
    const saved_break_keys saved = save_and_ignore_break_keys();
    bool yes = false;
    {
        const std::unique_ptr<Console> console = open_console();
        console->screen().set_cursor_shape(cursor_shape::hidden);
        draw_frame(*console, banner_lines[0], banner_lines[1]);
        const std::string_view candidates[] = {file_names[1], file_names[2], file_names[3],
                                               "ZOLT112b.EXE"};
        yes = confirm_update(*console, {banner_lines[0], banner_lines[1], "1.12b", "1.13"},
                             leftover_file(candidates));
        put_line(*console, 15, 3, yes ? "Answer: yes" : "Answer: no");
        console->screen().set_cursor_shape(cursor_shape::normal);
        console->close();
    }
    restore_break_keys(saved);
    return yes ? 0 : 1;
}
