// Code page 437, the character set of the text screen, as Unicode.
#pragma once

#include <cstdint>
#include <string>

namespace updzolt {

// The Unicode character that shows a code page 437 byte. Byte 0 shows as a
// blank; 1-31 and 127 are the glyphs the screen shows for them.
[[nodiscard]] char32_t cp437_to_unicode(std::uint8_t byte);

// Appends the UTF-8 form of a character.
void append_utf8(std::string& text, char32_t character);

}  // namespace updzolt
