// The keyboard on a POSIX file descriptor: raw mode on a terminal, one key
// per read, the break keys dropped. Raw mode keeps the terminal's suspend
// key (Ctrl-Z stops the program as usual) but no other signal key.
#pragma once

#include <termios.h>

#include <functional>
#include <string>

#include "platform/console.h"

namespace updzolt::platform::internal {

class posix_keyboard {
  public:
    // Puts a terminal in raw mode; any other input is read as it is.
    explicit posix_keyboard(int fd);
    ~posix_keyboard() { restore(); }
    posix_keyboard(const posix_keyboard&) = delete;
    posix_keyboard& operator=(const posix_keyboard&) = delete;

    key read_key();
    [[nodiscard]] bool key_waiting();
    // Gives the terminal its mode back.
    void restore();

    [[nodiscard]] bool is_terminal() const { return raw_; }
    [[nodiscard]] const termios& saved_mode() const { return saved_; }
    [[nodiscard]] const termios& raw_mode() const { return raw_mode_; }

    // While waiting for keys, also waits for fd to become readable and then
    // calls on_wake (which must empty it).
    void set_wake(int fd, std::function<void()> on_wake) {
        wake_fd_ = fd;
        on_wake_ = std::move(on_wake);
    }

  private:
    // Reads what is there, waiting up to timeout_ms (-1: as long as it takes).
    // False when nothing came.
    bool fill(int timeout_ms);
    void drop_break_keys();
    // Length of the first key in the buffer; 0 when more bytes may complete it.
    [[nodiscard]] std::size_t key_length(bool input_complete) const;
    key take(std::size_t length);

    int fd_;
    bool raw_ = false;
    bool ended_ = false;
    termios saved_{};
    termios raw_mode_{};
    std::string buffer_;
    int wake_fd_ = -1;
    std::function<void()> on_wake_;
};

}  // namespace updzolt::platform::internal
