#include "patch/info.h"

#include <algorithm>
#include <span>

#include "base/file.h"
#include "patch/format.h"

namespace updzolt {

namespace {

// Reads a text of `length` bytes into a field, keeping what fits before its
// NUL. Only text 4, the last one read, can be longer than its field, so the
// rest of a cut text need not be skipped.
template <std::size_t n>
void read_text(base::file& file, std::size_t length, std::array<char, n>& field) {
    field.fill('\0');
    std::size_t got = file.read(reinterpret_cast<uint8_t*>(field.data()), std::min(length, n - 1));
    field[got] = '\0';
}

}  // namespace

info_result::code read_patch_info(const char* path, patch_info& info) {
    base::file file = base::open_regular(path);
    if (!file) return info_result::cannot_open;
    std::array<uint8_t, header_size> raw{};
    std::size_t got = file.read(raw.data(), raw.size());
    const patch_header header = parse_patch_header(std::span<const uint8_t>(raw.data(), got));
    if (!has_magic_ignoring_case(header)) return info_result::not_mdf;

    const bool version_ok = has_format_version_150(header);
    if (version_ok) {
        read_text(file, header.text1_length, info.text1);
        read_text(file, header.text2_length, info.text2);
        read_text(file, header.text3_length, info.text3);
        read_text(file, header.text4_length, info.text4);
    }
    file.close();

    info.format_version.fill('\0');
    for (std::size_t i = 0; i + 1 < info.format_version.size() && header.format_version[i] != '\0';
         ++i)
        info.format_version[i] = header.format_version[i];
    info.old_crc = header.old_crc;
    info.block_size = header.block_size;
    info.block_count = header.block_count;
    info.has_password = header.password_crc != 0 ? 1 : 0;
    return version_ok ? info_result::valid : info_result::other_version;
}

}  // namespace updzolt
