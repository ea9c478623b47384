#include <cstdio>

#include "base/printable.h"

#include "encoder/encoder.h"
#include "tools/packer/after_package.h"
#include "tools/packer/packer.h"
#include "tools/updpack/internal/cli.h"
#include "tools/updpack/internal/commands.h"
#include "tools/updpack/internal/json_output.h"

namespace updzolt::updpack::internal {

namespace {

void print_row(std::size_t index, const packer::row_check& row) {
    if (!row.used) {
        std::printf("%3zu  (empty)\n", index);
        return;
    }
    const auto& r = row.record;
    std::printf("%3zu  %-12s %-12s %10u %12u %12u  %-5s %12u  ", index,
                base::escaped(r.from_release).c_str(), base::escaped(r.to_release).c_str(),
                r.old_size, r.data_offset, r.data_length, packer::encoding_column(r).c_str(),
                r.decoded_length());
    if (row.ok && row.frame_only)
        std::printf(
            "ok: one whole zstd frame; its difference file decodes only with OLD, "
            "CRC-32 %08X\n",
            static_cast<unsigned>(r.old_crc));
    else if (row.ok)
        std::printf("ok: MDF 1.50, block size %u, %u blocks, new size %u, %s\n",
                    row.header.block_size, row.header.block_count, row.header.new_size,
                    encoder::share_of_new(row.header.new_size, r.data_length).c_str());
    else
        std::printf("not ok: %s\n", row.problem.c_str());
}

// The signature or other bytes after the package, if any.
void print_after_package(const packer::after_package& after) {
    // A signature takes precedence over the plain size of the trailing bytes. With neither,
    // nothing is printed.
    const packer::pe_signature& signature = after.signature;
    if (signature.present) {
        std::string kinds;
        // The separator goes before each name but the first, so two certificates read as "A, B"
        // and one as "A".
        for (const std::uint16_t type : signature.certificate_types)
            kinds += (kinds.empty() ? "" : ", ") + packer::certificate_type_name(type);
        if (kinds.empty()) kinds = "no readable certificate";
        // The words "after the package" are added only when the signature has no problem; a
        // problem is reported by cmd_list as a warning.
        std::printf("signature: %s, %lld bytes at %lld (0x%llX)%s\n", kinds.c_str(),
                    static_cast<long long>(signature.size),
                    static_cast<long long>(signature.offset),
                    static_cast<unsigned long long>(signature.offset),
                    signature.problem.empty() ? ", after the package" : "");
    } else if (after.size > 0) {
        std::printf("after the package: %lld bytes at %lld (0x%llX), no signature\n",
                    static_cast<long long>(after.size), static_cast<long long>(after.package_end),
                    static_cast<unsigned long long>(after.package_end));
    }
}

// "offset" and "size" describe the bytes behind the package whether or not they are a signature.
// "signature" is null when there is none, and an object with its own offset and size otherwise.
nlohmann::ordered_json after_package_json(const packer::after_package& after) {
    nlohmann::ordered_json out;
    out["offset"] = after.package_end;
    out["size"] = after.size;
    const packer::pe_signature& signature = after.signature;
    if (!signature.present) {
        out["signature"] = nullptr;
        return out;
    }
    nlohmann::ordered_json certificate;
    certificate["offset"] = signature.offset;
    certificate["size"] = signature.size;
    // Created as an array up front, so that a signature without a readable certificate gives []
    // and not null.
    certificate["types"] = nlohmann::ordered_json::array();
    for (const std::uint16_t type : signature.certificate_types)
        certificate["types"].push_back(packer::certificate_type_name(type));
    certificate["problem"] = signature.problem.empty() ? nlohmann::ordered_json(nullptr)
                                                       : nlohmann::ordered_json(signature.problem);
    out["signature"] = certificate;
    return out;
}

// Version, revision and announced text are used only when the identity was found. Without it the
// line says so plainly, and cmd_list turns the same condition into exit code 1.
std::string updater_line(const packer::updater_identity& updater) {
    if (!updater.found)
        return "NOT an updater build: the part before the package has no updater identification";
    return "updzolt " + base::escaped(updater.version) + " (revision " +
           base::escaped(updater.revision) + "), announces " + base::escaped(updater.announces);
}

void print_text(const std::string& path, const packer::package_listing& result, verbosity level) {
    std::printf("%s: %lld bytes, marker block at %lld (0x%llX), package base offset %d (0x%X)\n",
                path.c_str(), static_cast<long long>(result.file_size),
                static_cast<long long>(result.marker_offset),
                static_cast<unsigned long long>(result.marker_offset), result.base_offset,
                static_cast<unsigned>(result.base_offset));
    std::printf("updater: %s\n", updater_line(result.updater).c_str());
    std::printf("SHA-256: %s\n", result.sha256.c_str());
    std::printf(
        "row  from_release to_release     old_size  data_offset  data_length  enc.  "
        "uncompressed  check\n");
    for (std::size_t i = 0; i < result.rows.size(); ++i) {
        print_row(i, result.rows[i]);
        if (level == verbosity::verbose && result.rows[i].ok && result.rows[i].used &&
            !result.rows[i].frame_only)
            std::printf("     old_crc %08X  new_crc %08X\n",
                        static_cast<unsigned>(result.rows[i].header.old_crc),
                        static_cast<unsigned>(result.rows[i].header.new_crc));
    }
    print_after_package(result.after);
}

nlohmann::ordered_json row_json(std::size_t index, const packer::row_check& row) {
    nlohmann::ordered_json out;
    out["row"] = index;
    out["used"] = row.used;
    if (!row.used) return out;
    const auto& r = row.record;
    out["from_release"] = bytes_as_text(r.from_release);
    out["to_release"] = bytes_as_text(r.to_release);
    out["old_size"] = r.old_size;
    out["data_offset"] = r.data_offset;
    out["data_length"] = r.data_length;
    out["encoding"] = packer::encoding_name(r);
    out["decoded_length"] = r.decoded_length();
    out["ok"] = row.ok;
    out["problem"] = row.ok ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(row.problem);
    // What was checked: the whole difference file, or (for a row compressed
    // against OLD) the frame that holds it.
    out["checked"] = row.frame_only ? "frame" : "difference file";
    if (package::decodes_against_old(r.encoding)) out["old_crc"] = crc_text(r.old_crc);
    if (r.encoding == package::row_encoding::zstd_new_against_old) {
        out["new_size"] = r.new_size;
        out["new_crc"] = crc_text(r.new_crc);
    }
    if (row.ok && !row.frame_only) {
        out["block_size"] = row.header.block_size;
        out["block_count"] = row.header.block_count;
        out["new_size"] = row.header.new_size;
        out["share_of_new"] = encoder::share_of_new_percent(row.header.new_size, r.data_length);
        out["old_crc"] = crc_text(row.header.old_crc);
        out["new_crc"] = crc_text(row.header.new_crc);
    }
    return out;
}

nlohmann::ordered_json list_json(const std::string& path, const packer::list_result& listed) {
    nlohmann::ordered_json out;
    out["updpack_json"] = json_layout_version;
    add_system_name(out, "file", path);
    out["ok"] = listed && listed->all_ok() && listed->updater.found;
    if (!listed) {
        out["error"] = listed.failure().message;
        return out;
    }
    const packer::package_listing& result = *listed;
    out["error"] = nullptr;
    out["size"] = result.file_size;
    out["sha256"] = result.sha256;
    out["marker_offset"] = result.marker_offset;
    out["base_offset"] = result.base_offset;
    nlohmann::ordered_json updater;
    updater["identified"] = result.updater.found;
    if (result.updater.found) {
        updater["announces"] = bytes_as_text(result.updater.announces);
        updater["version"] = bytes_as_text(result.updater.version);
        updater["revision"] = bytes_as_text(result.updater.revision);
    }
    out["updater"] = updater;
    out["rows"] = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < result.rows.size(); ++i)
        out["rows"].push_back(row_json(i, result.rows[i]));
    out["after_package"] = after_package_json(result.after);
    return out;
}

}  // namespace

