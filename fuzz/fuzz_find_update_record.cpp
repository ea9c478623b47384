// find_update_record on any package file, for a fixed installed product:
// a known result and, on selected, a row that serves that product.
#include "fuzz/fuzz_support.h"
#include "package/update_table.h"

using namespace updzolt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::scratch_dir::get().write("UPDZOLT.EXE", data, size);
    package::product_facts product{fuzzing::installed_release, fuzzing::installed_size};
    package::package_facts package;
    int ended_with = -1;
    const package::lookup_result result = package::find_update_record(
        path.c_str(), product, package,
        [&ended_with](package::exit_code code, const char*) { ended_with = code; });
    const int value = static_cast<int>(result);
    if (value < 0 || value > static_cast<int>(package::lookup_result::already_current))
        std::abort();
    if (result == package::lookup_result::already_current &&
        ended_with != package::exit_already_current)
        std::abort();
    if (result == package::lookup_result::selected) {
        if (package.selected_record < 0 || package.selected_record > 7) std::abort();
        const auto& row = package.table[static_cast<std::size_t>(package.selected_record)];
        if (row.from_release != product.installed_release) std::abort();
        if (package.backup_name.empty() || package.backup_name.find('/') != std::string::npos)
            std::abort();
    }
    return 0;
}
