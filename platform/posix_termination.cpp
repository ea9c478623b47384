#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/termination.h"

namespace updzolt::platform {

namespace {

// Signals whose default action ends the process and that another process
// (or a closed terminal) sends; the break keys and SIGPIPE have their own
// handling, and SIGXFSZ is ignored.
constexpr int termination_signals[] = {SIGTERM, SIGHUP,    SIGALRM, SIGUSR1,
                                       SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};
constexpr int signal_count = sizeof termination_signals / sizeof termination_signals[0];

// Each entry is set before the handlers are installed and cleared (one
// pointer at a time) while they may run.
std::atomic<const char*> files[max_termination_files];
struct sigaction previous[signal_count];
bool installed[signal_count];

void remove_then_end(int signal_number) {
    remove_files_on_termination();
    // The handler that was there before (a console's, which gives the
    // terminal back and raises the signal again), else the default action.
    for (int i = 0; i < signal_count; ++i) {
        if (termination_signals[i] != signal_number) continue;
        const auto handler = previous[i].sa_handler;
        if ((previous[i].sa_flags & SA_SIGINFO) == 0 && handler != SIG_DFL && handler != SIG_IGN)
            handler(signal_number);
    }
    // SA_RESETHAND put the default action back; the signal is blocked until
    // the handler returns, and then ends the process.
    ::raise(signal_number);
}

}  // namespace

void remove_files_on_termination() {
    for (auto& entry : files) {
        const char* name = entry.exchange(nullptr);
        // unlink itself, not base::remove_name: this runs in a signal
        // handler, where only async-signal-safe calls may be made, and base
        // promises that of none of its functions.
        if (name != nullptr) (void)::unlink(name);
    }
}

termination_cleanup::termination_cleanup(std::span<const char* const> names) {
    for (int i = 0; i < max_termination_files; ++i)
        files[i] = i < static_cast<int>(names.size()) ? names[i] : nullptr;
    for (int i = 0; i < signal_count; ++i) {
        struct sigaction current {};
        installed[i] = false;
        if (::sigaction(termination_signals[i], nullptr, &current) != 0) continue;
        if (current.sa_handler == SIG_IGN) continue;  // nohup and the like stay in force
        struct sigaction action {};
        action.sa_handler = remove_then_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        installed[i] = ::sigaction(termination_signals[i], &action, &previous[i]) == 0;
    }
}

termination_cleanup::~termination_cleanup() {
    for (int i = 0; i < signal_count; ++i)
        if (installed[i]) ::sigaction(termination_signals[i], &previous[i], nullptr);
    for (auto& entry : files) entry = nullptr;
}

}  // namespace updzolt::platform
