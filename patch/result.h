// The result codes of apply_patch and the engine's message for each.
#pragma once

#include <cstdint>

namespace updzolt::patch {

// A scoped set of plain enumerators: they compare with and convert to the
// integer codes callers test (result == 6), and keep their pinned values.
namespace patch_result {
enum code : int16_t {
    busy = -1,              // called from within the progress callback
    ok = 0,                 // NEW built and proven by its checksum
    out_of_memory = 1,      // no bitmap buffer (always for a bitmap length of 0)
    cannot_open_diff = 2,   // the difference file cannot be opened
    invalid_diff = 3,       // not a difference file, or one whose sizes cannot be right
    version_mismatch = 4,   // another format version
    wrong_old = 6,          // OLD's checksum is not the header's
    cannot_open_old = 7,    // OLD does not exist or cannot be opened
    cannot_create_new = 8,  // NEW cannot be created
    new_corrupted = 9,      // the NEW that was built does not have the header's checksum
    same_file = 10,         // NEW and OLD name the same file
    already_patched = 11,   // NEW already has the header's checksum
    wrong_password = 12,    // the password does not match the header
};
}  // namespace patch_result

// The engine's message for a result code; "Internal error!" for a code
// without an entry. The texts are constant and owned by the engine.
[[nodiscard]] const char* patch_result_message(int16_t code);

}  // namespace updzolt::patch
