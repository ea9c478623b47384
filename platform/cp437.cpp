#include "platform/cp437.h"

#include <array>

namespace updzolt::platform {

namespace {

// Indexed directly by the byte, so the position of each entry is its meaning. Every value fits in
// 16 bits, and none is below 0x20, so no byte turns into a control character.
constexpr std::array<char16_t, 256> cp437_unicode{
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

// Needs no range check: a std::uint8_t cannot exceed 255 and the table has 256 entries.
char32_t cp437_to_unicode(std::uint8_t byte) {
    return cp437_unicode[byte];
}

// Picks the shortest UTF-8 form by range: the lead byte carries the top bits and each following
// byte six more. For example 0x2551 takes the three-byte branch and becomes E2 95 91.
void append_utf8(std::string& text, char32_t character) {
    if (character < 0x80) {
        text += static_cast<char>(character);
    } else if (character < 0x800) {
        text += static_cast<char>(0xC0 | (character >> 6));
        text += static_cast<char>(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        text += static_cast<char>(0xE0 | (character >> 12));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        // Entries of the table above never get here, being 16 bits wide; only characters from
        // 0x10000 up do.
        text += static_cast<char>(0xF0 | (character >> 18));
        text += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    }
}

}  // namespace updzolt::platform

namespace updzolt::platform {

namespace {

// The arms of the line characters 0xB3 to 0xDA: up, down, left, right.
constexpr std::uint8_t up = 1, down = 2, left = 4, right = 8;
// Entries must stay in byte order, since the index is the byte minus 0xB3. Single and double
// strokes are not told apart: B4, B5 and B6 have the same value.
constexpr std::uint8_t line_arms[0xDA - 0xB3 + 1] = {
    up | down,                 // B3
    up | down | left,          // B4
    up | down | left,          // B5
    up | down | left,          // B6
    down | left,               // B7
    down | left,               // B8
    up | down | left,          // B9
    up | down,                 // BA
    down | left,               // BB
    up | left,                 // BC
    up | left,                 // BD
    up | left,                 // BE
    down | left,               // BF
    up | right,                // C0
    up | left | right,         // C1
    down | left | right,       // C2
    up | down | right,         // C3
    left | right,              // C4
    up | down | left | right,  // C5
    up | down | right,         // C6
    up | down | right,         // C7
    up | right,                // C8
    down | right,              // C9
    up | left | right,         // CA
    down | left | right,       // CB
    up | down | right,         // CC
    left | right,              // CD
    up | down | left | right,  // CE
    up | left | right,         // CF
    up | left | right,         // D0
    down | left | right,       // D1
    down | left | right,       // D2
    up | right,                // D3
    up | right,                // D4
    down | right,              // D5
    down | right,              // D6
    up | down | left | right,  // D7
    up | down | left | right,  // D8
    up | left,                 // D9
    down | right,              // DA
};

// Every table entry has at least two arms, so 0 is free to mean "not a line character".
std::uint8_t arms_of(std::uint8_t byte) {
    return byte >= 0xB3 && byte <= 0xDA ? line_arms[byte - 0xB3] : 0;
}

// Expects a nonzero result of arms_of(). For example 0xC9 has down and right, which gives 'l'.
char dec_line(std::uint8_t arms) {
    switch (arms) {
        case up | down:
            return 'x';
        case left | right:
            return 'q';
        case down | right:
            return 'l';
        case down | left:
            return 'k';
        case up | right:
            return 'm';
        case up | left:
            return 'j';
        case up | down | right:
            return 't';
        case up | down | left:
            return 'u';
        case up | left | right:
            return 'v';
        case down | left | right:
            return 'w';
        // Of the arm sets in the table only the full cross, with all four, is left for this case.
        default:
            return 'n';
    }
}

// The full block 0xDB lies between the two ranges and is left out on purpose: it has no DEC form
// here, and narrow_form() tests for it separately.
bool is_shade_or_half_block(std::uint8_t byte) {
    return (byte >= 0xB0 && byte <= 0xB2) || (byte >= 0xDC && byte <= 0xDF);
}

}  // namespace

char dec_graphics_form(std::uint8_t byte) {
    if (const std::uint8_t arms = arms_of(byte); arms != 0) return dec_line(arms);
    if (is_shade_or_half_block(byte)) return 'a';
    switch (byte) {
        case 0x04:
            return '`';  // diamond
        case 0x9C:
            return '}';  // pound sign
        case 0xE3:
            return '{';  // pi
        case 0xF1:
            return 'g';  // plus-minus
        case 0xF2:
            return 'z';  // greater or equal
        case 0xF3:
            return 'y';  // less or equal
        case 0xF8:
            return 'f';  // degree
        case 0xF9:
        case 0xFA:
            return '~';  // centred dot
        default:
            return 0;
    }
}

// The tests run from the most faithful form to the crudest. Under any encoding but latin1,
// accented letters fall through to '?': 0x81 (0xFC in Unicode) gives byte FC under latin1 and '?'
// under ascii.
char narrow_form(std::uint8_t byte, text_encoding encoding) {
    const char32_t unicode = cp437_to_unicode(byte);
    // Compares the Unicode value, not the byte, so byte 0x1B, an arrow glyph in the table, ends as
    // '?' and cannot start an escape sequence on the terminal.
    if (unicode < 0x80) return static_cast<char>(unicode);
    // ISO 8859-1 codes equal the first 256 Unicode values, so the cast is the whole conversion.
    if (encoding == text_encoding::latin1 && unicode <= 0xFF) return static_cast<char>(unicode);
    if (const std::uint8_t arms = arms_of(byte); arms != 0) {
        // Only straight lines keep their direction; corners, tees and crosses all become '+'. So
        // 0xBA gives '|', 0xCD gives '-' and 0xC9 gives '+'.
        if (arms == (up | down)) return '|';
        return arms == (left | right) ? '-' : '+';
    }
    if (is_shade_or_half_block(byte) || byte == 0xDB || byte == 0xFE) return '#';
    return byte == 0xFB ? '+' : '?';
}

// Adds one character, but not always one byte: 0xDB adds E2 96 88 in UTF-8 and a single '#'
// otherwise, so the length of the text is no measure of screen columns.
void append_cp437(std::string& text, std::uint8_t byte, text_encoding encoding) {
    if (encoding == text_encoding::utf8) {
        append_utf8(text, cp437_to_unicode(byte));
    } else {
        text += narrow_form(byte, encoding);
    }
}

}  // namespace updzolt::platform
