// The publisher's side of the update package: release records in product
// files, building UPDZOLT.EXE from the updater and the releases, and reading
// a built package back with a check of every row.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/result.h"
#include "encoder/encoder.h"
#include "package/update_table.h"
#include "patch/format.h"
#include "tools/packer/after_package.h"
#include "tools/packer/against_old.h"

namespace updzolt::packer {

using bytes = std::vector<std::uint8_t>;

// Success when name can be a release name: "ZOLT " and a release number, at
// most 31 characters, printable ASCII without path separators, and a number
// that leaves something once its dots are dropped (for the backup name).
// Otherwise the reason, for a message.
base::result<void> check_release_name(const std::string& name);

struct stamp_options {
    std::uint32_t block = 0;  // the record goes at 0x120000 + 512 * block
    // Instead of block: the first block at or after the file's end (at least
    // block 0), with zeros up to it.
    bool append = false;
    // Write over a block that holds other data than zeros or a record.
    bool force = false;
};

struct stamped_record {
    std::int64_t offset = 0;  // where the record was written
    std::uint32_t block = 0;
    std::int64_t appended = 0;  // bytes added to the file, the record's included
    std::string replaced;       // the release of the record written over, if any
    bool forced = false;        // other data was written over (--force)
    bool unchanged = false;     // the record was there already: nothing was written
    std::uint32_t links = 1;    // names of the file (hard links); only this one was stamped
};

// Writes the release record of release_name into the 512-byte block at
// 0x120000 + 512 * block of the file, or with append adds it after the
// file's end. Refuses a bad name, a symbolic link (never followed), a file
// that ends before the block does, a file whose earlier block already holds
// a record (the updater would read that one), and unless forced a file of
// several names (hard links) and a block that holds anything but zeros or
// an earlier record, which may be the program's own code or data. The
// stamped file is written whole as a new file beside it that replaces the
// name (with the file's owner and permissions); on any failure the file
// stays as it was. Where the record asked for is there already, nothing is
// written (unchanged).
base::result<stamped_record> stamp_release_record(const std::string& path,
                                                  const std::string& release_name,
                                                  const stamp_options& options);
base::result<stamped_record> stamp_release_record(const std::string& path,
                                                  const std::string& release_name,
                                                  std::uint32_t block = 0);

// The release record's 512 bytes for release_name.
bytes release_record_block(const std::string& release_name);

struct release_file {
    std::string path;
    std::string release;  // from its release record
    bytes data;
    std::int64_t modify_time = 0;  // seconds since 1970 UTC
};

// Reads a product file and its release name.
base::result<release_file> read_release_file(const std::string& path);

// The order of release numbers as people read them, from the sixth
// character of release names on: numbers compare by value, other characters
// as text, and a number that goes on is later (1.9 < 1.10 < 1.12 < 1.12b <
// 1.13); a pre-release, marked by what follows a '-', comes before its
// release (1.13-beta < 1.13-rc.1 < 1.13-rc.2 < 1.13). Negative, 0 or
// positive.
int compare_releases(const std::string& a, const std::string& b);

// The identification an updater build carries in its image.
struct updater_identity {
    bool found = false;
    std::int64_t offset = 0;
    std::string announces;  // the release its fixed texts announce, "ZOLT 1.13"
    std::string version, revision;
};
updater_identity find_updater_identity(const bytes& image);
// The same for the first end bytes of a file, read a piece at a time.
updater_identity find_updater_identity(base::file& file, std::int64_t end);

// The offset of the first marker block (at a multiple of 512), or -1.
std::int64_t find_marker_block(const bytes& image);

struct build_options {
    std::string updater;            // the updzolt program image
    std::string target;             // NEW: the release the package updates to
    std::vector<std::string> olds;  // one row per file, in this order
    std::string out;                // UPDZOLT.EXE
    int block_size = 0;             // of the difference files; 0 lets the encoder choose
    int threads = 0;
    // Store each difference file compressed with zstd when that takes fewer
    // blocks, and choose its block size by the size after compression.
    bool compress = false;
    // Replace an existing out, and accept a target release other than the
    // one the updater's texts announce.
    bool force = false;
    bool allow_downgrade = false;  // accept an old release that is later than the target
    std::function<void(const std::string&)> note;  // optional progress lines
};

struct built_row {
    package::update_record record;
    int block_size = 0;
    double seconds = 0;          // to encode this row's difference file
    std::uint64_t new_size = 0;  // of the target release
};

struct built_package {
    std::vector<built_row> rows;
    std::vector<std::string> warnings;  // the package was built; the publisher should know
    std::int64_t marker_offset = 0;
    std::int64_t base_offset = 0;
    std::int64_t size = 0;
    std::string sha256;  // of the package, in hex
    updater_identity updater;
};

// Builds the package file in memory (out is not written, and not checked): updater image, zero gap
// to a multiple of 512, marker block, table of 8 rows, then each row's difference file, scrambled,
// from a multiple of 512 and padded to whole blocks.
base::result<built_package> build_package_image(const build_options& options, bytes& image);

// Checks options.out against the inputs (check_output), build_package_image,
// then writes options.out through a temporary file in the same directory
// that is renamed over it, with the updater's permissions.
base::result<built_package> build_package(const build_options& options);

// A difference file compressed as a compressed row holds it: one zstd frame
// with its length and checksum, at a high level, with a window sized to the
// file up to what the updater accepts (package::max_window_log).
bytes compress_difference_file(std::span<const std::uint8_t> file);

// Success when packed is one zstd frame that records file's length and
// decodes to exactly file (for a row stored with mix differences: to file
// once its mix differences are added back to old); otherwise what is
// wrong. Every compressed row is checked so before a package is written.
base::result<void> check_compressed_row(
    std::span<const std::uint8_t> packed, std::span<const std::uint8_t> file,
    package::row_encoding encoding = package::row_encoding::zstd,
    std::span<const std::uint8_t> old = {});

// The bytes that a row of this difference file takes in the package: whole
// blocks of the file or, with compress, of its compressed form when that is
// smaller.
std::uint64_t stored_row_size(std::span<const std::uint8_t> file, bool compress);

// The compression of one compressed row while the encoder chooses its block
// size: the measure is the row's stored size, the estimate that of a fast
// level with the same window, whose sizes rank difference files about as
// the high level's do. The compressed form of the file measured smallest is
// kept, so that the chosen file is not compressed a second time. Given
// OLD, each file is also measured with its mix literals stored as
// differences from OLD, and the smaller of the two forms counts. Given NEW
// too, the file finally chosen competes in forms compressed against OLD as
// well: itself, with its mixes turned into literals, and the file of
// literals only (stored as NEW alone where the reader rebuilds that file
// from the row's fields).
class row_compression {
  public:
    // The encoder's measure and estimate; they refer to this object (and to
    // old and new_data), which must outlive the encoding.
    void set_measures(encoder::encode_options& options, std::span<const std::uint8_t> old = {},
                      std::span<const std::uint8_t> new_data = {});
    // The zstd form of file (empty when zstd fails), the kept one when it
    // is of this file.
    bytes compressed(std::span<const std::uint8_t> file);

