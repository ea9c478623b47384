#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

#include "base/byte_view.h"
#include "base/file.h"
#include "base/output_file.h"
#include "base/printable.h"
#include "encoder/encoder.h"
#include "encoder/parallel.h"
#include "package/extraction.h"
#include "package/product_version.h"
#include "package/row_reader.h"
#include "package/settings.h"
#include "patch/crc32.h"
#include "patch/format.h"
#include "tools/packer/against_old.h"
#include "tools/packer/file_io.h"
#include "tools/packer/internal/sha256.h"
#include "tools/packer/mix_rows.h"
#include "tools/packer/packer.h"

namespace updzolt::packer {

namespace pkg = updzolt::package;

// True when marker words fill package_block_size bytes in a row at any byte offset, aligned to a
// block or not.
bool contains_marker_run(const bytes& image) {
    const std::size_t run_length = pkg::package_block_size;
    const base::byte_view bytes(image);
    // Each pass steps two bytes at a time, so a run that starts at an odd offset shows only in the
    // second pass. run counts bytes, not words, and any other word sets it back to 0.
    for (std::size_t parity = 0; parity < 2; ++parity) {
        std::size_t run = 0;
        for (std::size_t i = parity; i + 1 < image.size(); i += 2) {
            run = bytes.u16(i) == pkg::marker_word ? run + 2 : 0;
            if (run >= run_length) return true;
        }
    }
    return false;
}

// Works in place on whole blocks. A shorter tail would stay in clear, so the area must be padded
// first.
void scramble_area(bytes& area) {
    for (std::size_t at = 0; at + pkg::package_block_size <= area.size();
         at += pkg::package_block_size)
        pkg::scramble_block(std::span(area).subspan(at).first<pkg::package_block_size>());
}

namespace {

constexpr std::int64_t max_package_size = 0x7FFFFFFF;
constexpr int compression_level = 19;

// Rounds up to a multiple of the block size: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
std::uint64_t whole_blocks(std::uint64_t size) {
    const std::uint64_t block = pkg::package_block_size;
    return (size + block - 1) / block * block;
}

void pad_to_block(bytes& data) {
    data.resize(whole_blocks(data.size()), 0);
}

// The smallest window that holds the whole file, within the zstd limits and
// what the updater accepts.
int window_log_for(std::size_t size) {
    // A file of 1,000,000 bytes needs a log of 20, since 2^19 is 524,288 and 2^20 is 1,048,576. A
    // file larger than the cap allows gets a window smaller than itself.
    int log = ZSTD_cParam_getBounds(ZSTD_c_windowLog).lowerBound;
    while (log < pkg::max_window_log && (std::size_t{1} << log) < size) ++log;
    return log;
}

}  // namespace

namespace {

// The level of the estimate: on difference files it ranks block sizes
// about as level 19 does, in a fifteenth of the time. Faster levels do not:
// on text they prefer the block sizes that are smallest raw.
constexpr int estimate_level = 9;
constexpr std::size_t against_old_margin = 3;

// Prices for a file whose mix literals are stored as differences and then
// compressed: a literal byte costs less than its 8 bits, a differing byte
// of a mix about as much (one that differs as the one before it less), an
// offset of a seek more than its 24 bits. The first ranks the block sizes;
// no one set wins on every pair, so the best block size is planned with the
// others too (the raw prices among them) and the measure decides.
std::vector<encoder::block_prices> compressed_mix_prices() {
    constexpr std::uint32_t bit = encoder::price_unit;
    encoder::block_prices repeats_cheap;
    repeats_cheap.mix_byte = 7 * bit;
    repeats_cheap.mix_repeat = 3 * bit;
    repeats_cheap.literal = 5 * bit;
    repeats_cheap.seek_offset = 32 * bit;
    encoder::block_prices flat = repeats_cheap;
    flat.mix_repeat = flat.mix_byte;
    encoder::block_prices light_masks = repeats_cheap;
    light_masks.mask_bit = bit * 3 / 4;
    light_masks.mix_byte = 8 * bit;
    light_masks.mix_repeat = 4 * bit;
    return {repeats_cheap, encoder::block_prices{}, flat, light_masks};
}

bytes compress_at(std::span<const std::uint8_t> file, int level,
                  frame_tree tree = frame_tree::whole_window) {
    return compress_frame(file, {}, level, window_log_for(file.size()), tree);
}

// The measure's frames, which are also the rows of the forms it measures,
// keep the level's own tree: the whole window's holds so much more that
// fewer measures would run at once, and made again with it, a measured
// form was never smaller than the forms against OLD on the bench's pairs.
constexpr frame_tree measure_tree = frame_tree::level_own;

// What compress_at holds beside a file of n bytes.
std::uint64_t memory_at(std::uint64_t n, int level, frame_tree tree = frame_tree::whole_window) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(n, SIZE_MAX));
    return frame_memory(size, 0, level, window_log_for(size), tree);
}

}  // namespace

