// The keyboard: one key per read, the break keys dropped, the end of the
// input, and raw mode on a terminal.
#include "platform/internal/posix_keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace updzolt::platform::internal {
namespace {

// A pipe whose read end the keyboard reads.
class test_pipe {
  public:
    test_pipe() { EXPECT_EQ(::pipe(fds_), 0); }
    ~test_pipe() {
        close_writer();
        ::close(fds_[0]);
    }
    int reader() const { return fds_[0]; }
    void write(std::string_view bytes) {
        ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void close_writer() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

  private:
    int fds_[2] = {-1, -1};
};

std::vector<std::string> all_keys(posix_keyboard& keyboard) {
    std::vector<std::string> keys;
    for (key k = keyboard.read_key(); !k.at_end(); k = keyboard.read_key()) keys.push_back(k.bytes);
    return keys;
}

TEST(Keyboard, OneKeyPerRead) {
    struct keys_case {
        const char* name;
        std::string input;
        std::vector<std::string> keys;
    };
    const keys_case kCases[] = {
        {"plain letters", "yN", {"y", "N"}},
        {"arrow key is one key", "\x1b[Ay", {"\x1b[A", "y"}},
        {"function key with parameters", "\x1b[15~\x1b[1;5Cn", {"\x1b[15~", "\x1b[1;5C", "n"}},
        {"application mode key", "\x1bOPx", {"\x1bOP", "x"}},
        {"alt and a letter", "\x1bxy", {"\x1bx", "y"}},
        {"escape alone at the end", "n\x1b", {"n", "\x1b"}},
        {"escape sequence cut short by the end", "\x1b[1;", {"\x1b[1;"}},
        {"UTF-8 characters are one key each",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80y",
         {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "y"}},
        {"a broken UTF-8 sequence splits", "\xc3y", {"\xc3", "y"}},
        {"Ctrl-C and Ctrl-\\ are never keys", "\x03y\x1c\x03", {"y"}},
        {"Enter, tab and Ctrl-D are keys", "\r\t\x04", {"\r", "\t", "\x04"}},
        {"nothing", "", {}},
    };
    for (const keys_case& c : kCases) {
        SCOPED_TRACE(c.name);
        test_pipe pipe;
        pipe.write(c.input);
        pipe.close_writer();
        posix_keyboard keyboard(pipe.reader());
        EXPECT_FALSE(keyboard.is_terminal());
        EXPECT_EQ(all_keys(keyboard), c.keys);
    }
}

TEST(Keyboard, KeyCodes) {
    test_pipe pipe;
    pipe.write("y\x1b[A\xff");
    pipe.close_writer();
    posix_keyboard keyboard(pipe.reader());
    key k = keyboard.read_key();
    EXPECT_TRUE(k.is('y'));
    EXPECT_EQ(k.code, 'y');
    k = keyboard.read_key();
    EXPECT_EQ(k.code, key::sequence);
    EXPECT_FALSE(k.is('\x1b'));
    k = keyboard.read_key();
    EXPECT_EQ(k.code, 0xFF);
    EXPECT_TRUE(keyboard.read_key().at_end());
    EXPECT_TRUE(keyboard.read_key().at_end());
}

TEST(Keyboard, KeyWaitingEndsAtTheEndOfInput) {
    test_pipe pipe;
    posix_keyboard keyboard(pipe.reader());
    EXPECT_FALSE(keyboard.key_waiting());
    pipe.write("\x03");
    EXPECT_FALSE(keyboard.key_waiting());  // a break key is no key
    pipe.write("ab");
    EXPECT_TRUE(keyboard.key_waiting());
    EXPECT_TRUE(keyboard.read_key().is('a'));
    EXPECT_TRUE(keyboard.key_waiting());
    EXPECT_TRUE(keyboard.read_key().is('b'));
    EXPECT_FALSE(keyboard.key_waiting());
    pipe.close_writer();
    // Dropping waiting keys stops at the end of the input.
    int dropped = 0;
    while (keyboard.key_waiting() && dropped < 10) {
        keyboard.read_key();
        ++dropped;
    }
    EXPECT_EQ(dropped, 0);
    EXPECT_TRUE(keyboard.read_key().at_end());
}

TEST(Keyboard, SequenceArrivingInPiecesIsStillOneKey) {
    test_pipe pipe;
    posix_keyboard keyboard(pipe.reader());
    std::thread typist([&] {
        pipe.write("\x1b[");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pipe.write("Bn");
    });
    const key arrow = keyboard.read_key();
    typist.join();
    EXPECT_EQ(arrow.bytes, "\x1b[B");
    EXPECT_TRUE(keyboard.read_key().is('n'));
}

class TerminalKeyboard : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
    void TearDown() override {
        ::close(master_);
        ::close(slave_);
    }
    // The mode belongs to the terminal and not to a descriptor, so asking through the fixture's
    // own slave side shows what the keyboard has set.
    termios mode() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }
    int master_ = -1, slave_ = -1;
};

TEST_F(TerminalKeyboard, RawModeWhileOpenAndTheModeGivenBack) {
    const termios before = mode();
    ASSERT_NE(before.c_lflag & ECHO, 0u);
    {
        posix_keyboard keyboard(slave_);
        EXPECT_TRUE(keyboard.is_terminal());
        const termios raw = mode();
        EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | IEXTEN), 0u);
        // The suspend key stays; the break keys are no signal keys.
        EXPECT_NE(raw.c_lflag & ISIG, 0u);
        EXPECT_EQ(raw.c_cc[VINTR], _POSIX_VDISABLE);
        EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
        EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
        // Ctrl-C and Ctrl-\ arrive as bytes (no signal) and are dropped;
        // keys arrive without Enter.
        ASSERT_EQ(::write(master_, "\x03\x1cy\x1b[D", 7), 7);
        EXPECT_TRUE(keyboard.read_key().is('y'));
        EXPECT_EQ(keyboard.read_key().bytes, "\x1b[D");
        // Nothing was echoed back to the terminal.
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        char echoed[16];
        EXPECT_EQ(::read(master_, echoed, sizeof echoed), -1);
    }
    const termios after = mode();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

}  // namespace
}  // namespace updzolt::platform::internal
