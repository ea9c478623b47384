// The parts of the file layer that are the same on every system, built on
// the system's half.
#include <algorithm>

#include "base/file.h"
#include "base/internal/system_half.h"

namespace updzolt::base {

namespace {

// Tries of an exclusive creation against names that keep coming back.
constexpr int creation_tries = 8;

}  // namespace

std::string open_error::reason() const {
    return error_text(system_code);
}

file& file::operator=(file&& other) noexcept {
    if (this != &other) {
        (void)close();
        handle_ = other.release();
    }
    return *this;
}

bool internal::copy_contents(const file& source, file& out) {
    file& in = const_cast<file&>(source);  // read_at leaves the position as it was
    uint8_t buffer[65536];
    for (uint64_t offset = 0;;) {
        const std::size_t n = in.read_at(offset, buffer);
        if (n == 0) return true;
        if (!out.write_all({buffer, n})) return false;
        offset += n;
    }
}

file create_exclusive(const char* path) {
    for (int attempt = 0; attempt < creation_tries; ++attempt) {
        file created = create_new(path);
        if (created) return created;
        // The creation's own error is the one to tell, whatever follows.
        const internal::kept_error kept;
        // Nothing in the way and still no file: the directory refuses.
        if (!name_info(path)) return file();
        if (!remove_name(path)) return file();
    }
    return file();
}

file create_temporary_beside(const std::string& path, std::string& temporary) {
    for (int attempt = 0; attempt < creation_tries; ++attempt) {
        temporary = path + ".tmp-" + internal::random_hex();
        file created = create_new(temporary.c_str());
        if (created) return created;
        const internal::kept_error kept;
        if (name_info(temporary.c_str()) == std::nullopt) break;  // not a name clash
    }
    temporary.clear();
    return file();
}

bool name_is(const char* path, const file& open_file) {
    const auto named = name_info(path);
    const auto opened = open_file.info();
    return named && opened && named->identity == opened->identity;
}

bool replace_keeping_backup(const char* target, const char* new_file, const char* backup,
                            const file_info* expected_target) {
    auto old_file = open_regular(target);
    auto fresh = open_regular_for_update(new_file);
    if (!old_file || !fresh) return false;
    return replace_keeping_backup(target, *old_file, new_file, *fresh, backup, expected_target) ==
           replace_result::replaced;
}

result<std::vector<uint8_t>> read_whole_file(const std::string& path, file_info* info) {
    auto opened = open_regular(path.c_str());
    if (!opened) {
        const open_error& why = opened.failure();
        return error{why.kind == open_error::not_regular
                         ? path + " is not a regular file"
                         : "cannot open " + path + ": " + why.reason()};
    }
    file& in = *opened;
    const auto known = in.info();
    if (!known) return error{"cannot read " + path + ": " + last_error_text()};
    if (info != nullptr) *info = *known;
    // One allocation of the file's size, so that a large file is not held twice.
    std::vector<uint8_t> data;
    data.reserve(static_cast<std::size_t>(known->size));
    uint8_t buffer[1 << 16];
    for (;;) {
        const std::size_t n = in.read(buffer);
        data.insert(data.end(), buffer, buffer + n);
        if (n < sizeof buffer) break;
    }
    // A short read ends the file or tells an error; only the size can say which.
    if (data.size() < known->size) return error{"cannot read " + path + ": " + last_error_text()};
    return data;
}

result<void> replace_file(const std::string& path, std::span<const uint8_t> data,
                          std::optional<uint32_t> permissions) {
    // An output is a name that we replace: a FIFO or a device there is
    // someone's, and replacing it with a regular file would destroy it.
    const auto existing = path_info(path.c_str());
    if (existing && !existing->regular) return error{path + " is not a regular file"};
    std::string temporary;
    file out = create_temporary_beside(path, temporary);
    if (!out)
        return error{"cannot create a temporary file beside " + path + ": " + last_error_text()};
    auto give_up = [&](const std::string& why) -> result<void> {
        (void)out.close();
        (void)remove_name(temporary.c_str());
        return error{why};
    };
    if (!out.write_all(data) || !out.sync())
        return give_up("cannot write " + temporary + ": " + last_error_text());
    (void)out.set_permissions(permissions.value_or(internal::default_permissions()));
    // In a folder that others may write to, the temporary name may have been
    // taken away and given to a link or another file meanwhile: only the file
    // written here may become path. It stays open until that is known, so
    // that no other file can get its index on the disk meanwhile.
    const auto written = out.info();
    if (!written) return give_up("cannot write " + temporary + ": " + last_error_text());
    const auto is_written = [&](const std::string& name) {
        const auto now = name_info(name.c_str());
        return now && now->identity == written->identity;
    };
    const std::string taken = temporary + " was replaced by another file while it was written";
    if (!is_written(temporary)) return give_up(taken);
    if (!internal::renames_open_files() && !out.close())
        return give_up("cannot write " + temporary + ": " + last_error_text());
    if (!rename_over(temporary.c_str(), path.c_str()))
        return give_up("cannot rename the temporary file to " + path + ": " + last_error_text());
    const bool in_place = is_written(path);
    if (!in_place || !out.close()) {
        // What is at path now is not this file, or this file may be
        // incomplete: the name goes, as a name.
        const std::string why =
            in_place ? "cannot write " + path + ": " + last_error_text() : taken;
        (void)out.close();
        (void)remove_name(path.c_str());
        return error{why};
    }
    return success;
}

}  // namespace updzolt::base
