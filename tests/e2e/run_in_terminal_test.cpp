// The real updater in a pseudo-terminal: what the user sees and types.
//
// With UPDZ_SCREEN_CAPTURE_DIR set, the screens seen here (confirmation,
// progress box, success box, error box) are also written there as text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/composed_lines.h"
#include "app/fixed_texts.h"
#include "app/update_run.h"
#include "tests/e2e/pty_session.h"
#include "tests/e2e/screen_svg.h"
#include "tests/support/null_streams.h"
#include "tests/support/update_fixture.h"
#include "tests/support/updater_process.h"

namespace updzolt {
namespace {

using namespace std::chrono_literals;
using testing::bytes;
using testing::pty_session;
using testing::read_file;
using testing::shared_releases;
using testing::temp_dir;
using testing::write_file;

// Each test lays out the old release and the updater in a temporary directory, starts the updater
// in a PtySession, types keys, and compares the emulated screen, the exit code and the files left
// behind. The order matters: wait for a text that marks the program's state, settle briefly so
// that the rest of that screen arrives, and only then read rows, colours, cursor and bells. The
// session carries the state between these calls, and bells and output add up over its whole life.
// Tests that depend on POSIX signals or the terminal's size or locale are skipped under a
// launcher.
constexpr const char* question = "Do you wish to run this program at this time (Y/N)?";

// Puts down the two files a run starts from: the old release as the target and the package built
// around the real updater binary. The package is made executable because the tests start that very
// file.
void lay_out(const temp_dir& dir) {
    write_file(dir / "ZOLT.EXE", shared_releases().old_file);
    write_file(dir / "UPDZOLT.EXE",
               shared_releases().package(read_file(testing::updater_binary())));
    ::chmod((dir / "UPDZOLT.EXE").c_str(), 0755);
}

// The directory must exist already: the stream does not create it, and a failed open passes
// without a word.
void capture(const std::string& name, const std::string& picture) {
    const char* dir = std::getenv("UPDZ_SCREEN_CAPTURE_DIR");
    if (dir == nullptr) return;
    std::ofstream(std::filesystem::path(dir) / (name + ".txt")) << picture;
}

// The terminal's palette index of a text-screen colour: the terminal orders
// its eight base colours red before blue.
int terminal_colour(int colour) {
    // Entry n is the palette index of text colour n, so 4 (red) gives 1 and 1 gives 4. Bit 3 marks
    // the bright half and carries over: 12 gives base[4] + 8 = 9.
    constexpr int base[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return base[colour & 7] + (colour & 8);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The search goes on one byte after each match, so overlapping matches count too; a UTF-8 block
// character cannot overlap itself.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The percentage the progress box shows, or -1 while none is shown whole
// (the number and the bar's full and half blocks agree).
int shown_percent(const pty_session& session) {
    const std::string row = session.row_text(17);
    const std::size_t sign = row.find('%');
    if (sign == std::string::npos || sign < 3) return -1;
    const int percent = std::atoi(row.substr(sign - 3, 3).c_str());
    const bool agrees = count(row, "\u2588") == static_cast<std::size_t>(percent / 2) &&
                        count(row, "\u258C") == static_cast<std::size_t>(percent % 2);
    return agrees ? percent : -1;
}

// After the run: the message on row 1 in the terminal's own colours, the
// rest blank, the cursor shown at column 1 of row 2 (where the shell's
// prompt starts), the terminal back in its usual mode.
void expect_screen_given_back(const pty_session& session, const std::string& message) {
    std::string first = session.row_text(1);
    first.erase(first.find_last_not_of(' ') + 1);
    EXPECT_EQ(first, message);
    EXPECT_EQ(session.cursor(), std::make_pair(1, 2));
    for (int row = 1; row <= session.row_count(); ++row) {
        if (row > 1) {
            EXPECT_EQ(session.row_text(row), std::string(80, ' ')) << "row " << row;
        }
        for (int column = 1; column <= 80; ++column) {
            ASSERT_EQ(session.foreground(column, row), -1) << column << "," << row;
            ASSERT_EQ(session.background(column, row), -1) << column << "," << row;
        }
    }
    EXPECT_TRUE(session.cursor_visible());
    const termios mode = session.terminal_mode();
    EXPECT_TRUE(mode.c_lflag & ICANON);
    EXPECT_TRUE(mode.c_lflag & ECHO);
    EXPECT_TRUE(mode.c_lflag & ISIG);
}

TEST(UpdaterInTerminal, FullRunWithConfirmation) {
    temp_dir dir(false);
    lay_out(dir);
    pty_session session;
    ASSERT_TRUE(session.start(dir.path(), "./UPDZOLT.EXE", {}));

    ASSERT_TRUE(session.wait_for_text(question)) << session.screen_text();
    ASSERT_TRUE(session.settle_at_key_wait()) << session.screen_text();
    EXPECT_TRUE(contains(session.row_text(4), "UPDZOLT 1.13, Tovalin Software"));
    EXPECT_TRUE(contains(session.row_text(7), "from ZOLT version 1.12b to ZOLT version 1.13."));
    EXPECT_TRUE(contains(session.row_text(15), question));
    EXPECT_EQ(session.background(8, 4), terminal_colour(3));  // black on cyan
    EXPECT_EQ(session.foreground(8, 4), terminal_colour(0));
    EXPECT_EQ(session.background(2, 1), terminal_colour(4));  // title bar, red
    EXPECT_EQ(session.bells(), 0);
    EXPECT_FALSE(session.cursor_visible());
    capture("confirmation", session.picture());

    // An ignored key changes nothing; Y starts the steps.
    session.type("z");
    ASSERT_TRUE(session.wait_keys_read());
    ASSERT_TRUE(session.settle_at_key_wait()) << session.screen_text();
    EXPECT_TRUE(session.running());
    EXPECT_TRUE(contains(session.row_text(15), question));
    session.type("Y");

    // Every screen on the way is seen; keep the patch's box at half way.
    bool progress_seen = false;
    ASSERT_TRUE(session.wait_for(
        [&] { return contains(session.screen_text(), app::press_any_key_text); }, 30s,
        [&] {
            if (progress_seen || !contains(session.row_text(19), "Updating ZOLT from version"))
                return;
            if (shown_percent(session) >= 40) {
                progress_seen = true;
                capture("progress", session.picture());
            }
        }))
        << session.screen_text();
    ASSERT_TRUE(session.settle_at_key_wait()) << session.screen_text();
    EXPECT_TRUE(progress_seen);
    EXPECT_TRUE(contains(session.row_text(3),
                         std::string(app::success_heading) + app::success_line("ZOLT 1.13")));
    EXPECT_EQ(session.background(5, 3), terminal_colour(2));  // green
    EXPECT_TRUE(contains(session.row_text(22), app::press_any_key_text));
    EXPECT_EQ(session.bells(), 2);
    capture("success", session.picture());
    EXPECT_TRUE(session.running());

    session.type("q");
    EXPECT_EQ(session.wait_exit(), 0);
    expect_screen_given_back(session, app::success_line("ZOLT 1.13"));
    EXPECT_EQ(read_file(dir / "ZOLT.EXE"), shared_releases().new_file);
    EXPECT_EQ(read_file(dir / "ZOLT112b.EXE"), shared_releases().old_file);
}

TEST(UpdaterInTerminal, RefusalChangesNothing) {
    temp_dir dir(false);
    lay_out(dir);
    pty_session session;
    ASSERT_TRUE(session.start(dir.path(), "./UPDZOLT.EXE", {"please"}));
    ASSERT_TRUE(session.wait_for_text(question)) << session.screen_text();
    ASSERT_TRUE(session.settle_at_key_wait()) << session.screen_text();
    session.type("\x1b[A\rn");  // an arrow key and Enter are ignored

    ASSERT_TRUE(session.wait_for_text(app::press_any_key_text)) << session.screen_text();
    ASSERT_TRUE(session.settle_at_key_wait()) << session.screen_text();
    EXPECT_TRUE(contains(session.row_text(16), app::error_heading));
    EXPECT_TRUE(contains(session.row_text(18), app::user_aborted_text));
    EXPECT_EQ(session.background(12, 16), terminal_colour(4));  // red
    EXPECT_FALSE(contains(session.screen_text(), app::step_texts[0]));
    capture("error", session.picture());

    session.type(" ");
    EXPECT_EQ(session.wait_exit(), package::exit_user_aborted);
    expect_screen_given_back(session, app::user_aborted_text);
    EXPECT_EQ(read_file(dir / "ZOLT.EXE"), shared_releases().old_file);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"UPDZOLT.EXE", "ZOLT.EXE"}));
}

TEST(UpdaterInTerminal, LeftoverFileIsNamedWithTwoBells) {
    temp_dir dir(false);
    lay_out(dir);
    write_file(dir / "ZOLT.$$2", bytes(100, 'x'));
    write_file(dir / "ZOLT112b.EXE", bytes(100, 'b'));
    pty_session session;
    ASSERT_TRUE(session.start(dir.path(), "./UPDZOLT.EXE", {}));
    // The bells come after the screen's characters, maybe in a later read.
    ASSERT_TRUE(session.wait_for([&] {
        return contains(session.screen_text(), question) && session.bells() >= 2;
    })) << session.bells()
        << " bells, screen:\n"
        << session.screen_text();

    EXPECT_TRUE(contains(session.row_text(15),
                         "NOTE: File ZOLT.$$2 is going to be deleted by this program"));
    EXPECT_TRUE(contains(session.row_text(16), "as it builds your new ZOLT.EXE file."));
    EXPECT_TRUE(contains(session.row_text(18), question));
    EXPECT_EQ(session.foreground(8, 15), terminal_colour(15));  // white
    EXPECT_EQ(session.bells(), 2);
    capture("confirmation-leftover", session.picture());

    session.type("n");
    ASSERT_TRUE(session.wait_for_text(app::press_any_key_text));
    EXPECT_EQ(session.bells(), 4);
    session.type("\r");
    EXPECT_EQ(session.wait_exit(), package::exit_user_aborted);
    EXPECT_FALSE(dir.exists("ZOLT.$$2"));
    EXPECT_EQ(read_file(dir / "ZOLT112b.EXE"), bytes(100, 'b'));
}

void send_break_keys(pty_session& session) {
    // A Windows program under wine has Ctrl-C and Ctrl-Break for break keys,
    // of which a terminal can type Ctrl-C only; wine's console leaves the
    // terminal's signal keys on, so a typed Ctrl-\ would end wine itself.
    if (testing::launcher() != nullptr) {
        session.type("\x03");
        return;
    }
    session.type("\x03\x1c");
    ::kill(session.pid(), SIGINT);
    ::kill(session.pid(), SIGQUIT);
}

TEST(UpdaterInTerminal, BreakKeysHaveNoEffect) {
    temp_dir dir(false);
    lay_out(dir);
    pty_session session;
    ASSERT_TRUE(session.start(dir.path(), "./UPDZOLT.EXE", {}));
    ASSERT_TRUE(session.wait_for_text(question)) << session.screen_text();

    if (testing::launcher() != nullptr) {
        // Wine's console may empty its input on a break key, the answer with
        // it, before the program has read it: the key comes once the steps
        // show (or, if the run is through them by then, at its last wait).
        session.type("y");
        ASSERT_TRUE(session.wait_for([&] { return contains(session.row_text(3), "Steps to be"); }))
            << session.screen_text();
        send_break_keys(session);
    } else {
        // The terminal takes no more output, so that the run, once
        // answered, waits at its first screen of steps: the keys and
        // signals arrive while it works on the steps, however fast it would
        // run them. The signals are sent once the answer has been read. The
        // question must be drawn in full and wait for its key first: held in
        // the middle of drawing it, the program never gets to the answer.
        ASSERT_TRUE(session.settle_at_key_wait()) << session.screen_text();
        ASSERT_TRUE(session.hold_output());
        session.type("y");
        const bool answer_read = session.wait_keys_read();
        send_break_keys(session);
        session.release_output();
        ASSERT_TRUE(answer_read) << "the answer was not read:\n" << session.screen_text();
    }

    // And at the final key wait: they are no keys.
    ASSERT_TRUE(session.wait_for_text(app::press_any_key_text)) << session.screen_text();
    EXPECT_TRUE(contains(session.row_text(3), app::success_line("ZOLT 1.13")));
    send_break_keys(session);
    session.settle(300ms);
    EXPECT_TRUE(session.running());
    EXPECT_TRUE(contains(session.screen_text(), app::press_any_key_text));

    session.type("x");
    EXPECT_EQ(session.wait_exit(), 0);
    expect_screen_given_back(session, app::success_line("ZOLT 1.13"));
    EXPECT_EQ(read_file(dir / "ZOLT.EXE"), shared_releases().new_file);
}

// Rows 1 to last of the screen with their colours, for comparing screens.
std::string cells_of(const pty_session& session, int last_row) {
    std::string cells;
    for (int row = 1; row <= last_row; ++row) {
        cells += session.row_text(row, 80);
        for (int column = 1; column <= 80; ++column) {
            cells += static_cast<char>('a' + session.foreground(column, row) + 2);
            cells += static_cast<char>('a' + session.background(column, row) + 2);
        }
        cells += '\n';
    }
    return cells;
}

bool raw_mode(const pty_session& session) {
    return (session.terminal_mode().c_lflag & (ICANON | ECHO)) == 0;
}

// Answers Y at the question and runs to the end: exit code 0, screen given back.
void finish_update(pty_session& session, const temp_dir& dir) {
    session.type("y");
    ASSERT_TRUE(session.wait_for_text(app::press_any_key_text)) << session.screen_text();
    EXPECT_TRUE(contains(session.screen_text(), app::success_line("ZOLT 1.13")));
    session.type("x");
    EXPECT_EQ(session.wait_exit(), 0);
    expect_screen_given_back(session, app::success_line("ZOLT 1.13"));
    EXPECT_EQ(read_file(dir / "ZOLT.EXE"), shared_releases().new_file);
}

TEST(UpdaterInTerminal, At80x24TheScreensShowRowsOneTo24) {
    if (testing::launcher() != nullptr) GTEST_SKIP() << "a Windows console keeps its own size";
    temp_dir full_dir(false), short_dir(false);
    lay_out(full_dir);
    lay_out(short_dir);
    pty_session full, short_terminal(24);
    ASSERT_TRUE(full.start(full_dir.path(), "./UPDZOLT.EXE", {}));
    ASSERT_TRUE(short_terminal.start(short_dir.path(), "./UPDZOLT.EXE", {}));
    ASSERT_TRUE(full.wait_for_text(question)) << full.screen_text();
    ASSERT_TRUE(short_terminal.wait_for_text(question)) << short_terminal.screen_text();
    ASSERT_TRUE(full.settle_at_key_wait()) << full.screen_text();
    ASSERT_TRUE(short_terminal.settle_at_key_wait()) << short_terminal.screen_text();
    EXPECT_EQ(cells_of(short_terminal, 24), cells_of(full, 24));
    EXPECT_FALSE(contains(short_terminal.output(), "\x1b[25;"));
    full.type("n");
    ASSERT_TRUE(full.wait_for_text(app::press_any_key_text));
    full.type(" ");
    EXPECT_EQ(full.wait_exit(), package::exit_user_aborted);
    finish_update(short_terminal, short_dir);
}

TEST(UpdaterInTerminal, ResizedAtTheQuestionItFollowsTheTerminal) {
    if (testing::launcher() != nullptr) GTEST_SKIP() << "a Windows console keeps its own size";
    temp_dir dir(false);
    lay_out(dir);
    pty_session session;
    ASSERT_TRUE(session.start(dir.path(), "./UPDZOLT.EXE", {}));
    ASSERT_TRUE(session.wait_for_text(question)) << session.screen_text();
    ASSERT_TRUE(session.settle_at_key_wait()) << session.screen_text();
    const std::string at_start = cells_of(session, 25);

    // Too small: plain lines that say why, then what the screen says.
    session.resize(20, 60);
    ASSERT_TRUE(session.wait_for_text("the terminal has 60x20 cells")) << session.screen_text();
    ASSERT_TRUE(session.wait_for_text(question)) << session.screen_text();
    EXPECT_FALSE(contains(session.screen_text(), "\u2551"));
    // Larger than the screen, then back: the whole screen again each time.
    session.resize(30, 100);
    ASSERT_TRUE(session.wait_for([&] { return cells_of(session, 25) == at_start; }))
        << session.screen_text();
    session.resize(25, 80);
    ASSERT_TRUE(session.wait_for([&] { return cells_of(session, 25) == at_start; }))
        << session.screen_text();
    EXPECT_TRUE(raw_mode(session));
    finish_update(session, dir);
}

// The state letter of a process (R, S, T for stopped ...), from /proc.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may itself hold blanks or parentheses, so the
    // last one is searched for. The state follows it after one blank: "42 (a b) S" gives S.
    const std::size_t end = line.rfind(')');
    // For a process that no longer exists the line is empty, and the result is '?'.
    return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

TEST(UpdaterInTerminal, StoppedItGivesTheTerminalBackAndContinuedTakesItAgain) {
    if (testing::launcher() != nullptr) GTEST_SKIP() << "the stop signals are POSIX";
    struct stop_case {
        const char* name;
        std::function<void(pty_session&)> stop;
        bool gives_back;  // SIGSTOP cannot be caught
    };
    const stop_case kCases[] = {
        {"Ctrl-Z", [](pty_session& s) { s.type("\x1a"); }, true},
        {"SIGTSTP", [](pty_session& s) { s.signal_foreground(SIGTSTP); }, true},
        {"SIGTTIN", [](pty_session& s) { s.signal_foreground(SIGTTIN); }, true},
        {"SIGSTOP", [](pty_session& s) { s.signal_foreground(SIGSTOP); }, false},
    };
    for (const stop_case& c : kCases) {
        SCOPED_TRACE(c.name);
        temp_dir dir(false);
        lay_out(dir);
        pty_session session;
        ASSERT_TRUE(session.start(dir.path(), "./UPDZOLT.EXE", {}, {}, true));
        ASSERT_TRUE(session.wait_for_text(question)) << session.screen_text();
        ASSERT_TRUE(session.settle_at_key_wait()) << session.screen_text();
        const std::string at_question = cells_of(session, 25);
        const pid_t job = ::tcgetpgrp(session.master());

        c.stop(session);
        // The state is no output to wait on: it is looked at between reads.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (process_state(job) != 'T' && std::chrono::steady_clock::now() < deadline)
            session.settle(1ms);
        ASSERT_EQ(process_state(job), 'T');
        ASSERT_TRUE(session.drained());
        if (c.gives_back) {
            EXPECT_FALSE(raw_mode(session));
            EXPECT_TRUE(session.cursor_visible());
            EXPECT_EQ(session.cursor().first, 1);
        }
        session.show("\x1b[H\x1b[2J$ ");  // what the shell writes meanwhile
        const std::size_t written = session.output().size();
        session.signal_foreground(SIGCONT);
        ASSERT_TRUE(session.wait_for([&] { return cells_of(session, 25) == at_question; }))
            << session.screen_text();
        EXPECT_GT(session.output().size(), written);
        EXPECT_TRUE(raw_mode(session));
        EXPECT_FALSE(session.cursor_visible());
        finish_update(session, dir);
    }
}

TEST(UpdaterInTerminal, EndedBySignalAtTheQuestionItGivesTheTerminalBack) {
    if (testing::launcher() != nullptr) GTEST_SKIP() << "these signals are POSIX";
    for (const int signal_number : {SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(::strsignal(signal_number));
        temp_dir dir(false);
        lay_out(dir);
        pty_session session;
        ASSERT_TRUE(session.start(dir.path(), "./UPDZOLT.EXE", {}));
        ASSERT_TRUE(session.wait_for_text(question)) << session.screen_text();
        ASSERT_TRUE(session.settle_at_key_wait()) << session.screen_text();
        ASSERT_TRUE(raw_mode(session));
        ::kill(session.pid(), signal_number);
        EXPECT_EQ(session.wait_exit(), -1);
        EXPECT_EQ(session.end_signal(), signal_number);
        EXPECT_FALSE(raw_mode(session));
        EXPECT_TRUE(session.cursor_visible());
        const auto [column, row] = session.cursor();
        EXPECT_EQ(column, 1);
        EXPECT_EQ(session.foreground(1, row), -1);
        EXPECT_EQ(session.background(1, row), -1);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"UPDZOLT.EXE", "ZOLT.EXE"}));
    }
}

