#include <set>

#include "package/extraction.h"
#include "package/settings.h"
#include "patch/block_loop.h"
#include "tools/packer/file_io.h"
#include "tools/packer/packer.h"

namespace updzolt::packer {

namespace pkg = updzolt::package;

bool list_result::all_ok() const {
    if (status != 0) return false;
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

// The literal stream of the file; notes a read past its end.
class checked_literals final : public literal_source {
  public:
    explicit checked_literals(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t read(std::uint8_t* out, std::size_t n) override {
        const std::size_t left = data_.size() - position_;
        const std::size_t count = n < left ? n : left;
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), count, out);
        position_ += count;
        if (count < n) overrun = true;
        return count;
    }
    bool overrun = false;

  private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

class counting_sink final : public new_sink {
  public:
    void write(const std::uint8_t*, std::size_t n) override { written += n; }
    std::uint64_t written = 0;
};

}  // namespace

std::string difference_file_problem(const bytes& data, std::uint32_t old_size) {
    if (data.size() < header_size) return "shorter than a difference file's header";
    const patch_header header = parse_patch_header(data);
    if (!has_patch_magic(header))
        return "no MDF magic: not a difference file (wrong key or damage)";
    if (!has_format_version_150(header)) return "format version is not 1.50";
    if (header.block_size == 0 || header.block_size > max_block_size)
        return "block size " + std::to_string(header.block_size) + " is outside 1 to 256";
    if (header.password_crc != 0) return "has a password; the updater applies files without one";
    const std::uint64_t bitmap_at = bitmap_offset(header);
    const std::uint64_t bitmap_end = bitmap_at + header.bitmap_length;
    if (bitmap_end > data.size()) return "texts and bitmap run past the end of the file";
    if (header.literal_offset < 0 ||
        static_cast<std::uint64_t>(header.literal_offset) < bitmap_end ||
        static_cast<std::uint64_t>(header.literal_offset) > data.size())
        return "literal stream offset " + std::to_string(header.literal_offset) +
               " is out of place";

    // Every block takes at least its two operation bits. A file whose blocks
    // outnumber its bits relies on the zeros read past the bitmap, which the
    // updater treats as damage; checking one would also take a step per
    // block, billions of them in a few bytes of header.
    if (std::uint64_t{header.block_count} * 2 > std::uint64_t{header.bitmap_length} * 8)
        return "control bits end too early";
    const std::span<const std::uint8_t> bitmap(data.data() + bitmap_at, header.bitmap_length);
    sized_old_source old(old_size);
    checked_literals literals(std::span<const std::uint8_t>(data).subspan(
        static_cast<std::size_t>(header.literal_offset)));
    counting_sink out;
    const block_loop_result run = run_block_loop(header, bitmap, old, literals, out);
    if (run.status == block_loop_status::bitmap_exhausted) return "control bits end too early";
    if (run.status != block_loop_status::completed) return "blocks cannot be built";
    if (out.written != header.new_size)
        return "blocks make " + std::to_string(out.written) + " bytes, not the new size " +
               std::to_string(header.new_size);
    if (old.overrun) return "blocks read past the end of the old file";
    if (literals.overrun) return "blocks read past the end of the literal stream";
    return {};
}

namespace {

void check_row(const bytes& file, std::int32_t base, const std::string& target, row_check& row) {
    const pkg::update_record& record = row.record;
    const std::int64_t start = std::int64_t{base} + record.data_offset;
    const std::int64_t end = start + record.data_length;
    auto fail = [&](const std::string& problem) {
        row.ok = false;
        row.problem = problem;
    };
    if (end > static_cast<std::int64_t>(file.size()))
        return fail("data area runs past the end of the file");
    if (end > 0x7FFFFFFF) return fail("data area lies beyond the positions the updater reads");
    if (record.to_release != target) return fail("to_release differs from row 0's " + target);
    if (record.from_release == target)
        return fail("from_release is the target release; the updater stops as already current");

    bytes area(file.begin() + start, file.begin() + end);
    const std::size_t length = area.size();
    // The key restarts at every block of the area; a short last block is
    // unscrambled as the start of a whole one.
    const std::size_t block = pkg::package_block_size;
    area.resize((length + block - 1) / block * block, 0);
    scramble_area(area);
    area.resize(length);
    row.header = parse_patch_header(area);
    const std::string problem = difference_file_problem(area, record.old_size);
    if (!problem.empty()) return fail(problem);
    row.difference_file = std::move(area);
}

}  // namespace

list_result list_package(const std::string& path) {
    list_result result;
    pkg::package_facts package;
    result.status = pkg::read_update_table(path.c_str(), package, &result.marker_offset);
    switch (result.status) {
        case 0:
            break;
        case 1:
            result.error = "cannot open " + path;
            return result;
        case 2:
            result.error = path + " has no package: no marker block";
            return result;
        default:
            result.error = path + ": the update table after the marker block is cut short";
            return result;
    }
    bytes file;
    if (!read_whole_file(path, file, result.error)) {
        result.status = 1;
        return result;
    }
    result.file_size = static_cast<std::int64_t>(file.size());
    result.base_offset = package.package_base_offset;
    std::set<std::string> seen;
    for (const pkg::update_record& record : package.table) {
        row_check row;
        row.record = record;
        row.used = !record.empty();
        if (row.used) {
            if (!seen.insert(record.from_release).second) {
                row.ok = false;
                row.problem =
                    "a row before it has the same from_release; the updater never selects this one";
            } else {
                check_row(file, result.base_offset, package.table[0].to_release, row);
            }
        }
        result.rows.push_back(std::move(row));
    }
    result.after = examine_after_package(file, result.marker_offset,
                                         package_end(result.base_offset, package.table));
    return result;
}

}  // namespace updzolt::packer