bytes compress_difference_file(std::span<const std::uint8_t> file) {
    return compress_at(file, compression_level);
}

// The bytes a row for file would take in the package, padding included. Failed compression counts
// as plain. A 1000-byte file takes 1024; packed to 600 bytes it still takes 1024, packed to 500 it
// takes 512.
std::uint64_t stored_row_size(std::span<const std::uint8_t> file, bool compress) {
    const std::uint64_t plain = whole_blocks(file.size());
    // The record states the uncompressed length in 32 bits, so a larger file is not compressed.
    if (!compress || file.size() > UINT32_MAX) return plain;
    const bytes packed = compress_difference_file(file);
    return packed.empty() ? plain : std::min(plain, whole_blocks(packed.size()));
}

void row_compression::set_measures(encoder::encode_options& options,
                                   std::span<const std::uint8_t> old,
                                   std::span<const std::uint8_t> new_data) {
    old_ = old;
    new_ = new_data;
    // Only the measure weighs mix differences, holding a copy of the file
    // with them beside its tables. The estimate ranks by the zstd form
    // alone: it ranks block sizes about as well, and weighing both forms
    // at each of its many trials held more memory at once. The forms
    // against OLD are weighed once, for the file chosen (smallest).
    threads_ = encoder::thread_count(options.threads, encoder::default_thread_limit);
    const std::uint64_t copy = old.empty() ? 0 : 1;
    options.measure.size = [this](std::span<const std::uint8_t> file) { return measure(file); };
    options.measure.memory = [copy](std::uint64_t n) {
        return memory_at(n, compression_level, measure_tree) + copy * n;
    };
    options.estimate.size = [](std::span<const std::uint8_t> file) {
        const bytes packed = compress_at(file, estimate_level);
        return packed.empty() ? whole_blocks(file.size()) : std::uint64_t{packed.size()};
    };
    options.estimate.memory = [](std::uint64_t n) { return memory_at(n, estimate_level); };
    if (!old.empty()) {
        std::vector<encoder::block_prices> prices = compressed_mix_prices();
        options.prices = prices.front();
        // Beside the two held diagonals: a few more alignments pay once
        // their mixes cost little.
        options.slots = 14;
        options.other_prices.assign(prices.begin() + 1, prices.end());
    }
}

namespace {

// Candidate replaces best when it is smaller (an empty form is not one).
void keep_smaller(row_compression::form& best, row_compression::form candidate) {
    if (!candidate.data.empty() && (best.data.empty() || candidate.data.size() < best.data.size()))
        best = std::move(candidate);
}

}  // namespace

row_compression::form row_compression::smallest_at(std::span<const std::uint8_t> file, int level,
                                                   frame_tree tree) const {
    form best{compress_at(file, level, tree), pkg::row_encoding::zstd, {}};
    if (old_.empty()) return best;
    const bytes differences = mix_differences_of(file, old_);
    if (!differences.empty())
        keep_smaller(
            best,
            {compress_at(differences, level, tree), pkg::row_encoding::zstd_mix_differences, {}});
    return best;
}

std::uint64_t row_compression::measure(std::span<const std::uint8_t> file) {
    const std::uint64_t plain = whole_blocks(file.size());
    if (file.size() > UINT32_MAX) return plain;
    form packed = smallest_at(file, compression_level, measure_tree);
    if (packed.data.empty()) return plain;
    const std::uint64_t stored = whole_blocks(packed.data.size());
    const std::string digest = internal::sha256_hex(file);
    std::lock_guard lock(mutex_);
    if (kept_.data.empty() || packed.data.size() < kept_.data.size()) {
        kept_digest_ = digest;
        kept_ = std::move(packed);
    }
    return std::min(plain, stored);
}

