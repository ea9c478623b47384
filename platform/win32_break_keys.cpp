// Ctrl-C and Ctrl-Break on the Windows console: a control handler that takes
// both events, so that the system never ends the process for them.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/break_keys.h"

namespace updzolt::platform {

namespace {

// The handler the run asked for. The system calls the control handler on a
// thread of its own and hands it nothing but the event, so this is the one
// place it can look; it changes only while the run takes or gives back the
// break keys.
std::atomic<break_handler> run_break_handler{nullptr};

BOOL WINAPI take_break_key(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    const break_handler handler = run_break_handler.load();
    if (handler != nullptr) handler(event == CTRL_C_EVENT ? SIGINT : SIGBREAK);
    return TRUE;
}

}  // namespace

void ignore_break_signal(int) {}

saved_break_keys save_and_ignore_break_keys(break_handler handler) {
    saved_break_keys saved;
    saved.ctrl_c = run_break_handler.exchange(handler);
    saved.console_handler_added = ::SetConsoleCtrlHandler(take_break_key, TRUE) != 0;
    return saved;
}

void restore_break_keys(const saved_break_keys& saved) {
    if (saved.console_handler_added) ::SetConsoleCtrlHandler(take_break_key, FALSE);
    run_break_handler.store(saved.ctrl_c);
}

}  // namespace updzolt::platform
