// The console's edge behaviour: ignored windows and positions, wrap, scroll,
// the control characters, clears and colours.
#include "platform/text_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace updzolt::platform {
namespace {

// Unlike the cursor in a case, these positions are absolute: in a window starting at 10,10 the
// cell at 10,11 is the window's column 1, row 2.
struct expected_cell {
    int column, row;  // screen coordinates
    char character;
};

struct console_case {
    const char* name;
    std::function<void(text_screen&)> actions;
    window_rect window;
    int cursor_column, cursor_row;  // window-relative
    std::vector<expected_cell> cells;
};

std::string row_text(const text_screen& screen, int row, int from, int to) {
    std::string text;
    for (int column = from; column <= to; ++column) {
        text += static_cast<char>(screen.at(column, row).character);
    }
    return text;
}

TEST(TextScreen, WindowsPositionsWrapScrollAndControlCharacters) {
    const console_case kCases[] = {
        {"window outside the screen on the right is ignored",
         [](text_screen& s) {
             s.window(10, 5, 20, 8);
             s.go_to(3, 2);
             s.window(70, 1, 81, 25);
         },
         {10, 5, 20, 8},
         3,
         2,
         {}},
        {"window below the screen is ignored",
         [](text_screen& s) { s.window(1, 20, 80, 26); },
         {},
         1,
         1,
         {}},
        {"window at column 0 is ignored",
         [](text_screen& s) { s.window(0, 1, 10, 10); },
         {},
         1,
         1,
         {}},
        {"inverted columns are ignored",
         [](text_screen& s) { s.window(20, 1, 19, 10); },
         {},
         1,
         1,
         {}},
        {"inverted rows are ignored", [](text_screen& s) { s.window(1, 10, 80, 9); }, {}, 1, 1, {}},
        {"a one-cell window is valid",
         [](text_screen& s) { s.window(80, 25, 80, 25); },
         {80, 25, 80, 25},
         1,
         1,
         {}},
        {"a window puts the cursor at its top-left",
         [](text_screen& s) {
             s.go_to(40, 12);
             s.window(5, 5, 30, 10);
             s.write("A");
         },
         {5, 5, 30, 10},
         2,
         1,
         {{5, 5, 'A'}}},
        {"a position outside the window is ignored",
         [](text_screen& s) {
             s.window(10, 10, 19, 14);
             s.go_to(4, 3);
             s.go_to(11, 1);
             s.go_to(1, 6);
             s.go_to(0, 2);
             s.go_to(2, 0);
         },
         {10, 10, 19, 14},
         4,
         3,
         {}},
        {"the last position of the window is inside",
         [](text_screen& s) {
             s.window(10, 10, 19, 14);
             s.go_to(10, 5);
         },
         {10, 10, 19, 14},
         10,
         5,
         {}},
        {"writing wraps at the window's right edge",
         [](text_screen& s) {
             s.window(10, 5, 14, 7);
             s.write("abcdefg");
         },
         {10, 5, 14, 7},
         3,
         2,
         {{10, 5, 'a'}, {14, 5, 'e'}, {15, 5, ' '}, {10, 6, 'f'}}},
        {"filling a row leaves the cursor at the next row's start",
         [](text_screen& s) {
             s.window(10, 5, 14, 7);
             s.write("abcde");
         },
         {10, 5, 14, 7},
         1,
         2,
         {}},
        {"writing the last cell scrolls the window at once",
         [](text_screen& s) {
             s.window(10, 5, 12, 6);
             s.write("abcdef");
         },
         {10, 5, 12, 6},
         1,
         2,
         {{10, 5, 'd'}, {12, 5, 'f'}, {10, 6, ' '}, {13, 5, ' '}}},
        {"scrolling moves only the window's cells",
         [](text_screen& s) {
             s.go_to(1, 4);
             s.write("0123456789");
             s.go_to(1, 7);
             s.write("0123456789");
             s.window(3, 5, 5, 6);
             s.write("abcdefgh");
         },
         {3, 5, 5, 6},
         3,
         2,
         {{1, 4, '0'}, {3, 4, '2'}, {3, 5, 'd'}, {3, 6, 'g'}, {4, 6, 'h'}, {3, 7, '2'}}},
        {"bell writes nothing and does not move",
         [](text_screen& s) {
             s.go_to(5, 5);
             s.write("\a");
         },
         {},
         5,
         5,
         {{5, 5, ' '}}},
        {"backspace moves back one column",
         [](text_screen& s) {
             s.go_to(5, 5);
             s.write("ab\bc");
         },
         {},
         7,
         5,
         {{5, 5, 'a'}, {6, 5, 'c'}}},
        {"backspace at the left edge stays",
         [](text_screen& s) {
             s.window(10, 10, 20, 12);
             s.go_to(1, 2);
             s.write("\b\bx");
         },
         {10, 10, 20, 12},
         2,
         2,
         {{10, 11, 'x'}}},
        {"carriage return goes to the window's left edge",
         [](text_screen& s) {
             s.window(10, 10, 20, 12);
             s.write("abc\rX");
         },
         {10, 10, 20, 12},
         2,
         1,
         {{10, 10, 'X'}, {11, 10, 'b'}}},
        {"line feed moves down and keeps the column",
         [](text_screen& s) {
             s.window(10, 10, 20, 12);
             s.write("ab\ncd");
         },
         {10, 10, 20, 12},
         5,
         2,
         {{12, 11, 'c'}, {10, 11, ' '}}},
        {"line feed on the bottom row scrolls",
         [](text_screen& s) {
             s.window(10, 10, 20, 11);
             s.write("top");
             s.go_to(1, 2);
             s.write("bot\n");
         },
         {10, 10, 20, 11},
         4,
         2,
         {{10, 10, 'b'}, {10, 11, ' '}}},
        {"clear window blanks only the window and homes the cursor",
         [](text_screen& s) {
             s.write(std::string(160, 'x'));
             s.window(2, 1, 3, 2);
             s.go_to(2, 2);
             s.clear_window();
         },
         {2, 1, 3, 2},
         1,
         1,
         {{1, 1, 'x'}, {2, 1, ' '}, {3, 2, ' '}, {4, 2, 'x'}}},
        {"clear to end of row stops at the window's edge and keeps the cursor",
         [](text_screen& s) {
             s.write(std::string(80, 'x'));
             s.window(5, 1, 10, 3);
             s.go_to(3, 1);
             s.clear_to_end_of_row();
         },
         {5, 1, 10, 3},
         3,
         1,
         {{6, 1, 'x'}, {7, 1, ' '}, {10, 1, ' '}, {11, 1, 'x'}}},
    };
    for (const console_case& c : kCases) {
        SCOPED_TRACE(c.name);
        text_screen screen;
        c.actions(screen);
        EXPECT_EQ(screen.current_window(), c.window);
        EXPECT_EQ(screen.cursor_column(), c.cursor_column);
        EXPECT_EQ(screen.cursor_row(), c.cursor_row);
        for (const expected_cell& e : c.cells) {
            EXPECT_EQ(screen.at(e.column, e.row).character, static_cast<std::uint8_t>(e.character))
                << "at " << e.column << "," << e.row;
        }
    }
}

TEST(TextScreen, ColoursChangeTheirOwnBitsAndAreUsedByWritesAndClears) {
    text_screen screen(0x07);
    screen.set_attribute(0x8A);  // blink, background 0, light green
    screen.set_background(4);
    EXPECT_EQ(screen.attribute(), 0xCA);
    screen.set_foreground(1);
    EXPECT_EQ(screen.attribute(), 0xC1);
    screen.set_background(15);  // only three bits are a background
    EXPECT_EQ(screen.attribute(), 0xF1);
    screen.set_attribute(0x1F);
    screen.write("a");
    screen.set_attribute(0x2E);
    screen.clear_to_end_of_row();
    EXPECT_EQ(screen.at(1, 1), (cell{'a', 0x1F}));
    EXPECT_EQ(screen.at(2, 1), (cell{' ', 0x2E}));
    EXPECT_EQ(screen.at(1, 2), (cell{' ', 0x07}));
    screen.set_attribute(0x4F);
    screen.write(std::string(80 * 25 - 1, 'z'));  // the last cell scrolls
    EXPECT_EQ(screen.at(80, 25), (cell{' ', 0x4F}));
}

TEST(TextScreen, StateReportsWindowAttributeAndWindowRelativeCursor) {
    text_screen screen(0x17);
    screen.window(3, 4, 50, 20);
    screen.go_to(5, 6);
    screen.set_attribute(0x3F);
    const screen_state state = screen.state();
    EXPECT_EQ(state.window, (window_rect{3, 4, 50, 20}));
    EXPECT_EQ(state.attribute, 0x3F);
    EXPECT_EQ(state.normal_attribute, 0x17);
    EXPECT_EQ(state.screen_width, 80);
    EXPECT_EQ(state.screen_height, 25);
    EXPECT_EQ(state.cursor_column, 5);
    EXPECT_EQ(state.cursor_row, 6);
}

TEST(TextScreen, PrintFormatsThroughWrite) {
    text_screen screen;
    screen.go_to(1, 2);
    screen.print("%3d|%s\n", 7, "x");
    EXPECT_EQ(row_text(screen, 2, 1, 6), "  7|x ");
    EXPECT_EQ(screen.cursor_column(), 6);
    EXPECT_EQ(screen.cursor_row(), 3);
}

TEST(TextScreen, TextFormsShowCodePage437AndBothColourGrids) {
    text_screen screen;
    screen.set_attribute(0x1E);
    screen.write("\xC9\xCD\xBB\xFB\xDB\xDD\x01\x7F");
    const std::string characters = screen.characters_to_string();
    EXPECT_EQ(characters.substr(0, characters.find('\n')), "╔═╗√█▌☺⌂" + std::string(72, ' '));
    const std::string attributes = screen.attributes_to_string();
    const std::string first = attributes.substr(0, attributes.find('\n'));
    EXPECT_EQ(first, std::string(8, 'E') + std::string(72, '7') + " " + std::string(8, '1') +
                         std::string(72, '0'));
    EXPECT_EQ(std::count(attributes.begin(), attributes.end(), '\n'), 25);
}

TEST(TextScreen, CellsOutsideTheScreenReadAsBlanks) {
    text_screen screen(0x1F);
    EXPECT_EQ(screen.at(0, 1), cell{});
    EXPECT_EQ(screen.at(81, 1), cell{});
    EXPECT_EQ(screen.at(1, 26), cell{});
}

}  // namespace
}  // namespace updzolt::platform
