#include <nettle/sha2.h>

#include <array>
#include <cstdio>

#include "tools/packer/internal/sha256.h"

namespace updzolt::packer::internal {

struct sha256_stream::state {
    sha256_ctx context;
};

sha256_stream::sha256_stream() : state_(std::make_unique<state>()) {
    sha256_init(&state_->context);
}

// Defined here because deleting the state through its unique_ptr needs the complete type.
sha256_stream::~sha256_stream() = default;

void sha256_stream::update(std::span<const std::uint8_t> data) {
    sha256_update(&state_->context, data.size(), data.data());
}

std::string sha256_stream::hex() {
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest;
    // Nettle also resets the context here, so a later update starts a new message.
    sha256_digest(&state_->context, digest.size(), digest.data());
    std::string hex;
    for (const std::uint8_t byte : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

std::string sha256_hex(std::span<const std::uint8_t> data) {
    sha256_stream digest;
    digest.update(data);
    return digest.hex();
}

}  // namespace updzolt::packer::internal
