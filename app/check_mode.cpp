#include "app/internal/check_mode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "app/composed_lines.h"
#include "app/fixed_texts.h"
#include "app/internal/disk_space.h"
#include "app/update_run.h"
#include "base/file.h"
#include "base/printable.h"
#include "package/mix_differences.h"
#include "package/old_image.h"
#include "package/package.h"
#include "package/row_reader.h"
#include "patch/crc32.h"
#include "patch/files.h"
#include "patch/format.h"
#include "patch/info.h"
#include "patch/result.h"

namespace updzolt::app::internal {

namespace {

constexpr const char* check_argument = "CHECK";

// Folds ASCII letters only, so the result does not depend on the locale. The length test comes
// first because the loop indexes b by the length of a.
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

// Nine characters hold eight digits and the terminating NUL. Zero padding keeps the width fixed:
// 0x1A2B gives "00001A2B".
std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

// A refusal: the exit code and the message the update would end with, and
// the cause in words where the message is a fixed line.
struct refusal {
    package::exit_code code;
    std::string message;
    std::string cause;
};

// The bytes a probe file is given: it must take a write, not only a name.
constexpr std::uint8_t probe_byte = 0x5A;

// The difference file as the extraction would write it, decoded from the
// package in pieces of fixed size: whether it decodes whole, and its start.
struct decoded_row {
    bool whole = false;
    bool wrong_old = false;  // against OLD, and the product is not the row's OLD
    std::uint64_t length = 0;
    std::vector<std::uint8_t> start;  // the first info_prefix_size bytes
};

// A row compressed against OLD is decoded with the product file's bytes,
// which the working copy would hold.
decoded_row decode_row(const char* package_path, const package::package_facts& package) {
    decoded_row decoded;
    package::row_file opened = package::open_row(package_path, package, package.selected_record);
    if (!opened.file) return decoded;
    const package::update_record& record =
        package.table[static_cast<std::size_t>(package.selected_record)];
    const bool against_old = package::decodes_against_old(record.encoding);
    base::file product;
    package::old_image old;
    if (against_old) {
        product = base::open_regular(file_names[product_file]).value_or(base::file());
        if (!old.load(product)) return decoded;
        decoded.wrong_old = patch::crc32_update(0, old.bytes()) != record.old_crc;
        if (decoded.wrong_old) return decoded;
    }
    package::row_reader reader(opened.file, opened.start, record,
                               against_old ? std::optional(old.bytes()) : std::nullopt);
    std::array<std::uint8_t, 64 * 1024> buffer;
    while (const std::size_t n = reader.read(buffer)) {
        const std::size_t keep = std::min(
            n, patch::info_prefix_size - std::min(patch::info_prefix_size, decoded.start.size()));
        decoded.start.insert(decoded.start.end(), buffer.begin(), buffer.begin() + keep);
        decoded.length += n;
    }
    decoded.whole = reader.finished() && !old.damaged();
    return decoded;
}

class check_run {
  public:
    check_report run() {
        report_.lines.emplace_back("Checking what an update would do here; nothing is changed.");
        if (const std::optional<refusal> found = find_refusal()) {
            report_.lines.push_back("An update would end with exit code " +
                                    std::to_string(found->code) + ":");
            if (!found->cause.empty())
                report_.lines.push_back(base::escaped_controls(found->cause));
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
    // The tests in the order in which the run meets what they find.
    std::optional<refusal> find_refusal() {
        if (auto found = check_lock()) return found;
        if (auto found = identify()) return found;
        if (auto found = check_product_name()) return found;
        if (auto found = check_room()) return found;
        if (auto found = check_working_copy()) return found;
        if (auto found = check_difference_file()) return found;
        if (auto found = check_patch()) return found;
        return check_replacement();
    }

    // Taken and given back at once: another update holds it, or none does.
    static std::optional<refusal> check_lock() {
        base::file lock;
        long holder = 0;
        const base::lock_result taken = base::lock_directory(directory_lock_file, lock, &holder);
        if (taken == base::lock_result::busy)
            return refusal{package::exit_another_update, another_update_line(holder), {}};
        if (taken == base::lock_result::locked)
            base::release_directory_lock(directory_lock_file, lock);
        return std::nullopt;
    }

    // As the run does, up to the selected row; the endings that the package
    // operations call are kept instead of ending anything.
    std::optional<refusal> identify() {
        std::optional<refusal> ended;
        const package::run_ending ending = [&ended](package::exit_code code, const char* message) {
            std::string cause;
            if (code == package::exit_no_product_file)
                cause = open_failure_cause(file_names[product_file], base::last_error_text());
            ended = refusal{code, message != nullptr ? message : "", cause};
        };
        if (package::read_product_version(file_names[product_file], product_, ending) !=
            package::version_result::found) {
            if (ended) return ended;
            return refusal{package::exit_no_version_record, no_version_record_text, {}};
        }
        report_.lines.push_back("Installed: " + base::escaped(product_.installed_release) + " (" +
                                file_names[product_file] + ", " +
                                std::to_string(product_.product_file_size) + " bytes)");
        const package::lookup_result result =
            package::find_update_record(file_names[updater_file], product_, package_, ending);
        if (ended) return ended;
        if (result != package::lookup_result::selected) {
            const std::string reason = base::last_error_text();
            return refusal{package::lookup_exit_code(result),
                           lookup_failure_line(result, product_.installed_release),
                           result == package::lookup_result::cannot_open
                               ? open_failure_cause(file_names[updater_file], reason)
                               : lookup_cause(result, product_, package_)};
        }
        if (package::check_row_names(package_.table,
                                     static_cast<std::size_t>(package_.selected_record)) ==
            package::row_names::backup_is_product)
            return refusal{package::exit_cannot_replace, cannot_replace_text,
                           "The old release's backup name would be ZOLT.EXE itself"};
        report_.lines.push_back("The update: from " + base::escaped(row().from_release) + " to " +
                                base::escaped(row().to_release));
        return std::nullopt;
    }

    // ZOLT.EXE that leads to a working file would be lost when that file is
    // made anew: the run refuses it.
    static std::optional<refusal> check_product_name() {
        for (const int file : {working_copy_file, difference_file, new_product_file}) {
            if (base::same_file(file_names[product_file], file_names[file]))
                return refusal{package::exit_cannot_replace, cannot_replace_text,
                               std::string(file_names[product_file]) +
                                   " leads to the working file " + file_names[file]};
        }
        return std::nullopt;
    }

    std::optional<refusal> check_room() const {
        const auto shortage = working_files_shortage(file_names[updater_file], product_, package_);
        if (!shortage) return std::nullopt;
        return refusal{package::exit_no_disk_space,
                       not_enough_space_line(shortage->needed, shortage->available),
                       {}};
    }

    // Why a working file of this name and size could not be made, or empty:
    // its name is taken by what the run cannot remove, or the file size
    // limit is below its size.
    static std::string working_file_obstacle(const char* name, std::uint64_t size) {
        if (!base::name_is_removable(name)) return in_the_way_cause(name);
        if (const auto limit = base::file_size_limit(); limit && size > *limit)
            return with_file_size_limit(write_failure_cause(name, std::strerror(EFBIG)), size);
        return {};
    }

    // Step 1: the directory must let the run create, write, rename and
    // delete files of its own, tried on probe files of exclusive names that
    // are removed at once; and ZOLT.$$1 must be free or removable.
    std::optional<refusal> check_working_copy() const {
        const auto refused = [](std::string cause) {
            return refusal{package::exit_patch_failed,
                           engine_failure_text(patch::patch_result::cannot_open_old),
                           std::move(cause)};
        };
        if (const std::string cause = probe_directory(); !cause.empty()) return refused(cause);
        const std::string obstacle = working_file_obstacle(
            file_names[working_copy_file], static_cast<std::uint64_t>(product_.product_file_size));
        if (!obstacle.empty()) return refused(obstacle);
        return std::nullopt;
    }

    // A probe file of a fresh name of its own, created exclusively (never
    // through a link, never an existing file); name receives the name, or
    // reason why none could be made.
    static base::file create_probe(std::string& name, std::string& reason) {
        std::random_device random;
        for (int attempt = 0; attempt < 8; ++attempt) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "%08X", static_cast<unsigned>(random()));
            name = std::string(file_names[working_copy_file]) + ".probe-" + suffix;
            base::file probe = base::create_new(name.c_str());
            if (probe) return probe;
            reason = base::last_error_text();
            if (base::name_info(name.c_str()) == std::nullopt) break;  // not a name clash
        }
        name.clear();
        return base::file();
    }

