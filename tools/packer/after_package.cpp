#include "tools/packer/after_package.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "base/byte_view.h"
#include "package/settings.h"

namespace updzolt::packer {

namespace pkg = updzolt::package;

namespace {

constexpr std::uint16_t win_cert_type_x509 = 0x0001;
constexpr std::uint16_t win_cert_type_pkcs_signed_data = 0x0002;
constexpr std::uint16_t win_cert_revision_1 = 0x0100;
constexpr std::uint16_t win_cert_revision_2 = 0x0200;
constexpr std::size_t win_cert_header_size = 8;  // dwLength, wRevision, wCertificateType
constexpr std::size_t security_directory = 4;    // index in the optional header's data directories

// Reads bytes of the file at an offset: fewer than n only at its end.
using read_function = std::function<std::size_t(std::int64_t at, std::uint8_t* out, std::size_t n)>;

// Exactly n bytes at at, or none.
std::vector<std::uint8_t> read_bytes(const read_function& read, std::int64_t at, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    // A short read gives an empty vector, which callers take as failure. That works while n is
    // above 0, as it is in every call here.
    if (read(at, out.data(), n) != n) out.clear();
    return out;
}

// The security directory of a PE image of image_size bytes (offset and size
// of the certificate table, as file positions), read within the image only.
// False when the image is not a PE file or has no such directory entry.
bool security_directory_of(const read_function& read, std::uint64_t image_size,
                           std::uint32_t& offset, std::uint32_t& size) {
    auto covers = [&](std::uint64_t at, std::uint64_t length) {
        // Comparing at first keeps the subtraction from wrapping, and no sum is formed that could
        // overflow.
        return at <= image_size && length <= image_size - at;
    };
    if (!covers(0, 0x40)) return false;
    const std::vector<std::uint8_t> dos = read_bytes(read, 0, 0x40);
    if (dos.empty() || dos[0] != 'M' || dos[1] != 'Z') return false;
    // The last four bytes of the 64-byte DOS header, at 0x3C, hold the position of the PE
    // signature.
    const std::uint64_t pe = base::byte_view(dos).u32(0x3C);
    if (!covers(pe, 24)) return false;
    const std::vector<std::uint8_t> file_header =
        read_bytes(read, static_cast<std::int64_t>(pe), 24);
    if (file_header.empty() || file_header[0] != 'P' || file_header[1] != 'E' ||
        file_header[2] != 0 || file_header[3] != 0)
        return false;
    const std::uint64_t optional_at = pe + 24;
    // The 24 bytes are the 4-byte signature and the 20-byte file header; SizeOfOptionalHeader is
    // at 16 in the latter, so at 20 here.
    const std::uint16_t optional_size = base::byte_view(file_header).u16(20);
    if (!covers(optional_at, optional_size) || optional_size < 2) return false;
    const std::vector<std::uint8_t> optional =
        read_bytes(read, static_cast<std::int64_t>(optional_at), optional_size);
    if (optional.empty()) return false;
    const base::byte_view fields(optional);
    // Position of the directory count in the optional header; it lies 16 bytes later in PE32+,
    // where some fields are wider.
    std::uint64_t count_at = 0;
    switch (fields.u16(0)) {
        case 0x10B:  // PE32
            count_at = 92;
            break;
        case 0x20B:  // PE32+
            count_at = 108;
            break;
        default:
            return false;
    }
    // The entries, 8 bytes each, start after the 4-byte count: the security entry is at 92 + 4 +
    // 32 = 128 in PE32 and at 144 in PE32+.
    const std::uint64_t entry = count_at + 4 + 8 * security_directory;
    if (entry + 8 > optional_size) return false;
    // The header may have room for the entry and still declare fewer directories; those bytes are
    // then not a directory entry.
    if (fields.u32(count_at) <= security_directory) return false;
    offset = fields.u32(entry);
    size = fields.u32(entry + 4);
    return true;
}

// The entries of a certificate table of size bytes at offset: each a
// WIN_CERTIFICATE of a known revision whose dwLength stays in the table,
// the next one 8-byte aligned. Only each entry's header is read.
std::string read_certificates(const read_function& read, std::int64_t offset, std::uint64_t size,
                              std::vector<std::uint16_t>& types) {
    constexpr std::size_t types_kept = 64;  // a real signature has one or two
    std::uint64_t at = 0;
    bool any = false;
    while (at < size) {
        if (size - at < win_cert_header_size)
            return "the certificate table ends inside an entry's header";
        const std::vector<std::uint8_t> header =
            read_bytes(read, offset + static_cast<std::int64_t>(at), win_cert_header_size);
        if (header.empty()) return "the certificate table cannot be read";
        const base::byte_view fields(header);
        const std::uint32_t length = fields.u32(0);
        const std::uint16_t revision = fields.u16(4);
        // dwLength counts its own 8-byte header. Refusing less also makes at grow on each turn, so
        // the loop ends.
        if (length < win_cert_header_size || length > size - at)
            return "a certificate entry's length " + std::to_string(length) +
                   " does not fit the table";
        if (revision != win_cert_revision_1 && revision != win_cert_revision_2)
            return "a certificate entry has the unknown revision " + std::to_string(revision);
        // Entries past the cap are still checked, but their types are not kept.
        if (types.size() < types_kept) types.push_back(fields.u16(6));
        any = true;
        // A length of 1001 moves at on by 1008. Rounding the last entry may carry at past size,
        // which just ends the loop, so missing final padding is accepted.
        at += (std::uint64_t{length} + 7) / 8 * 8;
    }
    if (!any) return "the certificate table is empty";
    return {};
}

// Returns the first problem met, or an empty string. With the package ending at 10240 and a file
// of 11240 bytes, a table at 10240 of 1000 bytes passes.
std::string placement_problem(const pe_signature& signature, std::int64_t marker_offset,
                              std::int64_t package_end, std::int64_t file_size) {
    const std::int64_t end = signature.offset + signature.size;
    if (end > file_size) return "the certificate table runs past the end of the file";
    // Tested before the overlap, because such a table also starts before package_end and would get
    // the less helpful message.
    if (end <= marker_offset)
        return "the signature lies inside the updater part: it was made before the package "
               "was added and no longer holds; sign UPDZOLT.EXE after building it";
    if (signature.offset < package_end) return "the certificate table overlaps the package";
    if (signature.offset > package_end)
        return std::to_string(signature.offset - package_end) +
               " bytes lie between the package and the signature";
    if (end < file_size) return std::to_string(file_size - end) + " bytes follow the signature";
    return {};
}

}  // namespace

std::int64_t package_end(std::int32_t base_offset, std::span<const package::update_record> table) {
    const std::int64_t block = pkg::package_block_size;
    std::int64_t end = base_offset;
    for (const pkg::update_record& record : table) {
        if (record.empty()) continue;
        // Widened to 64 bits before adding, so a length near the 32-bit limit cannot wrap. 513
        // bytes take two blocks, 0 bytes none.
        const std::int64_t blocks = (std::int64_t{record.data_length} + block - 1) / block;
        // data_offset counts from base_offset. Taking the maximum means the rows need not be in
        // the order of their data.
        end = std::max(end, std::int64_t{base_offset} + record.data_offset + blocks * block);
    }
    return end;
}

namespace {

after_package examine(const read_function& read, std::int64_t file_size, std::int64_t marker_offset,
                      std::int64_t package_end) {
    after_package result;
    result.package_end = package_end;
    // A file cut off before package_end has 0 bytes after it, not a negative count.
    result.size = std::max<std::int64_t>(0, file_size - package_end);
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    // Keeps the header search out of the package; a negative marker_offset becomes 0, and no PE
    // header is then found.
    const auto image_size =
        static_cast<std::uint64_t>(std::clamp<std::int64_t>(marker_offset, 0, file_size));
    // Only an entry with both fields zero counts as unsigned; a half-filled one is reported as
    // present and judged.
    if (!security_directory_of(read, image_size, offset, size) || (offset == 0 && size == 0))
        return result;
    pe_signature& signature = result.signature;
    signature.present = true;
    signature.offset = offset;
    signature.size = size;
    signature.problem = placement_problem(signature, marker_offset, package_end, file_size);
    // A misplaced table that lies within the file is still walked, to collect its types, but its
    // placement problem takes precedence over one found in the entries.
    if (signature.offset + signature.size <= file_size) {
        const std::string entries =
            read_certificates(read, offset, size, signature.certificate_types);
        if (signature.problem.empty()) signature.problem = entries;
    }
    return result;
}

}  // namespace

after_package examine_after_package(std::span<const std::uint8_t> file, std::int64_t marker_offset,
                                    std::int64_t package_end) {
    const read_function read = [file](std::int64_t at, std::uint8_t* out, std::size_t n) {
        // Rejecting at here keeps the subtraction below from wrapping.
        if (at < 0 || static_cast<std::uint64_t>(at) >= file.size()) return std::size_t{0};
        const std::size_t count = std::min(n, file.size() - static_cast<std::size_t>(at));
        std::copy_n(file.begin() + at, count, out);
        return count;
    };
    return examine(read, static_cast<std::int64_t>(file.size()), marker_offset, package_end);
}

after_package examine_after_package(base::file& file, std::int64_t file_size,
                                    std::int64_t marker_offset, std::int64_t package_end) {
    const read_function read = [&file](std::int64_t at, std::uint8_t* out, std::size_t n) {
        return at < 0 ? std::size_t{0} : file.read_at(static_cast<std::uint64_t>(at), {out, n});
    };
    return examine(read, file_size, marker_offset, package_end);
}

std::string certificate_type_name(std::uint16_t type) {
    switch (type) {
        case win_cert_type_pkcs_signed_data:
            return "Authenticode (PKCS#7 signed data)";
        case win_cert_type_x509:
            return "X.509 certificate";
        default: {
            // The longest result, with four hex digits, is 23 characters and a NUL.
            char name[32];
            std::snprintf(name, sizeof name, "certificate type 0x%04X", type);
            return name;
        }
    }
}

}  // namespace updzolt::packer
