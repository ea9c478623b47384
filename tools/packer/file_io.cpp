#include "tools/packer/file_io.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace updzolt::packer {

namespace fs = std::filesystem;

bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& data, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    data.clear();
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) error = "cannot read " + path;
    return !failed;
}

bool replace_file(const std::string& path, const std::vector<std::uint8_t>& data,
                  const std::string& permissions_from, std::string& error) {
    const std::string temporary = path + ".updpack-new";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        error = "cannot create " + temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    const bool closed = std::fclose(file) == 0;
    std::error_code ec;
    if (!written || !closed) {
        error = "cannot write " + temporary + " (disk full?)";
        fs::remove(temporary, ec);
        return false;
    }
    if (!permissions_from.empty()) {
        const fs::perms perms = fs::status(permissions_from, ec).permissions();
        if (!ec) fs::permissions(temporary, perms, ec);
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        error = "cannot rename " + temporary + " to " + path + ": " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

namespace {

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
    std::error_code ec;
    if (same_as) *same_as = -1;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const named_input& input = inputs[i];
        if (input.path.empty() || !fs::equivalent(out, input.path, ec)) continue;
        if (same_as) *same_as = static_cast<int>(i);
        return out + " is the same file as " + input.role + " " + input.path +
               ": an output must not replace an input";
    }
    const fs::file_status link = fs::symlink_status(out, ec);
    if (!fs::exists(link)) return {};
    const fs::file_status target = fs::status(out, ec);
    if (fs::exists(target) && !fs::is_regular_file(target))
        return out + " is " + file_kind(target.type()) + "; the output must be a regular file";
    if (!force) return out + " exists; give -f (--force) to replace it";
    return {};
}

std::int64_t modification_time(const std::string& path) {
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    if (ec) return 0;
    const auto system = std::chrono::file_clock::to_sys(written);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

}  // namespace updzolt::packer
