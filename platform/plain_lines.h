// What the plain display writes: the screens' texts as lines of UTF-8, and a
// progress display as its title and then each further tenth it reaches. The
// consoles of each system only decide where the lines go.
#pragma once

#include <string>
#include <string_view>

namespace updzolt {

class PlainLines {
  public:
    // The text as one line: code page 437 as UTF-8, control characters and
    // trailing blanks dropped, a newline added. Empty when nothing is left.
    [[nodiscard]] static std::string line(std::string_view text);

    // The lines for a progress report (Console::note_progress), often none.
    [[nodiscard]] std::string progress(int percent, std::string_view title);

  private:
    int tenths_shown_ = 0;
};

}  // namespace updzolt
