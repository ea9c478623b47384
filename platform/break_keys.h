// The break keys: while the run has them, they neither stop the process nor
// reach the program as keys.
//
// POSIX: Ctrl-C and Ctrl-\. The console's raw mode keeps them from becoming
// signals; the handlers set here cover a SIGINT or SIGQUIT sent in any other
// way (kill, a terminal in another mode).
// Windows: Ctrl-C and Ctrl-Break. A console control handler takes both
// events (the console's input mode makes Ctrl-C a key, which the keyboard
// drops; Ctrl-Break is always an event) and calls the handler given here with
// SIGINT or SIGBREAK.
#pragma once

namespace updzolt::platform {

using break_handler = void (*)(int);

// What the run found before it took the break keys.
struct saved_break_keys {
    break_handler ctrl_c = nullptr;          // SIGINT
    break_handler ctrl_backslash = nullptr;  // SIGQUIT (POSIX only)
    bool console_handler_added = false;      // Windows: the control handler is in place
};

// A handler that returns at once and touches nothing.
void ignore_break_signal(int);

// Saves what the break keys did, each in its own place, and makes both call
// handler (ignore_break_signal unless given) and do nothing else.
[[nodiscard]] saved_break_keys save_and_ignore_break_keys(
    break_handler handler = ignore_break_signal);

// Puts back what save_and_ignore_break_keys() saved.
void restore_break_keys(const saved_break_keys& saved);

}  // namespace updzolt::platform
