#include "package/update_table.h"

#include <algorithm>
#include <utility>

#include "base/byte_view.h"
#include "base/file.h"

namespace updzolt::package {

namespace {

constexpr std::size_t from_release_at = 0;
constexpr std::size_t to_release_at = 32;
constexpr std::size_t old_size_at = 64;
constexpr std::size_t data_offset_at = 68;
constexpr std::size_t data_length_at = 72;
constexpr std::size_t encoding_at = 76;
constexpr std::size_t uncompressed_length_at = 80;
constexpr std::size_t old_crc_at = 84;
constexpr std::size_t new_crc_at = 88;
constexpr std::size_t new_time_at = 92;
constexpr std::size_t new_size_at = 96;

using name_field = std::span<const std::uint8_t, release_field_size>;

// A field with no NUL gives all 32 bytes, one more than serialize_name writes, so such a name does
// not survive a round trip unchanged.
std::string parse_name(name_field field) {
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return std::string(field.begin(), end);
}

void serialize_name(const std::string& name, std::span<std::uint8_t, release_field_size> field) {
    std::fill(field.begin(), field.end(), std::uint8_t{0});
    // At most 31 bytes go over the zeroed field, so a 40-character name loses its last 9 and byte
    // 31 stays the NUL.
    std::copy_n(name.begin(), std::min(name.size(), max_table_release_length), field.begin());
}

bool is_marker_block(std::span<const std::uint8_t, package_block_size> block) {
    const base::byte_view bytes(block);
    for (std::size_t i = 0; i < package_block_size; i += 2)
        if (bytes.u16(i) != marker_word) return false;
    return true;
}

// The last position at which a marker block may start so that the package
// base offset still is a signed 32-bit position.
constexpr std::int64_t last_marker_offset =
    0x7FFFFFFF - static_cast<std::int64_t>(package_block_size + update_table_size);

std::string already_current_text(const std::string& installed) {
    return "ZOLT.EXE is already version " + release_number(installed) + " and cannot be updated";
}

}  // namespace

update_record parse_update_record(std::span<const std::uint8_t, update_row_size> row) {
    const base::byte_view fields(row);
    update_record record;
    record.from_release = parse_name(row.subspan<from_release_at, release_field_size>());
    record.to_release = parse_name(row.subspan<to_release_at, release_field_size>());
    record.old_size = fields.u32(old_size_at);
    record.data_offset = fields.u32(data_offset_at);
    record.data_length = fields.u32(data_length_at);
    record.encoding = static_cast<row_encoding>(fields.u32(encoding_at));
    record.uncompressed_length = fields.u32(uncompressed_length_at);
    if (decodes_against_old(record.encoding)) record.old_crc = fields.u32(old_crc_at);
    if (record.encoding == row_encoding::zstd_new_against_old) {
        record.new_crc = fields.u32(new_crc_at);
        record.new_time = fields.u32(new_time_at);
        record.new_size = fields.u32(new_size_at);
    }
    return record;
}

void serialize_update_record(const update_record& record,
                             std::span<std::uint8_t, update_row_size> row) {
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    base::byte_writer fields(row);
    serialize_name(record.from_release, row.subspan<from_release_at, release_field_size>());
    serialize_name(record.to_release, row.subspan<to_release_at, release_field_size>());
    fields.u32(old_size_at, record.old_size);
    fields.u32(data_offset_at, record.data_offset);
    fields.u32(data_length_at, record.data_length);
    fields.u32(encoding_at, static_cast<std::uint32_t>(record.encoding));
    fields.u32(uncompressed_length_at, record.uncompressed_length);
    if (decodes_against_old(record.encoding)) fields.u32(old_crc_at, record.old_crc);
    if (record.encoding == row_encoding::zstd_new_against_old) {
        fields.u32(new_crc_at, record.new_crc);
        fields.u32(new_time_at, record.new_time);
        fields.u32(new_size_at, record.new_size);
    }
}

update_table parse_update_table(std::span<const std::uint8_t, update_table_size> bytes) {
    update_table table;
    for (std::size_t row = 0; row < update_row_count; ++row)
        table[row] =
            parse_update_record(bytes.subspan(row * update_row_size).first<update_row_size>());
    return table;
}

void serialize_update_table(const update_table& table,
                            std::span<std::uint8_t, update_table_size> bytes) {
    for (std::size_t row = 0; row < update_row_count; ++row)
        serialize_update_record(table[row],
                                bytes.subspan(row * update_row_size).first<update_row_size>());
}

exit_code lookup_exit_code(lookup_result result) {
    switch (result) {
        case lookup_result::selected:
            return exit_success;
        case lookup_result::cannot_open:
            return exit_cannot_open_updater;
        case lookup_result::no_marker_block:
            return exit_cannot_extract;
        case lookup_result::short_table:
            return exit_invalid_difference;
        case lookup_result::size_mismatch:
            return exit_patch_failed;
        case lookup_result::release_not_listed:
            return exit_no_version_record;
        case lookup_result::already_current:
            return exit_already_current;
    }
    return exit_cannot_open_updater;
}

std::string release_number(const std::string& release_name) {
    constexpr std::size_t number_at = 5;  // after the product word and its blank
    // The size is tested first because substr throws when the start lies past the end: "ZOLT"
    // gives an empty number, "ZOLT 2.1" gives "2.1".
    return release_name.size() > number_at ? release_name.substr(number_at) : std::string();
}

// "ZOLT 2.1" becomes "ZOLT21.EXE", and "ZOLT 2/1" becomes "ZOLT2_1.EXE".
std::string backup_name_for(const std::string& from_release) {
    std::string name = "ZOLT";
    for (char c : release_number(from_release)) {
        if (c == '.') continue;
        // As unsigned, bytes from 0x80 up do not compare as negative, so they pass unchanged even
        // where char is signed.
        const auto byte = static_cast<unsigned char>(c);
        const bool unsafe = byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':';
        name.push_back(unsafe ? '_' : c);
    }
    return name + ".EXE";
}

bool is_target_release(const update_table& table, const std::string& release_name) {
    return release_name == table[0].to_release;
}

row_names check_row_names(const update_table& table, std::size_t row) {
    const std::string& from = table[row].from_release;
    // Tested before the duplicates, since the lookup ends the run on this match before it looks at
    // any row's from_release.
    if (is_target_release(table, from)) return row_names::already_current;
    for (std::size_t earlier = 0; earlier < row; ++earlier)
        if (table[earlier].from_release == from) return row_names::shadowed;
    // A number of dots only (or none) leaves the backup name "ZOLT.EXE".
    if (release_number(from).find_first_not_of('.') == std::string::npos)
        return row_names::backup_is_product;
    return row_names::usable;
}

lookup_result read_update_table(const char* path, package_facts& package,
                                std::int64_t* marker_offset) {
    auto opened = base::open_regular(path);
    if (!opened) return lookup_result::cannot_open;
    base::file& file = *opened;
    std::array<std::uint8_t, package_block_size> block;
    std::int64_t position = 0;
    for (;;) {
        if (position > last_marker_offset) return lookup_result::no_marker_block;
        const std::size_t n = file.read(block);
        if (n == 0) return lookup_result::no_marker_block;
        if (n == block.size() && is_marker_block(block)) break;
        position += static_cast<std::int64_t>(n);
    }
    std::array<std::uint8_t, update_table_size> table;
    if (file.read(table) != table.size()) return lookup_result::short_table;
    package.table = parse_update_table(table);
    package.package_base_offset =
        static_cast<std::int32_t>(position + package_block_size + update_table_size);
    if (marker_offset) *marker_offset = position;
    return lookup_result::selected;
}

lookup_result find_update_record(const char* path, const product_facts& product,
                                 package_facts& package, const run_ending& finish_run) {
    package_facts found;
    const lookup_result read = read_update_table(path, found, nullptr);
    if (read != lookup_result::selected) return read;
    const std::string& installed = product.installed_release;
    if (is_target_release(found.table, installed)) {
        finish_run(exit_already_current, already_current_text(installed).c_str());
        return lookup_result::already_current;
    }
    for (std::size_t row = 0; row < update_row_count; ++row) {
        const update_record& record = found.table[row];
        if (record.from_release != installed) continue;
        if (static_cast<std::int64_t>(record.old_size) != product.product_file_size) {
            package.table = found.table;  // for the message: the size the row expects
            return lookup_result::size_mismatch;
        }
        found.selected_record = static_cast<int>(row);
        found.backup_name = backup_name_for(record.from_release);
        package = std::move(found);
        return lookup_result::selected;
    }
    package.table = found.table;  // for the message: the releases it serves
    return lookup_result::release_not_listed;
}

}  // namespace updzolt::package
