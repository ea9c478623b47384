#include "platform/internal/posix_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace updzolt::platform::internal {

namespace {

constexpr unsigned char escape = 0x1B;
constexpr unsigned char ctrl_c = 0x03;
constexpr unsigned char ctrl_backslash = 0x1C;
// How long the rest of an escape or UTF-8 sequence may take to arrive.
constexpr int sequence_wait_ms = 50;

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Bytes that cannot begin a sequence, such as 0xC0 or a stray 0x80, count as a key of their own.
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

}  // namespace

posix_keyboard::posix_keyboard(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Ctrl-C and Ctrl-\ come as bytes, which are dropped; the suspend key
    // still stops the program, which gives the terminal back while stopped.
    raw.c_lflag |= ISIG;
    raw.c_cc[VINTR] = _POSIX_VDISABLE;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw_mode_ = raw;
    // TCSANOW keeps keys typed before the start: they are read like any other.
    raw_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
}

void posix_keyboard::restore() {
    if (raw_) ::tcsetattr(fd_, TCSANOW, &saved_);
    raw_ = false;
}

bool posix_keyboard::fill(int timeout_ms) {
    for (;;) {
        pollfd wanted[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int ready = ::poll(wanted, wake_fd_ >= 0 ? 2 : 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            ended_ = true;
            return false;
        }
        if (ready == 0) return false;
        if ((wanted[1].revents & POLLIN) != 0 && on_wake_) on_wake_();
        if (wanted[0].revents == 0) continue;
        char bytes[256];
        const ssize_t count = ::read(fd_, bytes, sizeof bytes);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EAGAIN) return false;
        if (count <= 0) {
            ended_ = true;
            return false;
        }
        for (ssize_t i = 0; i < count; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte != ctrl_c && byte != ctrl_backslash) buffer_ += bytes[i];
        }
        return true;
    }
}

std::size_t posix_keyboard::key_length(bool input_complete) const {
    const std::size_t size = buffer_.size();
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(buffer_[i]); };
    const std::size_t incomplete = input_complete ? size : 0;
    if (size == 0) return 0;
    if (byte(0) == escape) {
        if (size == 1) return incomplete;
        if (buffer_[1] == 'O') return size >= 3 ? 3 : incomplete;
        if (buffer_[1] != '[') return 2;
        for (std::size_t i = 2; i < size; ++i) {
            if (byte(i) >= 0x40 && byte(i) <= 0x7E) return i + 1;
            if (byte(i) < 0x20 || byte(i) > 0x3F) return i;
        }
        return incomplete;
    }
    const std::size_t wanted = utf8_length(byte(0));
    for (std::size_t i = 1; i < wanted; ++i) {
        if (i == size) return incomplete;
        if (!is_continuation(byte(i))) return i;
    }
    return wanted;
}

key posix_keyboard::take(std::size_t length) {
    key pressed;
    pressed.bytes = buffer_.substr(0, length);
    buffer_.erase(0, length);
    pressed.code = length == 1 ? static_cast<unsigned char>(pressed.bytes[0]) : key::sequence;
    return pressed;
}

key posix_keyboard::read_key() {
    for (;;) {
        if (!buffer_.empty()) {
            std::size_t length = key_length(ended_);
            if (length == 0 && !fill(sequence_wait_ms)) length = key_length(true);
            if (length != 0) return take(length);
            continue;
        }
        if (ended_) return key{};
        fill(-1);
    }
}

bool posix_keyboard::key_waiting() {
    for (;;) {
        if (!buffer_.empty()) return true;
        if (ended_ || !fill(0)) return !buffer_.empty();
    }
}

}  // namespace updzolt::platform::internal
