// The Win32 console display on a real console: the model's cells and
// attributes in the console window, the attribute found at start, the
// cursor shape, keys read with ReadConsoleInput, and the plain display when
// the output is a file. The console tests need a console (ctest runs them
// in a pseudo-terminal through wine's console); without one they are skipped.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/console.h"

namespace updzolt::platform {
namespace {

class Win32ConsoleTest : public ::testing::Test {
  protected:
    // The console itself, whatever standard input and output are (the test
    // program's report goes to a file).
    void SetUp() override {
        in_ = open_device(L"CONIN$");
        out_ = open_device(L"CONOUT$");
        if (::GetConsoleScreenBufferInfo(out_, &start_) == 0) GTEST_SKIP() << "no console";
        // Right and Bottom are inclusive, so a window of 80 columns has a difference of 79.
        if (start_.srWindow.Right - start_.srWindow.Left < 79 ||
            start_.srWindow.Bottom - start_.srWindow.Top < 24)
            GTEST_SKIP() << "console window smaller than 80x25";
        ::FlushConsoleInputBuffer(in_);
        ::GetConsoleMode(in_, &start_mode_);
        // The display is opened last, because start_ and start_mode_ must describe the console
        // before the display changes it.
        console_options options;
        // The descriptor takes over the handle, so closing it would also close in_ or out_, which
        // the tests go on using.
        options.input_fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(in_), _O_RDONLY);
        options.output_fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(out_), _O_WRONLY);
        console_ = open_console(options);
    }
    void TearDown() override {
        // console_ is null after a skip. Tests that have closed the display themselves cause a
        // second close here.
        if (console_) console_->close();
        if (out_ != INVALID_HANDLE_VALUE) ::SetConsoleTextAttribute(out_, start_.wAttributes);
    }

    static HANDLE open_device(const wchar_t* name) {
        // Both access rights are needed on both devices: the tests write events into the input and
        // read cells back from the output.
        return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    }

    // A cell of the console window, by screen coordinates of the model.
    CHAR_INFO cell_at(int column, int row) const {
        CHAR_INFO cell{};
        // The model counts from 1 within the window, the console from 0 within its whole buffer.
        // With the window's Top at 100, row 5 is buffer row 104. The region includes both corners,
        // so the same corner twice is one cell.
        SMALL_RECT region{static_cast<SHORT>(start_.srWindow.Left + column - 1),
                          static_cast<SHORT>(start_.srWindow.Top + row - 1),
                          static_cast<SHORT>(start_.srWindow.Left + column - 1),
                          static_cast<SHORT>(start_.srWindow.Top + row - 1)};
        ::ReadConsoleOutputW(out_, &cell, COORD{1, 1}, COORD{0, 0}, &region);
        return cell;
    }

    // Queues one key event as if it came from the keyboard, for the display to read. Modifier
    // state is left at zero, so a Ctrl combination is told by its character or key code alone.
    void type(WORD virtual_key, wchar_t character, bool down = true) {
        INPUT_RECORD record{};
        record.EventType = KEY_EVENT;
        record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
        record.Event.KeyEvent.wRepeatCount = 1;
        record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
        record.Event.KeyEvent.uChar.UnicodeChar = character;
        DWORD written = 0;
        ASSERT_TRUE(::WriteConsoleInputW(in_, &record, 1, &written));
    }

    HANDLE in_ = INVALID_HANDLE_VALUE;
    HANDLE out_ = INVALID_HANDLE_VALUE;
    CONSOLE_SCREEN_BUFFER_INFO start_{};
    DWORD start_mode_ = 0;
    std::unique_ptr<text_console> console_;
};

TEST_F(Win32ConsoleTest, TheModelIsDrawnCellByCellInTheConsoleWindow) {
    ASSERT_EQ(console_->kind(), display_kind::terminal);
    EXPECT_EQ(console_->screen().start_attribute(), start_.wAttributes & 0xFF);
    text_screen& screen = console_->screen();
    screen.window(10, 5, 20, 6);
    screen.set_attribute(0x1F);
    screen.write("\xC9\xCD\xBB ab");
    screen.set_attribute(0x4E);
    screen.go_to(1, 2);
    screen.write("\xB0\xDB");
    console_->present();

    struct cell_case {
        int column, row;
        wchar_t character;
        WORD attribute;
    };
    const cell_case kCases[] = {
        {10, 5, L'\u2554', 0x1F}, {11, 5, L'\u2550', 0x1F}, {12, 5, L'\u2557', 0x1F},
        {14, 5, L'a', 0x1F},      {10, 6, L'\u2591', 0x4E}, {11, 6, L'\u2588', 0x4E},
    };
    for (const cell_case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.column) + "," + std::to_string(c.row));
        const CHAR_INFO shown = cell_at(c.column, c.row);
        EXPECT_EQ(shown.Char.UnicodeChar, c.character);
        EXPECT_EQ(shown.Attributes & 0xFF, c.attribute);
    }
    // Untouched cells are blanks in the attribute found at start.
    EXPECT_EQ(cell_at(1, 1).Char.UnicodeChar, L' ');
    EXPECT_EQ(cell_at(80, 25).Attributes & 0xFF, start_.wAttributes & 0xFF);
}

