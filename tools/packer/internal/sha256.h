// SHA-256 digests of the packages, so that a publisher can publish one and
// a user check the file (sha256sum). Nettle computes them; the Windows build,
// for which Debian has no Nettle, uses the small implementation of
// sha256_portable.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace updzolt::packer::internal {

// The digest of data in 64 lower-case hex digits.
std::string sha256_hex(std::span<const std::uint8_t> data);

// The same, by the portable implementation (the Windows build's, and the
// tests compare it with Nettle's).
std::string portable_sha256_hex(std::span<const std::uint8_t> data);

// The digest of data given a piece at a time, so that a file of any size is
// read through a small buffer.
class sha256_stream {
  public:
    sha256_stream();
    ~sha256_stream();
    sha256_stream(const sha256_stream&) = delete;
    sha256_stream& operator=(const sha256_stream&) = delete;
    void update(std::span<const std::uint8_t> data);
    // The digest of all the pieces in 64 lower-case hex digits; ends the stream.
    std::string hex();

  private:
    struct state;
    std::unique_ptr<state> state_;
};

// The portable implementation a piece at a time.
class portable_sha256 {
  public:
    void update(std::span<const std::uint8_t> data);
    std::string hex();

  private:
    std::array<std::uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace updzolt::packer::internal
