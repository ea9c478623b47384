// SHA-256 digests of the packages, so that a publisher can publish one and
// a user check the file (sha256sum). Nettle computes them; the Windows build,
// for which Debian has no Nettle, uses the small implementation of
// sha256_portable.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace updzolt::packer {

// The digest of data in 64 lower-case hex digits.
std::string sha256_hex(std::span<const std::uint8_t> data);

// The same, by the portable implementation (the Windows build's, and the
// tests compare it with Nettle's).
std::string portable_sha256_hex(std::span<const std::uint8_t> data);

}  // namespace updzolt::packer
