// extract_difference_file for every row of a fuzzed package, plain or
// compressed, whatever its offsets and lengths: it ends, writes exactly the
// row's decoded length when it succeeds, and keeps the bar between 0 and 100.
// A row stored with mix differences, or compressed against OLD (NEW alone
// too), is rebuilt against the fuzzed file itself, held open, as the
// working copy of OLD.
#include "base/file.h"
#include "fuzz/fuzz_support.h"
#include "package/extraction.h"
#include "package/update_table.h"

using namespace updzolt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = fuzzing::scratch_dir::get();
    const std::string path = dir.write("UPDZOLT.EXE", data, size);
    const std::string out = dir.path("ZOLT.$$2");
    package::package_facts package;
    if (package::read_update_table(path.c_str(), package) != package::lookup_result::selected)
        return 0;
    base::file old = base::open_regular(path.c_str()).value_or(base::file());
    for (int row = 0; row < static_cast<int>(package.table.size()); ++row) {
        if (package.table[static_cast<std::size_t>(row)].empty()) continue;
        package.selected_record = row;
        int last = -1;
        base::file written;
        const bool whole = package::extract_difference_file(
            path.c_str(), out.c_str(), package,
            [&last](int percent, const char*) {
                if (percent < 0 || percent > 100 || (percent != 0 && percent < last)) std::abort();
                last = percent;
            },
            written, &old);
        if (whole &&
            written.size() != package.table[static_cast<std::size_t>(row)].decoded_length())
            std::abort();
    }
    return 0;
}