    // Empty when the probe went through; else what failed, with the reason.
    static std::string probe_directory() {
        std::string first, second, reason;
        const auto failed = [&](const std::string& what) {
            if (reason.empty()) reason = base::last_error_text();
            if (!first.empty()) (void)base::remove_name(first.c_str());
            if (!second.empty()) (void)base::remove_name(second.c_str());
            return "The current directory does not let the updater " + what + ": " + reason;
        };
        base::file probe = create_probe(first, reason);
        if (!probe) return failed("create its files");
        if (!probe.write_all({&probe_byte, 1}) || !probe.close()) return failed("write its files");
        base::file target = create_probe(second, reason);
        if (!target) return failed("create its files");
        (void)target.close();
        if (!base::rename_over(first.c_str(), second.c_str())) return failed("rename its files");
        first.clear();
        if (!base::remove_name(second.c_str())) return failed("delete its files");
        return {};
    }

    // Step 2 and 3: the row decoded whole as the extraction decodes it, and
    // its start read as the validation reads the written file.
    std::optional<refusal> check_difference_file() {
        const std::string obstacle =
            working_file_obstacle(file_names[difference_file], row().decoded_length());
        if (!obstacle.empty())
            return refusal{package::exit_cannot_extract, cannot_read_package_text, obstacle};
        const decoded_row decoded = decode_row(file_names[updater_file], package_);
        if (decoded.wrong_old)
            return refusal{package::exit_patch_failed,
                           old_release_failure_line(product_.installed_release),
                           {}};
        if (!decoded.whole || !rebuildable(decoded))
            return refusal{package::exit_cannot_extract, cannot_read_package_text,
                           package::damaged_data_text};
        patch::patch_info info{};
        if (patch::parse_patch_info(decoded.start, info) != patch::info_result::valid)
            return refusal{package::exit_invalid_difference, invalid_package_text,
                           "The update's data is no difference file of format 1.50"};
        start_ = decoded.start;
        start_.resize(std::max<std::size_t>(start_.size(), patch::header_size), 0);
        return std::nullopt;
    }

