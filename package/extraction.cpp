#include "package/extraction.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/byte_view.h"
#include "base/file.h"
#include "package/mix_differences.h"
#include "package/old_image.h"
#include "package/row_reader.h"
#include "package/settings.h"

namespace updzolt::package {

void scramble_block(std::span<std::uint8_t, package_block_size> block) {
    const base::byte_view words(block);
    base::byte_writer out(block);
    std::uint16_t key = key_seed;
    for (std::size_t i = 0; i < package_block_size; i += 2) {
        out.u16(i, static_cast<std::uint16_t>(words.u16(i) ^ key));
        key = static_cast<std::uint16_t>(key + key_increment);
    }
}

std::string extraction_title(const char* out_path) {
    return std::string("Creating difference file ") + out_path + " for update";
}

namespace {

// Output of the decoder per write of a compressed row.
constexpr std::size_t decoded_buffer_size = 64 * 1024;

// Advances the bar as far as the position has gone past the threshold, up to
// 99 percent; several percent in one block when the step is small.
struct progress_meter {
    std::int64_t step;
    std::int64_t threshold;
    int count = 0;

    void advance(std::int64_t position, const progress_display& show_progress) {
        if (position <= threshold || count >= 99) return;
        while (position > threshold && count < 99) {
            threshold += step;
            ++count;
        }
        show_progress(count, nullptr);
    }
};

// Writes the area's difference file to out, unscrambled and decoded, with the
// bar following the package bytes read. Returns false when the area cannot
// be read whole or does not decode, or when a row stored with mix
// differences cannot be rebuilt; failure then says why. With old open, the
// decoded bytes of a row with mix differences go through a
// mix_difference_writer that reads OLD from it, and a row compressed
// against OLD is decoded with OLD's bytes in memory.
bool copy_area(base::file& package_file, base::file& out, std::int64_t start,
               const update_record& record, const progress_display& show_progress, base::file* old,
               std::string& failure) {
    const std::int64_t length = record.data_length;
    progress_meter meter{length / 100, start + length / 100};
    const bool against_old = decodes_against_old(record.encoding);
    old_image prefix;
    if (against_old && !prefix.load(*old)) {
        failure = "cannot be decoded: the working copy cannot be read into memory";
        return false;
    }
    row_reader reader(package_file, start, record,
                      against_old ? std::optional(prefix.bytes()) : std::nullopt);
    std::vector<std::uint8_t> buffer(record.compressed() ? decoded_buffer_size
                                                         : package_block_size);
    std::optional<mix_difference_writer> rebuilt;
    if (old && !against_old) rebuilt.emplace(out, *old);
    while (const std::size_t n = reader.read(buffer)) {
        const bool written =
            rebuilt ? rebuilt->write(buffer.data(), n) : out.write_all({buffer.data(), n});
        if (!written) {
            // A header the rebuilding cannot walk is the data's fault; else
            // a full disk or the file size limit.
            failure = rebuilt && rebuilt->header_refused()
                          ? damaged_data_text
                          : "could not be written: " + base::last_error_text();
            return false;
        }
        meter.advance(start + reader.stored_read(), show_progress);
    }
    const bool whole = reader.finished() && (!rebuilt || rebuilt->finished()) && !prefix.damaged();
    if (!whole) failure = damaged_data_text;
    return whole;
}

}  // namespace

bool read_difference_start(const char* package_path, const package_facts& package,
                           std::span<std::uint8_t> out) {
    std::vector<std::uint8_t> start;
    if (out.size() > package_block_size ||
        !read_row_start(package_path, package, package.selected_record, out.size(), start))
        return false;
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::copy(start.begin(), start.end(), out.begin());
    return true;
}

bool extract_difference_file(const char* package_path, const char* out_path,
                             const package_facts& package, const progress_display& show_progress,
                             base::file* old) {
    base::file written;
    return extract_difference_file(package_path, out_path, package, show_progress, written, old) &&
           written.close();
}

bool extract_difference_file(const char* package_path, const char* out_path,
                             const package_facts& package, const progress_display& show_progress,
                             base::file& written, base::file* old, std::string* failure) {
    const auto failed = [failure](std::string why) {
        if (failure != nullptr) *failure = std::move(why);
        return false;
    };
    show_progress(0, extraction_title(out_path).c_str());
    auto opened = base::open_regular(package_path);
    if (!opened)
        return failed(std::string(package_path) +
                      " cannot be opened: " + opened.failure().reason());
    base::file& package_file = *opened;
    // The difference file is a new file of its own, owner-only: what is in
    // its way (a stale file, a link planted by someone else) is removed as
    // a name, never written through.
    base::file out = base::create_exclusive(out_path);
    if (!out)
        return failed(std::string(out_path) + " cannot be created: " + base::last_error_text());
    if (package.selected_record < 0 ||
        package.selected_record >= static_cast<int>(package.table.size()))
        return failed(damaged_data_text);

    const update_record& record = package.table[static_cast<std::size_t>(package.selected_record)];
    const std::int64_t start = std::int64_t{package.package_base_offset} + record.data_offset;
    // A row stored with mix differences or compressed against OLD is
    // rebuilt from OLD, and only from the working copy that the caller holds
    // open.
    const bool with_old = needs_old(record.encoding);
    if (with_old && (old == nullptr || !*old))
        return failed(std::string(out_path) + " cannot be rebuilt without the working copy");
    std::string why;
    if (!copy_area(package_file, out, start, record, show_progress, with_old ? old : nullptr, why))
        return failed(why == damaged_data_text ? why : std::string(out_path) + " " + why);

    package_file.close();
    written = std::move(out);
    show_progress(100, nullptr);
    return true;
}

}  // namespace updzolt::package
