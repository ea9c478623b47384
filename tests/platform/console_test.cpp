// Choosing the display, the plain display's lines, the terminal console on
// a pseudo-terminal, the break keys and the file system query.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>

#include "platform/break_keys.h"
#include "platform/termination.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/support/virtual_terminal.h"

namespace updzolt::platform {
namespace {

// The terminal flag, TERM and the size are passed in as plain arguments, so the whole decision
// table runs without opening a terminal or touching the environment.
TEST(ChooseDisplay, FullScreenOnATerminalOfAtLeast80x24AndPlainLinesSayWhyNot) {
    struct display_case {
        const char* name;
        bool terminal;
        const char* term;
        int columns, rows;
        display_kind kind;
        // Compared only where the full screen is chosen; the 25 in the plain cases is filler.
        int rows_shown;
        const char* reason;
    };
    // The cases sit on both sides of each limit: 80x24 passes and 80x23 fails on rows, 79x40 fails
    // on columns alone. A 132x50 terminal still yields 25 rows, since the screen never grows
    // beyond that. A size of 0x0 means unknown and gets its own sentence instead of "0x0 cells".
    const display_case kCases[] = {
        {"80x25 terminal", true, "xterm-256color", 80, 25, display_kind::terminal, 25, ""},
        {"larger terminal", true, "linux", 132, 50, display_kind::terminal, 25, ""},
        {"80x24 leaves out row 25", true, "xterm", 80, 24, display_kind::terminal, 24, ""},
        {"no TERM at all", true, "", 80, 25, display_kind::terminal, 25, ""},
        {"not a terminal", false, "xterm", 80, 25, display_kind::plain, 25,
         "Plain display: the output is not a terminal."},
        {"TERM=dumb", true, "dumb", 80, 25, display_kind::plain, 25, "Plain display: TERM=dumb."},
        {"80x23", true, "xterm", 80, 23, display_kind::plain, 25,
         "Plain display: the terminal has 80x23 cells, the full screen needs 80x24."},
        {"79 columns", true, "xterm", 79, 40, display_kind::plain, 25,
         "Plain display: the terminal has 79x40 cells, the full screen needs 80x24."},
        {"size unknown", true, "xterm", 0, 0, display_kind::plain, 25,
         "Plain display: the terminal's size is unknown, the full screen needs 80x24."},
    };
    for (const display_case& c : kCases) {
        SCOPED_TRACE(c.name);
        const display_choice choice = choose_display(c.terminal, c.term, c.columns, c.rows);
        EXPECT_EQ(choice.kind, c.kind);
        if (c.kind == display_kind::terminal) {
            EXPECT_EQ(choice.rows, c.rows_shown);
        }
        EXPECT_EQ(choice.reason, c.reason);
    }
    // A display that must show all 25 rows (the Windows console) says so.
    EXPECT_EQ(choose_display(true, "", 80, 24, 25).reason,
              "Plain display: the terminal has 80x24 cells, the full screen needs 80x25.");
}

// Reads everything written to fd until the writer closes it.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

class PlainConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(input_), 0);
        ASSERT_EQ(::pipe(output_), 0);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        // The locale must be set before the console is opened, because the character set of its
        // lines follows LC_ALL at that time and the tests expect UTF-8 bytes.
        console_ = open_console({input_[0], output_[1], true});
    }
    void TearDown() override {
        // A test that closes an end itself sets it to -1, so no descriptor number is closed twice;
        // by then the number could belong to another open file.
        for (int fd : {input_[0], input_[1], output_[0], output_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }
    // Closes the console and returns what it wrote.
    std::string output() {
        // The order matters: the console goes first, while its output can still be written, then
        // the write end is closed so that read_all sees the end. The console is gone afterwards,
        // so a test calls this last.
        console_.reset();
        ::close(output_[1]);
        output_[1] = -1;
        return read_all(output_[0]);
    }

    int input_[2] = {-1, -1};
    int output_[2] = {-1, -1};
    std::unique_ptr<text_console> console_;
};

// The output is compared as a whole, so the test also proves what is absent: the drawn text, the
// blank line and the bell.
TEST_F(PlainConsoleTest, WritesWhatTheScreensSayAsLines) {
    ASSERT_EQ(console_->kind(), display_kind::plain);
    // The blank after \xBB ends the hex escape; without it the d of "drawn" would be taken as
    // another hex digit.
    console_->screen().write("\xC9\xCD\xBB drawn, never printed");
    console_->present();
    console_->note_line("Error!");
    // The byte 0x81 comes out as the two bytes C3 BC, and the blanks at the end are cut off.
    console_->note_line("ZOLT 1.12\x81 trailing   ");  // code page 437 u-umlaut
    console_->note_line("   ");                        // a blank line is left out
    console_->write_stdout('\a');                      // no bell into a pipe or a file
    console_->note_line("last");
    EXPECT_EQ(output(), "Error!\nZOLT 1.12\xc3\xbc trailing\nlast\n");
}

TEST_F(PlainConsoleTest, LinesInTheLocalesCharacterSet) {
    struct locale_case {
        const char* locale;
        const char* line;
    };
    // Locales the system lacks are judged by their names.
    const locale_case kCases[] = {
        {"C.UTF-8", "1.12\xc3\xbc \xe2\x88\x9a\n"},
        {"xx_XX.utf8", "1.12\xc3\xbc \xe2\x88\x9a\n"},
        {"C", "1.12? +\n"},
        {"POSIX", "1.12? +\n"},
        {"xx_XX.ISO-8859-1", "1.12\xfc +\n"},
        {"xx_XX.KOI8-R", "1.12? +\n"},
    };
    for (const locale_case& c : kCases) {
        SCOPED_TRACE(c.locale);
        ::setenv("LC_ALL", c.locale, 1);
        // Each locale needs a new console on the same pipe. In the first round this also replaces
        // the one SetUp opened.
        console_ = open_console({input_[0], output_[1], true});
        console_->note_line("1.12\x81 \xFB");  // u-umlaut and the check mark
        console_.reset();
        char buffer[64] = {};
        // The write end stays open for the next locale, so read_all would never return. One read
        // is enough, as the short line is already in the pipe when the console is gone.
        const ssize_t n = ::read(output_[0], buffer, sizeof buffer);
        // A failed read returns -1, which as a size would be huge; the clamp turns it into an
        // empty string that fails the comparison.
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), c.line);
    }
    ::setenv("LC_ALL", "C.UTF-8", 1);
}

