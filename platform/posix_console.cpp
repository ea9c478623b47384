// The consoles on a POSIX terminal or on plain standard input and output.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/console.h"
#include "platform/internal/locale_encoding.h"
#include "platform/internal/plain_lines.h"
#include "platform/internal/posix_keyboard.h"
#include "platform/internal/posix_signals.h"
#include "platform/internal/terminal_renderer.h"

namespace updzolt::platform {

namespace {

// Short writes go on where they stopped and interrupted ones start over. Any other failure drops
// the remaining bytes without a word to the caller.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

struct terminal_size {
    int columns = 0;
    int rows = 0;
};

terminal_size size_of(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_col, size.ws_row};
}

internal::terminal_handover handover_of(const internal::posix_keyboard& keyboard, int input_fd,
                                        int output_fd, bool output_terminal) {
    internal::terminal_handover handover;
    handover.input_fd = input_fd;
    handover.input_raw = keyboard.is_terminal();
    handover.given_mode = keyboard.saved_mode();
    handover.taken_mode = keyboard.raw_mode();
    handover.output_fd = output_fd;
    handover.output_terminal = output_terminal;
    handover.watch_resize = output_terminal;
    return handover;
}

// Colours, the usual character set and the cursor, for a run cut short or
// stopped; the full screen also goes to a fresh line below what it shows.
constexpr std::string_view plain_give_back = "\x1b[0m\x1b(B\x1b[?25h";

// For 25 rows the cursor goes to row 25, column 1, and the line feed then moves below the screen.
// That makes 22 bytes, within the 63 that set_give_back keeps.
std::string screen_give_back(int rows) {
    return std::string(plain_give_back) + "\x1b[" + std::to_string(rows) + ";1H\r\n";
}

class terminal_console final : public text_console {
  public:
    terminal_console(int input_fd, int output_fd, const display_choice& choice, std::string term,
                     text_encoding encoding)
        : keyboard_(input_fd),
          output_fd_(output_fd),
          term_(std::move(term)),
          guard_(handover_of(keyboard_, input_fd, output_fd, true), screen_give_back(choice.rows)),
          renderer_(default_attribute, encoding),
          lines_(encoding) {
        renderer_.set_rows(choice.rows);
        keyboard_.set_wake(guard_.wake_fd(), [this] { present(); });
    }
    ~terminal_console() override { close(); }

    [[nodiscard]] display_kind kind() const override { return display_kind::terminal; }

    void present() override {
        if (closed_) return;
        // May clear started_ or change plain_, so it comes before both are tested.
        follow_terminal();
        if (plain_) return;
        std::string out;
        if (!started_) {
            // The renderer takes the terminal as cleared from here on, so render then sends the
            // cells that differ from blank ones.
            out = renderer_.start();
            started_ = true;
        }
        out += renderer_.render(screen_);
        write_all(output_fd_, out);
    }

    key read_key() override {
        // Shows the latest screen before the wait, or the user would answer to an old one.
        present();
        return keyboard_.read_key();
    }
    [[nodiscard]] bool key_waiting() override { return keyboard_.key_waiting(); }
    void write_stdout(char c) override { write_all(output_fd_, std::string_view(&c, 1)); }

    // While the terminal is too small for the screen, what it says as lines.
    void note_line(std::string_view text) override {
        if (plain_) write_all(output_fd_, lines_.encoded_line(text));
    }
    void note_progress(int percent, std::string_view title) override {
        // Counted even while the full screen is up: if the terminal shrinks at 45 percent, the
        // next line comes at 50 and does not repeat a passed tenth.
        const std::string lines = lines_.progress(percent, title);
        if (plain_) write_all(output_fd_, lines);
    }

    void close() override {
        if (closed_) return;
        // A resize just before the end still decides how the last screen is written; release()
        // would drop the event.
        follow_terminal();
        if (!plain_) {
            // Reached when nothing was presented yet or a resize has just asked for a fresh start;
            // finish() sends only differences and needs a cleared terminal under them.
            if (!started_) {
                write_all(output_fd_, renderer_.start());
                started_ = true;
            }
            write_all(output_fd_, renderer_.finish(screen_));
        } else {
            write_all(output_fd_, plain_give_back);
        }
        closed_ = true;
        keyboard_.restore();
        // Released last: until then a signal during the restore still gives the terminal back.
        guard_.release();
    }

