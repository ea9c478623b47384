// A minimal PE32+ image for the tests of what follows a package: the DOS
// header, the PE header and an optional header with 16 data directories,
// the certificate table's among them; and the WIN_CERTIFICATE entries that
// Authenticode signing appends.
#pragma once

#include <cstdint>
#include <vector>

#include "package/byte_order.h"

namespace updzolt::testing {

inline constexpr std::size_t pe_header_offset = 0x80;
inline constexpr std::size_t pe_security_entry = pe_header_offset + 24 + 112 + 4 * 8;

// size bytes: the headers, the rest filler (no marker words).
inline std::vector<std::uint8_t> pe_image(std::size_t size) {
    std::vector<std::uint8_t> image(size, 0x90);
    image[0] = 'M';
    image[1] = 'Z';
    package::put_u32(&image[0x3C], pe_header_offset);
    const std::size_t pe = pe_header_offset;
    image[pe] = 'P';
    image[pe + 1] = 'E';
    image[pe + 2] = 0;
    image[pe + 3] = 0;
    package::put_u16(&image[pe + 4], 0x8664);  // x86-64
    package::put_u16(&image[pe + 20], 240);    // size of the optional header
    package::put_u16(&image[pe + 24], 0x20B);  // PE32+
    package::put_u32(&image[pe + 24 + 108], 16);
    for (std::size_t at = pe + 24 + 112; at < pe + 24 + 240; ++at) image[at] = 0;
    return image;
}

// Names the certificate table in the image's security directory.
inline void set_security_directory(std::vector<std::uint8_t>& file, std::uint32_t offset,
                                   std::uint32_t size) {
    package::put_u32(&file[pe_security_entry], offset);
    package::put_u32(&file[pe_security_entry + 4], size);
}

// Appends one WIN_CERTIFICATE of revision 2 with content_size bytes,
// padded to a multiple of 8 as the table requires.
inline void append_certificate(std::vector<std::uint8_t>& file, std::uint16_t type,
                               std::size_t content_size) {
    const std::size_t at = file.size();
    const std::size_t length = 8 + content_size;
    file.resize(at + (length + 7) / 8 * 8, 0);
    package::put_u32(&file[at], static_cast<std::uint32_t>(length));
    package::put_u16(&file[at + 4], 0x0200);
    package::put_u16(&file[at + 6], type);
    for (std::size_t i = 0; i < content_size; ++i) file[at + 8 + i] = static_cast<std::uint8_t>(i);
}

}  // namespace updzolt::testing