// In the child about to become the updater: standard input from a process
// that writes the line over and over, as `yes LINE |` does, until its reader
// is gone.
void input_from_endless(const std::string& line) {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(120);
    const pid_t writer = ::fork();
    if (writer < 0) ::_exit(121);
    if (writer == 0) {
        testing::streams_to_null();
        ::close(ends[0]);
        ::signal(SIGPIPE, SIG_DFL);
        const std::string text = line + "\n";
        while (::write(ends[1], text.data(), text.size()) > 0) {
        }
        ::_exit(0);
    }
    ::dup2(ends[0], 0);
    ::close(ends[0]);
    ::close(ends[1]);
}

void input_from(const char* path) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0 || ::dup2(fd, 0) < 0) ::_exit(122);
}

void output_to(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(122);
}

// The final wait ends on any key and on the end of the input, however much
// input there is, and where no one can see its prompt there is none. Each
// run must end by itself within the limit; none is given a key.
TEST(UpdaterInTerminal, TheFinalWaitEndsOnEndlessInputAndIsLeftOutWhereNoOneSeesIt) {
    if (testing::launcher() != nullptr) GTEST_SKIP() << "POSIX pipes and redirections";
    temp_dir logs(false);
    const std::filesystem::path log = logs / "update.log";
    struct wait_case {
        const char* name;
        std::vector<std::string> arguments;
        std::function<void()> in_child;
        int code;
        bool output_to_file;
    };
    const wait_case kCases[] = {
        {"yes | UPDZOLT.EXE", {}, [] { input_from_endless("y"); }, package::exit_success, false},
        {"yes n | UPDZOLT.EXE",
         {},
         [] { input_from_endless("n"); },
         package::exit_user_aborted,
         false},
        {"UPDZOLT.EXE UPDATE > file at the terminal",
         {"UPDATE"},
         [&] { output_to(log); },
         package::exit_success,
         true},
        {"UPDZOLT.EXE UPDATE < /dev/null > file",
         {"UPDATE"},
         [&] {
             input_from("/dev/null");
             output_to(log);
         },
         package::exit_success,
         true},
    };
    for (const wait_case& c : kCases) {
        SCOPED_TRACE(c.name);
        temp_dir dir(false);
        lay_out(dir);
        pty_session session;
        ASSERT_TRUE(session.start(dir.path(), "./UPDZOLT.EXE", c.arguments, {}, false, c.in_child));
        const int code = session.wait_exit(60s);
        ASSERT_NE(code, -1) << "no end without a key; the screen:\n" << session.screen_text();
        EXPECT_EQ(code, c.code);
        const std::string message = c.code == package::exit_success
                                        ? app::success_line("ZOLT 1.13")
                                        : std::string(app::user_aborted_text);
        if (c.output_to_file) {
            const bytes written = read_file(log);
            const std::string text(written.begin(), written.end());
            EXPECT_EQ(testing::last_line(text), message) << text;
            EXPECT_TRUE(session.terminal_mode().c_lflag & ICANON);
        } else {
            expect_screen_given_back(session, message);
        }
        EXPECT_EQ(read_file(dir / "ZOLT.EXE"), c.code == package::exit_success
                                                   ? shared_releases().new_file
                                                   : shared_releases().old_file);
    }
}