TEST_F(PlainConsoleTest, ProgressAtMostEveryTenPercent) {
    console_->note_progress(0, "Copying");
    // A hundred calls must give ten lines, 10% to 100%: the percents between two tens are
    // swallowed.
    for (int percent = 1; percent <= 100; ++percent) console_->note_progress(percent, "");
    // Going back to 0 starts a new box, so the 100% reached before no longer holds back smaller
    // values. Without a title no heading is printed.
    console_->note_progress(0, "");  // a box without title
    console_->note_progress(15, "");
    console_->note_progress(12, "");  // going down prints nothing
    // From 15 to 35 the percent is printed as given: it is not rounded to 30, and the skipped 20
    // is not made up for.
    console_->note_progress(35, "");
    std::string expected = "Copying\n";
    for (int tenth = 1; tenth <= 10; ++tenth) expected += std::to_string(tenth * 10) + "%\n";
    expected += "15%\n35%\n";
    EXPECT_EQ(output(), expected);
}

// Three bytes go in but two keys come out, because the Ctrl-C between them is dropped. Closing the
// write end then makes the end of the input visible to the console.
TEST_F(PlainConsoleTest, KeysFromStandardInputAndNoMoreKeysAtItsEnd) {
    ASSERT_EQ(::write(input_[1], "x\x03y", 3), 3);
    ::close(input_[1]);
    input_[1] = -1;
    EXPECT_TRUE(console_->read_key().is('x'));
    EXPECT_TRUE(console_->key_waiting());
    EXPECT_TRUE(console_->read_key().is('y'));
    // An input at its end is readable for the system, yet it must not count as a waiting key.
    EXPECT_FALSE(console_->key_waiting());
    EXPECT_TRUE(console_->read_key().at_end());
    // No escape character may appear in the output, since a pipe or a file has no use for terminal
    // sequences.
    EXPECT_EQ(output().find('\x1b'), std::string::npos);
}

// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. That the
// test gets past the two writes is therefore its main proof.
TEST_F(PlainConsoleTest, OutputNobodyReadsDoesNotEndTheProcess) {
    ::close(output_[0]);
    output_[0] = -1;
    console_->note_line("written into a closed pipe");
    console_->write_stdout('\a');
    console_.reset();
    // The keyword struct is needed because a function of the same name hides the type. Passing a
    // null new action below only asks for the current one.
    struct sigaction pipe_action {};
    ::sigaction(SIGPIPE, nullptr, &pipe_action);
    EXPECT_EQ(pipe_action.sa_handler, SIG_DFL);  // given back
}

