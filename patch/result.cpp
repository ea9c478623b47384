#include "patch/result.h"

namespace updzolt::patch {

const char* patch_result_message(int16_t code) {
    // The switch is over a plain int16_t, not the enum, so a compiler cannot point out a missing
    // enumerator: a new code needs its case added here by hand.
    switch (code) {
        case patch_result::busy:
            return "Can't run more than one patch in the same time!";
        case patch_result::ok:
            return "OK!";
        case patch_result::out_of_memory:
            return "Out of memory!";
        case patch_result::cannot_open_diff:
            return "Can't open MDF file!";
        case patch_result::invalid_diff:
            return "Invalid MDF file!";
        case patch_result::version_mismatch:
            return "MDF file version mismatch!";
        case patch_result::wrong_old:
            return "Incorrect OLD file!";
        case patch_result::cannot_open_old:
            return "Can't open OLD file!";
        case patch_result::cannot_create_new:
            return "Can't create NEW file!";
        case patch_result::new_corrupted:
            return "General failure: NEW file corrupted!";
        case patch_result::same_file:
            return "OLD and NEW can't be the same file!";
        case patch_result::already_patched:
            return "NEW file was already patched!";
        case patch_result::wrong_password:
            return "Wrong password!";
    }
    // Reached by values that match no case, such as 5, which the enum skips.
    return "Internal error!";
}

}  // namespace updzolt::patch
