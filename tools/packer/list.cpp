#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, to read a frame's header alone
#include <zstd.h>

#include <algorithm>
#include <array>

#include "base/file.h"
#include "base/printable.h"
#include "package/extraction.h"
#include "package/literal_file.h"
#include "package/mix_differences.h"
#include "package/row_reader.h"
#include "package/settings.h"
#include "tools/packer/file_io.h"
#include "tools/packer/internal/difference_check.h"
#include "tools/packer/internal/sha256.h"
#include "tools/packer/packer.h"

namespace updzolt::packer {

namespace pkg = updzolt::package;

// Unused rows keep the default ok = true, so they don't count against the package, and a listing
// without rows passes.
bool package_listing::all_ok() const {
    for (const row_check& row : rows)
        if (!row.ok) return false;
    return true;
}

namespace {

class memory_stream final : public internal::byte_stream {
  public:
    explicit memory_stream(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t read(std::uint8_t* out, std::size_t n) override {
        // position_ never passes the size, so the subtraction cannot wrap; at the end count is 0,
        // which byte_stream defines as the end of the data.
        const std::size_t count = std::min(n, data_.size() - position_);
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), count, out);
        position_ += count;
        return count;
    }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

class row_stream final : public internal::byte_stream {
  public:
    explicit row_stream(pkg::row_reader& reader) : reader_(reader) {}
    std::size_t read(std::uint8_t* out, std::size_t n) override { return reader_.read({out, n}); }

  private:
    // Held by reference so that check_row can go on reading from the same reader, and ask for its
    // state, after check_stream has stopped.
    pkg::row_reader& reader_;
};

}  // namespace

base::result<void> check_difference_file(const bytes& data, std::uint32_t old_size) {
    memory_stream in(data);
    patch::patch_header header;
    return internal::check_stream(in, data.size(), old_size, header);
}

namespace {

// What the updater's rebuilding of a row stored with mix differences needs
// of the file's header (package::parse_mix_layout).
bool mix_differences_walkable(const patch::patch_header& header) {
    std::array<std::uint8_t, patch::header_size> bytes = patch::write_patch_header(header);
    return pkg::parse_mix_layout(std::span<const std::uint8_t, pkg::mix_header_size>(bytes))
        .has_value();
}

}  // namespace

std::string encoding_name(const pkg::update_record& record) {
    switch (record.encoding) {
        case pkg::row_encoding::plain:
            return "plain";
        case pkg::row_encoding::zstd:
            return "zstd";
        case pkg::row_encoding::zstd_mix_differences:
            return "zstd, mix differences";
        case pkg::row_encoding::zstd_against_old:
            return "zstd, against OLD";
        case pkg::row_encoding::zstd_new_against_old:
            return "zstd, NEW against OLD";
    }
    return "unknown encoding " + std::to_string(static_cast<std::uint32_t>(record.encoding));
}

namespace {

// The bytes of a stream taken in counted pieces through a fixed buffer.
class counted_stream {
  public:
    explicit counted_stream(internal::byte_stream& in) : in_(in) {}
    // False when the stream ends first; a read may give fewer bytes.
    bool take(std::uint8_t* out, std::size_t n) {
        for (std::size_t got = 0; got < n;) {
            const std::size_t piece = in_.read(out + got, n - got);
            if (piece == 0) return false;
            got += piece;
        }
        return true;
    }
    bool skip(std::uint64_t n) {
        while (n > 0) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof buffer_));
            if (!take(buffer_, piece)) return false;
            n -= piece;
        }
        return true;
    }
    bool at_end() { return in_.read(buffer_, 1) == 0; }

  private:
    internal::byte_stream& in_;
    std::uint8_t buffer_[16 * 1024];
};