    struct form {
        bytes data;  // empty when zstd fails
        package::row_encoding encoding = package::row_encoding::zstd;
        // The difference file that data decodes to, for the same OLD and
        // NEW, when it is not the file given (empty then): the file with
        // its mixes turned into literals, or the file of literals only.
        bytes file;
    };
    // The smallest of the zstd form and, given OLD, the zstd form of the
    // file's mix differences and, given NEW too, the forms against OLD: of
    // the file, of it without mixes, and of the file of literals only (the
    // kept one when it is of this file).
    form smallest(std::span<const std::uint8_t> file);

  private:
    std::uint64_t measure(std::span<const std::uint8_t> file);
    form smallest_at(std::span<const std::uint8_t> file, int level, frame_tree tree) const;
    form smallest_against_old(std::span<const std::uint8_t> file) const;

    std::mutex mutex_;
    std::string kept_digest_;  // of the file whose form is kept
    form kept_;
    std::span<const std::uint8_t> old_;
    std::span<const std::uint8_t> new_;
    int threads_ = 1;  // at most this many compressions at once
};

// True when the image holds 256 consecutive 0xDEAD words, at any byte offset.
bool contains_marker_run(const bytes& image);

// XORs every block of an area with the package key; the area's length is
// a multiple of 512.
void scramble_area(bytes& area);

struct row_check {
    package::update_record record;
    bool used = false;  // not an empty row
    bool ok = true;
    std::string problem;         // when !ok
    patch::patch_header header;  // of the difference file, when it could be read
    // A row compressed against OLD: only its frame's structure was checked,
    // as its difference file decodes only with OLD; header is not read.
    bool frame_only = false;
};

struct package_listing {
    std::int64_t marker_offset = 0;
    std::int32_t base_offset = 0;
    std::int64_t file_size = 0;
    std::string sha256;        // of the whole file, in hex
    updater_identity updater;  // found in the part before the marker block
    std::vector<row_check> rows;
    after_package after;  // a signature or other bytes after the package
    bool all_ok() const;
};

// Why a file could not be listed: a read_update_table result, or
// cannot_open when the file could not be read to its end; and the message.
struct list_error {
    package::lookup_result status = package::lookup_result::cannot_open;
    std::string message;
};

using list_result = base::result<package_listing, list_error>;

// The name of the row's encoding for a listing: plain, zstd, zstd with mix
// differences, or what is unknown.
std::string encoding_name(const package::update_record& record);
// The same in at most five characters, for the column of a listing: "plain",
// "zstd", "mix" (zstd, mix differences).
std::string encoding_column(const package::update_record& record);

// Reads the table of a built package, unscrambles (and for a compressed row
// decompresses) each used row's area and checks that it is a sound
// difference file, reading it in pieces.
list_result list_package(const std::string& path);

// Success when data is a difference file the updater can apply to some OLD
// of old_size bytes: header, texts, bitmap and literal stream in place, and
// the control bits describing new_size bytes without reading past OLD or the
// literals. Otherwise what is wrong.
base::result<void> check_difference_file(const bytes& data, std::uint32_t old_size);

}  // namespace updzolt::packer
