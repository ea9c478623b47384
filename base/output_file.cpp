// The parts of output_file that are the same on every system.
#include "base/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/internal/system_half.h"

namespace updzolt::base {

namespace {

// Tries of a creation against temporary names that happen to exist.
constexpr int creation_tries = 8;
// Twelve hexadecimal digits (48 random bits) are plenty for a name that is
// created exclusively and tried again on a clash.
constexpr std::size_t random_digits = 12;

// A fresh temporary name in the directory of path.
std::string temporary_beside(const std::string& path) {
    const std::string name = ".upd-" + internal::random_hex().substr(0, random_digits);
    const std::filesystem::path directory = std::filesystem::path(path).parent_path();
    return directory.empty() ? name : (directory / name).string();
}

}  // namespace

output_file::~output_file() {
    if (temporary_.empty()) return;
    (void)file_.close();
    (void)remove_name(temporary_.c_str());
}

result<void> output_file::create(const std::string& path) {
    for (int attempt = 0; attempt < creation_tries; ++attempt) {
        const std::string candidate = temporary_beside(path);
        file created = create_new(candidate.c_str());
        if (created) {
            path_ = path;
            temporary_ = candidate;
            file_ = std::move(created);
            return success;
        }
        // The reason is taken before any other call can change it.
        const std::string reason = last_error_text();
        if (!name_info(candidate.c_str()))
            return error{"cannot create a temporary file beside " + path + ": " + reason};
    }
    return error{"cannot create a temporary file beside " + path + ": every name tried was taken"};
}

void output_file::adopt(const std::string& path, const std::string& temporary, file opened) {
    path_ = path;
    temporary_ = temporary;
    file_ = std::move(opened);
}

result<void> output_file::write(std::span<const uint8_t> data) {
    if (file_.write_all(data)) return success;
    return error{"cannot write " + path_ + ": " + last_error_text()};
}

void output_file::take_owner_of(const file_info& original) {
    const auto now = file_.info();
    if (now && now->owner == original.owner && now->group == original.group) return;
    // A file of ours with the original's setuid or setgid bit would run as us.
    if (!file_.set_owner(original.owner, original.group)) dropped_bits_ = 06000;
}

error output_file::give_up(const std::string& why) {
    (void)file_.close();
    (void)remove_name(temporary_.c_str());
    temporary_.clear();
    return error{why};
}

result<void> output_file::commit(const commit_options& options) {
    if (!file_.sync()) return give_up("cannot write " + path_ + ": " + last_error_text());
    const uint32_t permissions =
        options.permissions.value_or(internal::default_permissions()) & ~dropped_bits_;
    (void)file_.set_permissions(permissions);
    const auto written = file_.info();
    if (!written) return give_up("cannot write " + path_ + ": " + last_error_text());
    // In a directory that others may write to, a name may have been given
    // to another file meanwhile: only the file written here may become the
    // output. It stays open until that is known, so that no other file can
    // take its index on the disk meanwhile.
    const auto leads_here = [&](const std::string& name) {
        const auto now = name_info(name.c_str());
        return now && now->identity == written->identity;
    };
    const std::string taken = temporary_ + " was replaced by another file while it was written";
    if (!leads_here(temporary_)) return give_up(taken);
    if (options.expected_output != nullptr) {
        const auto now = name_info(path_.c_str());
        if (!now || now->identity != options.expected_output->identity)
            return give_up(path_ + " was replaced by another file while it was read; " +
                           "nothing was written");
    }
    if (!internal::renames_open_files()) {
        if (!file_.close()) return give_up("cannot write " + path_ + ": " + last_error_text());
        if (options.held_output != nullptr) (void)options.held_output->close();
    }
    if (!rename_over(temporary_.c_str(), path_.c_str()))
        return give_up("cannot rename the temporary file " + temporary_ + " to " + path_ + ": " +
                       last_error_text());
    const std::string renamed = temporary_;
    temporary_.clear();
    const bool in_place = leads_here(path_);
    if (!in_place || !file_.close()) {
        // What is at the output's name now is not this file, or this file
        // may be incomplete: the name goes, as a name.
        const std::string why =
            in_place ? "cannot write " + path_ + ": " + last_error_text()
                     : renamed + " was replaced by another file while it was renamed";
        (void)file_.close();
        (void)remove_name(path_.c_str());
        return error{why};
    }
    return success;
}

result<void> write_output(const std::string& path, std::span<const uint8_t> data,
                          std::optional<uint32_t> permissions) {
    output_file out;
    if (auto created = out.create(path); !created) return created;
    if (auto written = out.write(data); !written) return written;
    output_file::commit_options options;
    options.permissions = permissions;
    return out.commit(options);
}

result<void> flush_standard_output() {
    errno = 0;
    if (std::fflush(stdout) != 0) return error{std::strerror(errno)};
    // An earlier write failed; its reason is gone.
    if (std::ferror(stdout) != 0) return error{};
    return success;
}

}  // namespace updzolt::base
