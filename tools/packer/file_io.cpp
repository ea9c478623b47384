#include "tools/packer/file_io.h"

#include <filesystem>
#include <system_error>

#include "base/file.h"

namespace updzolt::packer {

namespace fs = std::filesystem;

bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& data, std::string& error) {
    return base::read_whole_file(path, data, error);
}

bool replace_file(const std::string& path, const std::vector<std::uint8_t>& data,
                  const std::string& permissions_from, std::string& error) {
    std::optional<std::uint32_t> permissions;
    if (!permissions_from.empty()) {
        if (const auto info = base::path_info(permissions_from.c_str()))
            permissions = info->permissions;
    }
    return base::replace_file(path, data, permissions, error);
}

namespace {

// What a file that is not a regular one is, for a message.
const char* file_kind(fs::file_type type) {
    switch (type) {
        case fs::file_type::directory:
            return "a directory";
        case fs::file_type::block:
        case fs::file_type::character:
            return "a device";
        case fs::file_type::fifo:
            return "a FIFO";
        case fs::file_type::socket:
            return "a socket";
        default:
            return "not a regular file";
    }
}

}  // namespace

std::string output_problem(const std::string& out, const std::vector<named_input>& inputs,
                           bool force, int* same_as) {
    if (same_as) *same_as = -1;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const named_input& input = inputs[i];
        if (input.path.empty() || !base::same_file(out.c_str(), input.path.c_str())) continue;
        if (same_as) *same_as = static_cast<int>(i);
        return out + " is the same file as " + input.role + " " + input.path +
               ": an output must not replace an input";
    }
    if (!base::name_info(out.c_str())) return {};
    // A link is replaced as a name, so only what it leads to must be a file.
    if (const auto target = base::path_info(out.c_str()); target && !target->regular) {
        std::error_code ec;
        return out + " is " + file_kind(fs::status(out, ec).type()) +
               "; the output must be a regular file";
    }
    if (!force) return out + " exists; give -f (--force) to replace it";
    return {};
}

std::int64_t modification_time(const std::string& path) {
    const auto info = base::path_info(path.c_str());
    return info ? info->modify_time : 0;
}

}  // namespace updzolt::packer
