// The printable form of names read from files.
#include "base/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace updzolt::base {
namespace {

// Tables of inputs and expected strings pin down how raw bytes become printable: escaped() also
// doubles backslashes, escaped_controls() leaves them alone so that it can run over text already
// escaped, and escaped_within() cuts the escaped form to a given room.
TEST(Printable, EveryByteOutsidePrintableAsciiIsAnEscape) {
    struct escape_case {
        const char* name;
        std::string text, shown;
    };
    const escape_case kCases[] = {
        {"plain name", "ZOLT 1.12b", "ZOLT 1.12b"},
        {"line ends and tab", "a\r\n\tb", "a\\r\\n\\tb"},
        {"backspace, bell, escape", std::string("\b\a\x1b[2J"), "\\x08\\x07\\x1B[2J"},
        {"NUL and delete", std::string("x\0\x7f", 3), "x\\x00\\x7F"},
        {"C1 control and high bytes", "\x9b\xc3\xa9\xff", "\\x9B\\xC3\\xA9\\xFF"},
        {"backslash", "a\\x1B", "a\\\\x1B"},
    };
    for (const escape_case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escaped(c.text), c.shown);
        // A message holding escaped names comes through the second pass as it is.
        EXPECT_EQ(escaped_controls(escaped(c.text)), escaped(c.text));
    }
    // The lone backslash stays single while the carriage return becomes an escape; escaped() would
    // have doubled the backslash.
    EXPECT_EQ(escaped_controls("a\\b\r"), "a\\b\\r");
}

TEST(Printable, ShortenedTextNeverEndsInsideAnEscape) {
    struct room_case {
        const char* name;
        std::string text;
        std::size_t room;
        std::string shown;
    };
    // Room counts characters of the escaped form, dots included. With room 8, "ab" takes 2 and the
    // dots 3; the 3 left cannot hold the 4 of \x1B, so the result is "ab...".
    const room_case kCases[] = {
        {"fits", "1.12b", 5, "1.12b"},
        {"escapes that fit exactly", "\r\r", 4, "\\r\\r"},
        {"cut before a whole escape", "ab\x1b\x1b", 8, "ab..."},
        {"cut after whole escapes", "\x1b\x1b\x1b", 11, "\\x1B\\x1B..."},
        {"room for the dots only", "abcdef", 3, "..."},
        {"less room than the dots", "abcdef", 2, ".."},
    };
    for (const room_case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string shown = escaped_within(c.text, c.room);
        EXPECT_EQ(shown, c.shown);
        EXPECT_LE(shown.size(), c.room);
    }
}

}  // namespace
}  // namespace updzolt::base