bytes row_compression::compressed(std::span<const std::uint8_t> file) {
    {
        std::lock_guard lock(mutex_);
        if (!kept_.data.empty() && kept_.encoding == pkg::row_encoding::zstd &&
            kept_digest_ == internal::sha256_hex(file))
            return std::move(kept_.data);
    }
    return compress_difference_file(file);
}

row_compression::form row_compression::smallest(std::span<const std::uint8_t> file) {
    form best;
    {
        std::lock_guard lock(mutex_);
        if (!kept_.data.empty() && kept_digest_ == internal::sha256_hex(file))
            best = std::move(kept_);
    }
    if (best.data.empty()) best = smallest_at(file, compression_level, frame_tree::whole_window);
    if (!old_.empty() && !new_.empty()) keep_smaller(best, smallest_against_old(file));
    return best;
}

// The forms against OLD are of the file and of two others for the same pair
// (the file without mixes, and the file of literals only, which is the same
// for every block size). They are ranked at the estimate's level, and those
// within 1 / against_old_margin of the smallest are made at the high level:
// one high-level compression against OLD takes as long as the encoder, and
// the fast level ranks the forms about as the high one does, but not where
// they are close (on JSON it ranked the file of literals last by a fifth,
// which the high level makes the smallest). The forms are compressed on
// several threads, as many at once as memory allows beside OLD, NEW and
// the file; the smallest wins, the earlier form on equal sizes.
row_compression::form row_compression::smallest_against_old(
    std::span<const std::uint8_t> file) const {
    constexpr std::size_t forms = 3;  // 0: the file itself
    const auto other = [&](std::size_t which) {
        if (which == 0) return bytes();
        bytes made = which == 1 ? without_mixes(file, old_, new_) : all_literal(file, old_, new_);
        if (std::equal(made.begin(), made.end(), file.begin(), file.end())) made.clear();
        return made;
    };
    // The file of literals only may be stored as NEW alone, where the
    // reader rebuilds its header, texts and bitmap from the row's fields:
    // they cost a frame tens of bytes, which decide the row when NEW changes
    // little. On large files the two frames differ mostly by where zstd's
    // blocks fall, either way, so both are made at the high level.
    encoder::memory_gate gate(
        encoder::memory_left(old_.size() + new_.size() + file.size(), new_.size()));
    // Either other file has NEW's literals at most, and a bitmap no longer
    // than the file's.
    std::uint64_t bitmap_end = file.size();
    if (file.size() >= patch::header_size) {
        const patch::patch_header header = patch::parse_patch_header(file);
        bitmap_end = std::min<std::uint64_t>(file.size(),
                                             patch::bitmap_offset(header) + header.bitmap_length);
    }
    const std::size_t other_length = static_cast<std::size_t>(bitmap_end + new_.size());
    // The form `which` compressed at level, or NEW alone in its place
    // where the form is a file of literals that the row's fields rebuild.
    const auto compressed = [&](std::size_t which, bool alone, int level) {
        const std::size_t length = which == 0 ? file.size() : other_length;
        const std::size_t packed = alone ? new_.size() : length;
        const encoder::memory_gate::claim room(
            gate, (which == 0 ? 0 : length) + against_old_memory(packed, old_.size(), level));
        const bytes made = other(which);
        if (which != 0 && made.empty()) return bytes();
        const std::span<const std::uint8_t> chosen =
            which == 0 ? file : std::span<const std::uint8_t>(made);
        if (!alone) return compress_against_old(chosen, old_, level);
        return literal_row_fields(chosen) ? compress_against_old(new_, old_, level) : bytes();
    };
    std::size_t estimates[forms];
    encoder::parallel_for(forms, threads_, [&](std::size_t which) {
        const std::size_t size = compressed(which, false, estimate_level).size();
        estimates[which] = size == 0 ? SIZE_MAX : size;
    });
    const std::size_t smallest = *std::min_element(std::begin(estimates), std::end(estimates));
    // Final k is form k / 2, as itself (k even) or as NEW alone (k odd).
    bytes finals[2 * forms];
    encoder::parallel_for(2 * forms, threads_, [&](std::size_t k) {
        const std::size_t which = k / 2;
        if (estimates[which] != SIZE_MAX &&
            estimates[which] - smallest <= smallest / against_old_margin)
            finals[k] = compressed(which, k % 2 == 1, compression_level);
    });
    std::size_t best = 0;
    for (std::size_t k = 1; k < 2 * forms; ++k)
        if (!finals[k].empty() && (finals[best].empty() || finals[k].size() < finals[best].size()))
            best = k;
    return {std::move(finals[best]),
            best % 2 == 1 ? pkg::row_encoding::zstd_new_against_old
                          : pkg::row_encoding::zstd_against_old,
            other(best / 2)};
}

