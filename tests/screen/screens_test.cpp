// The edge cases of the frame, boxes, progress box, step list and
// confirmation that a golden screen does not make plain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "screen/progress_box.h"
#include "screen/step_list.h"
#include "screen_fixture.h"

namespace updzolt::testing {
namespace {

// Foreground 15 in the low four bits, background 1 in the high ones.
constexpr std::uint8_t white_on_blue = 0x1F;

std::string row_text(const platform::text_screen& screen, int row, int from, int to) {
    std::string text;
    for (int column = from; column <= to; ++column) {
        text += static_cast<char>(screen.at(column, row).character);
    }
    return text;
}

// Fills the screen with a pattern no drawing produces, so every changed
// cell shows. The last cell stays as it was: writing it would scroll.
void fill_with_pattern(platform::text_screen& screen) {
    screen.set_attribute(0x5E);
    for (int row = 1; row <= platform::screen_rows; ++row) {
        screen.go_to(1, row);
        screen.write(
            std::string(platform::screen_columns - (row == platform::screen_rows ? 1 : 0), 'X'));
    }
}

platform::cell pattern_at(int column, int row) {
    return column == platform::screen_columns && row == platform::screen_rows
               ? platform::cell{}
               : platform::cell{'X', 0x5E};
}

TEST_F(ScreenTest, BoxWritesExactlyItsBorderInsideAndShadow) {
    const screen::box_geometry kCases[] = {screen::initializing_box,
                                           screen::progress_box,
                                           screen::confirmation_box,
                                           screen::error_box,
                                           screen::success_box,
                                           screen::box_geometry{1, 1, 77, 24, 14, 5},
                                           screen::box_geometry{30, 10, 31, 11, 2, 7}};
    for (const screen::box_geometry& b : kCases) {
        SCOPED_TRACE(::testing::Message()
                     << "box " << b.left << "," << b.top << "," << b.right << "," << b.bottom);
        presenting_console fresh;
        fill_with_pattern(fresh.screen());
        screen::draw_box(fresh, b);
        const platform::text_screen& s = fresh.screen();
        const auto box_attribute = static_cast<std::uint8_t>(b.foreground | b.background << 4);
        const auto shadow_attribute = static_cast<std::uint8_t>(b.foreground);
        for (int row = 1; row <= platform::screen_rows; ++row) {
            for (int column = 1; column <= platform::screen_columns; ++column) {
                const platform::cell& got = s.at(column, row);
                const bool in_box =
                    column >= b.left && column <= b.right && row >= b.top && row <= b.bottom;
                const bool right_shadow = (column == b.right + 1 || column == b.right + 2) &&
                                          row > b.top && row <= b.bottom;
                const bool bottom_shadow =
                    row == b.bottom + 1 && column >= b.left + 2 && column <= b.right + 2;
                if (in_box) {
                    EXPECT_EQ(got.attribute, box_attribute) << column << "," << row;
                } else if (right_shadow || bottom_shadow) {
                    EXPECT_EQ(got, (platform::cell{' ', shadow_attribute})) << column << "," << row;
                } else {
                    EXPECT_EQ(got, pattern_at(column, row)) << column << "," << row;
                }
            }
        }
        EXPECT_EQ(s.at(b.left, b.top).character, 0xC9);
        EXPECT_EQ(s.at(b.right, b.top).character, 0xBB);
        EXPECT_EQ(s.at(b.left, b.bottom).character, 0xC8);
        EXPECT_EQ(s.at(b.right, b.bottom).character, 0xBC);
        EXPECT_EQ(
            s.current_window(),
            (platform::window_rect{
                static_cast<std::uint8_t>(b.left), static_cast<std::uint8_t>(b.top),
                static_cast<std::uint8_t>(b.right + 3), static_cast<std::uint8_t>(b.bottom + 1)}));
        EXPECT_EQ(s.attribute(), box_attribute);
    }
}

TEST_F(ScreenTest, ClearingTheProgressBoxWindowBlanksOnlyBoxShadowAndExtraColumn) {
    fill_with_pattern(screen());
    screen::draw_box(console, screen::progress_box);
    screen().go_to(3, 2);
    EXPECT_EQ(screen().cursor_column() + screen::progress_box.left - 1, 12);
    EXPECT_EQ(screen().cursor_row() + screen::progress_box.top - 1, 16);
    screen().set_attribute(white_on_blue);
    screen().clear_window();
    for (int row = 1; row <= platform::screen_rows; ++row) {
        for (int column = 1; column <= platform::screen_columns; ++column) {
            const bool inside = column >= 10 && column <= 74 && row >= 15 && row <= 21;
            const platform::cell expected =
                inside ? platform::cell{' ', white_on_blue} : pattern_at(column, row);
            EXPECT_EQ(screen().at(column, row), expected) << column << "," << row;
        }
    }
}

// The frame's bottom line starts at (80 - length) / 2, nothing added.
TEST_F(ScreenTest, BottomLineCentring) {
    struct centring_case {
        const char* name;
        std::string publisher;
        int start;
    };
    const centring_case kCases[] = {
        {"44 characters", std::string(29, 'p'), 18},  // 12 + 3 + 29
        {"45 characters", std::string(30, 'p'), 17},
        {"one character title line", "", 32},  // "UPDZOLT 1.13 - " is 15
        {"78 characters", std::string(63, 'p'), 1},
    };
    for (const centring_case& c : kCases) {
        SCOPED_TRACE(c.name);
        presenting_console fresh;
        screen::draw_frame(fresh, app::banner_lines[0], c.publisher);
        EXPECT_EQ(fresh.screen().at(c.start - 1, 25).character, ' ');
        EXPECT_EQ(fresh.screen().at(c.start, 25).character, 'U');
        EXPECT_EQ(fresh.screen().at(c.start, 25).attribute, 0x3F);
        EXPECT_EQ(fresh.screen().current_window(), platform::window_rect{});
        EXPECT_EQ(fresh.screen().cursor_column(), 1);
        EXPECT_EQ(fresh.screen().cursor_row(), 3);
        EXPECT_EQ(fresh.screen().attribute(), 0x3F);
    }
}

TEST_F(ScreenTest, ProgressTitleCentring) {
    struct title_case {
        const char* name;
        std::size_t length;
        int screen_column;
        std::size_t shown;
    };
    const title_case kCases[] = {
        {"46 characters", 46, 17, 46},
        {"47 characters", 47, 16, 47},
        {"1 character", 1, 39, 1},
        {"60 characters", 60, 10, 60},
        {"a longer title is cut at 60", 75, 10, 60},
        {"no title", 0, 0, 0},
    };
    for (const title_case& c : kCases) {
        SCOPED_TRACE(c.name);
        presenting_console fresh;
        screen::progress_meter box(fresh);
        const std::string title(c.length, 'T');
        box.show_progress(0, c.length == 0 ? nullptr : title.c_str());
        const std::string row = row_text(fresh.screen(), 19, 10, 71);
        if (c.length == 0) {
            EXPECT_EQ(row.substr(1, 60), std::string(60, ' '));
        } else {
            EXPECT_EQ(row.find('T') + 10, static_cast<std::size_t>(c.screen_column));
            EXPECT_EQ(row.find_last_of('T') + 10, c.screen_column + c.shown - 1);
        }
        EXPECT_EQ(fresh.screen().at(10, 15).character, 0xC9);  // nothing scrolled
        EXPECT_EQ(fresh.screen().at(10, 20).character, 0xC8);
    }
}

TEST_F(ScreenTest, ProgressGivesTheCallerItsWindowColoursAndCursorBack) {
    draw_sample_frame();
    screen().window(3, 4, 60, 12);
    screen().set_attribute(0x2E);
    screen().go_to(7, 5);
    screen::progress_meter box(console);
    for (int percent : {0, 1, 50, 100}) {
        SCOPED_TRACE(percent);
        const int presents = console.presents;
        box.show_progress(percent, "title");
        EXPECT_EQ(screen().current_window(), (platform::window_rect{3, 4, 60, 12}));
        EXPECT_EQ(screen().attribute(), 0x2E);
        EXPECT_EQ(screen().cursor_column(), 1);
        EXPECT_EQ(screen().cursor_row(), 1);
        EXPECT_EQ(console.presents, presents + 1);
    }
}

TEST_F(ScreenTest, ProgressBarCellsAndNumber) {
    struct bar_case {
        const char* name;
        std::vector<int> percents;
        std::string bar;  // screen columns 13-62 of row 17: F full, H half, . blank
        std::string number;
    };
    const auto bar = [](int full, bool half, int blank) {
        return std::string(static_cast<std::size_t>(full), 'F') + (half ? "H" : "") +
               std::string(static_cast<std::size_t>(blank), '.');
    };
    const bar_case kCases[] = {
        {"1", {1}, bar(0, true, 49), "  1"},
        {"2", {2}, bar(1, false, 49), "  2"},
        {"37", {37}, bar(18, true, 31), " 37"},
        {"37 then 38", {37, 38}, bar(19, false, 31), " 38"},
        {"100", {100}, bar(50, false, 0), "100"},
        {"lower after higher keeps the cells",
         {60, 21},
         bar(10, true, 0) + bar(19, false, 20),
         " 21"},
        {"past 100 stays full", {150}, bar(50, false, 0), "100"},
    };
    for (const bar_case& c : kCases) {
        SCOPED_TRACE(c.name);
        presenting_console fresh;
        screen::progress_meter box(fresh);
        box.show_progress(0, nullptr);
        for (int percent : c.percents) box.show_progress(percent, nullptr);
        std::string shown;
        for (int column = 13; column <= 62; ++column) {
            const std::uint8_t ch = fresh.screen().at(column, 17).character;
            shown += ch == 0xDB ? 'F' : ch == 0xDD ? 'H' : ch == ' ' ? '.' : '?';
        }
        EXPECT_EQ(shown, c.bar);
        EXPECT_EQ(row_text(fresh.screen(), 17, 65, 68), c.number + "%");
        EXPECT_EQ(fresh.screen().at(63, 17).character, 0xB3);
    }
}

TEST_F(ScreenTest, ProgressTickCountsItsOwnCallsOnly) {
    screen::progress_meter box(console);
    box.progress_tick();
    box.progress_tick();
    EXPECT_EQ(row_text(screen(), 17, 65, 67), "  2");
    box.show_progress(0, "again");  // opening does not reset the count
    box.show_progress(70, nullptr);
    box.progress_tick();
    EXPECT_EQ(box.progress_count(), 3);
    EXPECT_EQ(row_text(screen(), 17, 65, 67), "  3");
}

TEST_F(ScreenTest, StepMarks) {
    draw_sample_frame();
    screen::show_steps(console, 0, app::step_texts, "1.12b", "1.13");
    EXPECT_EQ(screen().at(13, 6).character, '*');
    for (int row = 7; row <= 10; ++row) EXPECT_EQ(screen().at(13, row).character, ' ') << row;
    for (int step = 1; step <= 5; ++step) {
        SCOPED_TRACE(step);
        screen::show_steps(console, step, app::step_texts, "1.12b", "1.13");
        const int row = step + 5;
        EXPECT_EQ(screen().at(13, row), (platform::cell{0xFB, white_on_blue}));
        EXPECT_EQ(screen().at(14, row), (platform::cell{' ', white_on_blue}));
        const std::string text = app::step_texts[step - 1];
        EXPECT_EQ(row_text(screen(), row, 15, 14 + static_cast<int>(text.size())), text);
        for (int column = 15; column < 15 + static_cast<int>(text.size()); ++column) {
            EXPECT_EQ(screen().at(column, row).attribute, 0x13) << column;
        }
        if (step < 5) {
            EXPECT_EQ(screen().at(13, row + 1).character, '*');
        }
        EXPECT_EQ(screen().attribute(), white_on_blue);
    }
    EXPECT_EQ(screen().at(13, 11).character, ' ');  // no sixth entry, no marker
}

TEST_F(ScreenTest, StepListIgnoresStepsBeyondItsEntries) {
    draw_sample_frame();
    const std::string before = screen().characters_to_string();
    screen::show_steps(console, 6, app::step_texts, "1.12b", "1.13");
    screen::show_steps(console, -1, app::step_texts, "1.12b", "1.13");
    EXPECT_EQ(screen().characters_to_string(), before);
}

TEST_F(ScreenTest, ReleaseLineCentring) {
    struct release_case {
        const char* name;
        std::string from, to;
        int start;
    };
    // The fixed wording has 42 characters besides the two numbers.
    const release_case kCases[] = {
        {"50 characters", "1.12", "1.13", 15},
        {"51 characters", "1.12b", "1.13", 14},
        {"78 characters", std::string(18, '9'), std::string(18, '8'), 1},
        {"longest release names are cut at 78", std::string(26, '9'), std::string(26, '8'), 1},
    };
    for (const release_case& c : kCases) {
        SCOPED_TRACE(c.name);
        presenting_console fresh;
        screen::show_steps(fresh, 0, app::step_texts, c.from, c.to);
        const std::string line = screen::release_line(c.from, c.to);
        ASSERT_LE(line.size(), 78u);
        EXPECT_EQ(row_text(fresh.screen(), 4, c.start, c.start + static_cast<int>(line.size()) - 1),
                  line);
        EXPECT_EQ(fresh.screen().at(80, 4).character, ' ');
        EXPECT_EQ(fresh.screen().at(1, 5).character, ' ');
        EXPECT_EQ(fresh.screen().at(c.start - 1, 4).character, ' ');
    }
}

// Release numbers come from the package. Whatever their bytes, the
// confirmation and the step list look as with a plain number except on the
// release line, which holds the number escaped, printable cells only, and
// leaves the borders around it as they were; the plain display gets the
// same escaped text.
TEST(HostileReleaseNames, StayInsideTheirBoxesCellByCell) {
    struct name_case {
        const char* name;
        std::string number;
        std::string starts;  // what the line shows of the number
    };
    const name_case kCases[] = {
        {"carriage return and line feed", "1.13\r\nX", "1.13\\r\\nX"},
        {"backspaces towards the border", "\b\b\b\b\b\b\b1.13", "\\x08\\x08\\x08"},
        {"escape sequences", "\x1b[2J\x1b[H", "\\x1B[2J\\x1B[H"},
        {"bell, tab and delete", "1\a\t\x7f", "1\\x07\\t\\x7F"},
        {"C1 control",
         "\x9b"
         "2J",
         "\\x9B2J"},
        {"longest name of controls", std::string(26, '\n'), "\\n\\n\\n\\n\\n\\n"},
    };
    struct screen_case {
        const char* name;
        int row;          // the release line's screen row
        int left, right;  // the border columns around it
        std::function<void(platform::text_console&, std::string_view)> draw;
    };
    const screen_case kScreens[] = {
        {"confirmation", screen::confirmation_box.top + 4, screen::confirmation_box.left,
         screen::confirmation_box.right,
         [](platform::text_console& console, std::string_view number) {
             const screen::confirmation_texts texts{app::banner_lines[0], app::banner_lines[1],
                                                    number, "1.13"};
             (void)screen::confirm_update(console, texts, std::nullopt);
         }},
        {"step list", 4, 1, platform::screen_columns,
         [](platform::text_console& console, std::string_view number) {
             screen::show_steps(console, 0, app::step_texts, number, "1.13");
         }},
    };
    // The screen as the user sees it: at the question, or once drawn.
    struct asking_console : scripted_console {
        platform::key read_key() override {
            if (!asked) presented = screen();
            asked = true;
            return scripted_console::read_key();
        }
        bool asked = false;
        platform::text_screen presented;
    };
    const auto drawn = [](const screen_case& screen, std::string_view number) {
        auto console = std::make_unique<asking_console>();
        screen::draw_frame(*console, app::banner_lines[0], app::banner_lines[1]);
        screen.draw(*console, number);
        if (!console->asked) console->presented = console->screen();
        return console;
    };
    for (const screen_case& on : kScreens) {
        const auto plain = drawn(on, "1.12b");
        for (const name_case& c : kCases) {
            SCOPED_TRACE(std::string(on.name) + ": " + c.name);
            const auto hostile = drawn(on, c.number);
            const platform::text_screen& got = hostile->presented;
            const platform::text_screen& want = plain->presented;
            for (int row = 1; row <= platform::screen_rows; ++row)
                for (int column = 1; column <= platform::screen_columns; ++column) {
                    const bool line = row == on.row && column > on.left && column < on.right;
                    if (!line) {
                        EXPECT_EQ(got.at(column, row), want.at(column, row))
                            << column << "," << row;
                    } else {
                        const auto ch = got.at(column, row).character;
                        EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << column << "," << row;
                    }
                }
            const std::string line = row_text(got, on.row, on.left + 1, on.right - 1);
            EXPECT_NE(line.find("version " + c.starts), std::string::npos) << line;
            EXPECT_EQ(got.bell_count(), 0);
            for (const std::string& text : hostile->lines)
                for (const char ch : text)
                    EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 &&
                                static_cast<unsigned char>(ch) < 0x7F)
                        << text;
        }
    }
}

TEST(ReleaseNumber, IsTheNameFromItsSixthCharacter) {
    EXPECT_EQ(screen::release_number("ZOLT 1.12b"), "1.12b");
    EXPECT_EQ(screen::release_number("ZOLT 1.13"), "1.13");
    EXPECT_EQ(screen::release_number("ZOLT "), "");
    EXPECT_EQ(screen::release_number("Z"), "");
}

class ConfirmationTest : public ScreenTest {
  protected:
    void SetUp() override {
        draw_sample_frame();
        // Copied after the frame is drawn and before a test draws anything else, so it can serve
        // as the expected screen once the box is removed.
        frame_ = screen();
    }

