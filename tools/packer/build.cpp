#include <chrono>
#include <set>

#include "package/byte_order.h"
#include "package/extraction.h"
#include "package/settings.h"
#include "tools/encoder/encoder.h"
#include "tools/packer/file_io.h"
#include "tools/packer/packer.h"

namespace updzolt::packer {

namespace pkg = updzolt::package;

bool contains_marker_run(const bytes& image) {
    const std::size_t run_length = pkg::package_block_size;
    for (std::size_t parity = 0; parity < 2; ++parity) {
        std::size_t run = 0;
        for (std::size_t i = parity; i + 1 < image.size(); i += 2) {
            run = pkg::get_u16(&image[i]) == pkg::marker_word ? run + 2 : 0;
            if (run >= run_length) return true;
        }
    }
    return false;
}

void scramble_area(bytes& area) {
    for (std::size_t at = 0; at + pkg::package_block_size <= area.size();
         at += pkg::package_block_size)
        pkg::scramble_block(area.data() + at);
}

namespace {

constexpr std::int64_t max_package_size = 0x7FFFFFFF;

void pad_to_block(bytes& data) {
    const std::size_t block = pkg::package_block_size;
    data.resize((data.size() + block - 1) / block * block, 0);
}

void append_marker_block(bytes& image) {
    for (std::size_t i = 0; i < pkg::package_block_size / 2; ++i) {
        image.push_back(static_cast<std::uint8_t>(pkg::marker_word & 0xFF));
        image.push_back(static_cast<std::uint8_t>(pkg::marker_word >> 8));
    }
}

// Reads and checks the releases: the target first, then each OLD.
bool read_releases(const build_options& options, release_file& target,
                   std::vector<release_file>& olds, std::string& error) {
    if (options.olds.empty()) {
        error = "no --from release given: the package would update nothing";
        return false;
    }
    if (options.olds.size() > pkg::update_row_count) {
        error = std::to_string(options.olds.size()) +
                " --from releases given; the update table has " +
                std::to_string(pkg::update_row_count) + " rows";
        return false;
    }
    if (!read_release_file(options.target, target, error)) return false;
    std::set<std::string> seen;
    for (const std::string& path : options.olds) {
        release_file old;
        if (!read_release_file(path, old, error)) return false;
        if (old.release == target.release) {
            error = path + " is already the target release " + target.release;
            return false;
        }
        if (!seen.insert(old.release).second) {
            error = path + ": release " + old.release + " has a row already";
            return false;
        }
        olds.push_back(std::move(old));
    }
    return true;
}

encoder::encode_options encoder_options(const build_options& options, const release_file& old,
                                        const release_file& target) {
    encoder::encode_options encode;
    encode.block_size = options.block_size;
    encode.threads = options.threads;
    encode.text1 = old.release;
    encode.text2 = target.release;
    // The new file gets the target's modification time, as access time too.
    const auto time = static_cast<std::int32_t>(target.modify_time);
    encode.access_time = time;
    encode.modify_time = time;
    return encode;
}

}  // namespace

build_result build_package_image(const build_options& options, bytes& image) {
    build_result result;
    bytes updater;
    if (!read_whole_file(options.updater, updater, result.error)) return result;
    if (updater.empty()) {
        result.error = options.updater + " is empty";
        return result;
    }
    if (contains_marker_run(updater)) {
        result.error =
            options.updater +
            " holds a run of 256 0xDEAD words; the updater would take it for its package";
        return result;
    }
    release_file target;
    std::vector<release_file> olds;
    if (!read_releases(options, target, olds, result.error)) return result;

    image = std::move(updater);
    pad_to_block(image);
    result.marker_offset = static_cast<std::int64_t>(image.size());
    append_marker_block(image);
    const std::size_t table_at = image.size();
    image.resize(table_at + pkg::update_table_size, 0);
    result.base_offset = static_cast<std::int64_t>(image.size());

    pkg::update_table table{};
    for (std::size_t row = 0; row < olds.size(); ++row) {
        const release_file& old = olds[row];
        if (options.note) options.note("encoding " + old.release + " -> " + target.release);
        const auto started = std::chrono::steady_clock::now();
        encoder::encode_result encoded = encoder::encode_difference(
            old.data, target.data, encoder_options(options, old, target));
        if (!encoded.ok) {
            result.error =
                "cannot encode " + old.path + " -> " + target.path + ": " + encoded.error;
            return result;
        }
        const std::int64_t data_offset =
            static_cast<std::int64_t>(image.size()) - result.base_offset;
        const std::size_t data_length = encoded.file.size();
        bytes area = std::move(encoded.file);
        pad_to_block(area);
        scramble_area(area);
        if (static_cast<std::int64_t>(image.size() + area.size()) > max_package_size) {
            result.error = "the package would pass 2 GiB, beyond the positions the updater reads";
            return result;
        }
        image.insert(image.end(), area.begin(), area.end());
        table[row] = {old.release, target.release, static_cast<std::uint32_t>(old.data.size()),
                      static_cast<std::uint32_t>(data_offset),
                      static_cast<std::uint32_t>(data_length)};
        built_row built{
            table[row], encoded.block_size,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
        result.rows.push_back(built);
    }
    for (std::size_t row = 0; row < table.size(); ++row)
        pkg::serialize_update_record(table[row],
                                     image.data() + table_at + row * pkg::update_row_size);
    result.size = static_cast<std::int64_t>(image.size());
    result.ok = true;
    return result;
}

build_result build_package(const build_options& options) {
    bytes image;
    build_result result = build_package_image(options, image);
    if (!result.ok) return result;
    if (!replace_file(options.out, image, options.updater, result.error)) result.ok = false;
    return result;
}

}  // namespace updzolt::packer
