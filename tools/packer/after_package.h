// What follows the package in a built UPDZOLT.EXE. A publisher who ships for
// Windows signs UPDZOLT.EXE after building it; Authenticode puts the
// signature, the PE certificate table, at the end of the file, after the
// package, and names it in the PE header's security directory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/file.h"
#include "package/update_table.h"

namespace updzolt::packer {

// The certificate table that the updater part's PE header names.
struct pe_signature {
    bool present = false;  // the security directory names a table
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::vector<std::uint16_t> certificate_types;  // wCertificateType of each entry
    std::string problem;  // empty when the table is sound, follows the package and ends the file
};

struct after_package {
    std::int64_t package_end = 0;  // end of the last data area's last block
    std::int64_t size = 0;         // bytes from package_end to the end of the file
    pe_signature signature;
};

// The end of the package: the end of the last 512-byte block of the data
// area that ends last, and at least the package base offset.
std::int64_t package_end(std::int32_t base_offset, std::span<const package::update_record> table);

// Looks at the bytes of file after package_end and at the certificate table
// named by the PE header of the updater part (the bytes before
// marker_offset), if that part is a PE file.
after_package examine_after_package(std::span<const std::uint8_t> file, std::int64_t marker_offset,
                                    std::int64_t package_end);
// The same for an open file of file_size bytes, reading only the headers
// it needs.
after_package examine_after_package(base::file& file, std::int64_t file_size,
                                    std::int64_t marker_offset, std::int64_t package_end);

// A name for a WIN_CERTIFICATE's wCertificateType.
std::string certificate_type_name(std::uint16_t type);

}  // namespace updzolt::packer