    platform::text_screen frame_;
};

TEST_F(ConfirmationTest, NamesTheLeftoverFileWithTwoBells) {
    const std::string name = "ZOLT112b.EXE";
    console.add_keys("n");
    EXPECT_FALSE(screen::confirm_update(console, sample_texts, name));
    EXPECT_EQ(console.standard_output, "\a\a");
    EXPECT_EQ(console.screen().bell_count(), 0);  // not through the console window
    const std::string note = "NOTE: File " + name + " is going to be deleted by this program";
    EXPECT_EQ(row_text(console.presented, 15, 8, 7 + static_cast<int>(note.size())), note);
    EXPECT_EQ(console.presented.at(8, 15).attribute, 0x3F);
    EXPECT_EQ(console.presented.at(8, 16).attribute, 0x3F);
    EXPECT_EQ(console.presented.at(8, 18).attribute, 0x30);
    EXPECT_EQ(console.presented.at(8, 18).character, 'D');
}

TEST_F(ConfirmationTest, WithoutLeftoverNoBellAndTheQuestionOnRow15) {
    console.add_keys("Y");
    EXPECT_TRUE(screen::confirm_update(console, sample_texts, std::nullopt));
    EXPECT_EQ(console.standard_output, "");
    EXPECT_EQ(row_text(console.presented, 15, 8, 15), "Do you w");
}

// Keeps every screen presented, each before a key read.
struct watching_console : scripted_console {
    void present() override {
        scripted_console::present();
        shown.push_back(screen().characters_to_string() + screen().attributes_to_string());
    }
    std::vector<std::string> shown;
};

TEST_F(ConfirmationTest, OnlyYesOrNoAnswersAndOtherKeysChangeNothing) {
    struct answer_case {
        const char* name;
        std::vector<std::string> keys;
        bool yes;
        int keys_read;
    };
    const answer_case kCases[] = {
        {"Y", {"Y"}, true, 1},
        {"y", {"y"}, true, 1},
        {"N", {"N"}, false, 1},
        {"n", {"n"}, false, 1},
        {"ignored keys before yes",
         {"\r", "\x1b", "\x1b[A", "\x1bOP", "a", "Z", "0", "9", " ", "\xc3\xa9", "\t", "y"},
         true,
         12},
        {"first answer wins", {"q", "n", "y"}, false, 2},
        {"end of input answers no", {"x"}, false, 1},
        {"no keys at all answers no", {}, false, 0},
    };
    for (const answer_case& c : kCases) {
        SCOPED_TRACE(c.name);
        watching_console fresh;
        screen::draw_frame(fresh, app::banner_lines[0], app::banner_lines[1]);
        for (const std::string& k : c.keys) fresh.add_key(k);
        EXPECT_EQ(screen::confirm_update(fresh, sample_texts, std::nullopt), c.yes);
        EXPECT_EQ(fresh.keys_read, c.keys_read);
        EXPECT_EQ(fresh.standard_output, "");
        EXPECT_EQ(fresh.screen().bell_count(), 0);
        ASSERT_FALSE(fresh.shown.empty());
        for (const std::string& shown : fresh.shown) EXPECT_EQ(shown, fresh.shown.front());
    }
}

TEST_F(ConfirmationTest, AfterTheAnswerTheBoxIsGoneAndTheFrameIntact) {
    console.add_keys("y");
    ASSERT_TRUE(screen::confirm_update(console, sample_texts, std::nullopt));
    for (int row = 1; row <= platform::screen_rows; ++row) {
        for (int column = 1; column <= platform::screen_columns; ++column) {
            EXPECT_EQ(screen().at(column, row), frame_.at(column, row)) << column << "," << row;
        }
    }
    EXPECT_EQ(screen().current_window(), platform::window_rect{});
    EXPECT_EQ(screen().attribute(), white_on_blue);
    EXPECT_EQ(screen().cursor_column(), 1);
    EXPECT_EQ(screen().cursor_row(), 3);
}

TEST_F(ScreenTest, ThePlainDisplayIsToldTheTextsInOrder) {
    draw_sample_frame();
    console.add_keys("y");
    ASSERT_TRUE(screen::confirm_update(console, sample_texts, std::string("ZOLT.$$2")));
    screen::show_steps(console, 0, app::step_texts, "1.12b", "1.13");
    screen::show_steps(console, 1, app::step_texts, "1.12b", "1.13");
    screen::progress_meter box(console);
    box.show_progress(0, "Patching");
    box.progress_tick();
    const std::vector<std::string> expected = {
        "UPDZOLT 1.13  ZOLT Update Installation Program",
        "UPDZOLT 1.13 - Tovalin Software",
        "UPDZOLT 1.13, Tovalin Software",
        "This program will update your copy of ZOLT",
        "from ZOLT version 1.12b to ZOLT version 1.13.",
        "If you have any questions about this program, please call the",
        "Tovalin ZOLT technical support department.",
        "NOTE: File ZOLT.$$2 is going to be deleted by this program",
        "as it builds your new ZOLT.EXE file.",
        "Do you wish to run this program at this time (Y/N)?",
        "Steps to be performed in order to update ZOLT.EXE",
        "Update from ZOLT version 1.12b to ZOLT version 1.13",
        "Create backup copy of ZOLT.EXE to use",
        "Create difference file for update",
        "Validate difference file",
        "Perform update on backup copy of ZOLT.EXE",
        "Create new ZOLT.EXE and delete temporary files",
        "Done: Create backup copy of ZOLT.EXE to use",
        "progress 0 Patching",
        "progress 1",
    };
    EXPECT_EQ(console.lines, expected);
}

}  // namespace
}  // namespace updzolt::testing