base::result<void> check_compressed_row(std::span<const std::uint8_t> packed,
                                        std::span<const std::uint8_t> file,
                                        pkg::row_encoding encoding,
                                        std::span<const std::uint8_t> old) {
    const auto wrong = [](const std::string& how) {
        return base::error{"the compressed form of the difference file " + how +
                           "; the package was not written"};
    };
    if (ZSTD_findFrameCompressedSize(packed.data(), packed.size()) != packed.size())
        return wrong("is not one whole zstd frame");
    if (encoding == pkg::row_encoding::zstd_new_against_old) {
        const std::optional<pkg::update_record> fields = literal_row_fields(file);
        if (!fields) return wrong("stands for a file that its row's fields do not rebuild");
        if (ZSTD_getFrameContentSize(packed.data(), packed.size()) != fields->new_size)
            return wrong("records another length than NEW's");
        bytes rebuilt = literal_file_start(*fields);
        const bytes decoded = decode_against_old(packed, old, fields->new_size);
        rebuilt.insert(rebuilt.end(), decoded.begin(), decoded.end());
        if (!std::equal(file.begin(), file.end(), rebuilt.begin(), rebuilt.end()))
            return wrong("does not decode to NEW against OLD");
        return base::success;
    }
    if (ZSTD_getFrameContentSize(packed.data(), packed.size()) != file.size())
        return wrong("records another length than the file's");
    if (encoding == pkg::row_encoding::zstd_against_old) {
        const bytes decoded = decode_against_old(packed, old, file.size());
        if (!std::equal(file.begin(), file.end(), decoded.begin(), decoded.end()))
            return wrong("does not decode to the file against OLD");
        return base::success;
    }
    // One byte of room more than the file, so that a longer output shows.
    const auto decoded = std::make_unique_for_overwrite<std::uint8_t[]>(file.size() + 1);
    const std::size_t n =
        ZSTD_decompress(decoded.get(), file.size() + 1, packed.data(), packed.size());
    if (ZSTD_isError(n)) return wrong(std::string("does not decode: ") + ZSTD_getErrorName(n));
    if (n != file.size()) return wrong("does not decode to the file");
    // Rebuilt in place, as the updater rebuilds it from its working copy.
    if (encoding == pkg::row_encoding::zstd_mix_differences &&
        !restore_mix_differences_in_place(std::span(decoded.get(), n), old))
        return wrong("stores mix differences that cannot be rebuilt");
    if (!std::equal(file.begin(), file.end(), decoded.get()))
        return wrong("does not decode to the file");
    return base::success;
}

