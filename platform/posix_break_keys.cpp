#include <signal.h>

#include "platform/break_keys.h"

namespace updzolt::platform {

namespace {

break_handler install(int signal_number, break_handler handler) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction previous {};
    // A failed change reports the default action, so that is what a restore would install.
    if (::sigaction(signal_number, &action, &previous) != 0) return SIG_DFL;
    return previous.sa_handler;
}

}  // namespace

// A caught signal returns to its default in an executed program; SIG_IGN would be inherited.
void ignore_break_signal(int) {}

saved_break_keys save_and_ignore_break_keys(break_handler handler) {
    saved_break_keys saved;
    saved.ctrl_c = install(SIGINT, handler);
    saved.ctrl_backslash = install(SIGQUIT, handler);
    return saved;
}

void restore_break_keys(const saved_break_keys& saved) {
    install(SIGINT, saved.ctrl_c != nullptr ? saved.ctrl_c : SIG_DFL);
    install(SIGQUIT, saved.ctrl_backslash != nullptr ? saved.ctrl_backslash : SIG_DFL);
}

}  // namespace updzolt::platform
