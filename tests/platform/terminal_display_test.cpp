// The terminal display proven against a terminal emulator: what the
// renderer writes, fed into libvterm, shows the model cell for cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/internal/terminal_renderer.h"
#include "tests/support/virtual_terminal.h"

namespace updzolt::testing {
namespace {

// Bell, backspace, line feed and carriage return: the screen acts on these four instead of storing
// them in a cell.
bool is_control(int byte) {
    return byte == 7 || byte == 8 || byte == 10 || byte == 13;
}

// Every character the console can write, in many attributes; the last cell
// is left alone, since writing it would scroll.
void fill_with_every_character(platform::text_screen& screen) {
    int n = 0;
    for (int i = 0; i < platform::screen_columns * platform::screen_rows - 1; ++i) {
        int byte = n++ % 256;
        while (is_control(byte)) byte = n++ % 256;
        screen.set_attribute(static_cast<std::uint8_t>((i * 7) % 128));
        screen.write(static_cast<char>(byte));
    }
}

TEST(TerminalDisplay, ShowsEveryCharacterAndColourAsTheModel) {
    const std::uint8_t kStartAttributes[] = {0x07, 0x1E};
    for (std::uint8_t start : kStartAttributes) {
        SCOPED_TRACE(static_cast<int>(start));
        platform::text_screen screen(start);
        fill_with_every_character(screen);
        platform::internal::terminal_renderer renderer(start);
        virtual_terminal terminal(25, 80);
        terminal.feed(renderer.start());
        terminal.feed(renderer.render(screen));
        EXPECT_TRUE(shows_screen(terminal, screen));
    }
}

TEST(TerminalDisplay, StartAttributeShowsAsTheTerminalsDefaultColours) {
    platform::text_screen screen(0x07);
    screen.set_attribute(0x07);
    screen.write("d");
    screen.set_attribute(0x70);  // the same colours swapped are not the defaults
    screen.write("s");
    platform::internal::terminal_renderer renderer(0x07);
    virtual_terminal terminal(25, 80);
    terminal.feed(renderer.start());
    terminal.feed(renderer.render(screen));
    EXPECT_EQ(terminal.foreground(1, 1), -1);
    EXPECT_EQ(terminal.background(1, 1), -1);
    EXPECT_EQ(terminal.foreground(2, 1), 0);
    EXPECT_EQ(terminal.background(2, 1), 7);
}

TEST(TerminalDisplay, LaterRendersWriteOnlyTheChangedCells) {
    platform::text_screen screen;
    fill_with_every_character(screen);
    platform::internal::terminal_renderer renderer;
    virtual_terminal terminal(25, 80);
    terminal.feed(renderer.start());
    const std::string first = renderer.render(screen);
    terminal.feed(first);
    EXPECT_TRUE(renderer.render(screen).empty());
    screen.go_to(10, 5);
    screen.set_attribute(0x4F);
    screen.write("ab");
    screen.go_to(80, 24);
    screen.write("\xDB");
    const std::string second = renderer.render(screen);
    terminal.feed(second);
    EXPECT_TRUE(shows_screen(terminal, screen));
    EXPECT_LT(second.size(), 60u);
    EXPECT_GT(first.size(), 10 * second.size());
}

TEST(TerminalDisplay, CursorFollowsTheModel) {
    platform::text_screen screen;
    platform::internal::terminal_renderer renderer;
    virtual_terminal terminal(25, 80);
    terminal.feed(renderer.start());
    screen.set_cursor_shape(platform::cursor_shape::hidden);
    screen.window(10, 5, 40, 12);
    screen.go_to(3, 4);
    terminal.feed(renderer.render(screen));
    EXPECT_FALSE(terminal.cursor_visible());
    EXPECT_EQ(terminal.cursor_column(), 12);
    EXPECT_EQ(terminal.cursor_row(), 8);
    screen.set_cursor_shape(platform::cursor_shape::normal);
    screen.write("xy\n");
    terminal.feed(renderer.render(screen));
    EXPECT_TRUE(terminal.cursor_visible());
    EXPECT_EQ(terminal.cursor_column(), 14);
    EXPECT_EQ(terminal.cursor_row(), 9);
}

TEST(TerminalDisplay, LargerTerminalShowsTheScreenAtItsTopLeft) {
    platform::text_screen screen;
    screen.set_attribute(0x1F);
    screen.clear_window();
    screen.go_to(80, 25);
    screen.write("\xBA");  // the bottom-right cell scrolls the screen
    screen.go_to(80, 24);
    screen.write("\xBA");
    platform::internal::terminal_renderer renderer;
    virtual_terminal terminal(30, 100);
    terminal.feed("\x1b[27;90Hleft over from the shell");
    terminal.feed(renderer.start());
    terminal.feed(renderer.render(screen));
    EXPECT_TRUE(shows_screen(terminal, screen));
    EXPECT_EQ(terminal.character(80, 24), U'║');
    EXPECT_EQ(terminal.character(81, 24), U' ');
    EXPECT_EQ(terminal.background(81, 24), -1);
    EXPECT_EQ(terminal.row_text(27), std::string(100, ' '));
    EXPECT_EQ(terminal.row_text(26), std::string(100, ' '));
}

TEST(TerminalDisplay, FinishGivesDefaultColoursAndAVisibleCursor) {
    platform::text_screen screen;
    screen.set_cursor_shape(platform::cursor_shape::hidden);
    screen.set_attribute(0x4E);
    screen.write("red");
    platform::internal::terminal_renderer renderer;
    virtual_terminal terminal(25, 80);
    terminal.feed(renderer.start());
    terminal.feed(renderer.render(screen));
    EXPECT_FALSE(terminal.cursor_visible());
    terminal.feed(renderer.finish(screen));
    terminal.feed("z");  // what the shell writes next
    EXPECT_TRUE(terminal.cursor_visible());
    EXPECT_EQ(terminal.character(4, 1), U'z');
    EXPECT_EQ(terminal.foreground(4, 1), -1);
    EXPECT_EQ(terminal.background(4, 1), -1);
}

TEST(TerminalDisplay, ConsoleBellRingsTheTerminal) {
    platform::text_screen screen;
    platform::internal::terminal_renderer renderer;
    virtual_terminal terminal(25, 80);
    screen.write("\a\a");
    terminal.feed(renderer.start());
    terminal.feed(renderer.render(screen));
    terminal.feed(renderer.render(screen));
    EXPECT_EQ(terminal.bells(), 2);
}

}  // namespace
}  // namespace updzolt::testing

