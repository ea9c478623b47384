// The update table of the package appended to UPDZOLT.EXE, and the lookup of
// the row that serves the installed release.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "package/exit_code.h"
#include "package/product_version.h"
#include "package/progress.h"
#include "package/settings.h"

namespace updzolt::package {

// How a row's data area holds its difference file, once unscrambled.
enum class row_encoding : std::uint32_t {
    plain = 0,  // the difference file itself
    zstd = 1,   // one zstd frame that decompresses to the difference file
    // One zstd frame that decompresses to the difference file with the
    // literals of its op_mix blocks stored as differences from OLD
    // (package/mix_differences.h); rebuilt with the working copy of OLD.
    zstd_mix_differences = 2,
    // One zstd frame compressed with OLD as its referenced prefix (zstd's
    // raw-content dictionary), so that its matches reach into OLD; it
    // decompresses to the difference file, with the working copy of OLD.
    zstd_against_old = 3,
    // One zstd frame compressed against OLD as above that decompresses to
    // NEW alone: the difference file is the one of literals only
    // (package/literal_file.h), whose header, texts and bitmap the reader
    // rebuilds from the row's fields.
    zstd_new_against_old = 4,
};

// True for the encodings that a reader knows.
[[nodiscard]] constexpr bool is_known_encoding(row_encoding encoding) {
    return encoding == row_encoding::plain || encoding == row_encoding::zstd ||
           encoding == row_encoding::zstd_mix_differences ||
           encoding == row_encoding::zstd_against_old ||
           encoding == row_encoding::zstd_new_against_old;
}
// True for the encodings whose frame is decoded with OLD as its prefix.
[[nodiscard]] constexpr bool decodes_against_old(row_encoding encoding) {
    return encoding == row_encoding::zstd_against_old ||
           encoding == row_encoding::zstd_new_against_old;
}
// True for the encodings whose difference file can only be had with OLD.
[[nodiscard]] constexpr bool needs_old(row_encoding encoding) {
    return encoding == row_encoding::zstd_mix_differences || decodes_against_old(encoding);
}

// One 128-byte row. Release names are at most 31 characters in 32-byte
// NUL-padded fields. After data_length come the encoding and the length of
// the decoded difference file (both zero for a plain row). A row compressed
// against OLD then holds OLD's CRC-32, which tells a modified product from
// damaged data before decoding; for the other encodings those 4 bytes are
// zero and ignored. A row of NEW against OLD then holds NEW's CRC-32, its
// time and its size, of which the reader rebuilds the difference file; the
// other rows keep those 12 bytes zero. The 28 bytes after them are reserved
// (zero).
struct update_record {
    std::string from_release;
    std::string to_release;
    std::uint32_t old_size = 0;
    std::uint32_t data_offset = 0;                // from the package base offset
    std::uint32_t data_length = 0;                // of the data area as stored
    row_encoding encoding = row_encoding::plain;  // any value the row holds, known or not
    std::uint32_t uncompressed_length = 0;
    std::uint32_t old_crc = 0;  // only with decodes_against_old(encoding)
    // Only with row_encoding::zstd_new_against_old:
    std::uint32_t new_crc = 0;
    std::uint32_t new_time = 0;  // seconds since 1970, signed, as both times
    std::uint32_t new_size = 0;

    bool compressed() const { return encoding != row_encoding::plain; }
    // The length of the difference file that the area decodes to.
    std::uint32_t decoded_length() const {
        return compressed() ? uncompressed_length : data_length;
    }

    bool empty() const {
        return from_release.empty() && to_release.empty() && old_size == 0 && data_offset == 0 &&
               data_length == 0;
    }
};

// Field by field, little-endian. Parsing a name stops at its NUL or at the
// field's end; serializing cuts a name at 31 characters and zeroes the rest.
[[nodiscard]] update_record parse_update_record(std::span<const std::uint8_t, update_row_size> row);
void serialize_update_record(const update_record& record,
                             std::span<std::uint8_t, update_row_size> row);

using update_table = std::array<update_record, update_row_count>;

// The table's rows one after the other, as the package holds them.
[[nodiscard]] update_table parse_update_table(
    std::span<const std::uint8_t, update_table_size> bytes);
void serialize_update_table(const update_table& table,
                            std::span<std::uint8_t, update_table_size> bytes);

struct package_facts {
    update_table table;
    std::int32_t package_base_offset = 0;  // just past the table
    int selected_record = -1;
    std::string backup_name;
};

// Results of find_update_record and read_update_table. The values are shown
// in the run's message ("error N") and are the run's exit codes.
enum class lookup_result : int {
    selected = 0,
    cannot_open = 1,
    no_marker_block = 2,
    short_table = 3,
    size_mismatch = 4,
    release_not_listed = 5,
    already_current = 6,  // the run was ended (returned only if its ending returns)
};

// The exit code the run ends with for a lookup result.
[[nodiscard]] exit_code lookup_exit_code(lookup_result result);

// "ZOLT", the release number (from the sixth character) without dots, ".EXE".
// Characters that could make it name another directory or device (path
// separators, ':', control characters) become '_'.
std::string backup_name_for(const std::string& from_release);

// The release number of a release name: the name from its sixth character on.
std::string release_number(const std::string& release_name);

// The updater's checks of a row's release names, which updpack list makes
// too: whether a run on the release of the row's from_release could finish.
enum class row_names : int {
    usable = 0,
    already_current,    // from_release is row 0's to_release: the run ends as already current
    shadowed,           // an earlier row has the same from_release: the run never selects it
    backup_is_product,  // the backup name is the product's own: the old release cannot be kept
};
[[nodiscard]] row_names check_row_names(const update_table& table, std::size_t row);

// True when a release of this name is the one the package updates to.
[[nodiscard]] bool is_target_release(const update_table& table, const std::string& release_name);

// Finds the marker block, reads the table, ends the run with exit code 6 when
// the installed release is row 0's to_release, selects the first row whose
// from_release is the installed release and checks its old_size. On selected,
// table, base offset, selected row and backup_name are set; on size_mismatch
// and release_not_listed only the table, which tells why.
[[nodiscard]] lookup_result find_update_record(const char* path, const product_facts& product,
                                               package_facts& package,
                                               const run_ending& finish_run);

// Reads the marker block and table only (for updpack list). Returns selected,
// cannot_open, no_marker_block or short_table as find_update_record; on
// selected table and base offset are set, plus the marker block's offset.
[[nodiscard]] lookup_result read_update_table(const char* path, package_facts& package,
                                              std::int64_t* marker_offset = nullptr);

}  // namespace updzolt::package
