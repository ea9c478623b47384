// A terminal screen read through libvterm as an SVG picture: 80x25 cells in
// the 16 colours of the text screen, each character at its cell's place, for
// the pictures of the README.
#pragma once

#include <string>

#include "tests/e2e/pty_session.h"

namespace updzolt::testing {

inline constexpr int svg_cell_width = 10;
inline constexpr int svg_cell_height = 19;

// The 16 colours in the terminal's order (red before blue); the terminal's
// default colours are those of the screen's start, light grey on black.
inline std::string svg_colour(int terminal_index, bool foreground) {
    static const char* const palette[16] = {
        "#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa",
        "#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff"};
    if (terminal_index < 0 || terminal_index > 15) return foreground ? palette[7] : palette[0];
    return palette[terminal_index];
}

inline std::string svg_escaped(char32_t character) {
    switch (character) {
        case U'&':
            return "&amp;";
        case U'<':
            return "&lt;";
        case U'>':
            return "&gt;";
        default: {
            std::string text;
            platform::append_utf8(text, character);
            return text;
        }
    }
}

// The first 25 rows and 80 columns of the session's screen.
inline std::string screen_svg(const pty_session& session) {
    constexpr int columns = 80, rows = 25;
    const std::string width = std::to_string(columns * svg_cell_width);
    const std::string height = std::to_string(rows * svg_cell_height);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width +
                      "\" height=\"" + height + "\" viewBox=\"0 0 " + width + " " + height +
                      "\">\n<g shape-rendering=\"crispEdges\">\n";
    std::string text;
    for (int row = 1; row <= rows; ++row) {
        const int y = (row - 1) * svg_cell_height;
        // Backgrounds: one rectangle for each run of a colour. Each reaches
        // one unit into the cells right of it and below it, which the runs
        // drawn after it cover again: scaled to any size, neighbouring
        // rectangles overlap instead of leaving a hairline of the page
        // between them where their edges fall between two pixels.
        const int overlap_down = row < rows ? 1 : 0;
        for (int column = 1; column <= columns;) {
            const std::string colour = svg_colour(session.background(column, row), false);
            int end = column;
            while (end <= columns && svg_colour(session.background(end, row), false) == colour)
                ++end;
            const int overlap_right = end <= columns ? 1 : 0;
            svg += "<rect x=\"" + std::to_string((column - 1) * svg_cell_width) + "\" y=\"" +
                   std::to_string(y) + "\" width=\"" +
                   std::to_string((end - column) * svg_cell_width + overlap_right) +
                   "\" height=\"" + std::to_string(svg_cell_height + overlap_down) + "\" fill=\"" +
                   colour + "\"/>\n";
            column = end;
        }
        // Characters: one element for each run of a colour, each character
        // placed on its cell; a run of blanks draws nothing.
        for (int column = 1; column <= columns;) {
            const std::string colour = svg_colour(session.foreground(column, row), true);
            std::string characters, places;
            bool blank = true;
            int end = column;
            for (; end <= columns && svg_colour(session.foreground(end, row), true) == colour;
                 ++end) {
                const char32_t character = session.cell_at(end, row).chars[0];
                blank = blank && (character == 0 || character == U' ');
                characters += svg_escaped(character == 0 ? U' ' : character);
                if (!places.empty()) places += ' ';
                places += std::to_string((end - 1) * svg_cell_width);
            }
            if (!blank) {
                text += "<text x=\"" + places + "\" y=\"" + std::to_string(y + 15) + "\" fill=\"" +
                        colour + "\">" + characters + "</text>\n";
            }
            column = end;
        }
    }
    svg +=
        "</g>\n<g font-family=\"DejaVu Sans Mono, monospace\" font-size=\"16.6\" "
        "xml:space=\"preserve\">\n" +
        text + "</g>\n</svg>\n";
    return svg;
}

}  // namespace updzolt::testing
