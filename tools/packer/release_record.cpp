#include <cstdio>
#include <cstring>
#include <filesystem>

#include "package/product_version.h"
#include "package/settings.h"
#include "tools/packer/file_io.h"
#include "tools/packer/packer.h"

namespace updzolt::packer {

namespace pkg = updzolt::package;

std::string release_name_problem(const std::string& name) {
    const std::string quoted = "'" + name + "'";
    if (name.rfind("ZOLT ", 0) != 0 || name.size() < 6)
        return "release name " + quoted + " is not \"ZOLT \" followed by a release number";
    if (name.size() > pkg::max_table_release_length)
        return "release name " + quoted + " has " + std::to_string(name.size()) +
               " characters; at most " + std::to_string(pkg::max_table_release_length) +
               " fit the update table";
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '/' || c == '\\' || c == ':')
            return "release name " + quoted +
                   " may hold only printable ASCII characters other than / \\ :";
    }
    if (name.find_first_not_of('.', 5) == std::string::npos)
        return "release name " + quoted + " has a release number of dots only";
    return {};
}

bytes release_record_block(const std::string& release_name) {
    bytes block(pkg::release_record_block_size, 0);
    const std::string marker = pkg::release_marker();
    std::memcpy(block.data(), marker.data(), marker.size());
    block[pkg::release_layout_offset] = pkg::release_record_layout;
    const std::size_t room = block.size() - pkg::release_name_offset - 1;
    std::memcpy(block.data() + pkg::release_name_offset, release_name.data(),
                std::min(room, release_name.size()));
    return block;
}

namespace {

// The first release record before the given offset, if any: its offset, else -1.
std::int64_t earlier_record(std::FILE* file, std::int64_t before, std::string& name) {
    std::uint8_t block[pkg::release_record_block_size];
    for (std::int64_t at = pkg::release_record_base; at < before; at += sizeof block) {
        if (std::fseek(file, static_cast<long>(at), SEEK_SET) != 0) return -1;
        const std::size_t n = std::fread(block, 1, sizeof block, file);
        if (n == 0) return -1;
        if (pkg::parse_release_record(block, n, name)) return at;
    }
    return -1;
}

}  // namespace

stamp_result stamp_release_record(const std::string& path, const std::string& release_name,
                                  std::uint32_t block) {
    stamp_result result;
    result.error = release_name_problem(release_name);
    if (!result.error.empty()) return result;
    result.offset = pkg::release_record_base +
                    static_cast<std::int64_t>(block) * pkg::release_record_block_size;
    const std::int64_t end =
        result.offset + static_cast<std::int64_t>(pkg::release_record_block_size);
    if (end > 0x7FFFFFFF) {
        result.error =
            "block " + std::to_string(block) + " lies beyond the positions the updater reads";
        return result;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        result.error = "cannot read " + path + ": " + ec.message();
        return result;
    }
    if (static_cast<std::int64_t>(size) < end) {
        result.error = path + " has " + std::to_string(size) +
                       " bytes; a release record in block " + std::to_string(block) + " needs " +
                       std::to_string(end);
        return result;
    }
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (!file) {
        result.error = "cannot open " + path + " for writing";
        return result;
    }
    std::string earlier_name;
    const std::int64_t earlier = earlier_record(file, result.offset, earlier_name);
    if (earlier >= 0) {
        std::fclose(file);
        result.error = path + " already has a release record at offset " + std::to_string(earlier) +
                       " (\"" + earlier_name + "\"), before block " + std::to_string(block) +
                       "; the updater would read that one";
        return result;
    }
    const bytes record = release_record_block(release_name);
    const bool written = std::fseek(file, static_cast<long>(result.offset), SEEK_SET) == 0 &&
                         std::fwrite(record.data(), 1, record.size(), file) == record.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        result.error = "cannot write the release record into " + path;
        return result;
    }
    result.ok = true;
    return result;
}

bool read_release_file(const std::string& path, release_file& file, std::string& error) {
    file.path = path;
    pkg::product_facts product;
    bool missing = false;
    const int found =
        pkg::read_product_version(path.c_str(), product, [&](int, const char*) { missing = true; });
    if (missing) {
        error = "cannot open " + path;
        return false;
    }
    if (found != 1) {
        error = path + " has no release record (stamp it with 'updpack stamp')";
        return false;
    }
    file.release = product.installed_release;
    error = release_name_problem(file.release);
    if (!error.empty()) {
        error = path + ": " + error;
        return false;
    }
    if (!read_whole_file(path, file.data, error)) return false;
    if (file.data.size() > 0x7FFFFFFFu) {
        error = path + " is larger than the updater can take (2 GiB)";
        return false;
    }
    file.modify_time = modification_time(path);
    return true;
}

}  // namespace updzolt::packer
