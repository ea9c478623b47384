#include "platform/console.h"

namespace updzolt::platform {

display_choice choose_display(bool output_is_terminal, std::string_view term, int columns, int rows,
                              int fewest_rows) {
    display_choice choice;
    if (!output_is_terminal) {
        choice.reason = "Plain display: the output is not a terminal.";
        return choice;
    }
    if (term == "dumb") {
        choice.reason = "Plain display: TERM=dumb.";
        return choice;
    }
    if (columns < screen_columns || rows < fewest_rows) {
        const std::string needed =
            std::to_string(screen_columns) + "x" + std::to_string(fewest_rows);
        // A zero or negative dimension counts as unknown, so the message does not print it as a
        // size.
        choice.reason = columns <= 0 || rows <= 0
                            ? "Plain display: the terminal's size is unknown, the full screen "
                              "needs " +
                                  needed + "."
                            : "Plain display: the terminal has " + std::to_string(columns) + "x" +
                                  std::to_string(rows) + " cells, the full screen needs " + needed +
                                  ".";
        return choice;
    }
    choice.kind = display_kind::terminal;
    // Caps a taller terminal at screen_rows; a shorter one that passed the check above keeps its
    // own row count.
    choice.rows = rows < screen_rows ? rows : screen_rows;
    return choice;
}

}  // namespace updzolt::platform