// The structure of one zstd frame, read from the area's bytes in clear in
// fixed memory: its header (the decoded length, a window within
// window_limit, no dictionary identifier), every block's header with the
// block's bytes skipped, the checksum, and nothing after them. That is what
// can be told of a row compressed against OLD without OLD.
base::result<void> check_frame_structure(internal::byte_stream& stream,
                                         std::uint64_t decoded_length, std::uint64_t window_limit) {
    counted_stream in(stream);
    std::uint8_t header[ZSTD_FRAMEHEADERSIZE_MAX];
    std::size_t have = ZSTD_FRAMEHEADERSIZE_PREFIX(ZSTD_f_zstd1);
    if (!in.take(header, have)) return base::error{"no zstd frame: the area is too short"};
    const std::size_t header_size = ZSTD_frameHeaderSize(header, have);
    if (ZSTD_isError(header_size) || header_size > sizeof header ||
        !in.take(header + have, header_size - have))
        return base::error{"no zstd frame header"};
    ZSTD_frameHeader frame{};
    if (ZSTD_getFrameHeader(&frame, header, header_size) != 0 || frame.frameType != ZSTD_frame)
        return base::error{"no zstd frame header"};
    if (frame.frameContentSize != decoded_length)
        return base::error{"the frame does not state the row's decoded length"};
    if (frame.windowSize > window_limit)
        return base::error{"the frame asks for a window larger than OLD and its decoded length"};
    if (frame.dictID != 0) return base::error{"the frame names a dictionary"};
    const std::uint64_t largest_block =
        std::min<std::uint64_t>(frame.windowSize, ZSTD_BLOCKSIZE_MAX);
    for (bool last = false; !last;) {
        std::uint8_t block[3];
        if (!in.take(block, sizeof block)) return base::error{"the frame is cut short"};
        const std::uint32_t fields =
            block[0] | std::uint32_t{block[1]} << 8 | std::uint32_t{block[2]} << 16;
        last = (fields & 1u) != 0;
        const unsigned type = (fields >> 1) & 3u;
        const std::uint32_t size = fields >> 3;
        constexpr unsigned rle_block = 1, reserved_block = 3;
        if (type == reserved_block || size > largest_block)
            return base::error{"the frame holds a block that no decoder takes"};
        if (!in.skip(type == rle_block ? 1 : size)) return base::error{"the frame is cut short"};
    }
    if (frame.checksumFlag != 0 && !in.skip(4)) return base::error{"the frame is cut short"};
    if (!in.at_end()) return base::error{"bytes follow the frame in the data area"};
    return base::success;
}

// Checks the row's area straight from the package file, decoding it as the
// updater's extraction does, a piece at a time.
void check_row(const std::string& path, std::int64_t file_size, std::int32_t base,
               const std::string& target, row_check& row) {
    const pkg::update_record& record = row.record;
    const std::int64_t start = std::int64_t{base} + record.data_offset;
    const std::int64_t end = start + record.data_length;
    auto fail = [&](const std::string& problem) {
        row.ok = false;
        row.problem = problem;
    };
    if (end > file_size) return fail("data area runs past the end of the file");
    if (end > 0x7FFFFFFF) return fail("data area lies beyond the positions the updater reads");
    if (record.to_release != target)
        return fail("to_release differs from row 0's " + base::escaped(target));
    if (!pkg::is_known_encoding(record.encoding))
        return fail(encoding_name(record) + "; the updater cannot read this row");

    auto opened = base::open_regular(path.c_str());
    if (!opened) return fail("cannot be read from " + path);
    base::file& file = *opened;
    if (pkg::decodes_against_old(record.encoding)) {
        // Its difference file can only be decoded with OLD: the frame's
        // structure is what is checked, read as a plain row reads its area.
        // A frame of NEW alone decodes to NEW's size from the row's fields.
        const bool new_alone = record.encoding == pkg::row_encoding::zstd_new_against_old;
        if (new_alone && !pkg::literal_file_fits(record))
            return fail("NEW's size and the release names do not make the decoded length");
        pkg::update_record stored = record;
        stored.encoding = pkg::row_encoding::plain;
        pkg::row_reader reader(file, start, stored);
        row_stream in(reader);
        row.frame_only = true;
        const std::uint64_t window_limit = std::uint64_t{1} << pkg::window_log_against_old(
                                               record.old_size, record.uncompressed_length);
        if (const base::result<void> checked = check_frame_structure(
                in, new_alone ? record.new_size : record.uncompressed_length, window_limit);
            !checked)
            return fail("compressed data is damaged: " + checked.failure().message);
        if (reader.failed()) return fail("data area runs past the end of the file");
        return;
    }
    pkg::row_reader reader(file, start, record);
    row_stream in(reader);
    const base::result<void> checked =
        internal::check_stream(in, record.decoded_length(), record.old_size, row.header);
    if (reader.failed() && record.compressed())
        return fail("compressed data is damaged or does not decode to " +
                    std::to_string(record.uncompressed_length) + " bytes");
    if (!checked) return fail(checked.failure().message);
    if (record.encoding == pkg::row_encoding::zstd_mix_differences &&
        !mix_differences_walkable(row.header))
        return fail(
            "mix differences need a file without a password whose literals follow its "
            "bitmap");
    // A compressed frame is proved whole only by reading it to its end.
    std::uint8_t rest[1];
    if (reader.read(rest) != 0 || !reader.finished())
        return fail("compressed data is damaged or does not decode to " +
                    std::to_string(record.uncompressed_length) + " bytes");
}

}  // namespace

std::string encoding_column(const pkg::update_record& record) {
    if (record.encoding == pkg::row_encoding::zstd_mix_differences) return "mix";
    if (record.encoding == pkg::row_encoding::zstd_against_old) return "old";
    if (record.encoding == pkg::row_encoding::zstd_new_against_old) return "new";
    return encoding_name(record).substr(0, 5);
}

