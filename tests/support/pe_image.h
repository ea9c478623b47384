// A minimal PE32+ image for the tests of what follows a package: the DOS
// header, the PE header and an optional header with 16 data directories,
// the certificate table's among them; and the WIN_CERTIFICATE entries that
// Authenticode signing appends.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_view.h"

namespace updzolt::testing {

inline constexpr std::size_t pe_header_offset = 0x80;
inline constexpr std::size_t pe_security_entry = pe_header_offset + 24 + 112 + 4 * 8;

// size bytes: the headers, the rest filler (no marker words).
inline std::vector<std::uint8_t> pe_image(std::size_t size) {
    std::vector<std::uint8_t> image(size, 0x90);
    image[0] = 'M';
    image[1] = 'Z';
    base::byte_writer(image).u32(0x3C, pe_header_offset);
    const std::size_t pe = pe_header_offset;
    image[pe] = 'P';
    image[pe + 1] = 'E';
    image[pe + 2] = 0;
    image[pe + 3] = 0;
    base::byte_writer(image).u16(pe + 4, 0x8664);  // x86-64
    base::byte_writer(image).u16(pe + 20, 240);    // size of the optional header
    base::byte_writer(image).u16(pe + 24, 0x20B);  // PE32+
    base::byte_writer(image).u32(pe + 24 + 108, 16);
    for (std::size_t at = pe + 24 + 112; at < pe + 24 + 240; ++at) image[at] = 0;
    return image;
}

// Names the certificate table in the image's security directory.
inline void set_security_directory(std::vector<std::uint8_t>& file, std::uint32_t offset,
                                   std::uint32_t size) {
    base::byte_writer(file).u32(pe_security_entry, offset);
    base::byte_writer(file).u32(pe_security_entry + 4, size);
}

// Appends one WIN_CERTIFICATE of revision 2 with content_size bytes,
// padded to a multiple of 8 as the table requires.
inline void append_certificate(std::vector<std::uint8_t>& file, std::uint16_t type,
                               std::size_t content_size) {
    const std::size_t at = file.size();
    const std::size_t length = 8 + content_size;
    file.resize(at + (length + 7) / 8 * 8, 0);
    base::byte_writer(file).u32(at, static_cast<std::uint32_t>(length));
    base::byte_writer(file).u16(at + 4, 0x0200);
    base::byte_writer(file).u16(at + 6, type);
    for (std::size_t i = 0; i < content_size; ++i) file[at + 8 + i] = static_cast<std::uint8_t>(i);
}

}  // namespace updzolt::testing
