// read_patch_info on any bytes: never writes past its fields, never crashes.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "patch/info.h"

using namespace updzolt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::scratch_dir::get().write("diff", data, size);
    patch_info info{};
    const info_result::code result = read_patch_info(path.c_str(), info);
    if (result < info_result::other_version || result > info_result::valid) std::abort();
    // Every text field stays terminated inside itself.
    if (info.format_version.back() != '\0' || info.text1.back() != '\0' ||
        info.text2.back() != '\0' || info.text3.back() != '\0' || info.text4.back() != '\0')
        std::abort();
    return 0;
}
