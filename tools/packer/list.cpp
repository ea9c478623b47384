#include <algorithm>

#include "base/file.h"
#include "base/printable.h"
#include "package/extraction.h"
#include "package/row_reader.h"
#include "package/settings.h"
#include "patch/block_loop.h"
#include "tools/packer/file_io.h"
#include "tools/packer/internal/sha256.h"
#include "tools/packer/packer.h"

namespace updzolt::packer {

namespace pkg = updzolt::package;

bool package_listing::all_ok() const {
    for (const row_check& row : rows)
        if (!row.ok) return false;
    return true;
}

namespace {

// OLD of old_size bytes whose content does not matter: it notes any read
// that would go past its end.
class sized_old_source final : public old_source {
  public:
    explicit sized_old_source(std::uint64_t size) : size_(size) {}
    std::size_t read(std::uint8_t* out, std::size_t n) override {
        const std::uint64_t left = position_ < size_ ? size_ - position_ : 0;
        const std::size_t count = n < left ? n : static_cast<std::size_t>(left);
        std::fill(out, out + count, 0);
        position_ += count;
        if (count < n) overrun = true;
        return count;
    }
    void seek(std::uint64_t offset) override { position_ = offset; }
    bool overrun = false;

  private:
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

// The difference file, read in order.
class byte_stream {
  public:
    virtual ~byte_stream() = default;
    // Up to n bytes; 0 only at the end or once the data cannot be read.
    virtual std::size_t read(std::uint8_t* out, std::size_t n) = 0;
};

class memory_stream final : public byte_stream {
  public:
    explicit memory_stream(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t read(std::uint8_t* out, std::size_t n) override {
        const std::size_t count = std::min(n, data_.size() - position_);
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), count, out);
        position_ += count;
        return count;
    }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

class row_stream final : public byte_stream {
  public:
    explicit row_stream(pkg::row_reader& reader) : reader_(reader) {}
    std::size_t read(std::uint8_t* out, std::size_t n) override { return reader_.read(out, n); }

  private:
    pkg::row_reader& reader_;
};

// Reads exactly n bytes (out may be null to skip them).
bool read_exact(byte_stream& in, std::uint8_t* out, std::uint64_t n) {
    std::uint8_t scrap[4096];
    while (n > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scrap));
        const std::size_t got = in.read(out ? out : scrap, want);
        if (got == 0) return false;
        if (out) out += got;
        n -= got;
    }
    return true;
}

// The literal stream: the rest of the file after the literal offset; notes a
// read past its end.
class checked_literals final : public literal_source {
  public:
    checked_literals(byte_stream& in, std::uint64_t length) : in_(in), left_(length) {}
    std::size_t read(std::uint8_t* out, std::size_t n) override {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_));
        std::size_t count = 0;
        while (count < want) {
            const std::size_t got = in_.read(out + count, want - count);
            if (got == 0) break;
            count += got;
        }
        left_ -= count;
        if (count < n) overrun = true;
        return count;
    }
    std::uint64_t left() const { return left_; }
    bool overrun = false;

  private:
    byte_stream& in_;
    std::uint64_t left_;
};

class counting_sink final : public new_sink {
  public:
    void write(const std::uint8_t*, std::size_t n) override { written += n; }
    std::uint64_t written = 0;
};

}  // namespace

namespace {

// Success when the difference file of length bytes that in yields is sound;
// otherwise what is wrong with it. The bitmap is held in memory, as the engine holds it; the
// literal stream is read as the blocks take it. The header is put in header.
base::result<void> check_stream(byte_stream& in, std::uint64_t length, std::uint32_t old_size,
                                patch_header& header) {
    std::uint8_t head[header_size];
    if (length < header_size || !read_exact(in, head, header_size))
        return base::error{"shorter than a difference file's header"};
    header = parse_patch_header(head);
    if (!has_patch_magic(header))
        return base::error{"no MDF magic: not a difference file (wrong key or damage)"};
    if (!has_format_version_150(header)) return base::error{"format version is not 1.50"};
    if (header.block_size == 0 || header.block_size > max_block_size)
        return base::error{"block size " + std::to_string(header.block_size) +
                           " is outside 1 to 256"};
    if (header.password_crc != 0)
        return base::error{"has a password; the updater applies files without one"};
    const std::uint64_t bitmap_at = bitmap_offset(header);
    const std::uint64_t bitmap_end = bitmap_at + header.bitmap_length;
    if (bitmap_end > length) return base::error{"texts and bitmap run past the end of the file"};
    if (header.literal_offset < 0 ||
        static_cast<std::uint64_t>(header.literal_offset) < bitmap_end ||
        static_cast<std::uint64_t>(header.literal_offset) > length)
        return base::error{"literal stream offset " + std::to_string(header.literal_offset) +
                           " is out of place"};

    // Every block takes at least its two operation bits. A file whose blocks
    // outnumber its bits relies on the zeros read past the bitmap, which the
    // updater treats as damage; checking one would also take a step per
    // block, billions of them in a few bytes of header.
    if (std::uint64_t{header.block_count} * 2 > std::uint64_t{header.bitmap_length} * 8)
        return base::error{"control bits end too early"};
    const std::string unreadable = "cannot be read to its end";
    bytes bitmap(header.bitmap_length);
    if (!read_exact(in, nullptr, bitmap_at - header_size) ||
        !read_exact(in, bitmap.data(), bitmap.size()) ||
        !read_exact(in, nullptr, static_cast<std::uint64_t>(header.literal_offset) - bitmap_end))
        return base::error{unreadable};
    sized_old_source old(old_size);
    checked_literals literals(in, length - static_cast<std::uint64_t>(header.literal_offset));
    counting_sink out;
    const block_loop_result run = run_block_loop(header, bitmap, old, literals, out);
    if (run.status == block_loop_status::bitmap_exhausted)
        return base::error{"control bits end too early"};
    if (run.status != block_loop_status::completed) return base::error{"blocks cannot be built"};
    if (out.written != header.new_size)
        return base::error{"blocks make " + std::to_string(out.written) +
                           " bytes, not the new size " + std::to_string(header.new_size)};
    if (old.overrun) return base::error{"blocks read past the end of the old file"};
    if (literals.overrun) return base::error{"blocks read past the end of the literal stream"};
    if (!read_exact(in, nullptr, literals.left())) return base::error{unreadable};
    return base::success;
}

}  // namespace

