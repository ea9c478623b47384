/*
 * Checks where a package ends inside a built program and how the bytes after it are judged, above
 * all a PE signature. Files are laid out in memory as an updater part, a package unless the case
 * needs none, and trailing bytes; the security directory in the first part's headers names a place
 * in the last. The cases then compare the size found, whether a signature is seen, and the problem
 * text. Bent headers must give no signature at all.
 */
#include "tools/packer/after_package.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/byte_view.h"
#include "tests/support/pe_image.h"

namespace updzolt::packer {
namespace {

using bytes = std::vector<std::uint8_t>;

// The package starts where the image ends, so with these sizes it runs from 4096 to 5632.
constexpr std::size_t image_size = 4096;
constexpr std::size_t package_size = 3 * 512;

TEST(PackageEnd, EndOfTheLastBlockOfTheAreaThatEndsLast) {
    package::update_table table{};
    EXPECT_EQ(package_end(1536, table), 1536);  // no rows: the table's end
    // Offsets count from the table's end, here 1536, and lengths round up to whole 512-byte
    // blocks. Row 0 ends at 1536 + 1024 + 512 = 3072; row 1 takes two blocks from offset 0 and
    // ends at 2560, so the row with less data decides.
    table[0].from_release = "ZOLT 1.1";
    table[0].data_offset = 1024;
    table[0].data_length = 100;  // ends in its first block: 1024 + 512
    table[1].from_release = "ZOLT 1.12";
    table[1].data_offset = 0;
    table[1].data_length = 1000;
    EXPECT_EQ(package_end(1536, table), 1536 + 1024 + 512);
    table[1].data_length = 2000;  // row 1 now ends last, in its fourth block
    EXPECT_EQ(package_end(1536, table), 1536 + 2048);
}

// A PE updater part of image_size bytes, a package, and what a case puts
// after it; marker at image_size, package end at image_size + package_size.
TEST(AfterPackage, SignatureFollowingThePackageOrOtherBytes) {
    const std::size_t end = image_size + package_size;
    auto sign = [](bytes& file, std::size_t at, std::uint32_t size) {
        testing::set_security_directory(file, static_cast<std::uint32_t>(at), size);
    };
    struct {
        const char* name;
        bool pe;
        std::function<void(bytes&)> after;
        // Counts every byte from the package end to the file's end, whatever size the directory
        // names: a 512-byte gap and 1008 bytes of certificate give 1520.
        std::int64_t after_size;
        bool signature;
        const char* problem;  // "" when sound; else a part of the message
    } const cases[] = {
        {"nothing after the package", true, [](bytes&) {}, 0, false, ""},
        {"signed", true,
         [&](bytes& f) {
             testing::append_certificate(f, 2, 1000);
             sign(f, end, static_cast<std::uint32_t>(f.size() - end));
         },
         1008, true, ""},
        {"two certificates", true,
         [&](bytes& f) {
             // The 8-byte header and 1001 bytes make 1009, padded to 1016; the second entry takes
             // 8 + 16 = 24. The second is found only if the first length is rounded up.
             testing::append_certificate(f, 2, 1001);  // padded to 8
             testing::append_certificate(f, 1, 16);
             sign(f, end, static_cast<std::uint32_t>(f.size() - end));
         },
         1016 + 24, true, ""},
        {"bytes that are no signature", true, [](bytes& f) { f.resize(f.size() + 100, 7); }, 100,
         false, ""},
        {"not a PE file", false, [](bytes& f) { f.resize(f.size() + 100, 7); }, 100, false, ""},
        {"bytes after the signature", true,
         [&](bytes& f) {
             testing::append_certificate(f, 2, 1000);
             sign(f, end, 1008);
             f.resize(f.size() + 40, 0);
         },
         1048, true, "40 bytes follow the signature"},
        {"a gap before the signature", true,
         [&](bytes& f) {
             f.resize(f.size() + 512, 0);
             testing::append_certificate(f, 2, 1000);
             sign(f, end + 512, 1008);
         },
         1520, true, "512 bytes lie between"},
        {"signed before the package was added", true, [&](bytes& f) { sign(f, 2048, 1008); }, 0,
         true, "sign UPDZOLT.EXE after building it"},
        {"table over the package", true,
         [&](bytes& f) {
             testing::append_certificate(f, 2, 1000);
             // 1520 is 512 + 1008, so the table ends exactly at the file's end and its overlap
             // with the package's last block is the only thing wrong.
             sign(f, end - 512, 1520);
         },
         1008, true, "overlaps the package"},
        {"table past the end of the file", true,
         [&](bytes& f) {
             testing::append_certificate(f, 2, 1000);
             sign(f, end, 4000);
         },
         1008, true, "runs past the end"},
        {"entry longer than the table", true,
         [&](bytes& f) {
             testing::append_certificate(f, 2, 1000);
             base::byte_writer(f).u32(end, 5000);
             sign(f, end, 1008);
         },
         1008, true, "does not fit the table"},
        {"entry of an unknown revision", true,
         [&](bytes& f) {
             testing::append_certificate(f, 2, 1000);
             base::byte_writer(f).u16(end + 4, 0x0300);
             sign(f, end, 1008);
         },
         1008, true, "unknown revision"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes file = c.pe ? testing::pe_image(image_size) : bytes(image_size, 0x7F);
        // The package must be in place before the case runs, since the cases append at the file's
        // end and measure from end.
        file.resize(end, 0x33);
        c.after(file);
        const after_package after = examine_after_package(file, image_size, end);
        EXPECT_EQ(after.package_end, static_cast<std::int64_t>(end));
        EXPECT_EQ(after.size, c.after_size);
        EXPECT_EQ(after.signature.present, c.signature);
        // A search for an empty text succeeds in any string, so a sound case needs the exact
        // comparison, or a wrongly reported problem would pass.
        if (std::string(c.problem).empty()) {
            EXPECT_EQ(after.signature.problem, "");
        } else {
            EXPECT_NE(after.signature.problem.find(c.problem), std::string::npos)
                << after.signature.problem;
        }
    }
}

TEST(AfterPackage, NamesTheCertificatesOfASignature) {
    bytes file = testing::pe_image(image_size);
    file.resize(image_size + package_size, 0);
    // Padded, the entries take 112 and 16 bytes, so the second type is read correctly only if the
    // walk steps over the first one's padding.
    testing::append_certificate(file, 2, 100);
    testing::append_certificate(file, 9, 8);
    testing::set_security_directory(
        file, image_size + package_size,
        static_cast<std::uint32_t>(file.size() - image_size - package_size));
    const after_package after = examine_after_package(file, image_size, image_size + package_size);
    ASSERT_EQ(after.signature.certificate_types, (std::vector<std::uint16_t>{2, 9}));
    EXPECT_EQ(certificate_type_name(2), "Authenticode (PKCS#7 signed data)");
    EXPECT_EQ(certificate_type_name(9), "certificate type 0x0009");
}

// Headers cut or bent anywhere are read within the updater part, never
// past it, and give no signature rather than a wrong one.
TEST(AfterPackage, BrokenPeHeadersGiveNoSignature) {
    const bytes good = testing::pe_image(image_size);
    // Offsets from the PE signature: 20 holds the optional header's size, 24 its magic, and 24 +
    // 108 the number of data directories in a PE32+ header. The security entry is the fifth
    // directory, so a count of 4 leaves it out.
    struct {
        const char* name;
        std::function<void(bytes&)> bend;
    } const cases[] = {
        {"no MZ", [](bytes& f) { f[0] = 'X'; }},
        {"e_lfanew past the image", [](bytes& f) { base::byte_writer(f).u32(0x3C, 0xFFFFFFF0u); }},
        {"no PE signature", [](bytes& f) { f[testing::pe_header_offset + 2] = 1; }},
        {"unknown optional header",
         [](bytes& f) { base::byte_writer(f).u16(testing::pe_header_offset + 24, 0x999); }},
        {"optional header too short for the directory",
         [](bytes& f) { base::byte_writer(f).u16(testing::pe_header_offset + 20, 100); }},
        {"only four data directories",
         [](bytes& f) { base::byte_writer(f).u32(testing::pe_header_offset + 24 + 108, 4); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes file = good;
        c.bend(file);
        // The entry where the good header has it, naming a sound table.
        testing::set_security_directory(file, image_size, 16);
        // The 8-byte header and 8 bytes of data match the 16 named in the entry, so the table is
        // sound and only the bent header can be the reason for finding no signature.
        testing::append_certificate(file, 2, 8);
        EXPECT_FALSE(examine_after_package(file, image_size, image_size).signature.present);
    }
    // A file that ends inside the PE header.
    const bytes cut(good.begin(), good.begin() + 0x90);
    EXPECT_FALSE(examine_after_package(cut, 0x90, 0x90).signature.present);
}

}  // namespace
}  // namespace updzolt::packer
