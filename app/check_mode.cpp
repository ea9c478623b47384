#include "app/internal/check_mode.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/composed_lines.h"
#include "app/fixed_texts.h"
#include "app/internal/disk_space.h"
#include "app/update_run.h"
#include "base/file.h"
#include "base/printable.h"
#include "package/mix_differences.h"
#include "package/package.h"
#include "patch/files.h"
#include "patch/format.h"
#include "patch/result.h"

namespace updzolt {

namespace {

constexpr const char* check_argument = "CHECK";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

bool is_directory(const std::string& name) {
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::symlink_status(name, error));
}

// A refusal: the exit code and the message the update would end with.
struct refusal {
    exit_code code;
    std::string message;
};

class Check {
  public:
    check_report run() {
        report_.lines.emplace_back("Checking what an update would do here; nothing is changed.");
        if (const std::optional<refusal> found = find_refusal()) {
            report_.lines.push_back("An update would end with exit code " +
                                    std::to_string(found->code) + ":");
            report_.lines.push_back(base::escaped_controls(found->message));
            report_.code = found->code;
            return report_;
        }
        tell_what_would_be_replaced();
        report_.lines.push_back("An update would succeed (exit code 0): ZOLT.EXE would become " +
                                base::escaped(row().to_release));
        return report_;
    }

  private:
    std::optional<refusal> find_refusal() {
        if (auto found = identify()) return found;
        if (auto found = check_room()) return found;
        return check_difference_file();
    }

    // As the run does, up to the selected row; the endings that the package
    // operations call are kept instead of ending anything.
    std::optional<refusal> identify() {
        std::optional<refusal> ended;
        const package::run_ending ending = [&ended](exit_code code, const char* message) {
            ended = refusal{code, message != nullptr ? message : ""};
        };
        if (package::read_product_version(file_names[product_file], product_, ending) !=
            package::version_result::found) {
            if (ended) return ended;
            return refusal{exit_no_version_record, no_version_record_text};
        }
        report_.lines.push_back("Installed: " + base::escaped(product_.installed_release) + " (" +
                                file_names[product_file] + ", " +
                                std::to_string(product_.product_file_size) + " bytes)");
        const package::lookup_result result =
            package::find_update_record(file_names[updater_file], product_, package_, ending);
        if (ended) return ended;
        if (result != package::lookup_result::selected)
            return refusal{package::lookup_exit_code(result),
                           lookup_failure_line(result, product_.installed_release)};
        if (package::check_row_names(package_.table,
                                     static_cast<std::size_t>(package_.selected_record)) ==
            package::row_names::backup_is_product)
            return refusal{exit_cannot_replace, cannot_replace_text};
        report_.lines.push_back("The update: from " + base::escaped(row().from_release) + " to " +
                                base::escaped(row().to_release));
        return std::nullopt;
    }

    std::optional<refusal> check_room() {
        const auto shortage = working_files_shortage(file_names[updater_file], product_, package_);
        if (!shortage) return std::nullopt;
        return refusal{exit_no_disk_space,
                       not_enough_space_line(shortage->needed, shortage->available)};
    }

    // The difference file's header, read from the package in memory, judged
    // as the validation step and the patch would judge it.
    std::optional<refusal> check_difference_file() {
        std::array<std::uint8_t, header_size> start{};
        if (!package_holds_the_data() ||
            !package::read_difference_start(file_names[updater_file], package_, start))
            return refusal{exit_cannot_extract, cannot_read_package_text};
        // A row of mix differences is rebuilt only from a header it can walk.
        if (row().encoding == package::row_encoding::zstd_mix_differences &&
            !package::parse_mix_layout(start))
            return refusal{exit_cannot_extract, cannot_read_package_text};
        const patch_header header = parse_patch_header(start);
        if (!has_magic_ignoring_case(header) || !has_format_version_150(header))
            return refusal{exit_invalid_difference, invalid_package_text};
        if (!has_patch_magic(header) || !patch_sizes_fit(header, row().decoded_length()))
            return refusal{exit_patch_failed, engine_failure_text(patch_result::invalid_diff)};
        if (header.password_crc != 0)
            return refusal{exit_patch_failed, engine_failure_text(patch_result::wrong_password)};
        const std::uint32_t crc = file_crc(file_names[product_file]);
        if (crc != header.old_crc)
            return refusal{exit_patch_failed, old_release_failure_line(product_.installed_release)};
        report_.lines.push_back(
            std::string(file_names[product_file]) + " is the file the update expects: " +
            std::to_string(product_.product_file_size) + " bytes, CRC-32 " + hex32(crc));
        if (is_directory(package_.backup_name))
            return refusal{exit_cannot_replace, cannot_replace_text};
        return std::nullopt;
    }

    // The extraction reads the row's data whole: the package must hold it.
    bool package_holds_the_data() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(file_names[updater_file], error);
        if (error) return false;
        const std::uint64_t end = static_cast<std::uint64_t>(package_.package_base_offset) +
                                  row().data_offset + row().data_length;
        return end <= size;
    }

    void tell_what_would_be_replaced() {
        const std::string& backup = package_.backup_name;
        report_.lines.push_back("The old program would be kept as " + backup +
                                (base::entry_exists(backup.c_str())
                                     ? ", replacing the earlier " + backup + " there"
                                     : ""));
        for (const int file : {working_copy_file, difference_file, new_product_file}) {
            if (base::entry_exists(file_names[file]))
                report_.lines.push_back(std::string("Left over from an earlier run, deleted: ") +
                                        file_names[file]);
        }
    }

    [[nodiscard]] const package::update_record& row() const {
        return package_.table[static_cast<std::size_t>(package_.selected_record)];
    }

    package::product_facts product_;
    package::package_facts package_;
    check_report report_;
};

}  // namespace

bool asks_for_check(std::span<const std::string_view> arguments) {
    return !arguments.empty() && (equals_ignoring_case(arguments.front(), check_argument) ||
                                  arguments.front() == "--check");
}

check_report check_update() {
    return Check().run();
}

}  // namespace updzolt
