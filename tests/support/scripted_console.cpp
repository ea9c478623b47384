#include "tests/support/scripted_console.h"

namespace updzolt {

void scripted_console::add_keys(std::string_view keys) {
    for (char c : keys) add_key(std::string(1, c));
}

void scripted_console::add_key(std::string bytes) {
    script_.push_back(entry{false, std::move(bytes)});
}

void scripted_console::add_pause() {
    script_.push_back(entry{true, {}});
}

platform::key scripted_console::read_key() {
    present();
    while (!script_.empty() && script_.front().pause) script_.pop_front();
    if (script_.empty()) return platform::key{};
    platform::key pressed;
    pressed.bytes = std::move(script_.front().bytes);
    script_.pop_front();
    pressed.code = pressed.bytes.size() == 1 ? static_cast<unsigned char>(pressed.bytes[0])
                                             : platform::key::sequence;
    ++keys_read;
    return pressed;
}

bool scripted_console::key_waiting() {
    return !script_.empty() && !script_.front().pause;
}

void scripted_console::note_progress(int percent, std::string_view title) {
    std::string line = "progress " + std::to_string(percent);
    if (!title.empty()) {
        line += ' ';
        line += title;
    }
    lines.push_back(std::move(line));
}

}  // namespace updzolt
