// The signals while a console has the terminal: every signal whose default
// action ends the process deletes the run's working files, gives the
// terminal back (mode, colours, cursor) and then ends the process as it
// would have; the stop signals give the terminal back and stop; SIGCONT
// takes it again (raw mode) and asks for a redraw; SIGWINCH asks for one.
// SIGPIPE is ignored, so that output nobody reads makes writes fail instead.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <string_view>

namespace updzolt::platform::internal {

// What the handlers need to know about the terminal.
struct terminal_handover {
    int input_fd = -1;       // the keyboard
    bool input_raw = false;  // the keyboard put the terminal in raw mode
    termios given_mode{};    // the mode found at start, given back
    termios taken_mode{};    // the raw mode, taken again on continue
    int output_fd = -1;      // where the give-back sequence goes
    bool output_terminal = false;
    bool watch_resize = false;  // SIGWINCH asks for a redraw
};

// What happened since the last take_events().
struct terminal_events {
    bool resized = false;
    bool continued = false;
};

// Installs the handlers; only one guard holds them at a time. A signal that
// was ignored when the guard was made stays ignored.
class signal_guard {
  public:
    signal_guard(const terminal_handover& handover, std::string_view give_back);
    ~signal_guard() { release(); }
    signal_guard(const signal_guard&) = delete;
    signal_guard& operator=(const signal_guard&) = delete;

    // The bytes written to the output to give the display back (colours,
    // cursor, a fresh line), at most 63.
    void set_give_back(std::string_view bytes);

    // Readable when a resize or a continue has happened; -1 when none can.
    [[nodiscard]] int wake_fd() const;
    // The events since the last call; empties the wake pipe.
    [[nodiscard]] terminal_events take_events();

    // Puts the previous handlers back; harmless twice.
    void release();

  private:
    void install(int signal_number, void (*handler)(int), int flags);

    static constexpr std::size_t max_handled = 96;
    struct saved_handler {
        int signal_number = 0;
        struct sigaction previous {};
    };
    saved_handler saved_[max_handled] = {};
    std::size_t saved_count_ = 0;
    struct sigaction previous_pipe_ {};
    bool pipe_ignored_ = false;
    bool released_ = false;
};

}  // namespace updzolt::platform::internal
