// The break keys' console control handler on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/break_keys.h"

namespace updzolt::platform {
namespace {

int breaks_seen = 0;
void count_break(int) {
    ++breaks_seen;
}

TEST(Win32BreakKeys, CtrlCReachesTheHandlerAndNotTheProcessUntilGivenBack) {
    const saved_break_keys saved = save_and_ignore_break_keys(count_break);
    EXPECT_TRUE(saved.console_handler_added);
    // Without a console there is no Ctrl-C to send; the handler is in place all the same.
    if (::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0) {
        for (int i = 0; i < 100 && breaks_seen == 0; ++i) ::Sleep(10);
        EXPECT_EQ(breaks_seen, 1);
    }
    restore_break_keys(saved);
}

}  // namespace
}  // namespace updzolt::platform
