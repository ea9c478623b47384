#include "platform/internal/plain_lines.h"

namespace updzolt::platform::internal {

namespace {

// Lines, shades and blocks: what frames a text rather than says it.
bool is_drawing(std::uint8_t byte) {
    return byte >= 0xB0 && byte <= 0xDF;
}

}  // namespace

std::string plain_lines::line(std::string_view text, text_encoding encoding) {
    std::string line;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20) append_cp437(line, byte, encoding);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) line += '\n';
    return line;
}

std::string plain_lines::screen_lines(const text_screen& screen) const {
    std::string lines;
    for (int row = 1; row <= screen_rows; ++row) {
        std::string text;
        for (int column = 1; column <= screen_columns; ++column) {
            const std::uint8_t byte = screen.at(column, row).character;
            text += is_drawing(byte) ? ' ' : static_cast<char>(byte);
        }
        const std::size_t first = text.find_first_not_of(' ');
        if (first != std::string::npos) lines += encoded_line(text.substr(first));
    }
    return lines;
}

std::string plain_lines::progress(int percent, std::string_view title) {
    if (percent <= 0) {
        tenths_shown_ = 0;
        return title.empty() ? std::string() : encoded_line(title);
    }
    if (percent / 10 <= tenths_shown_) return {};
    tenths_shown_ = percent / 10;
    return encoded_line(std::to_string(percent) + "%");
}

}  // namespace updzolt::platform::internal