int cmd_list(int argc, char** argv) {
    CLI::App app{
        "Shows the update table of UPDZOLT.EXE, whether its first part is an updater build, "
        "the file's SHA-256, and checks each row as the updater would use it: its release names, "
        "and that its data is a sound difference file with an area of its own. Exit code 0 "
        "when all rows are ok, 1 when one is not or the updater part is not an updater, 2 "
        "when the file holds no readable package.",
        "updpack list"};
    verbosity level = verbosity::normal;
    add_common_options(app, level);
    std::string path;
    bool json = false;
    app.add_option("UPDZOLT.EXE", path, "The package to check")->required();
    app.add_flag("--json", json, json_help);
    if (const auto code = parse_command_line(app, argc, argv)) return *code;

    const packer::list_result listed = packer::list_package(path);
    if (json) print_json(list_json(path, listed));
    if (!listed) {
        print_error(listed.failure().message);
        return exit_unreadable;
    }
    const packer::package_listing& result = *listed;
    if (!json && level != verbosity::quiet) print_text(path, result, level);
    if (!result.after.signature.problem.empty()) print_warning(result.after.signature.problem);
    std::size_t not_ok = 0;
    for (const auto& row : result.rows)
        if (!row.ok) ++not_ok;
    if (not_ok != 0)
        print_error(std::to_string(not_ok) + (not_ok == 1 ? " row is" : " rows are") +
                    " not ok: the updater could not finish an update from " +
                    (not_ok == 1 ? "it" : "them"));
    if (!result.updater.found) print_error(path + " does not start with an updater build");
    return not_ok != 0 || !result.updater.found ? exit_failure : exit_success;
}

}  // namespace updzolt::updpack::internal
