#include "platform/internal/posix_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/termination.h"

namespace updzolt::platform::internal {

namespace {

// What a signal handler needs to give the terminal back. A handler can
// reach nothing but a global, so this is program-wide mutable state; it is
// written only while the handlers are blocked or not installed.
struct emergency_state {
    terminal_handover handover;
    int terminal_fd = -1;  // for the foreground test
    char give_back[64] = {};
    std::size_t give_back_length = 0;
    int wake_read = -1;
    int wake_write = -1;
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t continued = 0;
};
emergency_state emergency;

// Signals whose default action ends the process, but for the break keys
// (SIGINT, SIGQUIT: the run's own), SIGKILL (cannot be caught) and SIGPIPE
// (ignored). The real-time signals are added at run time.
constexpr int ending_signals[] = {
    SIGHUP,    SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
    SIGXFSZ,   SIGSYS,  SIGTRAP, SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGABRT,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#if defined(SIGPOLL)
    SIGPOLL,
#elif defined(SIGIO)
    SIGIO,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};
constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Only the terminal's foreground process may change its mode or draw on
// it: a job in the background leaves it to the one in front. A terminal
// that is not the process's controlling terminal (started under setsid)
// has no foreground for this process: no job control stands in the way,
// and the terminal is this process's to give back.
bool in_foreground() {
    const int fd = emergency.terminal_fd;
    if (fd < 0) return false;
    const int saved_errno = errno;
    const pid_t group = ::tcgetpgrp(fd);
    const bool not_controlling = group < 0 && errno == ENOTTY;
    errno = saved_errno;
    return not_controlling || group == ::getpgrp();
}

void give_terminal_back() {
    if (!in_foreground()) return;
    if (emergency.handover.output_terminal && emergency.give_back_length > 0) {
        [[maybe_unused]] const ssize_t ignored =
            ::write(emergency.handover.output_fd, emergency.give_back, emergency.give_back_length);
    }
    if (emergency.handover.input_raw)
        ::tcsetattr(emergency.handover.input_fd, TCSANOW, &emergency.handover.given_mode);
}

void take_terminal_again() {
    if (in_foreground() && emergency.handover.input_raw)
        ::tcsetattr(emergency.handover.input_fd, TCSANOW, &emergency.handover.taken_mode);
}

void wake() {
    if (emergency.wake_write < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(emergency.wake_write, &byte, 1);
}

void set_action(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    ::sigaction(signal_number, &action, nullptr);
}

void unblock(int signal_number) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void on_ending_signal(int signal_number) {
    remove_files_on_termination();
    give_terminal_back();
    set_action(signal_number, SIG_DFL, 0);
    unblock(signal_number);
    ::raise(signal_number);
}

void on_stop_signal(int signal_number) {
    const int saved_errno = errno;
    give_terminal_back();
    set_action(signal_number, SIG_DFL, 0);
    unblock(signal_number);
    // Stops here, unless the process group is orphaned (nobody could
    // continue it), in which case the system drops the signal.
    ::raise(signal_number);
    set_action(signal_number, on_stop_signal, SA_RESTART);
    take_terminal_again();
    emergency.continued = 1;
    wake();
    errno = saved_errno;
}

void on_continue(int) {
    const int saved_errno = errno;
    take_terminal_again();
    emergency.continued = 1;
    wake();
    errno = saved_errno;
}

void on_resize(int) {
    const int saved_errno = errno;
    emergency.resized = 1;
    wake();
    errno = saved_errno;
}

void make_wake_pipe() {
    int ends[2];
    if (::pipe(ends) != 0) return;
    for (const int fd : ends) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    emergency.wake_read = ends[0];
    emergency.wake_write = ends[1];
}

// Blocks every signal while the handlers' state changes.
class blocked_signals {
  public:
    blocked_signals() {
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &previous_);
    }
    ~blocked_signals() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    blocked_signals(const blocked_signals&) = delete;
    blocked_signals& operator=(const blocked_signals&) = delete;

  private:
    sigset_t previous_{};
};

}  // namespace

// Installs handler unless the signal is ignored (nohup, a shell's
// background job) and remembers what to put back.
void signal_guard::install(int signal_number, void (*handler)(int), int flags) {
    if (saved_count_ == max_handled) return;
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) return;
    if (current.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    saved_handler& place = saved_[saved_count_];
    if (::sigaction(signal_number, &action, &place.previous) != 0) return;
    place.signal_number = signal_number;
    ++saved_count_;
}

signal_guard::signal_guard(const terminal_handover& handover, std::string_view give_back) {
    const blocked_signals blocked;
    emergency.handover = handover;
    emergency.terminal_fd = handover.output_terminal ? handover.output_fd
                            : handover.input_raw     ? handover.input_fd
                                                     : -1;
    set_give_back(give_back);
    for (const int signal_number : ending_signals) install(signal_number, on_ending_signal, 0);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        install(signal_number, on_ending_signal, 0);
    if (emergency.terminal_fd >= 0) {
        for (const int signal_number : stop_signals)
            install(signal_number, on_stop_signal, SA_RESTART);
        install(SIGCONT, on_continue, SA_RESTART);
        make_wake_pipe();
        if (handover.watch_resize) install(SIGWINCH, on_resize, SA_RESTART);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    pipe_ignored_ = ::sigaction(SIGPIPE, &ignore, &previous_pipe_) == 0;
}

void signal_guard::set_give_back(std::string_view bytes) {
    const blocked_signals blocked;
    emergency.give_back_length = std::min(bytes.size(), sizeof emergency.give_back - 1);
    // An empty view may have no data pointer, which memcpy must not be given.
    if (emergency.give_back_length > 0)
        std::memcpy(emergency.give_back, bytes.data(), emergency.give_back_length);
}

int signal_guard::wake_fd() const {
    return emergency.wake_read;
}

terminal_events signal_guard::take_events() {
    char bytes[64];
    if (emergency.wake_read >= 0) {
        while (::read(emergency.wake_read, bytes, sizeof bytes) > 0) {
        }
    }
    terminal_events events;
    const blocked_signals blocked;
    events.resized = emergency.resized != 0;
    events.continued = emergency.continued != 0;
    emergency.resized = 0;
    emergency.continued = 0;
    return events;
}

void signal_guard::release() {
    if (released_) return;
    released_ = true;
    const blocked_signals blocked;
    for (std::size_t i = saved_count_; i-- > 0;)
        ::sigaction(saved_[i].signal_number, &saved_[i].previous, nullptr);
    saved_count_ = 0;
    if (pipe_ignored_) ::sigaction(SIGPIPE, &previous_pipe_, nullptr);
    pipe_ignored_ = false;
    if (emergency.wake_read >= 0) ::close(emergency.wake_read);
    if (emergency.wake_write >= 0) ::close(emergency.wake_write);
    emergency.handover = terminal_handover{};
    emergency.terminal_fd = -1;
    emergency.give_back_length = 0;
    emergency.wake_read = emergency.wake_write = -1;
    emergency.resized = 0;
    emergency.continued = 0;
}

}  // namespace updzolt::platform::internal