// The console is given the slave side and takes it for a real terminal, while the test plays the
// terminal on the master side: it reads there what the console draws.
class PtyConsoleTest : public ::testing::Test {
  protected:
    // The size is set as the pair is created, so the console finds it when it opens. The master
    // side is made non-blocking, which drain relies on to stop.
    void open_pty(int columns, int rows) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override {
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    // Takes what has arrived so far and ends when a read finds nothing waiting, so unlike read_all
    // it works while the slave side is still open.
    std::string drain() {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    int master_ = -1, slave_ = -1;
};

TEST_F(PtyConsoleTest, DisplayFollowsTheTerminalSizeAndTerm) {
    struct pty_case {
        const char* name;
        int columns, rows;
        const char* term;
        display_kind kind;
    };
    const pty_case kCases[] = {
        {"80x25", 80, 25, "xterm", display_kind::terminal},
        {"80x24", 80, 24, "xterm", display_kind::terminal},
        {"80x23", 80, 23, "xterm", display_kind::plain},
        {"dumb", 100, 40, "dumb", display_kind::plain},
    };
    const char* saved_term = std::getenv("TERM");
    // Copied because the pointer from getenv may no longer be valid after setenv. The pointer
    // itself is later only compared with null, to tell an unset TERM from an empty one.
    const std::string saved = saved_term != nullptr ? saved_term : "";
    for (const pty_case& c : kCases) {
        SCOPED_TRACE(c.name);
        open_pty(c.columns, c.rows);
        ::setenv("TERM", c.term, 1);
        // The console is a temporary that is destroyed at the end of this statement, before the
        // descriptors under it are closed.
        EXPECT_EQ(open_console({slave_, slave_, false})->kind(), c.kind);
        // Called by hand to give each case its own pair; with both members back at -1 the
        // fixture's own TearDown has nothing left to close.
        TearDown();
        master_ = slave_ = -1;
    }
    if (saved_term != nullptr) {
        ::setenv("TERM", saved.c_str(), 1);
    } else {
        ::unsetenv("TERM");
    }
}

TEST_F(PtyConsoleTest, TerminalConsoleShowsTheModelAndGivesTheTerminalBack) {
    open_pty(80, 25);
    ::setenv("TERM", "xterm", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    testing::virtual_terminal terminal(25, 80);
    termios before{};
    ::tcgetattr(slave_, &before);
    {
        std::unique_ptr<text_console> console = open_console({slave_, slave_, false});
        ASSERT_EQ(console->kind(), display_kind::terminal);
        text_screen& screen = console->screen();
        screen.set_cursor_shape(cursor_shape::hidden);
        screen.set_attribute(0x1F);
        screen.clear_window();
        screen.go_to(30, 12);
        screen.write("\xC9\xCD\xBB blue");
        console->note_line("not shown on the terminal display");
        console->present();
        console->write_stdout('\a');
        terminal.feed(drain());
        EXPECT_TRUE(testing::shows_screen(terminal, screen));
        EXPECT_FALSE(terminal.cursor_visible());
        EXPECT_EQ(terminal.bells(), 1);
        termios raw{};
        ::tcgetattr(slave_, &raw);
        EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
        EXPECT_EQ(raw.c_cc[VINTR], _POSIX_VDISABLE);
        EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
    }
    terminal.feed(drain());
    EXPECT_TRUE(terminal.cursor_visible());
    termios after{};
    ::tcgetattr(slave_, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

// A process ended by a signal while a console is open deletes the files
// named for it (and no others), then ends by that signal.
TEST(SignalCleanup, TheFilesNamedAreDeletedBeforeTheSignalEndsTheProcess) {
    const testing::temp_dir temp;
    const std::filesystem::path& dir = temp.path();
    for (const int signal_number : {SIGTERM, SIGUSR2}) {
        SCOPED_TRACE(::strsignal(signal_number));
        for (const char* name : {"work.1", "work.2", "kept"})
            testing::write_file(dir / name, {'x'});
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(101);
            int ends[2];
            if (::pipe(ends) != 0) ::_exit(103);
            const char* const names[] = {"work.1", "work.2", "absent"};
            const termination_cleanup cleanup(names);
            std::unique_ptr<text_console> console = open_console({ends[0], ends[1], true});
            ::raise(signal_number);
            ::_exit(102);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
        EXPECT_FALSE(std::filesystem::exists(dir / "work.1"));
        EXPECT_FALSE(std::filesystem::exists(dir / "work.2"));
        EXPECT_TRUE(std::filesystem::exists(dir / "kept"));
    }
    std::filesystem::remove_all(dir);
}

// raise returns only after the handler has run, so a test can read the count right behind it.
int caught_signals = 0;
void count_signal(int) {
    ++caught_signals;
}

TEST(BreakKeys, IgnoredWhileHeldAndTheOldHandlersGivenBack) {
    // One key gets a handler and the other the default, so that a mix-up of the two on saving or
    // restoring would show.
    std::signal(SIGINT, count_signal);
    std::signal(SIGQUIT, SIG_DFL);
    const saved_break_keys saved = save_and_ignore_break_keys();
    EXPECT_EQ(saved.ctrl_c, &count_signal);
    EXPECT_EQ(saved.ctrl_backslash, SIG_DFL);
    ::raise(SIGINT);
    ::raise(SIGQUIT);  // would end the process with a core dump if not held
    EXPECT_EQ(caught_signals, 0);
    restore_break_keys(saved);
    ::raise(SIGINT);
    EXPECT_EQ(caught_signals, 1);
    struct sigaction quit {};
    ::sigaction(SIGQUIT, nullptr, &quit);
    EXPECT_EQ(quit.sa_handler, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

TEST(BreakKeys, TheRunsOwnHandlerCanBeInstalled) {
    const saved_break_keys saved = save_and_ignore_break_keys(count_signal);
    // The count is shared with the test above, which leaves it at 1.
    caught_signals = 0;
    ::raise(SIGQUIT);
    EXPECT_EQ(caught_signals, 1);
    // SIGQUIT must not keep the counting handler once this test is over.
    restore_break_keys(saved);
}

}  // namespace
}  // namespace updzolt::platform
