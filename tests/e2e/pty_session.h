// The real updater in a pseudo-terminal of 80x25 cells, its output read
// through libvterm, so tests see the screen a user would see and type keys.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "tests/e2e/updater_process.h"

namespace updzolt::testing {

class PtySession {
  public:
    static constexpr int rows = 25;
    static constexpr int columns = 80;

    PtySession() {
        vt_ = vterm_new(rows, columns);
        vterm_set_utf8(vt_, 1);
        vterm_output_set_callback(vt_, &PtySession::terminal_reply, this);
        screen_ = vterm_obtain_screen(vt_);
        callbacks_.settermprop = &PtySession::set_property;
        callbacks_.bell = &PtySession::ring;
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
    }
    ~PtySession() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        vterm_free(vt_);
    }
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Starts program in dir with TERM=xterm-256color.
    bool start(const std::filesystem::path& dir, const std::string& program,
               const std::vector<std::string>& arguments) {
        winsize size{};
        size.ws_row = rows;
        size.ws_col = columns;
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::setenv("TERM", "xterm-256color", 1);
            exec_words(command_line(program, arguments));
        }
        return true;
    }

    pid_t pid() const { return pid_; }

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
                std::size_t piece = std::min<std::size_t>(pending_.size(), 32);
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

    // Waits for the program to end, reading its output to the end. Returns
    // its exit code, or -1 when it did not end in time or was killed.
    int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
        }
        return !exited_;
    }

    // Row r (1-based) as UTF-8 text, trailing blanks included.
    std::string row_text(int row) const {
        std::string text;
        for (int column = 0; column < columns; ++column) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen_, VTermPos{row - 1, column}, &cell);
            append_utf8(text, cell.chars[0] == 0 ? U' ' : cell.chars[0]);
        }
        return text;
    }
    std::string screen_text() const {
        std::string text;
        for (int row = 1; row <= rows; ++row) text += row_text(row) + "\n";
        return text;
    }
    // The screen with trailing blanks of each row cut, as shown in documents.
    std::string picture() const {
        std::string text;
        for (int row = 1; row <= rows; ++row) {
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
    bool read_some(int timeout_ms) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;  // EIO once the program has closed the terminal
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    static void terminal_reply(const char* bytes, size_t length, void* user) {
        auto* self = static_cast<PtySession*>(user);
        if (::write(self->master_, bytes, length) < 0) return;
    }
    static int set_property(VTermProp property, VTermValue* value, void* user) {
        auto* self = static_cast<PtySession*>(user);
        if (property == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = value->boolean != 0;
        return 1;
    }
    static int ring(void* user) {
        ++static_cast<PtySession*>(user)->bells_;
        return 1;
    }

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int exit_code_ = -1;
    std::string pending_;
    bool cursor_visible_ = true;
    int bells_ = 0;
};

}  // namespace updzolt::testing
