// Keys on Windows: what the consoles read keys from, and the decoding of the
// console's key events into keys. The decoding is plain code without system
// calls, so it is built and tested on every system.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/console.h"

namespace updzolt::platform::internal {

// Where a Windows console takes its keys from: the console's input, or the
// bytes of a file or pipe.
class key_source {
  public:
    virtual ~key_source() = default;
    virtual key read_key() = 0;
    [[nodiscard]] virtual bool key_waiting() = 0;
    // Gives the input its mode back.
    virtual void restore() {}
};

// The characters of the break keys, Ctrl-C and Ctrl-\ (a break key of the
// POSIX build, dropped here too so that both builds take the same keys).
// They are never keys.
[[nodiscard]] constexpr bool is_break_byte(unsigned char byte) {
    return byte == 0x03 || byte == 0x1C;
}

// The fields of a console key event (KEY_EVENT_RECORD) that make a key.
struct key_event {
    bool key_down = true;
    std::uint16_t virtual_key = 0;
    char16_t character = 0;  // UTF-16 unit, 0 for a key without a character
    std::uint16_t repeat_count = 1;
};

// Turns key events into keys: one key per press (a held key repeats it),
// nothing for a release, for a modifier alone or for the break keys
// (Ctrl-Break, Ctrl-C, Ctrl-\). A
// character key gives its character (as UTF-8 when not ASCII); an extended
// key (arrows, Home, F1 ...) gives one key of the escape sequence a VT
// terminal sends for it, as the POSIX keyboard reads it.
class key_decoder {
  public:
    [[nodiscard]] std::vector<key> decode(const key_event& event);

  private:
    char16_t high_surrogate_ = 0;  // the first half of a character outside the BMP
};

}  // namespace updzolt::platform::internal
