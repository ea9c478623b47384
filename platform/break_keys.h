// The break keys, Ctrl-C and Ctrl-\: while the run has them, they neither
// stop the process nor reach the program as keys. On a terminal the console's
// raw mode keeps them from becoming signals; the handlers set here cover a
// SIGINT or SIGQUIT sent in any other way (kill, a terminal in another mode).
#pragma once

namespace updzolt {

using break_handler = void (*)(int);

// The handlers found before the run took the break keys.
struct saved_break_keys {
    break_handler ctrl_c = nullptr;          // SIGINT
    break_handler ctrl_backslash = nullptr;  // SIGQUIT
};

// A handler that returns at once and touches nothing.
void ignore_break_signal(int);

// Saves the handlers of SIGINT and SIGQUIT, each in its own place, and
// installs handler for both (ignore_break_signal unless given).
[[nodiscard]] saved_break_keys save_and_ignore_break_keys(
    break_handler handler = ignore_break_signal);

// Puts back the handlers saved by save_and_ignore_break_keys().
void restore_break_keys(const saved_break_keys& saved);

}  // namespace updzolt
