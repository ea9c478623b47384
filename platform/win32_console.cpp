// The consoles on Windows: the text screen model drawn into the console's
// window cell by cell, or plain lines when the output is no console.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <string>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/internal/plain_lines.h"
#include "platform/internal/win32_keys.h"
#include "platform/termination.h"

namespace updzolt::platform {

namespace {

HANDLE handle_of(int fd) {
    const intptr_t handle = ::_get_osfhandle(fd);
    return handle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

bool is_console_input(HANDLE handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

bool console_output_info(HANDLE handle, CONSOLE_SCREEN_BUFFER_INFO& info) {
    return ::GetConsoleScreenBufferInfo(handle, &info) != 0;
}

// Text to an output handle: a console takes it as UTF-16, anything else
// (a file, a pipe) gets the UTF-8 bytes as they are.
void write_text(HANDLE out, std::string_view text) {
    if (text.empty()) return;
    DWORD mode = 0;
    if (::GetConsoleMode(out, &mode) != 0) {
        const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                                 static_cast<int>(text.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                              length);
        DWORD written = 0;
        ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    while (!text.empty()) {
        DWORD written = 0;
        if (::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ==
                0 ||
            written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

constexpr char bell = '\a';

// The bell of a console: a short tone (wine passes it to its terminal as the
// bell character). Writing the bell character to the console would do on
// Windows, but wine's console drops it.
void ring_bell() {
    ::Beep(750, 100);
}

// Keys from the console's input: one key per press, the break keys dropped.
// Line input, echo and Ctrl-C processing are off until restore().
class console_keyboard final : public internal::key_source {
  public:
    explicit console_keyboard(HANDLE in) : in_(in) {
        if (::GetConsoleMode(in_, &saved_mode_) == 0) return;
        const DWORD raw =
            saved_mode_ & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                              ENABLE_PROCESSED_INPUT | ENABLE_MOUSE_INPUT |
                                              ENABLE_WINDOW_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
        mode_set_ = ::SetConsoleMode(in_, raw) != 0;
    }
    ~console_keyboard() override { restore(); }

    key read_key() override {
        while (pending_.empty()) {
            if (!read_record(true)) return key{};
        }
        return take();
    }

    bool key_waiting() override {
        while (pending_.empty()) {
            if (!read_record(false)) return false;
        }
        return true;
    }

    void restore() override {
        if (mode_set_) ::SetConsoleMode(in_, saved_mode_);
        mode_set_ = false;
    }

  private:
    // One input record, waiting for it when wait is set. False when none
    // came (or the input is gone).
    bool read_record(bool wait) {
        if (!wait) {
            DWORD count = 0;
            if (::GetNumberOfConsoleInputEvents(in_, &count) == 0 || count == 0) return false;
        }
        INPUT_RECORD record{};
        DWORD read = 0;
        if (::ReadConsoleInputW(in_, &record, 1, &read) == 0 || read == 0) return false;
        if (record.EventType == KEY_EVENT) {
            const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
            internal::key_event event{k.bKeyDown != 0, k.wVirtualKeyCode, k.uChar.UnicodeChar,
                                      k.wRepeatCount};
            for (key& pressed : decoder_.decode(event)) pending_.push_back(std::move(pressed));
        }
        return true;
    }

    key take() {
        key pressed = std::move(pending_.front());
        pending_.pop_front();
        return pressed;
    }

    HANDLE in_;
    DWORD saved_mode_ = 0;
    bool mode_set_ = false;
    internal::key_decoder decoder_;
    std::deque<key> pending_;
};

// Keys from a file, a pipe or a device: one byte per key, the bytes of the
// break keys dropped.
class byte_keyboard final : public internal::key_source {
  public:
    explicit byte_keyboard(HANDLE in) : in_(in), pipe_(::GetFileType(in) == FILE_TYPE_PIPE) {}

    key read_key() override {
        if (!fill(true)) return key{};
        key pressed;
        pressed.code = static_cast<unsigned char>(buffer_.front());
        pressed.bytes = buffer_.substr(0, 1);
        buffer_.erase(0, 1);
        return pressed;
    }

    bool key_waiting() override { return fill(false); }

  private:
    // True when a byte is in the buffer. Without wait, a pipe is only read
    // when it holds something; a file or device never makes a read wait long.
    bool fill(bool wait) {
        while (buffer_.empty() && !ended_) {
            if (!wait && pipe_) {
                DWORD available = 0;
                if (::PeekNamedPipe(in_, nullptr, 0, nullptr, &available, nullptr) == 0) {
                    ended_ = true;
                    break;
                }
                if (available == 0) return false;
            }
            char bytes[256];
            DWORD count = 0;
            if (::ReadFile(in_, bytes, sizeof bytes, &count, nullptr) == 0 || count == 0) {
                ended_ = true;
                break;
            }
            for (DWORD i = 0; i < count; ++i) {
                if (!internal::is_break_byte(static_cast<unsigned char>(bytes[i])))
                    buffer_ += bytes[i];
            }
        }
        return !buffer_.empty();
    }

    HANDLE in_;
    bool pipe_;
    bool ended_ = false;
    std::string buffer_;
};

// What a crash handler needs to give the console back. The system hands an
// unhandled-exception filter nothing else, so this is the one piece of
// mutable program-wide state here; it is set while a console holds the
// console and cleared when it gives it back.
struct emergency_restore {
    HANDLE in = INVALID_HANDLE_VALUE;
    DWORD input_mode = 0;
    HANDLE out = INVALID_HANDLE_VALUE;
    CONSOLE_CURSOR_INFO cursor{};
    WORD attribute = 0;
};
emergency_restore emergency;

void give_console_back() {
    if (emergency.in != INVALID_HANDLE_VALUE) ::SetConsoleMode(emergency.in, emergency.input_mode);
    if (emergency.out != INVALID_HANDLE_VALUE) {
        ::SetConsoleCursorInfo(emergency.out, &emergency.cursor);
        ::SetConsoleTextAttribute(emergency.out, emergency.attribute);
    }
}

LONG WINAPI restore_on_crash(EXCEPTION_POINTERS*) {
    remove_files_on_termination();
    give_console_back();
    return EXCEPTION_CONTINUE_SEARCH;
}

void restore_on_abort(int) {
    remove_files_on_termination();
    give_console_back();
}

// Gives the console its input mode, cursor and colours back when the
// program crashes or aborts while a console holds it. Made before the
// keyboard changes the input mode, so it keeps the mode found at start.
class crash_guard {
  public:
    crash_guard(HANDLE in, HANDLE out, WORD attribute) {
        DWORD mode = 0;
        if (::GetConsoleMode(in, &mode) != 0) {
            emergency.in = in;
            emergency.input_mode = mode;
        }
        if (out != INVALID_HANDLE_VALUE && ::GetConsoleCursorInfo(out, &emergency.cursor) != 0) {
            emergency.out = out;
            emergency.attribute = attribute;
        }
        previous_filter_ = ::SetUnhandledExceptionFilter(restore_on_crash);
        previous_abort_ = std::signal(SIGABRT, restore_on_abort);
    }
    ~crash_guard() { release(); }
    crash_guard(const crash_guard&) = delete;
    crash_guard& operator=(const crash_guard&) = delete;

    void release() {
        if (released_) return;
        released_ = true;
        ::SetUnhandledExceptionFilter(previous_filter_);
        std::signal(SIGABRT, previous_abort_ == SIG_ERR ? SIG_DFL : previous_abort_);
        emergency = emergency_restore{};
    }

  private:
    LPTOP_LEVEL_EXCEPTION_FILTER previous_filter_ = nullptr;
    void (*previous_abort_)(int) = SIG_DFL;
    bool released_ = false;
};

std::unique_ptr<internal::key_source> keyboard_for(HANDLE in) {
    if (is_console_input(in)) return std::make_unique<console_keyboard>(in);
    return std::make_unique<byte_keyboard>(in);
}

// The model drawn into the console window's top-left 80x25 cells with
// WriteConsoleOutputW, only the rows that changed. The attribute byte is the
// console's own (the same bits), code page 437 is shown as its Unicode.
class win32_console final : public text_console {
  public:
    win32_console(HANDLE in, HANDLE out, const CONSOLE_SCREEN_BUFFER_INFO& info)
        : text_console(static_cast<std::uint8_t>(info.wAttributes & 0xFF)),
          guard_(in, out, info.wAttributes),
          keyboard_(keyboard_for(in)),
          out_(out),
          start_info_(info) {
        cursor_saved_ = ::GetConsoleCursorInfo(out_, &saved_cursor_) != 0;
        shown_.fill(cell{0, 0});
    }
    ~win32_console() override { close(); }

    [[nodiscard]] display_kind kind() const override { return display_kind::terminal; }

    void present() override {
        if (closed_) return;
        if (!started_) start();
        draw_changed_rows();
        ring_bells();
        show_cursor();
    }

    key read_key() override {
        present();
        return keyboard_->read_key();
    }
    [[nodiscard]] bool key_waiting() override { return keyboard_->key_waiting(); }
    void write_stdout(char c) override {
        if (c == bell) {
            ring_bell();
        } else {
            write_text(out_, std::string_view(&c, 1));
        }
    }

    void close() override {
        if (closed_) return;
        present();
        closed_ = true;
        if (cursor_saved_) ::SetConsoleCursorInfo(out_, &saved_cursor_);
        ::SetConsoleCursorPosition(out_, model_cursor());
        ::SetConsoleTextAttribute(out_, start_info_.wAttributes);
        keyboard_->restore();
        guard_.release();
    }

  private:
    [[nodiscard]] SHORT left() const { return start_info_.srWindow.Left; }
    [[nodiscard]] SHORT top() const { return start_info_.srWindow.Top; }

    // Blanks the whole window in the attribute found at start, as a blank
    // model looks; the model then covers its top-left 80x25 cells.
    void start() {
        started_ = true;
        const SMALL_RECT& window = start_info_.srWindow;
        const DWORD width = static_cast<DWORD>(window.Right - window.Left + 1);
        for (SHORT row = window.Top; row <= window.Bottom; ++row) {
            DWORD done = 0;
            const COORD at{window.Left, row};
            ::FillConsoleOutputCharacterW(out_, L' ', width, at, &done);
            ::FillConsoleOutputAttribute(out_, start_info_.wAttributes, width, at, &done);
        }
    }

    void draw_changed_rows() {
        int first = 0;
        int last = -1;
        for (int row = 1; row <= screen_rows; ++row) {
            if (!row_changed(row)) continue;
            if (first == 0) first = row;
            last = row;
        }
        if (first == 0) return;
        std::array<CHAR_INFO, screen_columns * screen_rows> cells{};
        std::size_t i = 0;
        for (int row = first; row <= last; ++row) {
            for (int column = 1; column <= screen_columns; ++column, ++i) {
                const cell& c = screen_.at(column, row);
                cells[i].Char.UnicodeChar = static_cast<WCHAR>(cp437_to_unicode(c.character));
                cells[i].Attributes = c.attribute;
                shown_[index(column, row)] = c;
            }
        }
        const COORD size{screen_columns, static_cast<SHORT>(last - first + 1)};
        SMALL_RECT region{left(), static_cast<SHORT>(top() + first - 1),
                          static_cast<SHORT>(left() + screen_columns - 1),
                          static_cast<SHORT>(top() + last - 1)};
        ::WriteConsoleOutputW(out_, cells.data(), size, COORD{0, 0}, &region);
    }

    [[nodiscard]] bool row_changed(int row) const {
        for (int column = 1; column <= screen_columns; ++column) {
            if (!(screen_.at(column, row) == shown_[index(column, row)])) return true;
        }
        return false;
    }

    static std::size_t index(int column, int row) {
        return static_cast<std::size_t>((row - 1) * screen_columns + column - 1);
    }

    void ring_bells() {
        for (; bells_rung_ < screen_.bell_count(); ++bells_rung_) ring_bell();
    }

    [[nodiscard]] COORD model_cursor() const {
        const window_rect window = screen_.current_window();
        return COORD{static_cast<SHORT>(left() + window.left + screen_.cursor_column() - 2),
                     static_cast<SHORT>(top() + window.top + screen_.cursor_row() - 2)};
    }

    void show_cursor() {
        const bool visible = screen_.shape() == cursor_shape::normal;
        if (visible) ::SetConsoleCursorPosition(out_, model_cursor());
        if (cursor_visible_ == static_cast<int>(visible)) return;
        CONSOLE_CURSOR_INFO info = saved_cursor_;
        if (!cursor_saved_ || info.dwSize == 0) info.dwSize = 25;
        info.bVisible = visible ? TRUE : FALSE;
        ::SetConsoleCursorInfo(out_, &info);
        cursor_visible_ = visible;
    }

    crash_guard guard_;
    std::unique_ptr<internal::key_source> keyboard_;
    HANDLE out_;
    CONSOLE_SCREEN_BUFFER_INFO start_info_;
    CONSOLE_CURSOR_INFO saved_cursor_{};
    bool cursor_saved_ = false;
    std::array<cell, screen_columns * screen_rows> shown_;
    int cursor_visible_ = -1;  // unknown until set
    int bells_rung_ = 0;
    bool started_ = false;
    bool closed_ = false;
};

// Lines of text: what the screens say, in order, without box characters.
class plain_console final : public text_console {
  public:
    plain_console(HANDLE in, HANDLE out, bool output_is_console, const std::string& reason)
        : guard_(in, INVALID_HANDLE_VALUE, 0),
          keyboard_(keyboard_for(in)),
          out_(out),
          output_is_console_(output_is_console) {
        if (!reason.empty()) write_text(out_, internal::plain_lines::line(reason));
    }
    ~plain_console() override { close(); }

    [[nodiscard]] display_kind kind() const override { return display_kind::plain; }
    [[nodiscard]] bool output_is_seen() const override { return output_is_console_; }
    key read_key() override { return keyboard_->read_key(); }
    [[nodiscard]] bool key_waiting() override { return keyboard_->key_waiting(); }
    // The bell is for a console: a file or a pipe gets none.
    void write_stdout(char c) override {
        if (c == '\a' && !output_is_console_) return;
        write_text(out_, std::string_view(&c, 1));
    }
    void note_line(std::string_view text) override {
        write_text(out_, internal::plain_lines::line(text));
    }
    void note_progress(int percent, std::string_view title) override {
        write_text(out_, lines_.progress(percent, title));
    }
    void close() override {
        keyboard_->restore();
        guard_.release();
    }

  private:
    crash_guard guard_;
    std::unique_ptr<internal::key_source> keyboard_;
    HANDLE out_;
    bool output_is_console_;
    internal::plain_lines lines_;
};

}  // namespace

std::unique_ptr<text_console> open_console(const console_options& options) {
    const HANDLE in = handle_of(options.input_fd);
    const HANDLE out = handle_of(options.output_fd);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const bool output_is_console = console_output_info(out, info);
    const char* term = std::getenv("TERM");
    const int columns = output_is_console ? info.srWindow.Right - info.srWindow.Left + 1 : 0;
    const int rows = output_is_console ? info.srWindow.Bottom - info.srWindow.Top + 1 : 0;
    // The console window shows all 25 rows or the plain display serves.
    const display_choice choice =
        options.force_plain ? display_choice{}
                            : choose_display(output_is_console, term != nullptr ? term : "",
                                             columns, rows, screen_rows);
    if (choice.kind == display_kind::terminal)
        return std::make_unique<win32_console>(in, out, info);
    return std::make_unique<plain_console>(in, out, output_is_console, choice.reason);
}

}  // namespace updzolt::platform