TEST_F(Win32ConsoleTest, TheCursorIsHiddenAndShownAgainAtTheEnd) {
    console_->screen().set_cursor_shape(cursor_shape::hidden);
    console_->present();
    CONSOLE_CURSOR_INFO info{};
    ASSERT_TRUE(::GetConsoleCursorInfo(out_, &info));
    EXPECT_FALSE(info.bVisible);
    // With the full window set, go_to takes screen positions. No present follows, so close itself
    // has to place the cursor: column 5, row 3 is offset 4, 2 from the window's corner.
    console_->screen().window(1, 1, 80, 25);
    console_->screen().go_to(5, 3);
    console_->close();
    ASSERT_TRUE(::GetConsoleCursorInfo(out_, &info));
    EXPECT_TRUE(info.bVisible);
    CONSOLE_SCREEN_BUFFER_INFO now{};
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(out_, &now));
    EXPECT_EQ(now.dwCursorPosition.X, start_.srWindow.Left + 4);
    EXPECT_EQ(now.dwCursorPosition.Y, start_.srWindow.Top + 2);
    EXPECT_EQ(now.wAttributes, start_.wAttributes);
}

TEST_F(Win32ConsoleTest, KeysAreOnePerPressWithoutReleasesModifiersOrBreakKeys) {
    type(0x59, L'y');
    type(0x59, L'y', false);
    type(VK_SHIFT, 0);
    type(0x43, L'\x03');  // Ctrl-C
    type(VK_CANCEL, 0);   // Ctrl-Break
    type(VK_UP, 0);
    type(VK_UP, 0, false);
    // Of the seven events queued, only the first press of y and the press of Up may come out as
    // keys.
    ASSERT_TRUE(console_->key_waiting());
    const key first = console_->read_key();
    EXPECT_TRUE(first.is('y'));
    const key second = console_->read_key();
    EXPECT_EQ(second.code, key::sequence);
    EXPECT_EQ(second.bytes, "\x1b[A");
    // The release of Up may still be in the queue, and it must not count as a waiting key.
    EXPECT_FALSE(console_->key_waiting());
}

TEST_F(Win32ConsoleTest, ACrashGivesTheConsoleBack) {
    console_->screen().set_cursor_shape(cursor_shape::hidden);
    console_->present();
    DWORD raw_mode = 0;
    ASSERT_TRUE(::GetConsoleMode(in_, &raw_mode));
    // With processed input off, Ctrl-C arrives as a key event instead of a control signal.
    EXPECT_EQ(raw_mode & ENABLE_PROCESSED_INPUT, 0u);
    // The filter the system would call for an unhandled exception.
    const LPTOP_LEVEL_EXCEPTION_FILTER filter = ::SetUnhandledExceptionFilter(nullptr);
    ::SetUnhandledExceptionFilter(filter);
    // SetUnhandledExceptionFilter returns the filter it replaces, so setting null and putting the
    // old one back is how the current filter is read.
    ASSERT_NE(filter, nullptr);
    // The filter is called directly with no exception data, so it must not need any. Its result
    // lets the system carry on with its usual crash handling.
    EXPECT_EQ(filter(nullptr), EXCEPTION_CONTINUE_SEARCH);
    DWORD mode = 0;
    ASSERT_TRUE(::GetConsoleMode(in_, &mode));
    EXPECT_EQ(mode, start_mode_);
    CONSOLE_CURSOR_INFO cursor{};
    ASSERT_TRUE(::GetConsoleCursorInfo(out_, &cursor));
    EXPECT_TRUE(cursor.bVisible);
    console_->close();
    const LPTOP_LEVEL_EXCEPTION_FILTER after = ::SetUnhandledExceptionFilter(nullptr);
    ::SetUnhandledExceptionFilter(after);
    EXPECT_NE(after, filter) << "the filter is given back at close";
}

TEST(Win32PlainConsole, AFileAsOutputGetsThePlainLines) {
    std::random_device seed;
    // The random number keeps runs at the same time from sharing a file.
    const auto file =
        std::filesystem::temp_directory_path() / ("updz_plain_" + std::to_string(seed()) + ".txt");
    // Binary mode keeps line ends as written; text mode would turn \n into \r\n and break the
    // comparison below.
    const int output_fd = ::_open(file.string().c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, 0600);
    ASSERT_GE(output_fd, 0);
    {
        console_options options;
        options.output_fd = output_fd;
        auto console = open_console(options);
        EXPECT_EQ(console->kind(), display_kind::plain);
        console->note_line("  \xC9 Updating ZOLT   ");
        console->note_progress(0, "Patching");
        console->note_progress(25, "");
        console->write_stdout('\a');  // no bell into a file
        console->close();
    }
    ::_close(output_fd);
    std::string text;
    {
        // The stream is closed at the end of this block, since Windows will not remove a file that
        // it still holds open.
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The code page 437 byte C9 comes out as the UTF-8 for U+2554, leading blanks stay and
    // trailing ones go. Progress 0 with a label prints only the label, 25 without one prints only
    // 25%, and the bell leaves nothing.
    EXPECT_EQ(text,
              "Plain display: the output is not a terminal.\n"
              "  \xE2\x95\x94 Updating ZOLT\nPatching\n25%\n");
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace updzolt::platform
