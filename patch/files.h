// The patch core's reads over files: checksums of files and the header
// reader of a difference file by its path. Part of updz_patch, the file part
// of patch/ (with the engine); the core itself holds no files.
#pragma once

#include <cstdint>

#include "base/file.h"
#include "patch/info.h"

namespace updzolt::patch {

// CRC-32 of a whole regular file, or 0 when it cannot be opened (or is no
// regular file). A read error after opening ends the computation as end of
// file does.
[[nodiscard]] uint32_t file_crc(const char* path);
// The same for an open file, read from its start (its position stays).
[[nodiscard]] uint32_t file_crc(base::file& file);
// A running CRC-32 value carried on over an open file from offset to its
// end, where offset is left.
[[nodiscard]] uint32_t file_crc_from(base::file& file, uint32_t value, uint64_t& offset);

// parse_patch_info on the difference file at path: cannot_open (the record
// untouched) when it cannot be opened as a regular file.
[[nodiscard]] info_result::code read_patch_info(const char* path, patch_info& info);
// The same on an open difference file, read from its start (its position
// stays); cannot_open when the handle is invalid.
[[nodiscard]] info_result::code read_patch_info(base::file& file, patch_info& info);

}  // namespace updzolt::patch
