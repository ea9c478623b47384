#include "platform/plain_lines.h"

#include "platform/cp437.h"

namespace updzolt {

std::string PlainLines::line(std::string_view text) {
    std::string line;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20) append_utf8(line, cp437_to_unicode(byte));
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) line += '\n';
    return line;
}

std::string PlainLines::progress(int percent, std::string_view title) {
    if (percent <= 0) {
        tenths_shown_ = 0;
        return title.empty() ? std::string() : line(title);
    }
    if (percent / 10 <= tenths_shown_) return {};
    tenths_shown_ = percent / 10;
    return line(std::to_string(percent) + "%");
}

}  // namespace updzolt
