#include "app/composed_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/fixed_texts.h"
#include "base/file.h"
#include "base/printable.h"

namespace updzolt::app {
namespace {

// prefix + name + suffix within `room`, the name shortened as needed.
std::string around(std::string_view prefix, std::string_view name, std::string_view suffix,
                   std::size_t room) {
    const std::size_t fixed = prefix.size() + suffix.size();
    // The comparison keeps the unsigned subtraction from wrapping. With room 60 and a 35-character
    // suffix the name gets 25; if the fixed text fills the room, the name gets 0.
    const std::size_t name_room = room > fixed ? room - fixed : 0;
    return std::string(prefix) + base::escaped_within(name, name_room) + std::string(suffix);
}

// A size in tenths of `unit`, rounded up or down.
std::string tenths(std::uint64_t size, std::uint64_t unit, bool round_up) {
    // Splitting off the remainder first avoids multiplying the whole size by ten, which could
    // overflow. For 1537 bytes in units of 1024: 10 + 5130 / 1024 = 15, remainder 10, so "1.6"
    // rounded up and "1.5" rounded down.
    const std::uint64_t scaled = size / unit * 10 + (size % unit) * 10 / unit +
                                 (round_up && (size % unit) * 10 % unit != 0 ? 1 : 0);
    return std::to_string(scaled / 10) + "." + std::to_string(scaled % 10);
}

}  // namespace

std::string lookup_failure_line(package::lookup_result result, std::string_view installed_release) {
    const std::string suffix =
        " cannot be updated (error " + std::to_string(package::lookup_exit_code(result)) + ")";
    return around("", installed_release, suffix, error_box_room);
}

std::string patch_progress_title(std::string_view from_release, std::string_view to_release) {
    constexpr std::string_view prefix = "Updating ZOLT from version ";
    constexpr std::string_view middle = " to ";
    const std::size_t each = (screen::progress_title_room - prefix.size() - middle.size()) / 2;
    return std::string(prefix) + base::escaped_within(screen::release_number(from_release), each) +
           std::string(middle) + base::escaped_within(screen::release_number(to_release), each);
}

std::string old_release_failure_line(std::string_view installed_release) {
    return around("", installed_release, " was modified and cannot be updated", error_box_room);
}

std::string success_line(std::string_view to_release) {
    return around("ZOLT has been successfully updated to version ",
                  screen::release_number(to_release), "", success_box_room);
}

std::string not_enough_space_line(std::uint64_t needed, std::uint64_t available) {
    struct unit {
        std::uint64_t size;
        const char* name;
    };
    constexpr unit units[] = {{1ull << 30, "GB"}, {1ull << 20, "MB"}, {1ull << 10, "KB"}};
    std::string need = std::to_string(needed) + " bytes";
    std::string room = std::to_string(available) + " bytes";
    for (const unit& u : units) {
        // Units run from largest to smallest, so the first that fits the need is taken, for both
        // numbers: 3 MB needed with 512000 bytes free reads "3.0 MB" and "0.4 MB". Below 1024 the
        // byte counts stand.
        if (needed < u.size) continue;
        need = tenths(needed, u.size, true) + " " + u.name;
        room = tenths(available, u.size, false) + " " + u.name;
        break;
    }
    return "Not enough disk space: " + need + " needed, " + room + " free";
}

std::string engine_failure_text(int result) {
    // Both bounds matter: a negative result or one of 13 and above has no entry and gets the
    // numbered line instead.
    if (result >= 0 && result < engine_result_text_count) return engine_result_texts[result];
    char line[message_limit + 1];
    std::snprintf(line, sizeof line, "System error %d, please contact Tovalin technical support!",
                  result);
    return line;
}

namespace {

std::string current_directory() {
    const std::string path = base::current_directory();
    return path.empty() ? std::string("?") : base::escaped(path);
}

}  // namespace

std::string open_failure_cause(const char* name, std::string_view reason) {
    const std::optional<base::file_info> found = base::name_info(name);
    if (!found) {
        std::string line = std::string(name) + " was not found in the current directory (" +
                           current_directory() + ")";
        if (std::string_view(name) == file_names[updater_file])
            line +=
                ": the updater reads its update from UPDZOLT.EXE and must be run in the "
                "directory that holds ZOLT.EXE and UPDZOLT.EXE";
        return line;
    }
    const std::optional<base::file_info> target = base::path_info(name);
    if (target && !target->regular) return std::string(name) + " is not a regular file";
    return std::string(name) + " cannot be opened: " + std::string(reason);
}

std::string write_failure_cause(const char* name, std::string_view reason) {
    return std::string(name) + " could not be written: " + std::string(reason);
}

std::string in_the_way_cause(const char* name) {
    return std::string(name) + " cannot be created: " + std::strerror(EEXIST) +
           " (what has that name cannot be removed)";
}

std::string creation_cause(const char* name, std::string cause) {
    if (cause == std::string(name) + " cannot be created: " + std::strerror(EEXIST))
        return in_the_way_cause(name);
    return cause;
}

std::string with_file_size_limit(std::string cause, std::uint64_t size) {
    const std::optional<std::uint64_t> limit = base::file_size_limit();
    if (!limit || size <= *limit) return cause;
    return cause + " (the file size limit is " + std::to_string(*limit) + " bytes, the file has " +
           std::to_string(size) + ")";
}

std::string lookup_cause(package::lookup_result result, const package::product_facts& product,
                         const package::package_facts& package) {
    using package::lookup_result;
    const std::string installed = base::escaped(product.installed_release);
    switch (result) {
        case lookup_result::no_marker_block:
            return std::string(file_names[updater_file]) + " holds no update package";
        case lookup_result::short_table:
            return std::string("The update table in ") + file_names[updater_file] + " is cut short";
        case lookup_result::size_mismatch:
            for (const package::update_record& row : package.table) {
                if (row.from_release != product.installed_release) continue;
                return std::string(file_names[product_file]) + " has " +
                       std::to_string(product.product_file_size) + " bytes; the update of " +
                       installed + " expects " + std::to_string(row.old_size);
            }
            break;
        case lookup_result::release_not_listed: {
            std::string served;
            for (const package::update_record& row : package.table) {
                if (row.empty()) continue;
                served += (served.empty() ? "" : ", ") + base::escaped(row.from_release);
            }
            if (served.empty()) return "The update package serves no release";
            return "The update package serves " + served + "; " + installed + " is not among them";
        }
        default:
            break;
    }
    return {};
}

}  // namespace updzolt::app