// In the child of forkpty: the program starts in a session of its own, so
// that the pseudo-terminal is its standard streams but not its controlling
// terminal (as under setsid); its process id is written to report_fd. The
// child waits for it and ends as it ended.
void without_controlling_terminal(int report_fd) {
    const pid_t program = ::fork();
    if (program < 0) ::_exit(125);
    if (program == 0) {
        ::setsid();
        const pid_t self = ::getpid();
        if (::write(report_fd, &self, sizeof self) != sizeof self) ::_exit(124);
        ::close(report_fd);
        return;
    }
    ::close(report_fd);
    int status = 0;
    while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        ::signal(WTERMSIG(status), SIG_DFL);
        ::kill(::getpid(), WTERMSIG(status));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 124);
}

TEST(UpdaterInTerminal, WithoutAControllingTerminalASignalStillGivesTheTerminalBack) {
    if (testing::launcher() != nullptr) GTEST_SKIP() << "these signals are POSIX";
    struct moment {
        const char* name;
        std::vector<std::string> arguments;
        std::string shown;  // the text on the screen when the signal comes
    };
    const moment kMoments[] = {{"at the question", {}, question},
                               {"at the final wait", {"UPDATE"}, app::press_any_key_text}};
    for (const moment& m : kMoments) {
        for (const int signal_number : {SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(m.name) + ", " + ::strsignal(signal_number));
            temp_dir dir(false);
            lay_out(dir);
            int report[2];
            ASSERT_EQ(::pipe(report), 0);
            pty_session session;
            ASSERT_TRUE(session.start(dir.path(), "./UPDZOLT.EXE", m.arguments, {}, false, [&] {
                ::close(report[0]);
                without_controlling_terminal(report[1]);
            }));
            ::close(report[1]);
            pid_t program = -1;
            ASSERT_EQ(::read(report[0], &program, sizeof program), ssize_t(sizeof program));
            ::close(report[0]);
            ASSERT_TRUE(session.wait_for_text(m.shown)) << session.screen_text();
            session.settle(100ms);
            ASSERT_TRUE(raw_mode(session));
            ASSERT_FALSE(session.cursor_visible());
            ::kill(program, signal_number);
            EXPECT_EQ(session.wait_exit(), -1);
            EXPECT_EQ(session.end_signal(), signal_number);
            EXPECT_FALSE(raw_mode(session));
            EXPECT_TRUE(session.cursor_visible());
            EXPECT_EQ(session.cursor().first, 1);
            const std::vector<std::string> names = dir.names();
            for (const std::string& name : names)
                EXPECT_TRUE(name == "UPDZOLT.EXE" || name == "ZOLT.EXE" || name == "ZOLT112b.EXE")
                    << name;
        }
    }
}

