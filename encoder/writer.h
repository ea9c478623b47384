// The writer: turns a block plan into the bytes of an MDF 1.50 difference
// file, and the check that a difference file rebuilds NEW exactly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "encoder/planner.h"

namespace updzolt::encoder {

struct file_fields {
    std::string text1, text2, text3, text4;
    std::string password;  // empty: none
    int32_t access_time = 0, modify_time = 0;
};

// The bytes of a difference file, or why it cannot be written.
using write_result = base::result<std::vector<uint8_t>>;

// Fails with the reason when a text or the password does not fit the file.
base::result<void> check_fields(const file_fields& fields);

// Fails with a message when a text or the password is too long, when the
// file would pass the sizes its header can state, or when the plan does not
// fit the data (a read outside OLD).
write_result write_difference_file(std::span<const uint8_t> old_data,
                                   std::span<const uint8_t> new_data, const block_plan& plan,
                                   const file_fields& fields);

// Applies `file` to OLD in memory with the engine's block loop, reading the
// header, bitmap and literals from the file's own bytes, and compares the
// result with NEW byte for byte; fails with the reason when it differs.
base::result<void> verify_difference_file(std::span<const uint8_t> file,
                                          std::span<const uint8_t> old_data,
                                          std::span<const uint8_t> new_data,
                                          const std::string& password);

// Longest password the engine keeps (its buffer holds 127 characters and a NUL).
inline constexpr std::size_t max_password_length = 127;

}  // namespace updzolt::encoder
