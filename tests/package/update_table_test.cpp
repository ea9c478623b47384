#include "package/update_table.h"

#include "tests/package/fixture_files.h"
#include "tests/support/package_files.h"

namespace updzolt::package {
namespace {

using namespace testing;

// A 128-byte buffer as the row it holds.
std::span<std::uint8_t, update_row_size> as_row(bytes& row) {
    // The span points into the vector, so serializing through it changes the vector's own bytes.
    // The vector must already hold at least 128 bytes, because neither the span nor this function
    // checks that.
    return std::span<std::uint8_t, update_row_size>(row.data(), update_row_size);
}
using updzolt::testing::append;
using updzolt::testing::marker_block;
using updzolt::testing::package_head;
using updzolt::testing::shipped_table;
using updzolt::testing::table_bytes;

class UpdateTable : public temp_dir_test {
  protected:
    // Overwrites the package file on each call but leaves package_ as the last lookup filled it,
    // so a test that calls this in a loop must reset package_ first.
    lookup_result lookup(const bytes& file, const std::string& installed, std::int32_t size) {
        write_file(path("UPDZOLT.EXE"), file);
        product_facts product{installed, size};
        return find_update_record(path("UPDZOLT.EXE").c_str(), product, package_,
                                  throwing_finish_run());
    }
    package_facts package_;
};

TEST_F(UpdateTable, FindsTheMarkerBlockOnlyWhole) {
    const bytes shipped = package_head(1000, shipped_table());  // marker at 1024
    bytes unaligned = pattern_bytes(1000, 3);
    // The marker starts at byte 1000, between the boundaries 512 and 1024, so a complete block
    // followed by a complete table still goes unnoticed.
    append(unaligned, marker_block());
    append(unaligned, table_bytes(shipped_table()));
    bytes ends_in_marker = pattern_bytes(1024, 3);
    append(ends_in_marker, prefix(marker_block(), 510));
    bytes one_word_off = shipped;
    // Byte 300 lies in the middle of the block, so comparing only its start or end would miss the
    // change.
    one_word_off[1024 + 300] = 0xAE;
    bytes short_table = pattern_bytes(512, 3);
    append(short_table, marker_block());
    // The table takes 1024 bytes, 8 rows of 128. One byte less must be reported as a short table,
    // not as a missing marker.
    append(short_table, bytes(1023, 0));
    // The 100 bytes of image are padded to 512, where the first marker starts. The second marker
    // is followed by an empty table, so using that one would give release_not_listed instead of
    // selected.
    bytes two_markers = package_head(100, shipped_table());
    append(two_markers, marker_block());
    append(two_markers, table_bytes(update_table{}));

    struct {
        const char* name;
        bytes file;
        lookup_result expected;
        // The base is where the data after the table begins: the marker's offset plus 512 bytes of
        // marker and 1024 of table, so 1024 + 1536 = 2560 in the first case. It is compared only
        // when a row is selected; the zeros elsewhere are fillers.
        std::int32_t base;
    } const cases[] = {
        {"marker after the image's gap", shipped, lookup_result::selected, 1024 + 1536},
        {"marker not at a multiple of 512", unaligned, lookup_result::no_marker_block, 0},
        {"file ends inside the marker block", ends_in_marker, lookup_result::no_marker_block, 0},
        {"one word of the block differs", one_word_off, lookup_result::no_marker_block, 0},
        {"1023 bytes after the marker", short_table, lookup_result::short_table, 0},
        {"of two marker blocks the first counts", two_markers, lookup_result::selected, 512 + 1536},
        {"empty file", bytes{}, lookup_result::no_marker_block, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh package_facts, record 3 selected by an earlier case could still be there
        // when a failing case expects -1.
        package_ = package_facts{};
        EXPECT_EQ(lookup(c.file, "ZOLT 1.12b", 1427548), c.expected);
        if (c.expected == lookup_result::selected) {
            EXPECT_EQ(package_.package_base_offset, c.base);
            EXPECT_EQ(package_.selected_record, 3);
        } else {
            EXPECT_EQ(package_.selected_record, -1);
        }
    }
}

TEST_F(UpdateTable, MissingPackageFileGivesOne) {
    product_facts product{"ZOLT 1.12b", 1427548};
    // Calls the function directly because lookup() would create the file first.
    EXPECT_EQ(
        find_update_record(path("UPDZOLT.EXE").c_str(), product, package_, throwing_finish_run()),
        lookup_result::cannot_open);
}

TEST_F(UpdateTable, SelectsTheFirstRowOfTheInstalledRelease) {
    update_table duplicates = shipped_table();
    duplicates[4] = {"ZOLT 1.12", "ZOLT 1.13", 1000, 0,
                     0};  // would match the size, but row 2 comes first
    // The unused rows have empty names and are not skipped in the search. An empty installed name
    // therefore matches one of them and fails on its size, giving size_mismatch and not
    // release_not_listed.
    update_table with_empty = shipped_table();
    struct {
        const char* name;
        update_table table;
        std::string installed;
        std::int32_t size;
        lookup_result expected;
        int row;
        std::string backup;
    } const cases[] = {
        {"1.12b of the right size", shipped_table(), "ZOLT 1.12b", 1427548, lookup_result::selected,
         3, "ZOLT112b.EXE"},
        {"1.1 of the right size", shipped_table(), "ZOLT 1.1", 1414236, lookup_result::selected, 0,
         "ZOLT11.EXE"},
        {"1.12b one byte longer", shipped_table(), "ZOLT 1.12b", 1427549,
         lookup_result::size_mismatch, -1, ""},
        {"names compare case-sensitively", shipped_table(), "zolt 1.12", 1426524,
         lookup_result::release_not_listed, -1, ""},
        {"1.12 is told from 1.12b", shipped_table(), "ZOLT 1.12", 1426524, lookup_result::selected,
         2, "ZOLT112.EXE"},
        {"unlisted release", shipped_table(), "ZOLT 1.0", 1000, lookup_result::release_not_listed,
         -1, ""},
        {"first duplicate decides", duplicates, "ZOLT 1.12", 1000, lookup_result::size_mismatch, -1,
         ""},
        {"empty name meets the first empty row", with_empty, "", 5000, lookup_result::size_mismatch,
         -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        package_ = package_facts{};
        EXPECT_EQ(lookup(package_head(300, c.table), c.installed, c.size), c.expected);
        EXPECT_EQ(package_.selected_record, c.row);
        EXPECT_EQ(package_.backup_name, c.backup);
        if (c.expected == lookup_result::selected) {
            // Row 3 is checked even when row 0 or 2 was selected, since the whole table is kept
            // and not just the chosen row.
            EXPECT_EQ(package_.table[3].data_offset, 220160u);
        }
    }
}

TEST_F(UpdateTable, TargetReleaseEndsTheRunWithSix) {
    update_table table = shipped_table();
    // Row 1 now lists the installed release as one to update from. The run must end all the same,
    // which shows that the comparison with row 0's to_release comes before the search for a row.
    table[1].from_release = "ZOLT 1.13";  // only row 0's to_release is consulted
    try {
        (void)lookup(package_head(300, table), "ZOLT 1.13", 1430000);
        FAIL() << "the run should have ended";
    } catch (const run_end& end) {
        EXPECT_EQ(end.code, exit_already_current);
        EXPECT_EQ(end.message, "ZOLT.EXE is already version 1.13 and cannot be updated");
    }
}

// What follows "ZOLT " loses its dots, has slashes, backslashes and colons turned into
// underscores, and goes between ZOLT and .EXE. "ZOLT 1/../2" thus becomes ZOLT1__2.EXE, a plain
// file name that cannot lead to another directory. A name too short to have such a part leaves
// ZOLT.EXE.
TEST(BackupName, DropsDotsKeepsCaseNeverCuts) {
    struct {
        const char* release;
        const char* backup;
    } const cases[] = {
        {"ZOLT 1.1", "ZOLT11.EXE"},
        {"ZOLT 1.11", "ZOLT111.EXE"},
        {"ZOLT 1.12", "ZOLT112.EXE"},
        {"ZOLT 1.12b", "ZOLT112b.EXE"},
        {"ZOLT 12345678901234567890123456", "ZOLT12345678901234567890123456.EXE"},
        {"ZOLT 1/../2", "ZOLT1__2.EXE"},
        {"ZOLT a\\b:c", "ZOLTa_b_c.EXE"},
        {"ZOL", "ZOLT.EXE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        EXPECT_EQ(backup_name_for(c.release), c.backup);
    }
}

// The checks the updater makes of a row's names, which updpack list shares.
TEST(RowNames, WhatStopsTheUpdaterFromFinishing) {
    struct {
        const char* from;
        row_names expected;
    } const cases[] = {
        {"ZOLT 1.12b", row_names::usable},
        {"ZOLT 1.13", row_names::already_current},
        {"ZOLT 1.1", row_names::shadowed},  // row 0 has it already
        {"ZOLT ...", row_names::backup_is_product},
        {"ZOLT .", row_names::backup_is_product},
        {"ZOLT ", row_names::backup_is_product},
        {"ZOL", row_names::backup_is_product},
        {"ZOLT .1.", row_names::usable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        update_table table{};
        table[0] = {"ZOLT 1.1", "ZOLT 1.13", 10, 0, 512};
        // Only the name in row 1 varies. It is already_current if it equals row 0's to_release,
        // and shadowed if it equals row 0's from_release, because the search stops at the first
        // match and would never reach row 1.
        table[1] = {c.from, "ZOLT 1.13", 10, 512, 512};
        EXPECT_EQ(check_row_names(table, 1), c.expected);
        // The backup name is the product's exactly when the check says so.
        EXPECT_EQ(backup_name_for(c.from) == "ZOLT.EXE",
                  c.expected == row_names::backup_is_product);
    }
}

TEST(UpdateRecord, FieldsSitAtTheirOffsets) {
    const update_record record{"ZOLT 1.12b", "ZOLT 1.13", 0x0015C85C, 0x00035C00, 0x0000585F};
    // Filling with 0xFF exposes any byte the serializer fails to write: name padding and reserved
    // bytes must come out as zero.
    bytes row(128, 0xFF);
    serialize_update_record(record, as_row(row));
    bytes expected(128, 0);
    std::copy_n("ZOLT 1.12b", 10, expected.begin());
    std::copy_n("ZOLT 1.13", 9, expected.begin() + 32);
    // Three little-endian 32-bit numbers at offsets 64, 68 and 72: old size, data offset, data
    // length. 0x0015C85C is stored as 5C C8 15 00.
    const std::uint8_t numbers[] = {0x5C, 0xC8, 0x15, 0, 0, 0x5C, 0x03, 0, 0x5F, 0x58, 0, 0};
    std::copy(std::begin(numbers), std::end(numbers), expected.begin() + 64);
    EXPECT_EQ(row, expected);

    const update_record back = parse_update_record(as_row(row));
    EXPECT_EQ(back.from_release, record.from_release);
    EXPECT_EQ(back.to_release, record.to_release);
    EXPECT_EQ(back.old_size, record.old_size);
    EXPECT_EQ(back.data_offset, record.data_offset);
    EXPECT_EQ(back.data_length, record.data_length);
}

TEST(UpdateRecord, CompressedRowKeepsEncodingAndLengthInTheReservedBytes) {
    update_record record{"ZOLT 1.12b", "ZOLT 1.13", 1, 2, 3, row_encoding::zstd, 0x00123456};
    bytes row(128, 0xFF);
    serialize_update_record(record, as_row(row));
    // The encoding takes bytes 76 to 79 and the decoded length bytes 80 to 83, both little-endian;
    // the rest of the row from 84 on stays zero.
    const std::uint8_t fields[] = {1, 0, 0, 0, 0x56, 0x34, 0x12, 0};
    EXPECT_TRUE(std::equal(std::begin(fields), std::end(fields), row.begin() + 76));
    EXPECT_TRUE(std::all_of(row.begin() + 84, row.end(), [](auto b) { return b == 0; }));
    const update_record back = parse_update_record(as_row(row));
    EXPECT_TRUE(back.compressed());
    EXPECT_EQ(back.decoded_length(), 0x00123456u);
    // For a plain row the stored decoded length is ignored and data_length, here 3, is the answer,
    // although 0x00123456 is still in the record.
    record.encoding = row_encoding::plain;
    EXPECT_EQ(record.decoded_length(), 3u);
}

// OLD's CRC-32 follows the decoded length only in a row compressed against
// OLD, and NEW's CRC-32, time and size follow it only in a row of NEW
// against OLD; any other row keeps those bytes zero and reads them as none.
TEST(UpdateRecord, OldCrcIsKeptOnlyForRowsAgainstOld) {
    const struct {
        row_encoding encoding;
        bool kept, new_kept;
    } kCases[] = {{row_encoding::plain, false, false},
                  {row_encoding::zstd, false, false},
                  {row_encoding::zstd_mix_differences, false, false},
                  {row_encoding::zstd_against_old, true, false},
                  {row_encoding::zstd_new_against_old, true, true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.encoding));
        update_record record{"ZOLT 1.12b", "ZOLT 1.13", 1, 2, 3, c.encoding, 4};
        record.old_crc = 0xCAFEF00D;
        record.new_crc = 0x01020304;
        record.new_time = 0x05060708;
        record.new_size = 0x090A0B0C;
        bytes row(128, 0xFF);
        serialize_update_record(record, as_row(row));
        const std::uint8_t crc[] = {0x0D, 0xF0, 0xFE, 0xCA};
        const std::uint8_t new_fields[] = {4, 3, 2, 1, 8, 7, 6, 5, 0x0C, 0x0B, 0x0A, 0x09};
        EXPECT_EQ(std::equal(std::begin(crc), std::end(crc), row.begin() + 84), c.kept);
        EXPECT_EQ(std::equal(std::begin(new_fields), std::end(new_fields), row.begin() + 88),
                  c.new_kept);
        EXPECT_TRUE(std::all_of(row.begin() + (c.new_kept ? 100
                                               : c.kept   ? 88
                                                          : 84),
                                row.end(), [](auto b) { return b == 0; }));
        // A reader ignores whatever another encoding's row holds there.
        std::copy(std::begin(crc), std::end(crc), row.begin() + 84);
        std::copy(std::begin(new_fields), std::end(new_fields), row.begin() + 88);
        const update_record back = parse_update_record(as_row(row));
        EXPECT_EQ(back.old_crc, c.kept ? 0xCAFEF00Du : 0u);
        EXPECT_EQ(back.new_crc, c.new_kept ? 0x01020304u : 0u);
        EXPECT_EQ(back.new_time, c.new_kept ? 0x05060708u : 0u);
        EXPECT_EQ(back.new_size, c.new_kept ? 0x090A0B0Cu : 0u);
    }
}

TEST(UpdateRecord, NameFillingItsFieldStopsAtTheField) {
    bytes row(128, 0);
    std::fill_n(row.begin(), 64, 'A');  // no NUL in either name field
    const update_record record = parse_update_record(as_row(row));
    // Reading on to the next NUL would have joined both fields into 64 letters; each name must end
    // after its own 32 bytes.
    EXPECT_EQ(record.from_release, std::string(32, 'A'));
    EXPECT_EQ(record.to_release, std::string(32, 'A'));
}

}  // namespace
}  // namespace updzolt::package