namespace {

// The fields of a row of NEW against OLD for file into record, whose
// release names must be the file's texts.
bool take_literal_row_fields(std::span<const std::uint8_t> file, pkg::update_record& record) {
    const std::optional<pkg::update_record> fields = literal_row_fields(file);
    if (!fields || fields->from_release != record.from_release ||
        fields->to_release != record.to_release || fields->old_crc != record.old_crc)
        return false;
    record.new_crc = fields->new_crc;
    record.new_time = fields->new_time;
    record.new_size = fields->new_size;
    return true;
}

// The row's data area in clear for file: compressed when that takes fewer
// blocks, and only once the compressed form is known to decode to the file.
// Sets the record's length fields.
// A compressed form may decode to another difference file for the same
// pair than the planned one; block_size then receives that file's.
base::result<bytes> row_area(bytes file, bool compress, row_compression& compression,
                             std::span<const std::uint8_t> old, pkg::update_record& record,
                             int& block_size) {
    record.data_length = static_cast<std::uint32_t>(file.size());
    if (compress && file.size() <= UINT32_MAX) {
        row_compression::form packed = compression.smallest(file);
        const bytes& decoded = packed.file.empty() ? file : packed.file;
        if (!packed.data.empty() && whole_blocks(packed.data.size()) < whole_blocks(file.size()) &&
            decoded.size() <= UINT32_MAX) {
            if (const base::result<void> checked =
                    check_compressed_row(packed.data, decoded, packed.encoding, old);
                !checked)
                return checked.failure();
            if (!packed.file.empty()) block_size = patch::parse_patch_header(decoded).block_size;
            record.encoding = packed.encoding;
            record.uncompressed_length = static_cast<std::uint32_t>(decoded.size());
            if (pkg::decodes_against_old(packed.encoding))
                record.old_crc = patch::crc32_update(0, old);
            if (packed.encoding == pkg::row_encoding::zstd_new_against_old &&
                !take_literal_row_fields(decoded, record))
                return base::error{
                    "the release names differ from the texts of the difference file; the "
                    "package was not written"};
            record.data_length = static_cast<std::uint32_t>(packed.data.size());
            return std::move(packed.data);
        }
    }
    return file;
}

// Writes the low byte first, so 0xDEAD is stored as AD DE. Two bytes a turn make exactly one
// block.
void append_marker_block(bytes& image) {
    for (std::size_t i = 0; i < pkg::package_block_size / 2; ++i) {
        image.push_back(static_cast<std::uint8_t>(pkg::marker_word & 0xFF));
        image.push_back(static_cast<std::uint8_t>(pkg::marker_word >> 8));
    }
}

// The releases of a package: the target and each OLD, in the order given.
struct releases {
    release_file target;
    std::vector<release_file> olds;
};

// Reads and checks the releases: the target first, then each OLD.
base::result<releases> read_releases(const build_options& options) {
    // Both counts are checked before any file is read.
    if (options.olds.empty())
        return base::error{"no --from release given: the package would update nothing"};
    if (options.olds.size() > pkg::update_row_count)
        return base::error{std::to_string(options.olds.size()) +
                           " --from releases given; the update table has " +
                           std::to_string(pkg::update_row_count) + " rows"};
    base::result<release_file> target = read_release_file(options.target);
    if (!target) return target.failure();
    releases read{std::move(*target), {}};
    const std::string& target_release = read.target.release;
    std::set<std::string> seen;
    for (const std::string& path : options.olds) {
        base::result<release_file> old = read_release_file(path);
        if (!old) return old.failure();
        // The target is not in seen, so it needs its own comparison.
        if (old->release == target_release)
            return base::error{path + " is already the target release " + target_release};
        if (!seen.insert(old->release).second)
            return base::error{path + ": release " + old->release + " has a row already"};
        // Also refuses a release that is written differently from the target but compares equal to
        // it.
        if (!options.allow_downgrade && compare_releases(old->release, target_release) >= 0)
            return base::error{"--from " + path + " is release " + old->release +
                               ", not older than the --target release " + target_release +
                               " (were --target and --from swapped?); give --allow-downgrade to "
                               "build a package that goes back"};
        // Moved last, since the messages above still use old. The order kept here becomes the row
        // order of the table.
        read.olds.push_back(std::move(*old));
    }
    return read;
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

// Success when the image is a bare updater build; otherwise what it is instead.
base::result<void> check_updater(const std::string& path, const bytes& updater,
                                 const updater_identity& identity) {
    const std::string hint = ": give the bare updater program (build/bin/updzolt)";
    if (updater.empty()) return base::error{path + " is empty" + hint};
    // Tested before the identity: a built package still carries its updater's identification and
    // would pass that test, to be refused further down with a message that does not tell what it
    // is.
    if (const std::int64_t marker = find_marker_block(updater); marker >= 0)
        return base::error{path + " already holds an update package (marker block at offset " +
                           std::to_string(marker) + "): it is a built UPDZOLT.EXE, not an updater" +
                           hint};
    if (!identity.found) {
        // The file is refused in either case; the search for a release record, in steps of 512
        // bytes, serves to give a more exact message.
        std::string release;
        const std::size_t base = static_cast<std::size_t>(pkg::release_record_base);
        for (std::size_t at = base; at < updater.size() && release.empty(); at += 512)
            if (pkg::parse_release_record(
                    std::span(updater).subspan(at, std::min<std::size_t>(512, updater.size() - at)),
                    release))
                break;
        if (!release.empty())
            return base::error{path + " is a product file (it has the release record \"" +
                               base::escaped(release) + "\"), not an updater build" + hint};
        return base::error{path + " is not an updater build: it carries no updater identification" +
                           hint};
    }
    if (contains_marker_run(updater))
        return base::error{path +
                           " holds a run of 256 0xDEAD words; the updater would take it for its "
                           "package"};
    return base::success;
}

}  // namespace

base::result<built_package> build_package_image(const build_options& options, bytes& image) {
    built_package result;
    base::result<bytes> updater = base::read_whole_file(options.updater);
    if (!updater) return updater.failure();
    result.updater = find_updater_identity(*updater);
    if (const base::result<void> checked = check_updater(options.updater, *updater, result.updater);
        !checked)
        return checked.failure();
    base::result<releases> read = read_releases(options);
    if (!read) return read.failure();
    const release_file& target = read->target;
    const std::vector<release_file>& olds = read->olds;
    if (result.updater.announces != target.release) {
        // The updater's texts would tell users one release and the package
        // would install another.
        const std::string mismatch =
            "the --target release is " + target.release + ", but the updater's texts announce " +
            (result.updater.announces.empty() ? std::string("no release")
                                              : base::escaped(result.updater.announces));
        if (!options.force)
            return base::error{mismatch +
                               ": users would be told both; build the updater for the target "
                               "release, or give -f (--force) to build the package anyway"};
        result.warnings.push_back(mismatch + " (--force)");
    }

    image = std::move(*updater);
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
        encoder::encode_options encode = encoder_options(options, old, target);
        row_compression compression;
        if (options.compress) compression.set_measures(encode, old.data, target.data);
        encoder::encode_result encoded = encoder::encode_difference(old.data, target.data, encode);
        if (!encoded.ok())
            return base::error{"cannot encode " + old.path + " -> " + target.path + ": " +
                               encoded.failure().message};
        const std::int64_t data_offset =
            static_cast<std::int64_t>(image.size()) - result.base_offset;
        pkg::update_record record{old.release, target.release,
                                  static_cast<std::uint32_t>(old.data.size()),
                                  static_cast<std::uint32_t>(data_offset), 0};
        int block_size = encoded->block_size;
        base::result<bytes> stored = row_area(std::move(encoded->file), options.compress,
                                              compression, old.data, record, block_size);
        if (!stored)
            return base::error{old.release + " -> " + target.release + ": " +
                               stored.failure().message};
        bytes& area = *stored;
        pad_to_block(area);
        scramble_area(area);
        if (static_cast<std::int64_t>(image.size() + area.size()) > max_package_size)
            return base::error{
                "the package would pass 2 GiB, beyond the positions the updater reads"};
        image.insert(image.end(), area.begin(), area.end());
        table[row] = record;
        built_row built{
            table[row], block_size,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
        result.rows.push_back(built);
        if (encoder::passes_seek_window(old.data.size(), target.data.size()))
            result.warnings.push_back(
                old.release + " -> " + target.release + ": " +
                encoder::seek_window_warning(target.data.size(), record.data_length));
    }
    pkg::serialize_update_table(table,
                                std::span(image).subspan(table_at).first<pkg::update_table_size>());
    result.size = static_cast<std::int64_t>(image.size());
    result.sha256 = internal::sha256_hex(image);
    return result;
}

base::result<built_package> build_package(const build_options& options) {
    std::vector<named_input> inputs = {{"--updater", options.updater},
                                       {"--target", options.target}};
    for (const std::string& old : options.olds) inputs.push_back({"--from", old});
    if (const auto checked = check_output(options.out, inputs, options.force); !checked)
        return base::error{checked.failure().message};
    bytes image;
    base::result<built_package> built = build_package_image(options, image);
    if (!built) return built;
    // The package is as runnable as the updater it was built from.
    const auto updater = base::path_info(options.updater.c_str());
    const std::optional<std::uint32_t> permissions =
        updater ? std::optional(updater->permissions) : std::nullopt;
    if (const base::result<void> written = base::write_output(options.out, image, permissions);
        !written)
        return written.failure();
    return built;
}

}  // namespace updzolt::packer
