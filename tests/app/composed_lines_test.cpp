// The composed messages fit their box rows whatever the release names.
#include <gtest/gtest.h>

#include <string>

#include "app/composed_lines.h"
#include "app/fixed_texts.h"
#include "app/internal/identification.h"

namespace updzolt::app {
namespace {

using package::lookup_result;

const std::string long_name = "ZOLT " + std::string(94, '9');  // 99 characters

TEST(ComposedLines, FitTheirRowsForShortAndLongNames) {
    struct line_case {
        const char* name;
        std::string line;
        std::size_t room;
        std::string must_contain;
    };
    const line_case cases[] = {
        {"lookup", lookup_failure_line(lookup_result::release_not_listed, "ZOLT 1.12b"),
         error_box_room, "ZOLT 1.12b"},
        {"lookup names the code", lookup_failure_line(lookup_result::short_table, "ZOLT 1.12b"),
         error_box_room, "3"},
        {"lookup, 31-character name",
         lookup_failure_line(lookup_result::size_mismatch, std::string(31, 'Z')), error_box_room,
         std::string(31, 'Z')},
        {"lookup, 99-character name",
         lookup_failure_line(lookup_result::release_not_listed, long_name), error_box_room, "..."},
        {"old release", old_release_failure_line("ZOLT 1.12b"), error_box_room, "ZOLT 1.12b"},
        {"old release, 99-character name", old_release_failure_line(long_name), error_box_room,
         "..."},
        {"title", patch_progress_title("ZOLT 1.12b", "ZOLT 1.13"), screen::progress_title_room,
         "1.12b to 1.13"},
        {"title, 31-character names",
         patch_progress_title("ZOLT " + std::string(26, 'a'), "ZOLT " + std::string(26, 'b')),
         screen::progress_title_room, " to "},
        {"success", success_line("ZOLT 1.13"), success_box_room, "1.13"},
        {"success, long target", success_line(long_name), success_box_room, "..."},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LE(c.line.size(), c.room) << c.line;
        EXPECT_LE(c.line.size(), message_limit);
        EXPECT_NE(c.line.find(c.must_contain), std::string::npos) << c.line;
    }
}

TEST(ComposedLines, DiskSpaceLineTellsNeedAndRoomInOneUnit) {
    constexpr std::uint64_t kb = 1024, mb = kb * 1024, gb = mb * 1024;
    // The divisions drop a fraction, which the megabyte case uses: mb / 5 is just under two
    // tenths, so the need reaches 3.2 only when rounded up, while mb / 10 + 1 is just over one
    // tenth, so the room still shows 1.1 when rounded down.
    struct {
        const char* name;
        std::uint64_t needed, available;
        std::string line;
    } const cases[] = {
        {"bytes", 600, 100, "Not enough disk space: 600 bytes needed, 100 bytes free"},
        {"megabytes", 3 * mb + mb / 5, mb + mb / 10 + 1,
         "Not enough disk space: 3.2 MB needed, 1.1 MB free"},
        {"need rounded up, room down: never the same figure", mb + 1, mb - 1,
         "Not enough disk space: 1.1 MB needed, 0.9 MB free"},
        {"unit chosen by the need", 5 * kb, 0, "Not enough disk space: 5.0 KB needed, 0.0 KB free"},
        {"the largest need: three files of 4 GB", 12 * gb, 12 * gb - 1,
         "Not enough disk space: 12.0 GB needed, 11.9 GB free"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The need alone picks the unit for both figures. With 5 KB needed and nothing free the
        // second figure is 0.0 KB, not 0 bytes, so the two can be compared at a glance.
        const std::string line = not_enough_space_line(c.needed, c.available);
        EXPECT_EQ(line, c.line);
        EXPECT_LE(line.size(), error_box_room);
    }
}

TEST(ComposedLines, ControlCharactersOfANameAreNotPassedOn) {
    const std::string line =
        lookup_failure_line(lookup_result::release_not_listed, "ZOLT \x1b[2J\a\b\r\n1.2");
    // The cast matters where char is signed: a byte from 0x80 up would otherwise be negative and
    // fail as if it were a control character.
    for (const char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << line;
    // The end of the name follows the control characters, so a line that simply stopped at the
    // first of them would fail here.
    EXPECT_NE(line.find("1.2"), std::string::npos);
}

TEST(ComposedLines, EngineResultsWithoutAnEntryNameTheirNumber) {
    // 7 and 12 are answered from the table. -1 and 13 lie just outside it on either side and must
    // give the general text with the number, without being used as an index.
    EXPECT_EQ(engine_failure_text(7), engine_result_texts[7]);
    EXPECT_EQ(engine_failure_text(12), engine_result_texts[12]);
    EXPECT_EQ(engine_failure_text(-1),
              "System error -1, please contact Tovalin technical support!");
    EXPECT_EQ(engine_failure_text(13),
              "System error 13, please contact Tovalin technical support!");
}

// The identification tells updpack the release the texts announce: it must
// be the one the title, the success box and the offer name.
TEST(Identification, AnnouncesTheReleaseOfTheFixedTexts) {
    EXPECT_EQ(internal::identification_value("announces"), internal::announced_release);
    const std::string number(internal::announced_release.substr(5));
    EXPECT_EQ(std::string(banner_lines[0]), "UPDZOLT " + number);
    EXPECT_NE(std::string(banner_lines[2]).find("version " + number), std::string::npos);
    for (int line : {16, 19}) {
        SCOPED_TRACE(line);
        EXPECT_NE(std::string(banner_lines[line]).find("ZOLT " + number), std::string::npos);
    }
    EXPECT_FALSE(internal::identification_value("version").empty());
    EXPECT_FALSE(internal::identification_value("revision").empty());
    EXPECT_TRUE(internal::identification_value("missing").empty());
}

}  // namespace
}  // namespace updzolt::app
