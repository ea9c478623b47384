// The console the screens and the run use: the text screen model, the
// keyboard, standard output and a display that shows the model.
//
// Two displays exist: the full-screen terminal display and the plain display
// (lines of text on standard output), for when the full screen cannot serve.
// Both sit behind this one interface, so nothing above platform/ knows which
// one it has. Drawing happens on screen(); present() shows the changes.
// The note_*() calls tell the display what the screens say; the terminal
// display ignores them (it shows the model), the plain display prints them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/text_screen.h"

namespace updzolt::platform {

// One key press: the bytes the keyboard sent for it. A plain key is one byte;
// an arrow or function key is its whole escape sequence and a non-ASCII
// character its whole UTF-8 sequence. The break keys (Ctrl-C, Ctrl-\) are
// never returned.
struct key {
    static constexpr int end_of_input = -1;  // no more keys will come
    static constexpr int sequence = 256;     // a key of more than one byte

    int code = end_of_input;  // the byte 0-255, sequence, or end_of_input
    std::string bytes;

    [[nodiscard]] bool is(char c) const { return code == static_cast<unsigned char>(c); }
    [[nodiscard]] bool at_end() const { return code == end_of_input; }
};

enum class display_kind { terminal, plain };

class text_console {
  public:
    explicit text_console(std::uint8_t start_attribute = default_attribute)
        : screen_(start_attribute) {}
    virtual ~text_console() = default;
    text_console(const text_console&) = delete;
    text_console& operator=(const text_console&) = delete;

    [[nodiscard]] text_screen& screen() { return screen_; }
    [[nodiscard]] const text_screen& screen() const { return screen_; }
    [[nodiscard]] virtual display_kind kind() const = 0;

    // Shows what changed on the model since the last present.
    virtual void present() {}

    // Waits for one key without echo; presents first.
    virtual key read_key() = 0;
    // True when a key can be read without waiting. False once the input
    // has ended, so "drop the waiting keys" loops always end.
    [[nodiscard]] virtual bool key_waiting() = 0;
    // Drops the keys that are waiting now, up to a bound: an input that never
    // runs dry (a pipe from `yes`) cannot keep a later read from coming.
    void drop_waiting_keys() {
        for (int dropped = 0; dropped < max_dropped_keys && key_waiting(); ++dropped)
            (void)read_key();
    }
    // True when what is written can be seen by the one who would press a
    // key: a terminal or console. A plain display into a file or a pipe
    // shows no one a prompt, so nothing should wait for an answer to it.
    [[nodiscard]] virtual bool output_is_seen() const { return kind() == display_kind::terminal; }

    // One character to standard output, at once (the bell goes this way).
    virtual void write_stdout(char c) = 0;

    // What the screens say, for the plain display.
    // A line of text as it appears on the screen (box texts, headings, the
    // question, the outcome and its message).
    virtual void note_line(std::string_view /*text*/) {}
    // Progress: 0 opens a progress display with the title (title may be
    // empty); 1 to 100 is the percentage shown.
    virtual void note_progress(int /*percent*/, std::string_view /*title*/) {}

    // Presents the final state and gives the terminal back (mode, cursor,
    // colours). Called by the destructor of the real consoles too; calling it
    // twice is harmless.
    virtual void close() {}

  protected:
    // More keys than anyone types ahead: a terminal's input buffer holds 4095.
    static constexpr int max_dropped_keys = 4096;
    text_screen screen_;
};

// Which display suits the output, and for the plain display why.
struct display_choice {
    display_kind kind = display_kind::plain;
    int rows = screen_rows;  // rows of the screen the full-screen display shows
    std::string reason;      // the plain display's first line: why it is plain
};

// The full screen needs a terminal on the output, TERM other than "dumb" and
// at least 80 columns and fewest_rows rows; with 24 rows it leaves out row 25.
[[nodiscard]] display_choice choose_display(bool output_is_terminal, std::string_view term,
                                            int columns, int rows,
                                            int fewest_rows = screen_rows - 1);

struct console_options {
    int input_fd = 0;   // keys
    int output_fd = 1;  // the display and standard output
    // Plain display whatever the output is, without a first line saying why;
    // otherwise choose_display() decides.
    bool force_plain = false;
};

// Opens the console on the process's standard input and output. A terminal
// input is put in raw mode (no echo, no line editing, Ctrl-C and Ctrl-\ are
// keys, not signals) until close(). The terminal is given back whenever a
// signal ends or stops the process, taken again when it continues, and the
// screen is drawn again when the terminal's size changes (in plain lines
// while the terminal is too small for it).
[[nodiscard]] std::unique_ptr<text_console> open_console(const console_options& options = {});

}  // namespace updzolt::platform
