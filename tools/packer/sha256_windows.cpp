#include "tools/packer/sha256.h"

namespace updzolt::packer {

std::string sha256_hex(std::span<const std::uint8_t> data) {
    return portable_sha256_hex(data);
}

}  // namespace updzolt::packer