namespace {

// What the updater's checks of the row's release names find, for a listing.
std::string names_problem(pkg::row_names check) {
    // An empty result means no problem, which is how list_package tells that the row's data is
    // worth checking.
    switch (check) {
        case pkg::row_names::usable:
            break;
        case pkg::row_names::already_current:
            return "from_release is the target release; the updater stops as already current";
        case pkg::row_names::shadowed:
            return "a row before it has the same from_release; the updater never selects this one";
        case pkg::row_names::backup_is_product:
            return "from_release has no release number for the backup name; the updater cannot "
                   "keep the old release";
    }
    return {};
}

// A row whose data area shares bytes with an earlier row's is flagged: a
// package that updpack builds gives each row its own blocks.
void flag_overlaps(std::vector<row_check>& rows) {
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const pkg::update_record& r = rows[row].record;
        if (!rows[row].used || r.data_length == 0) continue;
        for (std::size_t earlier = 0; earlier < row; ++earlier) {
            const pkg::update_record& e = rows[earlier].record;
            if (!rows[earlier].used || e.data_length == 0) continue;
            // Widened so that offset plus length cannot wrap at 32 bits. Both offsets count from
            // the same package base, so it can be left out of the comparison.
            const std::uint64_t r_end = std::uint64_t{r.data_offset} + r.data_length;
            const std::uint64_t e_end = std::uint64_t{e.data_offset} + e.data_length;
            // The areas are half-open, so neighbours may touch: with e at 0 to 1024, r starting at
            // 1024 fails 1024 < 1024 and is not flagged, while r starting at 512 is.
            if (r.data_offset < e_end && e.data_offset < r_end) {
                const std::string overlap =
                    "data area overlaps the data area of row " + std::to_string(earlier);
                row_check& flagged = rows[row];
                // A problem found earlier is kept in front of the overlap. Only the later row of a
                // pair is marked, and the break limits it to the first row it collides with.
                flagged.problem = flagged.ok ? overlap : flagged.problem + "; " + overlap;
                flagged.ok = false;
                break;
            }
        }
    }
}

// The digest of the whole file, read through a small buffer.
bool file_digest(base::file& file, std::int64_t size, std::string& hex) {
    internal::sha256_stream digest;
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    for (std::int64_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(size - at, static_cast<std::int64_t>(buffer.size())));
        const std::size_t got = file.read_at(static_cast<std::uint64_t>(at), {buffer.data(), want});
        if (got != want) return false;
        digest.update(std::span(buffer.data(), got));
        at += static_cast<std::int64_t>(got);
    }
    hex = digest.hex();
    return true;
}

// Why path cannot be read, in the words of the system: the table reader
// tells only that it could not.
std::string open_failure(const std::string& path) {
    const auto opened = base::open_regular(path.c_str());
    if (opened) return "cannot read " + path;
    const base::open_error& why = opened.failure();
    if (why.kind == base::open_error::not_regular) return path + " is not a regular file";
    return "cannot open " + path + ": " + why.reason();
}

}  // namespace

// Reads the file in pieces only: rows as streams, the digest, the updater's
// identification and the signature through fixed buffers, so that listing
// takes the same memory for any package, whatever its rows claim.
list_result list_package(const std::string& path) {
    package_listing result;
    pkg::package_facts package;
    switch (const auto status =
                pkg::read_update_table(path.c_str(), package, &result.marker_offset)) {
        case pkg::lookup_result::selected:
            break;
        case pkg::lookup_result::cannot_open:
            return list_error{status, open_failure(path)};
        case pkg::lookup_result::no_marker_block:
            return list_error{status, path + " has no package: no marker block"};
        default:
            return list_error{status,
                              path + ": the update table after the marker block is cut short"};
    }
    auto opened = base::open_regular(path.c_str());
    if (!opened)
        return list_error{pkg::lookup_result::cannot_open,
                          "cannot open " + path + ": " + opened.failure().reason()};
    base::file& file = *opened;
    result.file_size = static_cast<std::int64_t>(file.size());
    result.base_offset = package.package_base_offset;
    for (std::size_t index = 0; index < package.table.size(); ++index) {
        const pkg::update_record& record = package.table[index];
        row_check row;
        row.record = record;
        row.used = !record.empty();
        if (row.used) {
            const std::string problem = names_problem(pkg::check_row_names(package.table, index));
            if (!problem.empty()) {
                row.ok = false;
                row.problem = problem;
            } else {
                check_row(path, result.file_size, result.base_offset, package.table[0].to_release,
                          row);
            }
        }
        result.rows.push_back(std::move(row));
    }
    flag_overlaps(result.rows);
    result.after = examine_after_package(file, result.file_size, result.marker_offset,
                                         package_end(result.base_offset, package.table));
    if (!file_digest(file, result.file_size, result.sha256))
        return list_error{pkg::lookup_result::cannot_open,
                          "cannot read " + path + ": " + base::last_error_text()};
    result.updater = find_updater_identity(file, result.marker_offset);
    return result;
}

}  // namespace updzolt::packer
