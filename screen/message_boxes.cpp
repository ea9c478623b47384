#include "screen/message_boxes.h"

#include <algorithm>
#include <string>

#include "screen/boxes.h"

namespace updzolt::screen {

namespace {

constexpr int text_column = 3;  // one blank inside the left border
constexpr int first_row = 2;    // below the top border
constexpr int error_message_row = 4;
constexpr int error_prompt_row = 5;
constexpr int first_announcement_row = 3;

// A message longer than its row of the box is cut there, so that it never
// runs over the border; the run still gives the whole message at the end.
std::string within(std::string_view text, std::size_t room) {
    constexpr std::string_view ellipsis = "...";
    if (text.size() <= room) return std::string(text);
    if (room <= ellipsis.size()) return std::string(text.substr(0, room));
    std::string cut(text.substr(0, room - ellipsis.size()));
    cut += ellipsis;
    return cut;
}

}  // namespace

void show_initializing_box(platform::text_console& console, std::string_view text) {
    draw_box(console, initializing_box);
    put_line(console, text_column, first_row, text);
}

void show_error_box(platform::text_console& console, const outcome_texts& texts) {
    draw_box(console, error_box);
    put_line(console, text_column, first_row, texts.heading);
    put_line(console, text_column, error_message_row, within(texts.message, error_message_room));
    put_line(console, text_column, error_prompt_row, texts.press_any_key);
}

void show_success_box(platform::text_console& console, const outcome_texts& texts,
                      const char* const* announcement) {
    draw_box(console, success_box);
    const std::size_t room = success_row_room - std::min(texts.heading.size(), success_row_room);
    std::string first_line(texts.heading);
    first_line += within(texts.message, room);
    put_line(console, text_column, first_row, first_line);
    int row = first_announcement_row;
    for (; *announcement != nullptr; ++announcement, ++row)
        put_line(console, text_column, row, *announcement);
    put_line(console, text_column, row, texts.press_any_key);
}

}  // namespace updzolt::screen
