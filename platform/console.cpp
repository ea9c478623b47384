#include "platform/console.h"

namespace updzolt {

display_kind choose_display(bool output_is_terminal, std::string_view term, int columns, int rows) {
    if (!output_is_terminal || term == "dumb") return display_kind::plain;
    if (columns < screen_columns || rows < screen_rows) return display_kind::plain;
    return display_kind::terminal;
}

}  // namespace updzolt
