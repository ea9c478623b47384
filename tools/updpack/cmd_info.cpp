// updpack info DIFF: the header and texts of a difference file.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/output_file.h"
#include "base/printable.h"
#include "encoder/encoder.h"
#include "patch/files.h"
#include "patch/format.h"
#include "tools/updpack/internal/cli.h"
#include "tools/updpack/internal/commands.h"
#include "tools/updpack/internal/json_output.h"
#include "tools/updpack/internal/password.h"

namespace updzolt::updpack::internal {

namespace {

void print_info(const patch::patch_info& info) {
    std::printf("format_version: %s\n", base::escaped(info.format_version.data()).c_str());
    std::printf("text1: %s\n", base::escaped(info.text1.data()).c_str());
    std::printf("text2: %s\n", base::escaped(info.text2.data()).c_str());
    std::printf("text3: %s\n", base::escaped(info.text3.data()).c_str());
    std::printf("text4: %s\n", base::escaped(info.text4.data()).c_str());
    std::printf("old_crc: %08X\n", static_cast<unsigned>(info.old_crc));
    std::printf("block_size: %u\n", static_cast<unsigned>(info.block_size));
    std::printf("block_count: %u\n", static_cast<unsigned>(info.block_count));
    std::printf("has_password: %d\n", static_cast<int>(info.has_password));
    if (info.has_password) std::printf("password_note: %s\n", password_gate_note);
}

// NEW's size from the header and the difference file's own size: a small
// share of NEW means the releases are close, a large one that little of OLD
// could be used (for instance past the part that op_seek_copy reaches).
struct difference_sizes {
    // new_size is what the header claims about NEW; file_size is the measured size of the
    // difference file on disk.
    uint32_t new_size = 0;
    uint64_t file_size = 0;
};

std::optional<difference_sizes> read_sizes(const std::string& path) {
    std::array<uint8_t, patch::header_size> bytes{};
    auto opened = base::open_regular(path.c_str());
    if (!opened) return std::nullopt;
    base::file& file = *opened;
    const size_t got = file.read_at(0, bytes);
    return difference_sizes{patch::parse_patch_header(std::span(bytes.data(), got)).new_size,
                            file.size()};
}

void print_sizes(const difference_sizes& sizes) {
    std::printf("new_size: %u\n", static_cast<unsigned>(sizes.new_size));
    std::printf("share_of_new: %s\n",
                encoder::share_of_new(sizes.new_size, sizes.file_size).c_str());
}

void print_info_json(const std::string& path, const patch::patch_info* info,
                     const std::optional<difference_sizes>& sizes, const std::string& error) {
    nlohmann::ordered_json out;
    out["updpack_json"] = json_layout_version;
    add_system_name(out, "file", path);
    out["ok"] = info != nullptr;
    out["error"] = info ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(error);
    if (info) {
        out["format_version"] = bytes_as_text(info->format_version.data());
        out["text1"] = bytes_as_text(info->text1.data());
        out["text2"] = bytes_as_text(info->text2.data());
        out["text3"] = bytes_as_text(info->text3.data());
        out["text4"] = bytes_as_text(info->text4.data());
        out["old_crc"] = crc_text(info->old_crc);
        out["block_size"] = info->block_size;
        out["block_count"] = info->block_count;
        out["has_password"] = info->has_password != 0;
        if (sizes) {
            out["new_size"] = sizes->new_size;
            out["share_of_new"] = encoder::share_of_new_percent(sizes->new_size, sizes->file_size);
        }
    }
    print_json(out);
}

}  // namespace

int cmd_info(int argc, char** argv) {
    CLI::App app{
        "Show the header of an MDF 1.50 difference file, one 'name: value' line per field. "
        "Texts are shown with \\n, \\t, \\\\ and \\xNN for bytes that are not printable ASCII. "
        "Exit codes: 0 valid, 2 cannot open, 3 not a difference file, 4 another format version. "
        "A file with a password also gets the line password_note: a password is the password "
        "gate of the format, which keeps honest users from applying the file by mistake; it is "
        "not a secret.",
        "updpack info"};
    verbosity level = verbosity::normal;
    add_common_options(app, level);
    std::string diff;
    bool json = false;
    app.add_option("DIFF", diff, "The difference file (-: standard input; a file named - is ./-)")
        ->required();
    app.add_flag("--json", json, json_help);
    if (const auto code = parse_command_line(app, argc, argv)) return *code;

    patch::patch_info info;
    std::string error;
    int code = exit_success;
    std::optional<difference_sizes> sizes;
    const std::string shown = diff == "-" ? "standard input" : diff;
    patch::info_result::code read = patch::info_result::cannot_open;
    if (diff == "-") {
        // Standard input is read to its end: the share of NEW needs its size.
        if (const auto bytes = base::read_standard_input(); bytes) {
            read = patch::parse_patch_info(*bytes, info);
            sizes = difference_sizes{patch::parse_patch_header(*bytes).new_size, bytes->size()};
        } else {
            error = "cannot read standard input: " + bytes.failure().message;
        }
    } else {
        read = patch::read_patch_info(diff.c_str(), info);
        if (read == patch::info_result::cannot_open)
            error = "cannot open " + diff + ": " + std::strerror(errno);
        else
            sizes = read_sizes(diff);
    }
    switch (read) {
        case patch::info_result::valid:
            break;
        case patch::info_result::cannot_open:
            code = exit_unreadable;
            break;
        case patch::info_result::not_mdf:
            error = shown + " is not an MDF difference file";
            code = exit_not_difference_file;
            break;
        case patch::info_result::other_version:
            error = shown + " has format version \"" + base::escaped(info.format_version.data()) +
                    "\"; only version 1.50 is supported";
            code = exit_other_format_version;
            break;
    }
    if (json) print_info_json(diff, code == exit_success ? &info : nullptr, sizes, error);
    if (code != exit_success) {
        print_error(error);
        return code;
    }
    if (!json && level != verbosity::quiet) {
        print_info(info);
        if (sizes) print_sizes(*sizes);
    }
    return exit_success;
}

}  // namespace updzolt::updpack::internal
