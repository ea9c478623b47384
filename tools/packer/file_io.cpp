#include "tools/packer/file_io.h"

#include "base/file.h"

namespace updzolt::packer {

namespace {

// What a file that is not a regular one is, for a message.
const char* kind_text(base::file_kind kind) {
    switch (kind) {
        case base::file_kind::directory:
            return "a directory";
        case base::file_kind::device:
            return "a device";
        case base::file_kind::fifo:
            return "a FIFO";
        case base::file_kind::socket:
            return "a socket";
        default:
            return "not a regular file";
    }
}

}  // namespace

base::result<void, output_refusal> check_output(const std::string& out,
                                                const std::vector<named_input>& inputs,
                                                bool force) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const named_input& input = inputs[i];
        if (input.path.empty() || !base::same_file(out.c_str(), input.path.c_str())) continue;
        return output_refusal{out + " is the same file as " + input.role + " " + input.path +
                                  ": an output must not replace an input",
                              static_cast<int>(i)};
    }
    if (!base::name_info(out.c_str())) return base::success;
    // A link is replaced as a name, so only what it leads to must be a file.
    if (const auto target = base::path_info(out.c_str()); target && !target->regular)
        return output_refusal{out + " is " + kind_text(target->kind) +
                              "; the output must be a regular file"};
    if (!force) return output_refusal{out + " exists; give -f (--force) to replace it"};
    return base::success;
}

std::int64_t modification_time(const std::string& path) {
    const auto info = base::path_info(path.c_str());
    return info ? info->modify_time : 0;
}

}  // namespace updzolt::packer
