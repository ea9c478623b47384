// What the plain display writes: the screens' texts as lines (UTF-8, or the
// locale's narrow character set), and a progress display as its title and
// then each further tenth it reaches. The consoles of each system only
// decide where the lines go.
#pragma once

#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/text_screen.h"

namespace updzolt::platform::internal {

class plain_lines {
  public:
    explicit plain_lines(text_encoding encoding = text_encoding::utf8) : encoding_(encoding) {}

    // The text as one line: code page 437 in the encoding, control characters
    // and trailing blanks dropped, a newline added. Empty when nothing is left.
    [[nodiscard]] static std::string line(std::string_view text,
                                          text_encoding encoding = text_encoding::utf8);
    [[nodiscard]] std::string encoded_line(std::string_view text) const {
        return line(text, encoding_);
    }

    // What a screen says, row by row: its texts without the lines, shades
    // and blocks around them, for a display that turns plain in mid-run.
    [[nodiscard]] std::string screen_lines(const text_screen& screen) const;

    // The lines for a progress report (text_console::note_progress), often none.
    [[nodiscard]] std::string progress(int percent, std::string_view title);

  private:
    text_encoding encoding_;
    int tenths_shown_ = 0;
};

}  // namespace updzolt::platform::internal
