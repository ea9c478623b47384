#include "platform/internal/win32_keys.h"

#include <string_view>

#include "platform/cp437.h"

namespace updzolt::platform::internal {

namespace {

// Virtual-key codes of the Windows console.
enum virtual_key : std::uint16_t {
    vk_cancel = 0x03,  // Ctrl-Break
    vk_clear = 0x0C,
    vk_shift = 0x10,
    vk_control = 0x11,
    vk_menu = 0x12,  // Alt
    vk_pause = 0x13,
    vk_capital = 0x14,
    vk_prior = 0x21,
    vk_next = 0x22,
    vk_end = 0x23,
    vk_home = 0x24,
    vk_left = 0x25,
    vk_up = 0x26,
    vk_right = 0x27,
    vk_down = 0x28,
    vk_insert = 0x2D,
    vk_delete = 0x2E,
    vk_f1 = 0x70,
    vk_f12 = 0x7B,
};

// The sequence a VT terminal sends for an extended key; empty for a key
// that is no key press of its own (a modifier, Pause, a Windows key).
std::string_view sequence_of(std::uint16_t code) {
    static constexpr std::string_view function_keys[] = {
        "\x1bOP",   "\x1bOQ",   "\x1bOR",   "\x1bOS",   "\x1b[15~", "\x1b[17~",
        "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1b[23~", "\x1b[24~"};
    // The codes from vk_f1 to vk_f12 have no gap and the table follows their order: 0x74 gives
    // index 4, "\x1b[15~".
    if (code >= vk_f1 && code <= vk_f12) return function_keys[code - vk_f1];
    switch (code) {
        case vk_up:
            return "\x1b[A";
        case vk_down:
            return "\x1b[B";
        case vk_right:
            return "\x1b[C";
        case vk_left:
            return "\x1b[D";
        case vk_clear:
            return "\x1b[E";
        case vk_home:
            return "\x1b[H";
        case vk_end:
            return "\x1b[F";
        case vk_insert:
            return "\x1b[2~";
        case vk_delete:
            return "\x1b[3~";
        case vk_prior:
            return "\x1b[5~";
        case vk_next:
            return "\x1b[6~";
        default:
            return {};
    }
}

// An ASCII character is its own code and single byte; from 0x80 on the code is key::sequence and
// the bytes are UTF-8.
key character_key(char32_t character) {
    key pressed;
    if (character < 0x80) {
        pressed.code = static_cast<int>(character);
        pressed.bytes.assign(1, static_cast<char>(character));
    } else {
        pressed.code = key::sequence;
        append_utf8(pressed.bytes, character);
    }
    return pressed;
}

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::vector<key> key_decoder::decode(const key_event& event) {
    // A character typed on the numeric keypad with Alt held comes with the
    // release of Alt; every other release is no key.
    const bool alt_composed =
        !event.key_down && event.virtual_key == vk_menu && event.character != 0;
    if (!event.key_down && !alt_composed) return {};
    if (event.virtual_key == vk_cancel ||
        is_break_byte(static_cast<unsigned char>(event.character)))
        return {};
    if (event.virtual_key == vk_shift || event.virtual_key == vk_control ||
        (event.virtual_key == vk_menu && !alt_composed) || event.virtual_key == vk_pause ||
        event.virtual_key == vk_capital) {
        return {};
    }

    key pressed;
    if (event.character == 0) {
        const std::string_view sequence = sequence_of(event.virtual_key);
        if (sequence.empty()) return {};
        pressed.code = key::sequence;
        pressed.bytes = sequence;
    } else if (is_high_surrogate(event.character)) {
        high_surrogate_ = event.character;
        return {};
    } else if (is_low_surrogate(event.character)) {
        if (high_surrogate_ == 0) return {};
        const char32_t character = 0x10000 + ((char32_t(high_surrogate_) - 0xD800) << 10) +
                                   (char32_t(event.character) - 0xDC00);
        high_surrogate_ = 0;
        pressed = character_key(character);
    } else {
        pressed = character_key(event.character);
    }
    high_surrogate_ = 0;
    const std::size_t presses = event.repeat_count == 0 ? 1 : event.repeat_count;
    return std::vector<key>(presses, pressed);
}

}  // namespace updzolt::platform::internal
