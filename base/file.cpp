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
        const std::size_t n = in.read_at(offset, buffer, sizeof buffer);
        if (n == 0) return true;
        if (!out.write_all(buffer, n)) return false;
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
    file old_file = open_regular(target);
    file fresh = open_regular_for_update(new_file);
    if (!old_file || !fresh) return false;
    return replace_keeping_backup(target, old_file, new_file, fresh, backup, expected_target) ==
           replace_result::replaced;
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& data, std::string& error,
                     file_info* info) {
    open_error why = open_error::none;
    file in = open_regular(path.c_str(), &why);
    if (!in) {
        error = why == open_error::not_regular ? path + " is not a regular file"
                                               : "cannot open " + path + ": " + last_error_text();
        return false;
    }
    const auto known = in.info();
    if (!known) {
        error = "cannot read " + path + ": " + last_error_text();
        return false;
    }
    if (info != nullptr) *info = *known;
    // One allocation of the file's size, so that a large file is not held twice.
    data.clear();
    data.reserve(static_cast<std::size_t>(known->size));
    uint8_t buffer[1 << 16];
    for (;;) {
        const std::size_t n = in.read(buffer, sizeof buffer);
        data.insert(data.end(), buffer, buffer + n);
        if (n < sizeof buffer) break;
    }
    // A short read ends the file or tells an error; only the size can say which.
    if (data.size() < known->size) {
        error = "cannot read " + path + ": " + last_error_text();
        return false;
    }
    return true;
}

bool replace_file(const std::string& path, std::span<const uint8_t> data,
                  std::optional<uint32_t> permissions, std::string& error) {
    // An output is a name that we replace: a FIFO or a device there is
    // someone's, and replacing it with a regular file would destroy it.
    const auto existing = path_info(path.c_str());
    if (existing && !existing->regular) {
        error = path + " is not a regular file";
        return false;
    }
    std::string temporary;
    file out = create_temporary_beside(path, temporary);
    if (!out) {
        error = "cannot create a temporary file beside " + path + ": " + last_error_text();
        return false;
    }
    auto give_up = [&](const std::string& why) {
        error = why;
        (void)out.close();
        (void)remove_name(temporary.c_str());
        return false;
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
        error = in_place ? "cannot write " + path + ": " + last_error_text() : taken;
        (void)out.close();
        (void)remove_name(path.c_str());
        return false;
    }
    return true;
}

}  // namespace updzolt::base
