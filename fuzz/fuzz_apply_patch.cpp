// The application of a fuzzed difference file to an OLD from the same input
// (fuzz/apply_input.h), in memory: the checks, the block loop and the proof
// of NEW, without files. Every result is one the application can give, and
// a result of 0 means NEW really carries the checksum its header promises,
// computed here byte by byte.
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/apply_input.h"
#include "patch/apply.h"
#include "patch/crc32.h"
#include "patch/format.h"

using namespace updzolt;

namespace {

bool known_result(patch::patch_result::code r) {
    switch (r) {
        case patch::patch_result::ok:
        case patch::patch_result::out_of_memory:
        case patch::patch_result::invalid_diff:
        case patch::patch_result::version_mismatch:
        case patch::patch_result::wrong_old:
        case patch::patch_result::new_corrupted:
        case patch::patch_result::wrong_password:
            return true;
        default:
            return false;
    }
}

uint32_t bytewise_crc(const std::vector<uint8_t>& data) {
    uint32_t value = 0;
    for (uint8_t byte : data) value = patch::crc32_step(byte, value);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzing::apply_input input = fuzzing::split_apply_input(std::span(data, size));
    // Kept from one input to the next, so that its memory is allocated once.
    static std::vector<uint8_t> new_file;
    int calls = 0;
    // A call before every block on half the inputs; on the others long
    // stretches of blocks run between calls, as in a real application.
    const patch::progress_hook progress{size % 2 == 0 ? 1u : 4096u, [&calls] { ++calls; }};
    const patch::patch_result::code result = patch::apply_patch_in_memory(
        input.diff, input.old, fuzzing::apply_password, new_file, progress);
    if (!known_result(result)) std::abort();
    if (result == patch::patch_result::ok &&
        bytewise_crc(new_file) != patch::parse_patch_header(input.diff).new_crc)
        std::abort();
    return 0;
}
