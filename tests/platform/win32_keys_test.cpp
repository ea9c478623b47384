// The decoding of Windows console key events into keys: one key per press,
// nothing for releases, modifiers and the break keys.
#include "platform/internal/win32_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace updzolt::platform::internal {
namespace {

// Windows virtual-key codes as plain numbers. A letter key has the code of its capital, so Y is
// 0x59 whether y or Y is typed.
constexpr std::uint16_t vk_return = 0x0D, vk_shift = 0x10, vk_control = 0x11, vk_menu = 0x12,
                        vk_cancel = 0x03, vk_up = 0x26, vk_left = 0x25, vk_f1 = 0x70, vk_f5 = 0x74,
                        vk_delete = 0x2E, vk_lwin = 0x5B, vk_y = 0x59, vk_c = 0x43;

// Reducing keys to their bytes lets one comparison check their number, order and content. The
// codes are checked in a test of their own.
std::vector<std::string> bytes_of(const std::vector<key>& keys) {
    std::vector<std::string> out;
    for (const key& k : keys) out.push_back(k.bytes);
    return out;
}

TEST(KeyDecoder, EachPressIsOneKeyAndNothingElseIs) {
    struct key_case {
        const char* name;
        key_event event;
        std::vector<std::string> keys;
    };
    const key_case kCases[] = {
        {"a letter", {true, vk_y, u'y', 1}, {"y"}},
        {"Enter", {true, vk_return, u'\r', 1}, {"\r"}},
        {"its release", {false, vk_y, u'y', 1}, {}},
        {"a held key repeats", {true, vk_y, u'Y', 3}, {"Y", "Y", "Y"}},
        {"repeat count 0 is one press", {true, vk_y, u'y', 0}, {"y"}},
        {"Shift alone", {true, vk_shift, 0, 1}, {}},
        {"Ctrl alone", {true, vk_control, 0, 1}, {}},
        {"Alt alone", {true, vk_menu, 0, 1}, {}},
        {"a Windows key", {true, vk_lwin, 0, 1}, {}},
        {"Ctrl-C", {true, vk_c, u'\x03', 1}, {}},
        {"Ctrl-Break", {true, vk_cancel, 0, 1}, {}},
        {"Ctrl-\\", {true, 0xDC, u'\x1c', 1}, {}},
        {"up arrow", {true, vk_up, 0, 1}, {"\x1b[A"}},
        {"left arrow", {true, vk_left, 0, 1}, {"\x1b[D"}},
        {"F1", {true, vk_f1, 0, 1}, {"\x1bOP"}},
        {"F5", {true, vk_f5, 0, 1}, {"\x1b[15~"}},
        {"Delete", {true, vk_delete, 0, 1}, {"\x1b[3~"}},
        {"a non-ASCII character", {true, 0, u'\u00e9', 1}, {"\xc3\xa9"}},
        {"Alt and the keypad: the release of Alt", {false, vk_menu, u'\u00e4', 1}, {"\xc3\xa4"}},
    };
    for (const key_case& c : kCases) {
        SCOPED_TRACE(c.name);
        key_decoder decoder;
        EXPECT_EQ(bytes_of(decoder.decode(c.event)), c.keys);
    }
}

TEST(KeyDecoder, CodesTellBytesFromSequences) {
    key_decoder decoder;
    const std::vector<key> letter = decoder.decode({true, vk_y, u'n', 1});
    ASSERT_EQ(letter.size(), 1u);
    EXPECT_TRUE(letter[0].is('n'));
    const std::vector<key> arrow = decoder.decode({true, vk_up, 0, 1});
    ASSERT_EQ(arrow.size(), 1u);
    EXPECT_EQ(arrow[0].code, key::sequence);
    const std::vector<key> accented = decoder.decode({true, 0, u'\u00fc', 1});
    ASSERT_EQ(accented.size(), 1u);
    EXPECT_EQ(accented[0].code, key::sequence);
}

TEST(KeyDecoder, ACharacterOutsideTheBmpIsOneKeyFromItsTwoHalves) {
    key_decoder decoder;
    EXPECT_TRUE(decoder.decode({true, 0, char16_t(0xD83D), 1}).empty());
    EXPECT_EQ(bytes_of(decoder.decode({true, 0, char16_t(0xDE00), 1})),
              std::vector<std::string>{"\xf0\x9f\x98\x80"});
    // A second half without its first is dropped.
    EXPECT_TRUE(decoder.decode({true, 0, char16_t(0xDE00), 1}).empty());
}

TEST(BreakBytes, CtrlCAndCtrlBackslashOnly) {
    EXPECT_TRUE(is_break_byte(0x03));
    EXPECT_TRUE(is_break_byte(0x1C));
    EXPECT_FALSE(is_break_byte(0x1B));
    EXPECT_FALSE(is_break_byte('y'));
}

}  // namespace
}  // namespace updzolt::platform::internal
