// apply_patch with a fuzzed difference file against one fixed OLD file:
// every result is a code of the table, and a result of 0 means NEW really
// carries the checksum its header promises.
#include "fuzz/fuzz_support.h"
#include "patch/crc32.h"
#include "patch/engine.h"
#include "patch/format.h"

using namespace updzolt;

namespace {

struct paths {
    std::string old_path;
    std::string new_path;
};

const paths& fixed_paths() {
    static const paths p = [] {
        const auto& dir = fuzzing::scratch_dir::get();
        return paths{dir.write("OLD", fuzzing::old_file()), dir.path("NEW")};
    }();
    return p;
}

bool known_result(int r) {
    return r >= -1 && r <= 12 && r != 5;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const paths& p = fixed_paths();
    const auto& dir = fuzzing::scratch_dir::get();
    const std::string diff = dir.write("diff", data, size);
    dir.remove("NEW");
    PatchEngine engine;
    int calls = 0;
    engine.set_progress_callback([&calls] { ++calls; }, 1);
    const int result = engine.apply_patch(diff.c_str(), p.old_path.c_str(), p.new_path.c_str());
    if (!known_result(result) || result == -1) std::abort();
    if (result == 0) {
        const patch_header header = parse_patch_header(std::span(data, size));
        if (file_crc(p.new_path.c_str()) != header.new_crc) std::abort();
    }
    return 0;
}