base::result<void> check_difference_file(const bytes& data, std::uint32_t old_size) {
    memory_stream in(data);
    patch_header header;
    return check_stream(in, data.size(), old_size, header);
}

std::string encoding_name(const pkg::update_record& record) {
    switch (record.encoding) {
        case pkg::row_encoding::plain:
            return "plain";
        case pkg::row_encoding::zstd:
            return "zstd";
    }
    return "unknown encoding " + std::to_string(static_cast<std::uint32_t>(record.encoding));
}

namespace {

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
    if (record.encoding != pkg::row_encoding::plain && record.encoding != pkg::row_encoding::zstd)
        return fail(encoding_name(record) + "; the updater cannot read this row");

    base::file file = base::open_regular(path.c_str());
    if (!file) return fail("cannot be read from " + path);
    pkg::row_reader reader(file, start, record);
    row_stream in(reader);
    const base::result<void> checked =
        check_stream(in, record.decoded_length(), record.old_size, row.header);
    if (reader.failed() && record.compressed())
        return fail("compressed data is damaged or does not decode to " +
                    std::to_string(record.uncompressed_length) + " bytes");
    if (!checked) return fail(checked.failure().message);
    // A compressed frame is proved whole only by reading it to its end.
    std::uint8_t rest[1];
    if (reader.read(rest, sizeof rest) != 0 || !reader.finished())
        return fail("compressed data is damaged or does not decode to " +
                    std::to_string(record.uncompressed_length) + " bytes");
}

}  // namespace

namespace {

// What the updater's checks of the row's release names find, for a listing.
std::string names_problem(pkg::row_names check) {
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
            const std::uint64_t r_end = std::uint64_t{r.data_offset} + r.data_length;
            const std::uint64_t e_end = std::uint64_t{e.data_offset} + e.data_length;
            if (r.data_offset < e_end && e.data_offset < r_end) {
                const std::string overlap =
                    "data area overlaps the data area of row " + std::to_string(earlier);
                row_check& flagged = rows[row];
                flagged.problem = flagged.ok ? overlap : flagged.problem + "; " + overlap;
                flagged.ok = false;
                break;
            }
        }
    }
}

// The digest of the whole file, read through a small buffer.
bool file_digest(base::file& file, std::int64_t size, std::string& hex) {
    sha256_stream digest;
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    for (std::int64_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(size - at, static_cast<std::int64_t>(buffer.size())));
        const std::size_t got = file.read_at(static_cast<std::uint64_t>(at), buffer.data(), want);
        if (got != want) return false;
        digest.update(std::span(buffer.data(), got));
        at += static_cast<std::int64_t>(got);
    }
    hex = digest.hex();
    return true;
}

}  // namespace

// Reads the file in pieces only: rows as streams, the digest, the updater's
// identification and the signature through fixed buffers, so that listing
// takes the same memory for any package (plus a row's bitmap, as the
// updater's engine holds it).
list_result list_package(const std::string& path) {
    package_listing result;
    pkg::package_facts package;
    switch (const auto status =
                pkg::read_update_table(path.c_str(), package, &result.marker_offset)) {
        case pkg::lookup_result::selected:
            break;
        case pkg::lookup_result::cannot_open:
            return list_error{status, "cannot open " + path};
        case pkg::lookup_result::no_marker_block:
            return list_error{status, path + " has no package: no marker block"};
        default:
            return list_error{status,
                              path + ": the update table after the marker block is cut short"};
    }
    base::file file = base::open_regular(path.c_str());
    if (!file)
        return list_error{pkg::lookup_result::cannot_open,
                          "cannot open " + path + ": " + base::last_error_text()};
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
