// Whole screens compared with their golden fixtures.
#include <optional>
#include <string>

#include "golden_screen.h"
#include "screen/message_boxes.h"
#include "screen/progress_box.h"
#include "screen/step_list.h"
#include "screen_fixture.h"

namespace updzolt::testing {
namespace {

// Given just to the call that opens the box; the later calls in ProgressBox pass a null title.
constexpr const char* progress_title = "Updating ZOLT 1.12b to ZOLT 1.13, please wait";

TEST_F(ScreenTest, Frame) {
    draw_sample_frame();
    EXPECT_GOLDEN(screen(), "frame");
}

TEST_F(ScreenTest, EachBoxOverTheFrame) {
    struct box_case {
        const char* name;
        screen::box_geometry box;
    };
    const box_case kCases[] = {
        {"box_initializing", screen::initializing_box}, {"box_progress", screen::progress_box},
        {"box_confirmation", screen::confirmation_box}, {"box_error", screen::error_box},
        {"box_success", screen::success_box},
    };
    for (const box_case& c : kCases) {
        SCOPED_TRACE(c.name);
        presenting_console fresh;
        screen::draw_frame(fresh, app::banner_lines[0], app::banner_lines[1]);
        screen::draw_box(fresh, c.box);
        EXPECT_GOLDEN(fresh.screen(), c.name);
    }
}

// The boxes with their texts, as a run shows them over the frame.
TEST_F(ScreenTest, EachMessageBox) {
    struct message_case {
        const char* name;
        void (*show)(platform::text_console&);
    };
    const message_case kCases[] = {
        {"message_initializing",
         [](platform::text_console& console) {
             screen::show_initializing_box(console, app::initializing_text);
         }},
        {"message_error",
         [](platform::text_console& console) {
             screen::show_error_box(console, {app::error_heading, "User aborted update process",
                                              app::press_any_key_text});
         }},
        {"message_success",
         [](platform::text_console& console) {
             screen::show_success_box(
                 console,
                 {app::success_heading, "ZOLT has been successfully updated to version 1.13",
                  app::press_any_key_text},
                 &app::banner_lines[2]);
         }},
    };
    for (const message_case& c : kCases) {
        SCOPED_TRACE(c.name);
        presenting_console fresh;
        screen::draw_frame(fresh, app::banner_lines[0], app::banner_lines[1]);
        c.show(fresh);
        EXPECT_GOLDEN(fresh.screen(), c.name);
    }
}

TEST_F(ScreenTest, ProgressBox) {
    struct progress_case {
        const char* name;
        std::vector<int> percents;  // after opening with 0
    };
    const progress_case kCases[] = {
        {"progress_0", {}},          {"progress_1", {1}},
        {"progress_37", {1, 2, 37}}, {"progress_38", {37, 38}},
        {"progress_100", {50, 100}}, {"progress_lower_after_higher", {38, 11}},
    };
    for (const progress_case& c : kCases) {
        SCOPED_TRACE(c.name);
        presenting_console fresh;
        screen::draw_frame(fresh, app::banner_lines[0], app::banner_lines[1]);
        screen::progress_meter box(fresh);
        box.show_progress(0, progress_title);
        for (int percent : c.percents) box.show_progress(percent, nullptr);
        EXPECT_GOLDEN(fresh.screen(), c.name);
    }
}

TEST_F(ScreenTest, StepList) {
    struct steps_case {
        const char* name;
        int last_step;
    };
    const steps_case kCases[] = {{"steps_0", 0}, {"steps_1", 1}, {"steps_5", 5}};
    for (const steps_case& c : kCases) {
        SCOPED_TRACE(c.name);
        presenting_console fresh;
        screen::draw_frame(fresh, app::banner_lines[0], app::banner_lines[1]);
        for (int step = 0; step <= c.last_step; ++step) {
            screen::show_steps(fresh, step, app::step_texts, "1.12b", "1.13");
        }
        EXPECT_GOLDEN(fresh.screen(), c.name);
    }
}

// The screen as the question is asked: what the console presented before
// it read the answer.
TEST_F(ScreenTest, ConfirmationWithoutAndWithLeftoverFile) {
    struct confirm_case {
        const char* name;
        std::optional<std::string> leftover;
    };
    const confirm_case kCases[] = {
        {"confirm_no_leftover", std::nullopt},
        {"confirm_leftover", "ZOLT112b.EXE"},
    };
    for (const confirm_case& c : kCases) {
        SCOPED_TRACE(c.name);
        presenting_console fresh;
        screen::draw_frame(fresh, app::banner_lines[0], app::banner_lines[1]);
        fresh.add_keys("y");
        EXPECT_TRUE(screen::confirm_update(fresh, sample_texts, c.leftover));
        EXPECT_GOLDEN(fresh.presented, c.name);
    }
}

// The end of a run: outcome box over the steps, then the start state given
// back, cleared, and the message written with a line feed.
TEST_F(ScreenTest, AfterRestoreWindow) {
    const platform::screen_state start = screen().state();
    draw_sample_frame();
    screen::show_steps(console, 0, app::step_texts, "1.12b", "1.13");
    screen::draw_box(console, screen::error_box);
    screen().go_to(30, 4);
    screen::restore_window(console, start);
    screen().clear_window();
    screen().print("%s\n", "User aborted update process");
    EXPECT_GOLDEN(screen(), "restored");
}

}  // namespace
}  // namespace updzolt::testing