  private:
    // After a resize or a continue: the whole screen drawn again, or plain
    // lines while the terminal is too small for it.
    void follow_terminal() {
        const internal::terminal_events events = guard_.take_events();
        if (!events.resized && !events.continued) return;
        const terminal_size size = size_of(output_fd_);
        const display_choice choice = choose_display(true, term_, size.columns, size.rows);
        if (choice.kind == display_kind::terminal) {
            plain_ = false;
            renderer_.set_rows(choice.rows);
            guard_.set_give_back(screen_give_back(choice.rows));
            started_ = false;  // the next present starts on a cleared terminal
            return;
        }
        if (plain_) return;
        plain_ = true;
        guard_.set_give_back(plain_give_back);
        write_all(output_fd_, std::string(plain_give_back) + "\x1b[H\x1b[2J" +
                                  lines_.encoded_line(choice.reason) +
                                  lines_.screen_lines(screen_));
    }

    internal::posix_keyboard keyboard_;
    int output_fd_;
    std::string term_;
    internal::signal_guard guard_;
    internal::terminal_renderer renderer_;
    internal::plain_lines lines_;
    bool started_ = false;
    bool plain_ = false;
    bool closed_ = false;
};

// Lines of text: what the screens say, in order, without escape sequences
// or box characters. The first line says why the display is plain.
class plain_console final : public text_console {
  public:
    plain_console(int input_fd, int output_fd, bool output_terminal, std::string_view reason,
                  text_encoding encoding)
        : keyboard_(input_fd),
          output_fd_(output_fd),
          output_terminal_(output_terminal),
          guard_(handover_of(keyboard_, input_fd, output_fd, output_terminal), {}),
          lines_(encoding) {
        keyboard_.set_wake(guard_.wake_fd(), [this] { (void)guard_.take_events(); });
        if (!reason.empty()) write_all(output_fd_, lines_.encoded_line(reason));
    }
    ~plain_console() override { close(); }

    [[nodiscard]] display_kind kind() const override { return display_kind::plain; }
    [[nodiscard]] bool output_is_seen() const override { return output_terminal_; }
    key read_key() override { return keyboard_.read_key(); }
    [[nodiscard]] bool key_waiting() override { return keyboard_.key_waiting(); }
    // The bell is for a terminal: a file or a pipe gets none.
    void write_stdout(char c) override {
        if (c == '\a' && !output_terminal_) return;
        write_all(output_fd_, std::string_view(&c, 1));
    }

    void note_line(std::string_view text) override {
        write_all(output_fd_, lines_.encoded_line(text));
    }

    void note_progress(int percent, std::string_view title) override {
        write_all(output_fd_, lines_.progress(percent, title));
    }

    // May run twice, by a caller and by the destructor: restore() and release() do nothing the
    // second time.
    void close() override {
        keyboard_.restore();
        guard_.release();
    }

  private:
    internal::posix_keyboard keyboard_;
    int output_fd_;
    bool output_terminal_;
    internal::signal_guard guard_;
    internal::plain_lines lines_;
};

}  // namespace

std::unique_ptr<text_console> open_console(const console_options& options) {
    const bool output_is_terminal = ::isatty(options.output_fd) == 1;
    const char* term_variable = std::getenv("TERM");
    const std::string term = term_variable != nullptr ? term_variable : "";
    const terminal_size size = output_is_terminal ? size_of(options.output_fd) : terminal_size{};
    const text_encoding encoding = internal::locale_text_encoding();
    if (options.force_plain) {
        return std::make_unique<plain_console>(options.input_fd, options.output_fd,
                                               output_is_terminal, "", encoding);
    }
    const display_choice choice = choose_display(output_is_terminal, term, size.columns, size.rows);
    if (choice.kind == display_kind::terminal) {
        return std::make_unique<terminal_console>(options.input_fd, options.output_fd, choice, term,
                                                  encoding);
    }
    return std::make_unique<plain_console>(options.input_fd, options.output_fd, output_is_terminal,
                                           choice.reason, encoding);
}

}  // namespace updzolt::platform
