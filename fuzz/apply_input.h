// The input of the apply_patch target: a difference file, then OLD, then
// OLD's length as 4 bytes little-endian. The difference file comes first, so
// that mutations inside it (most of them) leave OLD, whose checksum the
// header must match, whole; a length longer than what precedes it takes all.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "base/byte_view.h"

namespace updzolt::fuzzing {

// The password that the target applies with: the masked seed needs it, and
// a file without a password takes any.
inline constexpr const char* apply_password = "secret";

inline constexpr std::size_t old_length_bytes = 4;

struct apply_input {
    std::span<const std::uint8_t> diff;
    std::span<const std::uint8_t> old;
};

inline apply_input split_apply_input(std::span<const std::uint8_t> data) {
    if (data.size() < old_length_bytes) return {data, {}};
    const std::size_t body = data.size() - old_length_bytes;
    const std::size_t old_length = std::min<std::size_t>(base::byte_view(data).u32(body), body);
    return {data.first(body - old_length), data.subspan(body - old_length, old_length)};
}

inline std::vector<std::uint8_t> join_apply_input(std::span<const std::uint8_t> diff,
                                                  std::span<const std::uint8_t> old) {
    std::vector<std::uint8_t> out(diff.begin(), diff.end());
    out.insert(out.end(), old.begin(), old.end());
    out.resize(out.size() + old_length_bytes);
    base::byte_writer(std::span(out).last(old_length_bytes))
        .u32(0, static_cast<std::uint32_t>(old.size()));
    return out;
}

}  // namespace updzolt::fuzzing
