// Rows stored with mix differences (package::row_encoding::
// zstd_mix_differences): the difference file with its op_mix literals as
// differences from OLD, which compresses far better where code has moved.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace updzolt::packer {

// The file with its mix literals stored as differences from old; empty when
// its header cannot be walked (a password, a literal stream that does not
// follow the bitmap) or restoring would not give the file back.
std::vector<std::uint8_t> mix_differences_of(std::span<const std::uint8_t> file,
                                             std::span<const std::uint8_t> old);

// The plain difference file of a stored one; empty when its header cannot
// be walked.
std::vector<std::uint8_t> restore_mix_differences(std::span<const std::uint8_t> stored,
                                                  std::span<const std::uint8_t> old);
// The same in place, holding no second copy of the file; false (file
// unchanged) when its header cannot be walked.
[[nodiscard]] bool restore_mix_differences_in_place(std::span<std::uint8_t> stored,
                                                    std::span<const std::uint8_t> old);

}  // namespace updzolt::packer