namespace updzolt::testing {
namespace {

TEST(TerminalDisplay, ANarrowCharacterSetGetsTheLineDrawingSetAndNoUtf8) {
    struct drawing_case {
        const char* model;  // code page 437
        const char* shown;  // what the terminal shows, UTF-8
    };
    const drawing_case kCases[] = {
        {"\xC9\xCD\xBB", "\u250c\u2500\u2510"},  // double lines become single ones
        {"\xBA\xC8\xBC", "\u2502\u2514\u2518"},
        {"\xDA\xC4\xBF\xB3\xC0\xD9", "\u250c\u2500\u2510\u2502\u2514\u2518"},
        {"\xC3\xC5\xB4\xC2\xC1\xCE", "\u251c\u253c\u2524\u252c\u2534\u253c"},
        {"\xB0\xB1\xB2\xDD", "\u2592\u2592\u2592\u2592"},  // shades and half blocks
        {"\xDB", " "},                                     // a reversed blank
        {"Z\x81\xFB"
         "b",
         "Z?+b"},  // no form: a plain stand-in
    };
    for (const drawing_case& c : kCases) {
        SCOPED_TRACE(c.shown);
        platform::text_screen screen;
        screen.set_attribute(0x1F);
        screen.go_to(3, 2);
        screen.write(c.model);
        platform::internal::terminal_renderer renderer(platform::default_attribute,
                                                       platform::text_encoding::ascii);
        const std::string out =
            renderer.start() + renderer.render(screen) + renderer.finish(screen);
        EXPECT_TRUE(std::none_of(out.begin(), out.end(),
                                 [](char b) { return static_cast<unsigned char>(b) >= 0x80; }));
        // The terminal is left in its usual character set.
        const std::size_t last_switch = out.rfind("\x1b(");
        if (last_switch != std::string::npos) {
            EXPECT_EQ(out.compare(last_switch, 3, "\x1b(B"), 0);
        }
        virtual_terminal terminal(25, 80);
        terminal.feed(out);
        const std::string row = terminal.row_text(2);
        EXPECT_EQ(row.substr(2, std::string(c.shown).size()), c.shown);
        EXPECT_EQ(terminal.foreground(3, 2), 15);
    }
}

TEST(TerminalDisplay, TwentyFourRowsShowRowsOneTo24AndLeaveOutRow25) {
    platform::text_screen screen;
    fill_with_every_character(screen);
    platform::internal::terminal_renderer renderer;
    renderer.set_rows(24);
    virtual_terminal terminal(24, 80);
    const std::string out = renderer.start() + renderer.render(screen);
    terminal.feed(out);
    EXPECT_EQ(out.find("\x1b[25;"), std::string::npos);
    for (int row = 1; row <= 24; ++row) {
        for (int column = 1; column <= 80; ++column) {
            ASSERT_EQ(terminal.character(column, row),
                      platform::cp437_to_unicode(screen.at(column, row).character) == 0x20
                          ? U' '
                          : platform::cp437_to_unicode(screen.at(column, row).character))
                << column << "," << row;
        }
    }
}

}  // namespace
}  // namespace updzolt::testing