TEST(UpdaterInTerminal, ANarrowLocaleGetsTheTerminalsLineDrawingSet) {
    if (testing::launcher() != nullptr) GTEST_SKIP() << "a Windows console takes UTF-16";
    temp_dir dir(false);
    lay_out(dir);
    pty_session session;
    ASSERT_TRUE(session.start(dir.path(), "./UPDZOLT.EXE", {}, {"LC_ALL=C"}));
    ASSERT_TRUE(session.wait_for_text(question)) << session.screen_text();
    ASSERT_TRUE(session.settle_at_key_wait()) << session.screen_text();
    // The question's box in single lines, from the line-drawing set.
    EXPECT_TRUE(contains(session.row_text(3), "\u250c\u2500\u2500"));
    EXPECT_TRUE(contains(session.row_text(3), "\u2500\u2510"));
    EXPECT_TRUE(contains(session.row_text(4), "\u2502  UPDZOLT 1.13, Tovalin Software"));
    EXPECT_TRUE(contains(session.row_text(22), "\u2514\u2500"));
    EXPECT_EQ(session.background(8, 4), terminal_colour(3));
    finish_update(session, dir);
    const std::string& output = session.output();
    EXPECT_TRUE(std::none_of(output.begin(), output.end(),
                             [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    EXPECT_TRUE(contains(output, "\x1b(0"));
    EXPECT_TRUE(contains(output.substr(output.rfind("\x1b(0")), "\x1b(B"));
}

// The README's pictures are these screens of the real program: each must
// equal its SVG under docs/ (UPDZ_UPDATE_SCREENSHOTS=1, as `make screenshots`
// sets it, writes them anew).
::testing::AssertionResult matches_picture(const pty_session& session, const std::string& name) {
    const char* source = std::getenv("UPDZ_SOURCE_DIR");
    const std::filesystem::path path = std::filesystem::path(source != nullptr ? source : ".") /
                                       "docs" / ("screen-" + name + ".svg");
    const std::string svg = testing::screen_svg(session);
    const char* update = std::getenv("UPDZ_UPDATE_SCREENSHOTS");
    if (update != nullptr && std::string(update) == "1") {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << svg;
        return ::testing::AssertionSuccess();
    }
    std::ifstream in(path, std::ios::binary);
    const std::string committed{std::istreambuf_iterator<char>(in), {}};
    if (committed == svg) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << path << " differs from the screen (run make screenshots):\n"
           << session.picture();
}

TEST(Screenshots, TheReadmesPicturesAreThoseOfTheProgram) {
    if (testing::launcher() != nullptr) GTEST_SKIP() << "the pictures are the terminal display's";
    temp_dir dir(false);
    lay_out(dir);
    pty_session session;
    session.set_piece_size(1);  // every state, so that the same one is caught each time
    ASSERT_TRUE(session.start(dir.path(), "./UPDZOLT.EXE", {}));
    ASSERT_TRUE(session.wait_for_text(question)) << session.screen_text();
    ASSERT_TRUE(session.settle_at_key_wait()) << session.screen_text();
    EXPECT_TRUE(matches_picture(session, "question"));

    session.type("y");
    bool progress_seen = false;
    ASSERT_TRUE(session.wait_for(
        [&] { return contains(session.screen_text(), app::press_any_key_text); }, 30s,
        [&] {
            if (progress_seen || shown_percent(session) != 40 ||
                !contains(session.row_text(19), "Updating ZOLT from version"))
                return;
            progress_seen = true;
            EXPECT_TRUE(matches_picture(session, "progress"));
        }));
    EXPECT_TRUE(progress_seen);
    ASSERT_TRUE(session.settle_at_key_wait()) << session.screen_text();
    EXPECT_TRUE(matches_picture(session, "success"));
    session.type("x");
    EXPECT_EQ(session.wait_exit(), 0);

    temp_dir refused(false);
    lay_out(refused);
    pty_session refusal;
    ASSERT_TRUE(refusal.start(refused.path(), "./UPDZOLT.EXE", {}));
    ASSERT_TRUE(refusal.wait_for_text(question));
    refusal.type("n");
    ASSERT_TRUE(refusal.wait_for_text(app::press_any_key_text));
    ASSERT_TRUE(refusal.settle_at_key_wait()) << refusal.screen_text();
    EXPECT_TRUE(matches_picture(refusal, "error"));
    refusal.type("x");
    EXPECT_EQ(refusal.wait_exit(), package::exit_user_aborted);
}

}  // namespace
}  // namespace updzolt
