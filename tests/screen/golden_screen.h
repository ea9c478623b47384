// Golden screens: a whole text screen kept as a fixture file, its characters
// (code page 437 shown as UTF-8) and its attributes as two grids, compared
// cell by cell. UPDZ_UPDATE_GOLDEN=1 rewrites the fixtures from the screens
// the tests draw; review the diff like code.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/text_screen.h"

namespace updzolt::testing {

// Compares screen with tests/screen/golden/<name>.txt; on a difference
// prints both screens and the first differing cells.
::testing::AssertionResult matches_golden(const platform::text_screen& screen,
                                          const std::string& name);

// The screen as a fixture file holds it.
std::string golden_text(const platform::text_screen& screen);

}  // namespace updzolt::testing

#define EXPECT_GOLDEN(screen, name) EXPECT_TRUE(::updzolt::testing::matches_golden(screen, name))
