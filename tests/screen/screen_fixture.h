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

class PresentingConsole : public ScriptedConsole {
  public:
    void present() override {
        ScriptedConsole::present();
        presented = screen();
    }
    TextScreen presented;
};

inline const confirmation_texts sample_texts{banner_lines[0], banner_lines[1], "1.12b", "1.13"};

class ScreenTest : public ::testing::Test {
  protected:
    void draw_sample_frame() { draw_frame(console, banner_lines[0], banner_lines[1]); }
    TextScreen& screen() { return console.screen(); }

    PresentingConsole console;
};

}  // namespace updzolt::testing
