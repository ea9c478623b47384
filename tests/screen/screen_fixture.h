// A console that keeps the screen as it was last presented, and the texts
// the screens show in a run of the sample release.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "app/fixed_texts.h"
#include "screen/boxes.h"
#include "screen/confirmation.h"
#include "tests/support/scripted_console.h"

namespace updzolt::testing {

class presenting_console : public scripted_console {
  public:
    void present() override {
        scripted_console::present();
        presented = screen();
    }
    platform::text_screen presented;
};

inline const screen::confirmation_texts sample_texts{app::banner_lines[0], app::banner_lines[1],
                                                     "1.12b", "1.13"};

class ScreenTest : public ::testing::Test {
  protected:
    void draw_sample_frame() {
        screen::draw_frame(console, app::banner_lines[0], app::banner_lines[1]);
    }
    platform::text_screen& screen() { return console.screen(); }

    presenting_console console;
};

}  // namespace updzolt::testing
