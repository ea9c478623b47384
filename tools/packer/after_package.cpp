#include "tools/packer/after_package.h"

#include <algorithm>
#include <cstdio>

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

// The security directory of a PE image (offset and size of the certificate
// table, as file positions), read within image only. False when image is
// not a PE file or has no such directory entry.
bool security_directory_of(std::span<const std::uint8_t> image, std::uint32_t& offset,
                           std::uint32_t& size) {
    const base::byte_view image_bytes(image);
    auto covers = [&](std::uint64_t at, std::uint64_t length) {
        return at <= image.size() && length <= image.size() - at;
    };
    if (!covers(0, 0x40) || image[0] != 'M' || image[1] != 'Z') return false;
    const std::uint64_t pe = image_bytes.u32(0x3C);
    if (!covers(pe, 24) || image[pe] != 'P' || image[pe + 1] != 'E' || image[pe + 2] != 0 ||
        image[pe + 3] != 0)
        return false;
    const std::uint64_t optional = pe + 24;
    const std::uint16_t optional_size = image_bytes.u16(pe + 20);
    if (!covers(optional, optional_size) || optional_size < 2) return false;
    std::uint64_t count_at = 0;
    switch (image_bytes.u16(optional)) {
        case 0x10B:  // PE32
            count_at = optional + 92;
            break;
        case 0x20B:  // PE32+
            count_at = optional + 108;
            break;
        default:
            return false;
    }
    const std::uint64_t entry = count_at + 4 + 8 * security_directory;
    if (entry + 8 > optional + optional_size) return false;
    if (image_bytes.u32(count_at) <= security_directory) return false;
    offset = image_bytes.u32(entry);
    size = image_bytes.u32(entry + 4);
    return true;
}

// The entries of a certificate table: each a WIN_CERTIFICATE of a known
// revision whose dwLength stays in the table, the next one 8-byte aligned.
std::string read_certificates(std::span<const std::uint8_t> table,
                              std::vector<std::uint16_t>& types) {
    const base::byte_view table_bytes(table);
    std::size_t at = 0;
    while (at < table.size()) {
        if (table.size() - at < win_cert_header_size)
            return "the certificate table ends inside an entry's header";
        const std::uint32_t length = table_bytes.u32(at);
        const std::uint16_t revision = table_bytes.u16(at + 4);
        if (length < win_cert_header_size || length > table.size() - at)
            return "a certificate entry's length " + std::to_string(length) +
                   " does not fit the table";
        if (revision != win_cert_revision_1 && revision != win_cert_revision_2)
            return "a certificate entry has the unknown revision " + std::to_string(revision);
        types.push_back(table_bytes.u16(at + 6));
        at += (std::size_t{length} + 7) / 8 * 8;
    }
    if (types.empty()) return "the certificate table is empty";
    return {};
}

std::string placement_problem(const pe_signature& signature, std::int64_t marker_offset,
                              std::int64_t package_end, std::int64_t file_size) {
    const std::int64_t end = signature.offset + signature.size;
    if (end > file_size) return "the certificate table runs past the end of the file";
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
        const std::int64_t blocks = (std::int64_t{record.data_length} + block - 1) / block;
        end = std::max(end, std::int64_t{base_offset} + record.data_offset + blocks * block);
    }
    return end;
}

after_package examine_after_package(std::span<const std::uint8_t> file, std::int64_t marker_offset,
                                    std::int64_t package_end) {
    after_package result;
    const auto file_size = static_cast<std::int64_t>(file.size());
    result.package_end = package_end;
    result.size = std::max<std::int64_t>(0, file_size - package_end);
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    const std::size_t image_size =
        static_cast<std::size_t>(std::clamp<std::int64_t>(marker_offset, 0, file_size));
    if (!security_directory_of(file.first(image_size), offset, size) || (offset == 0 && size == 0))
        return result;
    pe_signature& signature = result.signature;
    signature.present = true;
    signature.offset = offset;
    signature.size = size;
    signature.problem = placement_problem(signature, marker_offset, package_end, file_size);
    if (signature.offset + signature.size <= file_size) {
        const std::string entries = read_certificates(
            file.subspan(static_cast<std::size_t>(offset), size), signature.certificate_types);
        if (signature.problem.empty()) signature.problem = entries;
    }
    return result;
}

std::string certificate_type_name(std::uint16_t type) {
    switch (type) {
        case win_cert_type_pkcs_signed_data:
            return "Authenticode (PKCS#7 signed data)";
        case win_cert_type_x509:
            return "X.509 certificate";
        default: {
            char name[32];
            std::snprintf(name, sizeof name, "certificate type 0x%04X", type);
            return name;
        }
    }
}

}  // namespace updzolt::packer
