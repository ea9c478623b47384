// A console for tests: keys come from a script, standard output and the
// notes are captured, and nothing touches the process's terminal.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace updzolt {

class scripted_console : public platform::text_console {
  public:
    explicit scripted_console(std::uint8_t start_attribute = platform::default_attribute)
        : platform::text_console(start_attribute) {}

    // Each character of keys is one key press.
    void add_keys(std::string_view keys);
    // One key press of the given bytes ("\x1b[A" for an arrow).
    void add_key(std::string bytes);
    // Keys added after a pause are typed only once the program waits for a
    // key: until the pause is reached by read_key(), key_waiting() says no.
    void add_pause();

    [[nodiscard]] platform::display_kind kind() const override {
        return platform::display_kind::terminal;
    }
    void present() override { ++presents; }
    platform::key read_key() override;
    [[nodiscard]] bool key_waiting() override;
    void write_stdout(char c) override { standard_output += c; }
    void note_line(std::string_view text) override { lines.emplace_back(text); }
    void note_progress(int percent, std::string_view title) override;

    // What the program did.
    std::string standard_output;
    std::vector<std::string> lines;  // note_line texts, and "progress N" / "progress 0 title"
    int presents = 0;
    int keys_read = 0;  // keys returned by read_key (end of input not counted)

  private:
    struct entry {
        bool pause = false;
        std::string bytes;
    };
    std::deque<entry> script_;
};

}  // namespace updzolt
