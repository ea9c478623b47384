#include "golden_screen.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/cp437.h"

namespace updzolt::testing {

namespace {

// Each heading must stay exactly one line long, because differences finds the grids by counting
// lines. The wording itself is not compared.
constexpr const char* characters_heading = "characters:\n";
constexpr const char* attributes_heading = "attributes (foreground background):\n";

// Without UPDZ_SOURCE_DIR the path is relative to the current directory, which then has to be the
// source root.
std::string fixture_path(const std::string& name) {
    const char* source = std::getenv("UPDZ_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/screen/golden/" + name + ".txt";
}

// Just the exact value 1 turns rewriting on; 0, an empty value or an unset variable all compare.
bool rewriting() {
    const char* flag = std::getenv("UPDZ_UPDATE_GOLDEN");
    return flag != nullptr && std::string(flag) == "1";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The characters of a UTF-8 line, one string per character.
std::vector<std::string> characters_of(const std::string& line) {
    // The lead byte gives the length of the sequence: a double-line corner is E2 95 94 in UTF-8,
    // so 0xE2 selects 3. A stray continuation byte counts as one character, and substr shortens a
    // sequence cut off by the end of the line, so the loop always moves forward.
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(line[i]);
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        characters.push_back(line.substr(i, length));
        i += length;
    }
    return characters;
}

std::string shown_character(const platform::cell& c) {
    std::string text;
    platform::append_utf8(text, platform::cp437_to_unicode(c.character));
    return text;
}

// The mask keeps the low four bits, so a caller gets the background by shifting first: 0x1F gives
// F, and 0x1F >> 4 gives 1.
char hex(int value) {
    return "0123456789ABCDEF"[value & 0x0F];
}

std::string describe(const std::string& character, const std::string& attribute) {
    std::string text(1, '\'');
    text += character;
    text += "' fg/bg ";
    text += attribute;
    return text;
}

struct cell_difference {
    int column, row;
    std::string expected, actual;
};

// Compares the screen with the fixture's two grids, cell by cell.
std::vector<cell_difference> differences(const platform::text_screen& screen,
                                         const std::string& fixture) {
    std::vector<cell_difference> found;
    const std::vector<std::string> lines = lines_of(fixture);
    const auto line = [&](std::size_t i) { return i < lines.size() ? lines[i] : std::string(); };
    // Line 0 is the characters heading, 1-25 the characters, 26 the
    // attributes heading, 27-51 the attributes.
    for (int row = 1; row <= platform::screen_rows; ++row) {
        const std::vector<std::string> chars = characters_of(line(static_cast<std::size_t>(row)));
        const std::string attrs = line(static_cast<std::size_t>(26 + row));
        for (int column = 1; column <= platform::screen_columns; ++column) {
            const platform::cell& actual = screen.at(column, row);
            const auto c = static_cast<std::size_t>(column - 1);
            const std::string expected_char = c < chars.size() ? chars[c] : "?";
            const std::string expected_attr =
                attrs.size() > c + 81 ? std::string{attrs[c], attrs[c + 81]} : "??";
            const std::string actual_attr{hex(actual.attribute), hex(actual.attribute >> 4)};
            if (expected_char != shown_character(actual) || expected_attr != actual_attr) {
                found.push_back({column, row, describe(expected_char, expected_attr),
                                 describe(shown_character(actual), actual_attr)});
            }
        }
    }
    return found;
}

}  // namespace

std::string golden_text(const platform::text_screen& screen) {
    return characters_heading + screen.characters_to_string() + attributes_heading +
           screen.attributes_to_string();
}

::testing::AssertionResult matches_golden(const platform::text_screen& screen,
                                          const std::string& name) {
    const std::string path = fixture_path(name);
    if (rewriting()) {
        std::ofstream(path, std::ios::binary) << golden_text(screen);
        return ::testing::AssertionSuccess() << "rewrote " << path;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return ::testing::AssertionFailure()
               << "no golden screen " << path << " (UPDZ_UPDATE_GOLDEN=1 writes it); actual:\n"
               << golden_text(screen);
    }
    std::stringstream fixture;
    fixture << in.rdbuf();
    const std::vector<cell_difference> found = differences(screen, fixture.str());
    if (found.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << found.size() << " cells differ from " << path << "\n";
    for (std::size_t i = 0; i < found.size() && i < 20; ++i) {
        failure << "  (" << found[i].column << ", " << found[i].row << "): expected "
                << found[i].expected << ", actual " << found[i].actual << "\n";
    }
    failure << "expected:\n" << fixture.str() << "actual:\n" << golden_text(screen);
    return failure;
}

}  // namespace updzolt::testing
