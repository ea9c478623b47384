/*
 * Turns arbitrary bytes into printable ASCII one byte at a time; the full, controls-only and
 * length-limited forms all share one per-byte routine, so they cannot disagree on an escape.
 */
#include "base/printable.h"

namespace updzolt::base {

namespace {

constexpr std::string_view ellipsis = "...";

void append_escape(std::string& out, unsigned char byte, bool backslash_too) {
    constexpr char hex_digits[] = "0123456789ABCDEF";
    // When backslash_too is false, a backslash falls through to the last branch and is kept as it
    // is.
    if (byte == '\\' && backslash_too) {
        out += "\\\\";
    } else if (byte == '\n') {
        out += "\\n";
    } else if (byte == '\r') {
        out += "\\r";
    } else if (byte == '\t') {
        out += "\\t";
    } else if (byte < 0x20 || byte >= 0x7F) {
        // Bytes from 0x7F up land here too, so a UTF-8 character becomes one escape per byte: 0xC3
        // 0xA9 gives \xC3\xA9.
        out += "\\x";
        out += hex_digits[byte >> 4];
        out += hex_digits[byte & 0x0F];
    } else {
        out += static_cast<char>(byte);
    }
}

std::string escape(std::string_view text, bool backslash_too) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) append_escape(out, static_cast<unsigned char>(c), backslash_too);
    return out;
}

}  // namespace

std::string escaped(std::string_view text) {
    return escape(text, true);
}

std::string escaped_controls(std::string_view text) {
    return escape(text, false);
}

std::string escaped_within(std::string_view text, std::size_t room) {
    std::string whole = escaped(text);
    if (whole.size() <= room) return whole;
    const std::size_t keep = room > ellipsis.size() ? room - ellipsis.size() : 0;
    std::string out;
    std::string piece;
    for (const char c : text) {
        piece.clear();
        append_escape(piece, static_cast<unsigned char>(c), true);
        // Stops before an escape that would not fit whole: with room 6, keep is 3, and "ab", line
        // feed, "cde" gives "ab...".
        if (out.size() + piece.size() > keep) break;
        out += piece;
    }
    // out never exceeds keep, so the subtraction cannot wrap; a room of 2 leaves just "..".
    out += ellipsis.substr(0, room - out.size());
    return out;
}

}  // namespace updzolt::base
