#include "tools/packer/internal/sha256.h"

namespace updzolt::packer::internal {

struct sha256_stream::state {
    portable_sha256 digest;
};

sha256_stream::sha256_stream() : state_(std::make_unique<state>()) {}

sha256_stream::~sha256_stream() = default;

void sha256_stream::update(std::span<const std::uint8_t> data) {
    state_->digest.update(data);
}

std::string sha256_stream::hex() {
    return state_->digest.hex();
}

std::string sha256_hex(std::span<const std::uint8_t> data) {
    return portable_sha256_hex(data);
}

}  // namespace updzolt::packer::internal
