// The confirmation screen in a real pseudo-terminal: a program draws it on
// the terminal display, the test types keys (break keys and an arrow among
// them) and reads the screen back through a terminal emulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "screen_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_terminal.h"

namespace updzolt::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* question = "Do you wish to run this program at this time (Y/N)?";

class ConfirmProgram : public ::testing::Test {
  protected:
    void TearDown() override {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }

    void start() {
        const char* bin = std::getenv("UPDZ_BIN_DIR");
        const std::string program = std::string(bin != nullptr ? bin : ".") + "/updz_confirm_demo";
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 25;
        child_ = ::forkpty(&master_, nullptr, nullptr, &size);
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            if (::chdir(directory_.path().c_str()) != 0) ::_exit(101);
            ::setenv("TERM", "xterm", 1);
            ::setenv("LC_ALL", "C.UTF-8", 1);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(102);
        }
    }

    // Feeds the program's output to the terminal until done() or the program
    // ends; false on a timeout (generous: a loaded machine is slow, not
    // wrong) or when the program ended first.
    bool read_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd wanted{master_, POLLIN, 0};
            if (::poll(&wanted, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return done();  // the program ended
            terminal_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
        return true;
    }

    void type(std::string_view keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    bool question_on_row(int row) const {
        return terminal_.row_text(row).find(question) != std::string::npos;
    }

    // The screen as text, for a failure to show what was seen.
    std::string seen() const {
        std::string text;
        for (int row = 1; row <= 25; ++row) text += terminal_.row_text(row) + "\n";
        return text;
    }

    // Reads the program's output to its end (the terminal closed), then
    // returns its exit status, or -1.
    int exit_status() {
        read_until([] { return false; });
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The screen the program should show at the question.
    static platform::text_screen expected_question(const std::optional<std::string>& leftover) {
        presenting_console model;
        screen::draw_frame(model, app::banner_lines[0], app::banner_lines[1]);
        model.add_keys("y");
        (void)screen::confirm_update(model, sample_texts, leftover);
        return model.presented;
    }

    static platform::text_screen expected_answer(bool yes) {
        presenting_console model;
        screen::draw_frame(model, app::banner_lines[0], app::banner_lines[1]);
        model.add_keys(yes ? "y" : "n");
        (void)screen::confirm_update(model, sample_texts, std::nullopt);
        screen::put_line(model, 15, 3, yes ? "Answer: yes" : "Answer: no");
        return model.screen();
    }

    testing::temp_dir directory_;
    pid_t child_ = -1;
    int master_ = -1;
    virtual_terminal terminal_{25, 80};
};

TEST_F(ConfirmProgram, BreakKeysAndOtherKeysAreIgnoredUntilYes) {
    start();
    // The rows below the question may come in a later read.
    const platform::text_screen question_screen = expected_question(std::nullopt);
    ASSERT_TRUE(read_until([&] {
        return question_on_row(15) && shows_screen(terminal_, question_screen);
    })) << seen();
    EXPECT_FALSE(terminal_.cursor_visible());
    EXPECT_EQ(terminal_.bells(), 0);

    // The keys come before the answer, in the order typed: had one of them
    // ended the program or answered, the exit status or the last screen
    // would differ.
    type("\x03");    // Ctrl-C
    type("\x1b[A");  // arrow up
    type(
        "\x1c"
        "x\r");  // Ctrl-\, a letter, Enter
    type("y");
    EXPECT_EQ(exit_status(), 0) << "the program ended on a break key or answered no:\n" << seen();
    EXPECT_TRUE(shows_screen(terminal_, expected_answer(true))) << seen();
    EXPECT_TRUE(terminal_.cursor_visible());
}

TEST_F(ConfirmProgram, NoAnswersNo) {
    start();
    ASSERT_TRUE(read_until([&] { return question_on_row(15); })) << seen();
    type("\x1bOPn");  // F1, then n
    EXPECT_EQ(exit_status(), 1);
    EXPECT_TRUE(shows_screen(terminal_, expected_answer(false)));
}

TEST_F(ConfirmProgram, LeftoverDirectoryIsNamedWithTwoBells) {
    std::filesystem::create_directory(directory_ / "ZOLT.$$1");
    start();
    // The bells come after the screen's characters, maybe in a later read.
    ASSERT_TRUE(read_until([&] { return question_on_row(18) && terminal_.bells() >= 2; }))
        << terminal_.bells() << " bells, screen:\n"
        << seen();
    EXPECT_TRUE(shows_screen(terminal_, expected_question("ZOLT.$$1"))) << seen();
    EXPECT_EQ(terminal_.bells(), 2);
    type("Y");
    EXPECT_EQ(exit_status(), 0);
}

TEST_F(ConfirmProgram, EveryWayOfBeingKilledGivesTheTerminalBack) {
    // Every kind of signal whose default action ends the process: asked
    // for, a timer, a crash, a real-time one.
    const int kSignals[] = {SIGTERM, SIGHUP,  SIGUSR1, SIGUSR2,     SIGALRM,
                            SIGPROF, SIGSEGV, SIGABRT, SIGRTMIN + 3};
    for (int signal_number : kSignals) {
        SCOPED_TRACE(::strsignal(signal_number));
        terminal_.feed("\x1b[0m\x1b[H\x1b[2J");
        start();
        ASSERT_TRUE(read_until([&] { return question_on_row(15); })) << seen();
        ASSERT_FALSE(terminal_.cursor_visible());
        termios raw{};
        ASSERT_EQ(::tcgetattr(master_, &raw), 0);
        EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
        ::kill(child_, signal_number);
        termios given_back{};
        (void)read_until([&] {
            // The mode is back before the program is gone.
            ::tcgetattr(master_, &given_back);
            return (given_back.c_lflag & ICANON) != 0 && terminal_.cursor_visible();
        });
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
        EXPECT_NE(given_back.c_lflag & ECHO, 0u);
        EXPECT_TRUE(terminal_.cursor_visible());
        terminal_.feed("z");
        EXPECT_EQ(terminal_.foreground(terminal_.cursor_column() - 1, terminal_.cursor_row()), -1);
        EXPECT_EQ(terminal_.background(terminal_.cursor_column() - 1, terminal_.cursor_row()), -1);
        ::close(master_);
        master_ = -1;
    }
}

}  // namespace
}  // namespace updzolt::testing
