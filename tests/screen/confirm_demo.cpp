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
    const platform::saved_break_keys saved = platform::save_and_ignore_break_keys();
    bool yes = false;
    {
        const std::unique_ptr<platform::text_console> console = platform::open_console();
        console->screen().set_cursor_shape(platform::cursor_shape::hidden);
        screen::draw_frame(*console, app::banner_lines[0], app::banner_lines[1]);
        const std::string_view candidates[] = {app::file_names[1], app::file_names[2],
                                               app::file_names[3], "ZOLT112b.EXE"};
        yes = screen::confirm_update(*console,
                                     {app::banner_lines[0], app::banner_lines[1], "1.12b", "1.13"},
                                     app::leftover_file(candidates));
        screen::put_line(*console, 15, 3, yes ? "Answer: yes" : "Answer: no");
        console->screen().set_cursor_shape(platform::cursor_shape::normal);
        console->close();
    }
    platform::restore_break_keys(saved);
    return yes ? 0 : 1;
}