    // A row stored with mix differences is rebuilt at extraction from a
    // whole header that can be walked; that is all the rebuilding can
    // refuse. The bytes it changes are proved, as every row's are, by the
    // patch's checksum of NEW.
    bool rebuildable(const decoded_row& decoded) const {
        if (row().encoding != package::row_encoding::zstd_mix_differences) return true;
        return decoded.start.size() >= package::mix_header_size &&
               package::parse_mix_layout(std::span(decoded.start).first<package::mix_header_size>())
                   .has_value();
    }

    // Step 4: the difference file's header judged as the patch judges it,
    // against ZOLT.EXE; and room for ZOLT.$$3.
    std::optional<refusal> check_patch() {
        const patch::patch_header header =
            patch::parse_patch_header(std::span(start_).first<patch::header_size>());
        if (!patch::has_magic_ignoring_case(header) || !patch::has_format_version_150(header))
            return refusal{package::exit_invalid_difference, invalid_package_text, {}};
        if (!patch::has_patch_magic(header) ||
            !patch::patch_sizes_fit(header, row().decoded_length()))
            return refusal{package::exit_patch_failed,
                           engine_failure_text(patch::patch_result::invalid_diff),
                           {}};
        if (header.password_crc != 0)
            return refusal{package::exit_patch_failed,
                           engine_failure_text(patch::patch_result::wrong_password),
                           {}};
        const std::uint32_t crc = patch::file_crc(file_names[product_file]);
        if (crc != header.old_crc)
            return refusal{package::exit_patch_failed,
                           old_release_failure_line(product_.installed_release),
                           {}};
        report_.lines.push_back(
            std::string(file_names[product_file]) + " is the file the update expects: " +
            std::to_string(product_.product_file_size) + " bytes, CRC-32 " + hex32(crc));
        if (!base::name_is_removable(file_names[new_product_file]))
            return refusal{package::exit_patch_failed,
                           engine_failure_text(patch::patch_result::cannot_create_new),
                           in_the_way_cause(file_names[new_product_file])};
        if (const auto limit = base::file_size_limit(); limit && header.new_size > *limit)
            return refusal{package::exit_patch_failed,
                           engine_failure_text(patch::patch_result::new_corrupted),
                           write_failure_cause(file_names[new_product_file], std::strerror(EFBIG)) +
                               " (the file size limit is " + std::to_string(*limit) + " bytes)"};
        return std::nullopt;
    }

