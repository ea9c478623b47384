// read_product_version on a product file whose last part is fuzzed: the
// input's first two bytes say how far before the first release-record
// place the rest of the input starts; the file is sparse up to there.
#include <span>

#include "base/byte_view.h"
#include "fuzz/fuzz_support.h"
#include "package/product_version.h"
#include "package/settings.h"

using namespace updzolt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < fuzzing::version_shift_bytes) return 0;
    const std::size_t shift =
        base::byte_view(std::span(data, size)).u16(0) % fuzzing::max_version_shift;
    const std::uint64_t at = package::release_record_base - shift;
    const std::string path = fuzzing::scratch_dir::get().write(
        "ZOLT.EXE", data + fuzzing::version_shift_bytes, size - fuzzing::version_shift_bytes, at);
    package::product_facts product;
    const package::version_result result = package::read_product_version(
        path.c_str(), product, [](package::exit_code, const char*) { std::abort(); });
    if (result != package::version_result::no_record && result != package::version_result::found)
        std::abort();
    if (product.installed_release.size() > package::max_installed_release_length) std::abort();
    if (product.installed_release.find('\0') != std::string::npos) std::abort();
    if (result == package::version_result::no_record && !product.installed_release.empty())
        std::abort();
    return 0;
}
