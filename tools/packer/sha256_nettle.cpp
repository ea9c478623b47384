#include <nettle/sha2.h>

#include <array>
#include <cstdio>

#include "tools/packer/sha256.h"

namespace updzolt::packer {

std::string sha256_hex(std::span<const std::uint8_t> data) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, data.size(), data.data());
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest;
    sha256_digest(&context, digest.size(), digest.data());
    std::string hex;
    for (const std::uint8_t byte : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

}  // namespace updzolt::packer