    // Step 5: ZOLT.EXE is renamed over and the old file kept as the backup,
    // which replaces what has that name.
    std::optional<refusal> check_replacement() {
        const auto refused = [](std::string cause) {
            return refusal{package::exit_cannot_replace, cannot_replace_text, std::move(cause)};
        };
        const char* product = file_names[product_file];
        const char* backup = package_.backup_name.c_str();
        if (base::is_mount_point(product))
            return refused(std::string(product) + " is a mount point and cannot be renamed over");
        if (!base::name_is_removable(product))
            return refused(std::string(product) +
                           " is another user's file in a directory where only the owner may "
                           "replace it");
        if (base::name_info(backup) && !base::same_file(backup, product)) {
            if (!base::name_is_removable(backup))
                return refused(package_.backup_name + " is in the way and cannot be removed");
            if (base::is_mount_point(backup))
                return refused(package_.backup_name + " is a mount point");
        }
        for (const char* name : {product, backup}) {
            if (!base::name_info(name)) continue;
            const std::optional<bool> immutable = base::is_immutable(name);
            if (immutable && *immutable)
                return refused(std::string(name) + " is marked immutable or append-only");
            if (!immutable)
                report_.lines.push_back(std::string("Not checked: whether ") + name +
                                        " is marked immutable (the system does not tell); "
                                        "the update would find out when it replaces it");
        }
        return std::nullopt;
    }

    void tell_what_would_be_replaced() {
        const std::string& backup = package_.backup_name;
        report_.lines.push_back("The old program would be kept as " + backup +
                                (base::entry_exists(backup.c_str())
                                     ? ", replacing the earlier " + backup + " there"
                                     : ""));
        // Only tells of these files. The update itself removes all three names when it ends,
        // whatever their content.
        for (const int file : {working_copy_file, difference_file, new_product_file}) {
            if (base::entry_exists(file_names[file]))
                report_.lines.push_back(std::string("Left over from an earlier run, deleted: ") +
                                        file_names[file]);
        }
    }

    // Valid only once identify() has returned no refusal; a negative selected_record would turn
    // into a huge index here.
    [[nodiscard]] const package::update_record& row() const {
        return package_.table[static_cast<std::size_t>(package_.selected_record)];
    }

    package::product_facts product_;
    package::package_facts package_;
    std::vector<std::uint8_t> start_;  // the difference file's first bytes, decoded
    check_report report_;
};

}  // namespace

bool asks_for_check(std::span<const std::string_view> arguments) {
    // The empty test guards front(). Only the first argument counts, and the dashed form must
    // match exactly, so "check" is accepted but "--CHECK" is not.
    return !arguments.empty() && (equals_ignoring_case(arguments.front(), check_argument) ||
                                  arguments.front() == "--check");
}

check_report check_update() {
    return check_run().run();
}

}  // namespace updzolt::app::internal
