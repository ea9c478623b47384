// The real updater in a pseudo-terminal (80x25 cells unless asked), its
// output read through libvterm, so tests see the screen a user would see and
// type keys.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cp437.h"
#include "tests/support/updater_process.h"

namespace updzolt::testing {

class pty_session {
  public:
    explicit pty_session(int rows = 25, int columns = 80) : rows_(rows), columns_(columns) {
        vt_ = vterm_new(rows, columns);
        vterm_set_utf8(vt_, 1);
        vterm_output_set_callback(vt_, &pty_session::terminal_reply, this);
        screen_ = vterm_obtain_screen(vt_);
        callbacks_.settermprop = &pty_session::set_property;
        callbacks_.bell = &pty_session::ring;
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
    }
    ~pty_session() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        release_output();
        if (master_ >= 0) ::close(master_);
        vterm_free(vt_);
    }
    pty_session(const pty_session&) = delete;
    pty_session& operator=(const pty_session&) = delete;

    // Starts program in dir with TERM=xterm-256color and a UTF-8 locale; the
    // environment entries ("NAME=value") come on top. As a job, the program
    // runs in a process group of its own in the terminal's foreground, under
    // a parent that waits for it as a shell does, so that the stop signals
    // can stop it; pid() is then that parent.
    // in_child, when given, runs in the child just before the program
    // starts (after the job is made): it may put other files on the standard
    // streams, or start the program in a session of its own.
    bool start(const std::filesystem::path& dir, const std::string& program,
               const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {}, bool as_job = false,
               const std::function<void()>& in_child = {}) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows_);
        size.ws_col = static_cast<unsigned short>(columns_);
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::setenv("TERM", "xterm-256color", 1);
            ::setenv("LC_ALL", "C.UTF-8", 1);
            for (const std::string& entry : environment) ::putenv(::strdup(entry.c_str()));
            if (as_job) run_as_job();
            if (in_child) in_child();
            exec_words(command_line(program, arguments));
        }
        return true;
    }

    // How many bytes wait_for() feeds the terminal at a time (whole
    // characters): 1 shows every state the screen passes through.
    void set_piece_size(std::size_t bytes) { piece_size_ = bytes; }

    pid_t pid() const { return pid_; }
    int master() const { return master_; }
    int row_count() const { return rows_; }

    // Sends a signal to the terminal's foreground process group.
    void signal_foreground(int signal_number) const {
        const pid_t group = ::tcgetpgrp(master_);
        if (group > 0) ::kill(-group, signal_number);
    }

    // Shows bytes on the terminal as if another program had written them.
    void show(const std::string& bytes) {
        settle(std::chrono::milliseconds(0));
        vterm_input_write(vt_, pending_.data(), pending_.size());
        pending_.clear();
        vterm_input_write(vt_, bytes.data(), bytes.size());
    }

    // Changes the terminal's size, as a terminal window does: the program
    // gets SIGWINCH.
    void resize(int rows, int columns) {
        wait_for([] { return false; }, std::chrono::milliseconds(0));
        vterm_input_write(vt_, pending_.data(), pending_.size());
        pending_.clear();
        rows_ = rows;
        columns_ = columns;
        vterm_set_size(vt_, rows, columns);
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ::ioctl(master_, TIOCSWINSZ, &size);
    }

    // Stops the terminal's output, as a terminal's flow control does: the
    // program's next write to the terminal waits until release_output().
    // That holds the program at a known point (its next screen) however
    // fast it runs.
    bool hold_output() {
        if (!open_slave()) return false;
        held_ = ::tcflow(slave_, TCOOFF) == 0;
        return held_;
    }
    void release_output() {
        if (held_) ::tcflow(slave_, TCOON);
        held_ = false;
        close_slave();
    }
    // Waits until the program has read every key typed so far (none waits in
    // the terminal's input); false when some still wait after the timeout.
    bool wait_keys_read(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        if (!open_slave()) return false;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int waiting = 0;
        while (::ioctl(slave_, FIONREAD, &waiting) == 0 && waiting > 0 &&
               std::chrono::steady_clock::now() < deadline)
            ::usleep(1000);
        close_slave();
        return waiting == 0;
    }
    void type(const std::string& keys) {
        std::size_t done = 0;
        while (done < keys.size()) {
            const ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads what the program wrote until until() holds, feeding the terminal
    // a few bytes at a time so that every intermediate screen can be seen
    // (each_step is called after each piece). False on timeout or exit.
    bool wait_for(const std::function<bool()>& until,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30),
                  const std::function<void()>& each_step = {}) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (until()) return true;
            if (!pending_.empty()) {
                // Whole characters only: a UTF-8 sequence split between two
                // writes is not put together again by every libvterm.
                std::size_t piece = std::min<std::size_t>(pending_.size(), piece_size_);
                while (piece < pending_.size() &&
                       (static_cast<unsigned char>(pending_[piece]) & 0xC0) == 0x80)
                    ++piece;
                vterm_input_write(vt_, pending_.data(), piece);
                pending_.erase(0, piece);
                if (each_step) each_step();
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return until();
        }
    }
    bool wait_for_text(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return wait_for([&] { return screen_text().find(text) != std::string::npos; }, timeout);
    }

    // Reads all output for the given time without waiting for anything.
    void settle(std::chrono::milliseconds time) {
        wait_for([] { return false; }, time);
    }

    // Waits until the program waits for a key and all it wrote before is on
    // the screen (drained()). Under a launcher (wine), whose console is
    // another process, it reads for a while instead. False on a timeout.
    bool settle_at_key_wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        if (launcher() != nullptr) {
            settle(std::chrono::milliseconds(300));
            return true;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const pid_t program = ::tcgetpgrp(master_);  // the job in front, the program's group
        while (!waits_for_keys(program)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            read_some(1);  // a program blocked on a full terminal never gets to its wait
        }
        return drained(timeout);
    }

    // Puts all that the program has written so far on the screen, for a
    // program that writes no more meanwhile (waiting, or stopped): a mark
    // written to the terminal comes out behind all its output. False on a
    // timeout.
    bool drained(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        constexpr std::string_view mark = "\x1b_updz-drained\x1b\\";
        const bool written =
            open_slave() && ::write(slave_, mark.data(), mark.size()) == ssize_t(mark.size());
        close_slave();
        if (!written) return false;
        std::size_t at;
        while ((at = pending_.find(mark)) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            read_some(20);
        }
        pending_.erase(at, mark.size());
        output_.erase(output_.rfind(mark), mark.size());
        wait_for([] { return false; }, std::chrono::milliseconds(0));
        return true;
    }

    // Waits for the program to end, reading its output to the end. Returns
    // its exit code, or -1 when it did not end in time or was killed.
    int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                end_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
            read_some(20);
        }
        while (read_some(50)) {
        }
        vterm_input_write(vt_, pending_.data(), pending_.size());
        pending_.clear();
        return exit_code_;
    }

    bool running() {
        if (exited_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            end_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        return !exited_;
    }

    // The signal that ended the program, or 0.
    int end_signal() const { return end_signal_; }

    // Everything the program wrote so far, as it came.
    const std::string& output() const { return output_; }

    // The cursor's cell, 1-based: {column, row}.
    std::pair<int, int> cursor() const {
        VTermPos position{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
        return {position.col + 1, position.row + 1};
    }

    // Row r (1-based) as UTF-8 text, trailing blanks included; the first
    // width columns when width is given.
    std::string row_text(int row, int width = 0) const {
        std::string text;
        for (int column = 0; column < (width > 0 ? width : columns_); ++column) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen_, VTermPos{row - 1, column}, &cell);
            platform::append_utf8(text, cell.chars[0] == 0 ? U' ' : cell.chars[0]);
        }
        return text;
    }
    std::string screen_text() const {
        std::string text;
        for (int row = 1; row <= rows_; ++row) text += row_text(row) + "\n";
        return text;
    }
    // The screen with trailing blanks of each row cut, as shown in documents.
    std::string picture() const {
        std::string text;
        for (int row = 1; row <= rows_; ++row) {
            std::string line = row_text(row);
            line.erase(line.find_last_not_of(' ') + 1);
            text += line + "\n";
        }
        return text;
    }

    VTermScreenCell cell_at(int column, int row) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
        return cell;
    }
    // Palette index of a cell's colours; -1 for the terminal's default colour.
    int foreground(int column, int row) const {
        const VTermScreenCell cell = cell_at(column, row);
        if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) return -1;
        return VTERM_COLOR_IS_INDEXED(&cell.fg) ? cell.fg.indexed.idx : -2;
    }
    int background(int column, int row) const {
        const VTermScreenCell cell = cell_at(column, row);
        if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) return -1;
        return VTERM_COLOR_IS_INDEXED(&cell.bg) ? cell.bg.indexed.idx : -2;
    }

    bool cursor_visible() const { return cursor_visible_; }
    int bells() const { return bells_; }

    // The terminal's mode as the program left it (the master reports the
    // slave's settings).
    termios terminal_mode() const {
        termios mode{};
        ::tcgetattr(master_, &mode);
        return mode;
    }

  private:
    // The terminal's program side, for flow control and its input queue
    // (the master reports its own queues).
    bool open_slave() {
        if (slave_ < 0) slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        return slave_ >= 0;
    }
    // The terminal's end that the program alone should hold open: the
    // program's end of it shows as the end of the output.
    void close_slave() {
        if (slave_ >= 0 && !held_) {
            ::close(slave_);
            slave_ = -1;
        }
    }

    // True when the process sleeps in poll (or ppoll), its wait for keys.
    static bool waits_for_keys(pid_t pid) {
        std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/syscall").c_str(), "r");
        if (file == nullptr) return false;
        long number = -1;
        const bool read = std::fscanf(file, "%ld", &number) == 1;
        std::fclose(file);
        return read && (number == SYS_poll || number == SYS_ppoll);
    }

    bool read_some(int timeout_ms) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;  // EIO once the program has closed the terminal
        pending_.append(buffer, static_cast<std::size_t>(n));
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // In the child of forkpty, the session leader: does what a shell does
    // for a job in front (a process group of its own, the terminal's
    // foreground) and waits for it, then ends as it ended. Returns in the job.
    static void run_as_job() {
        const pid_t job = ::fork();
        if (job < 0) ::_exit(125);
        if (job == 0) {
            ::setpgid(0, 0);
            ::signal(SIGTTOU, SIG_IGN);
            ::tcsetpgrp(0, ::getpgrp());
            ::signal(SIGTTOU, SIG_DFL);
            return;
        }
        ::setpgid(job, job);
        int status = 0;
        while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status)) {
            ::signal(WTERMSIG(status), SIG_DFL);
            ::kill(::getpid(), WTERMSIG(status));
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 124);
    }

    static void terminal_reply(const char* bytes, size_t length, void* user) {
        auto* self = static_cast<pty_session*>(user);
        if (::write(self->master_, bytes, length) < 0) return;
    }
    static int set_property(VTermProp property, VTermValue* value, void* user) {
        auto* self = static_cast<pty_session*>(user);
        if (property == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean != 0;
        return 1;
    }
    static int ring(void* user) {
        ++static_cast<pty_session*>(user)->bells_;
        return 1;
    }

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    int master_ = -1;
    int slave_ = -1;
    bool held_ = false;
    int rows_;
    int columns_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int exit_code_ = -1;
    int end_signal_ = 0;
    std::string pending_;
    std::string output_;
    std::size_t piece_size_ = 32;
    bool cursor_visible_ = true;
    int bells_ = 0;
};

}  // namespace updzolt::testing
