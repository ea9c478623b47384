// The header reader on any bytes, in memory: never writes past its fields,
// never crashes.
#include <cstdlib>
#include <span>

#include "patch/info.h"

using namespace updzolt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    patch::patch_info info{};
    const patch::info_result::code result = patch::parse_patch_info(std::span(data, size), info);
    if (result < patch::info_result::other_version || result > patch::info_result::valid)
        std::abort();
    // Every text field stays terminated inside itself.
    if (info.format_version.back() != '\0' || info.text1.back() != '\0' ||
        info.text2.back() != '\0' || info.text3.back() != '\0' || info.text4.back() != '\0')
        std::abort();
    return 0;
}
