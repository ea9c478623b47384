// Code page 437, the character set of the text screen, as Unicode.
#pragma once

#include <cstdint>
#include <string>

namespace updzolt::platform {

// The Unicode character that shows a code page 437 byte. Byte 0 shows as a
// blank; 1-31 and 127 are the glyphs the screen shows for them.
[[nodiscard]] char32_t cp437_to_unicode(std::uint8_t byte);

// Appends the UTF-8 form of a character.
void append_utf8(std::string& text, char32_t character);

// The characters the screens draw with: the corners and sides of a frame in
// double and in single lines, the blocks of a bar and the check mark.
namespace cp437 {
struct frame_lines {
    char down_right, horizontal, down_left, vertical, up_right, up_left;
};
inline constexpr frame_lines double_lines{'\xC9', '\xCD', '\xBB', '\xBA', '\xC8', '\xBC'};
inline constexpr frame_lines single_lines{'\xDA', '\xC4', '\xBF', '\xB3', '\xC0', '\xD9'};
inline constexpr char full_block = '\xDB';
inline constexpr char left_half_block = '\xDD';
inline constexpr char check_mark = '\xFB';
}  // namespace cp437

}  // namespace updzolt::platform

namespace updzolt::platform {

// How text reaches the output: UTF-8, or one byte a character in a locale's
// narrow character set (ISO 8859-1, or anything else read as ASCII).
enum class text_encoding { utf8, latin1, ascii };

// The character that draws a code page 437 line or shade byte while the
// terminal's DEC line-drawing set is selected (ESC ( 0): double lines become
// their single-line forms, shades and half blocks the checkerboard, degree,
// plus-minus, pi and the like their own forms. 0 when the byte has none.
[[nodiscard]] char dec_graphics_form(std::uint8_t byte);

// The byte that shows a code page 437 byte in a narrow encoding: ASCII as it
// is, ISO 8859-1 characters under latin1, lines as '-', '|' and '+', blocks
// as '#', a check mark as '+', anything else as '?'.
[[nodiscard]] char narrow_form(std::uint8_t byte, text_encoding encoding);

// Appends the form of a code page 437 byte in the encoding.
void append_cp437(std::string& text, std::uint8_t byte, text_encoding encoding);

}  // namespace updzolt::platform
