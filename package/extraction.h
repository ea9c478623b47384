// Writing the selected row's difference file out of the package, unscrambled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/file.h"
#include "package/progress.h"
#include "package/update_table.h"

namespace updzolt::package {

// XORs the 256 little-endian words of a block with the key words.
// Scrambling and unscrambling are the same operation.
void scramble_block(std::span<std::uint8_t, package_block_size> block);

// Title of the extraction's progress box.
std::string extraction_title(const char* out_path);

// Writes the difference file of package.table[package.selected_record]
// from the package file to out_path: its data area unscrambled and, for a
// compressed row, decompressed. True when it was written whole; false when
// either file cannot be opened, the area lies outside the 32-bit positions,
// the package ends before the area does, or a compressed area does not
// decode to the row's uncompressed length. A row stored with mix differences
// is rebuilt with old, the open working copy of OLD, read at positions (its
// file position stays where it was); without it, or when the row's header
// cannot be walked, the extraction fails. A row compressed against OLD is
// decoded with old mapped (or read whole) as the frame's prefix.
[[nodiscard]] bool extract_difference_file(const char* package_path, const char* out_path,
                                           const package_facts& package,
                                           const progress_display& show_progress,
                                           base::file* old = nullptr);
// The same, keeping the difference file open in written (when it was written
// whole), so that it is read through the handle that wrote it. On false,
// failure (when given) receives why, in words, with the system's reason
// where a file could not be opened, created or written.
[[nodiscard]] bool extract_difference_file(const char* package_path, const char* out_path,
                                           const package_facts& package,
                                           const progress_display& show_progress,
                                           base::file& written, base::file* old = nullptr,
                                           std::string* failure = nullptr);

// Why a row's data could not be written out when it is the data's fault.
inline constexpr const char* damaged_data_text =
    "The update's data in UPDZOLT.EXE is damaged or cut short";

// Reads the first out.size() bytes (at most one block) of the selected row's
// difference file from the package, unscrambled (and decoded, for a
// compressed row), writing no file: the header, for what the run must know
// before the file is written out. Bytes past the end of the difference file
// are zeros. False when the package cannot be read there.
[[nodiscard]] bool read_difference_start(const char* package_path, const package_facts& package,
                                         std::span<std::uint8_t> out);

}  // namespace updzolt::package
