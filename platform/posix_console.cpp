// The consoles on a POSIX terminal or on plain standard input and output.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/plain_lines.h"
#include "platform/posix_keyboard.h"
#include "platform/terminal_renderer.h"
#include "platform/termination.h"

namespace updzolt {

namespace {

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// What a signal handler needs to give the terminal back. A signal handler
// can reach nothing but a global, so this is the one piece of mutable
// program-wide state; it is written only while no handler is installed.
struct emergency_restore {
    int input_fd = -1;
    bool restore_mode = false;
    termios mode{};
    int output_fd = -1;
    char sequence[64] = {};
    std::size_t sequence_length = 0;
};
emergency_restore emergency;

constexpr int fatal_signals[] = {SIGTERM, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t fatal_signal_count = sizeof fatal_signals / sizeof fatal_signals[0];

// Gives the terminal back, then lets the signal do what it does by default
// (the handler was installed with SA_RESETHAND).
void restore_and_die(int signal_number) {
    remove_files_on_termination();
    if (emergency.output_fd >= 0) {
        [[maybe_unused]] ssize_t ignored =
            ::write(emergency.output_fd, emergency.sequence, emergency.sequence_length);
    }
    if (emergency.restore_mode) ::tcsetattr(emergency.input_fd, TCSANOW, &emergency.mode);
    ::raise(signal_number);
}

// Installs restore_and_die for the fatal signals while a console has the
// terminal, ignores SIGPIPE, and puts the previous handlers back when it
// gives the terminal up.
class FatalSignalGuard {
  public:
    FatalSignalGuard(const Keyboard& keyboard, int input_fd, int output_fd,
                     std::string_view sequence) {
        emergency.input_fd = input_fd;
        emergency.restore_mode = keyboard.is_terminal();
        emergency.mode = keyboard.saved_mode();
        emergency.output_fd = sequence.empty() ? -1 : output_fd;
        emergency.sequence_length = std::min(sequence.size(), sizeof emergency.sequence);
        if (emergency.sequence_length > 0) {
            std::memcpy(emergency.sequence, sequence.data(), emergency.sequence_length);
        }
        for (std::size_t i = 0; i < fatal_signal_count; ++i) install(i);
        // Output that nobody reads any more (a closed pipe) must not end the
        // run halfway through an update: writes then simply fail.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        pipe_ignored_ = ::sigaction(SIGPIPE, &ignore, &previous_pipe_) == 0;
    }
    ~FatalSignalGuard() { release(); }
    FatalSignalGuard(const FatalSignalGuard&) = delete;
    FatalSignalGuard& operator=(const FatalSignalGuard&) = delete;

    void release() {
        if (released_) return;
        released_ = true;
        for (std::size_t i = 0; i < fatal_signal_count; ++i) {
            if (installed_[i]) ::sigaction(fatal_signals[i], &previous_[i], nullptr);
        }
        if (pipe_ignored_) ::sigaction(SIGPIPE, &previous_pipe_, nullptr);
        emergency = emergency_restore{};
    }

  private:
    void install(std::size_t i) {
        struct sigaction current {};
        ::sigaction(fatal_signals[i], nullptr, &current);
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (current.sa_handler == SIG_IGN) return;
        struct sigaction action {};
        action.sa_handler = restore_and_die;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        installed_[i] = ::sigaction(fatal_signals[i], &action, &previous_[i]) == 0;
    }

    struct sigaction previous_[fatal_signal_count] = {};
    bool installed_[fatal_signal_count] = {};
    struct sigaction previous_pipe_ = {};
    bool pipe_ignored_ = false;
    bool released_ = false;
};

// Colours, cursor and a fresh line below the screen, for a run cut short.
constexpr std::string_view terminal_reset = "\x1b[0m\x1b[?25h\x1b[25;1H\n";

class TerminalConsole final : public Console {
  public:
    TerminalConsole(int input_fd, int output_fd)
        : keyboard_(input_fd),
          output_fd_(output_fd),
          guard_(keyboard_, input_fd, output_fd, terminal_reset) {}
    ~TerminalConsole() override { close(); }

    [[nodiscard]] display_kind kind() const override { return display_kind::terminal; }

    void present() override {
        if (closed_) return;
        std::string out;
        if (!started_) {
            out = renderer_.start();
            started_ = true;
        }
        out += renderer_.render(screen_);
        write_all(output_fd_, out);
    }

    key read_key() override {
        present();
        return keyboard_.read_key();
    }
    [[nodiscard]] bool key_waiting() override { return keyboard_.key_waiting(); }
    void write_stdout(char c) override { write_all(output_fd_, std::string_view(&c, 1)); }

    void close() override {
        if (closed_) return;
        if (!started_) {
            write_all(output_fd_, renderer_.start());
            started_ = true;
        }
        write_all(output_fd_, renderer_.finish(screen_));
        closed_ = true;
        keyboard_.restore();
        guard_.release();
    }

  private:
    Keyboard keyboard_;
    int output_fd_;
    FatalSignalGuard guard_;
    TerminalRenderer renderer_;
    bool started_ = false;
    bool closed_ = false;
};

// Lines of text: what the screens say, in order, without escape sequences
// or box characters.
class PlainConsole final : public Console {
  public:
    PlainConsole(int input_fd, int output_fd)
        : keyboard_(input_fd), output_fd_(output_fd), guard_(keyboard_, input_fd, output_fd, {}) {}
    ~PlainConsole() override { close(); }

    [[nodiscard]] display_kind kind() const override { return display_kind::plain; }
    key read_key() override { return keyboard_.read_key(); }
    [[nodiscard]] bool key_waiting() override { return keyboard_.key_waiting(); }
    void write_stdout(char c) override { write_all(output_fd_, std::string_view(&c, 1)); }

    void note_line(std::string_view text) override { write_line(text); }

    void note_progress(int percent, std::string_view title) override {
        write_all(output_fd_, lines_.progress(percent, title));
    }

    void close() override {
        keyboard_.restore();
        guard_.release();
    }

  private:
    void write_line(std::string_view text) { write_all(output_fd_, PlainLines::line(text)); }

    Keyboard keyboard_;
    int output_fd_;
    FatalSignalGuard guard_;
    PlainLines lines_;
};

struct terminal_size {
    int columns = 0;
    int rows = 0;
};

terminal_size size_of(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_col, size.ws_row};
}

}  // namespace

std::unique_ptr<Console> open_console(const console_options& options) {
    const bool output_is_terminal = ::isatty(options.output_fd) == 1;
    const char* term = std::getenv("TERM");
    const terminal_size size = output_is_terminal ? size_of(options.output_fd) : terminal_size{};
    const display_kind kind = options.force_plain
                                  ? display_kind::plain
                                  : choose_display(output_is_terminal, term != nullptr ? term : "",
                                                   size.columns, size.rows);
    if (kind == display_kind::terminal) {
        return std::make_unique<TerminalConsole>(options.input_fd, options.output_fd);
    }
    return std::make_unique<PlainConsole>(options.input_fd, options.output_fd);
}

}  // namespace updzolt
