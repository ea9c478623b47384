#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/file.h"
#include "base/output_file.h"
#include "base/printable.h"
#include "package/product_version.h"
#include "package/settings.h"
#include "tools/packer/file_io.h"
#include "tools/packer/packer.h"

namespace updzolt::packer {

namespace pkg = updzolt::package;

// Accepts a name or says why not, from the most general rule to the finest. The messages quote an
// escaped copy, because at this point the name may hold control characters or other unprintable
// bytes.
base::result<void> check_release_name(const std::string& name) {
    std::string quoted = "'";
    quoted += base::escaped(name);
    quoted += '\'';
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Six characters are the five of the prefix and at least one more: "ZOLT 7" passes, "ZOLT "
    // alone does not.
    if (name.rfind("ZOLT ", 0) != 0 || name.size() < 6)
        return base::error{"release name " + quoted +
                           " is not \"ZOLT \" followed by a release number"};
    if (name.size() > pkg::max_table_release_length)
        return base::error{"release name " + quoted + " has " + std::to_string(name.size()) +
                           " characters; at most " + std::to_string(pkg::max_table_release_length) +
                           " fit the update table"};
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // As an unsigned value a byte from 0x80 up falls under the upper limit, whatever the
        // signedness of char. DEL (0x7F) is refused with them, while the blank (0x20) is allowed.
        if (byte < 0x20 || byte >= 0x7F || c == '/' || c == '\\' || c == ':')
            return base::error{"release name " + quoted +
                               " may hold only printable ASCII characters other than / \\ :"};
    }
    // Position 5 is the first character after the prefix, so "ZOLT .." is refused and "ZOLT .5"
    // passes.
    if (name.find_first_not_of('.', 5) == std::string::npos)
        return base::error{"release name " + quoted + " has a release number of dots only"};
    return base::success;
}

// Lays out marker, layout number and name in a zeroed block, so what the name does not fill stays
// zero. The name is not checked here: stamp_release_record does that before it calls this.
bytes release_record_block(const std::string& release_name) {
    bytes block(pkg::release_record_block_size, 0);
    const std::string marker = pkg::release_marker();
    std::memcpy(block.data(), marker.data(), marker.size());
    block[pkg::release_layout_offset] = pkg::release_record_layout;
    // The last byte of the block is held back, so that a zero follows the name even when it had to
    // be cut to the room.
    const std::size_t room = block.size() - pkg::release_name_offset - 1;
    std::memcpy(block.data() + pkg::release_name_offset, release_name.data(),
                std::min(room, release_name.size()));
    return block;
}

namespace {

constexpr std::int64_t block_size = pkg::release_record_block_size;
constexpr std::int64_t last_position = 0x7FFFFFFF;  // the updater's positions are signed 32-bit

std::string hex(std::int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// The inverse of release_record_base + block * block_size: with blocks of 512 bytes, an offset
// 1024 past the base is block 2.
std::int64_t block_number(std::int64_t offset) {
    return (offset - pkg::release_record_base) / block_size;
}

// The first release record before the given offset, if any: its offset, else -1.
std::int64_t earlier_record(base::file& file, std::int64_t before, std::string& name) {
    std::uint8_t block[pkg::release_record_block_size];
    for (std::int64_t at = pkg::release_record_base; at < before; at += sizeof block) {
        const std::size_t n = file.read_at(static_cast<std::uint64_t>(at), block);
        if (n == 0) return -1;
        if (pkg::parse_release_record(std::span(block).first(n), name)) return at;
    }
    return -1;
}

// What the block at offset holds now, when stamping may replace it: the
// release of the record there, or empty for a free block (all zeros);
// otherwise why not.
base::result<std::string> replaceable_block(base::file& file, const std::string& path,
                                            std::int64_t offset) {
    std::uint8_t block[pkg::release_record_block_size] = {};
    if (file.read_at(static_cast<std::uint64_t>(offset), block) != sizeof block)
        return base::error{"cannot read " + path + ": " + base::last_error_text()};
    std::string replaced;
    if (pkg::parse_release_record(block, replaced)) return replaced;
    const auto used = std::count_if(std::begin(block), std::end(block), [](auto b) { return b; });
    if (used == 0) return std::string();
    return base::error{
        path + ": block " + std::to_string(block_number(offset)) + " at offset " + hex(offset) +
        " holds data of the program (" + std::to_string(used) +
        " of its 512 bytes are not zero), neither a free block nor a release record; writing "
        "over it could break the program. Keep 512 zero bytes free there in the product, add "
        "the record at the end of the file with --append, or give --force if the block is "
        "known to be unused"};
}

// True when the block at offset already holds exactly record.
bool holds_record(base::file& file, std::int64_t offset, const bytes& record) {
    bytes block(record.size());
    return file.read_at(static_cast<std::uint64_t>(offset), block) == block.size() &&
           block == record;
}

bool write_zeros(base::file& file, std::int64_t count) {
    static const std::uint8_t zeros[65536] = {};
    while (count > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(count, sizeof zeros));
        if (!file.write_all({zeros, n})) return false;
        count -= static_cast<std::int64_t>(n);
    }
    return true;
}

// Where the record goes: the given block, or with append the first block
// at or after the end of the file; or why the file cannot take it there.
base::result<stamped_record> place_record(base::file& file, const std::string& path,
                                          const stamp_options& options, std::int64_t size,
                                          const bytes& record) {
    stamped_record result;
    std::string earlier_name;
    if (options.append) {
        result.offset =
            std::max(pkg::release_record_base, (size + block_size - 1) / block_size * block_size);
        const std::int64_t earlier = earlier_record(file, size, earlier_name);
        // The record asked for is there already: stamping again changes nothing.
        if (earlier >= 0 && holds_record(file, earlier, record)) {
            result.offset = earlier;
            result.block = static_cast<std::uint32_t>(block_number(earlier));
            result.unchanged = true;
            return result;
        }
        if (earlier >= 0)
            return base::error{path + " already has the release record \"" +
                               base::escaped(earlier_name) + "\" at offset " + hex(earlier) +
                               " (block " + std::to_string(block_number(earlier)) +
                               "); to write another name into it: updpack stamp " + path +
                               " NAME --block " + std::to_string(block_number(earlier))};
    } else {
        result.offset = pkg::release_record_base + std::int64_t{options.block} * block_size;
        if (size < result.offset + block_size)
            return base::error{path + " has " + std::to_string(size) +
                               " bytes; a release record in block " +
                               std::to_string(options.block) + " needs " +
                               std::to_string(result.offset + block_size) +
                               " (--append adds the block at the end of the file)"};
        const std::int64_t earlier = earlier_record(file, result.offset, earlier_name);
        if (earlier >= 0)
            return base::error{path + " already has a release record at offset " +
                               std::to_string(earlier) + " (\"" + base::escaped(earlier_name) +
                               "\"), before block " + std::to_string(options.block) +
                               "; the updater would read that one"};
        if (holds_record(file, result.offset, record)) {
            result.block = options.block;
            result.unchanged = true;
            return result;
        }
        const base::result<std::string> held = replaceable_block(file, path, result.offset);
        if (!held && !options.force) return held.failure();
        result.forced = !held;
        if (held) result.replaced = *held;
    }
    if (result.offset + block_size > last_position)
        return base::error{"block " + std::to_string(block_number(result.offset)) +
                           " lies beyond the positions the updater reads"};
    result.block = static_cast<std::uint32_t>(block_number(result.offset));
    result.appended = std::max<std::int64_t>(0, result.offset + block_size - size);
    return result;
}

}  // namespace

base::result<stamped_record> stamp_release_record(const std::string& path,
                                                  const std::string& release_name,
                                                  std::uint32_t block) {
    stamp_options options;
    options.block = block;
    return stamp_release_record(path, release_name, options);
}

namespace {

// The product file, opened as the name itself: a link in its place is
// refused (the record would go into whatever it leads to), and a file of
// several names unless forced, since only this name gets the new file.
base::result<base::file> open_product(const std::string& path, bool force, base::file_info& info) {
    auto opened = base::open_regular_no_follow(path.c_str(), false);
    if (!opened) {
        const base::open_error& why = opened.failure();
        switch (why.kind) {
            case base::open_error::link:
                return base::error{path +
                                   " is a symbolic link; stamp writes only a file itself (give "
                                   "the file it leads to)"};
            case base::open_error::not_regular:
                return base::error{path + " is not a regular file"};
            default:
                return base::error{"cannot open " + path + ": " + why.reason()};
        }
    }
    base::file& file = *opened;
    const auto known = file.info();
    if (!known) return base::error{"cannot read " + path + ": " + base::last_error_text()};
    if (known->size > static_cast<std::uint64_t>(last_position))
        return base::error{path + " is larger than the updater can read (2 GiB)"};
    if (known->links > 1 && !force)
        return base::error{path + " has " + std::to_string(known->links) +
                           " names (hard links); the stamped file would replace this name only, "
                           "and the others would keep the file as it is. Give --force to stamp "
                           "it anyway"};
    info = *known;
    return std::move(file);
}

// The stamped file: a copy of the original with zeros up to the record (for
// --append) and the record in its block, written whole into a new file
// that replaces the name only if the name is still the file that was read.
base::result<void> write_stamped(base::file& original, const base::file_info& info,
                                 const std::string& path, std::int64_t offset,
                                 const bytes& record) {
    base::output_file out;
    if (const base::result<void> created = out.create(path); !created) return created;
    bytes buffer(std::size_t{1} << 16);
    std::uint64_t copied = 0;
    while (copied < info.size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), info.size - copied));
        const std::size_t got = original.read_at(copied, {buffer.data(), want});
        if (got == 0) return base::error{"cannot read " + path + ": " + base::last_error_text()};
        if (const base::result<void> written = out.write(std::span(buffer.data(), got)); !written)
            return written;
        copied += got;
    }
    const auto size = static_cast<std::int64_t>(info.size);
    if (offset > size && !write_zeros(out.handle(), offset - size))
        return base::error{"cannot write " + path + ": " + base::last_error_text()};
    if (!out.handle().seek(static_cast<std::uint64_t>(offset)))
        return base::error{"cannot write " + path + ": " + base::last_error_text()};
    if (const base::result<void> written = out.write(record); !written) return written;
    out.take_owner_of(info);
    base::output_file::commit_options commit;
    commit.permissions = info.permissions;
    commit.expected_output = &info;
    commit.held_output = &original;
    return out.commit(commit);
}

}  // namespace

base::result<stamped_record> stamp_release_record(const std::string& path,
                                                  const std::string& release_name,
                                                  const stamp_options& options) {
    if (const base::result<void> name = check_release_name(release_name); !name)
        return name.failure();
    if (!options.append &&
        pkg::release_record_base + std::int64_t{options.block} * block_size + block_size >
            last_position)
        return base::error{"block " + std::to_string(options.block) +
                           " lies beyond the positions the updater reads"};
    base::file_info info;
    base::result<base::file> opened = open_product(path, options.force, info);
    if (!opened) return opened.failure();
    base::file& file = *opened;
    const auto size = static_cast<std::int64_t>(info.size);
    const bytes record = release_record_block(release_name);
    base::result<stamped_record> placed = place_record(file, path, options, size, record);
    if (!placed) return placed;
    placed->links = info.links;
    if (placed->unchanged) return placed;
    if (const base::result<void> written = write_stamped(file, info, path, placed->offset, record);
        !written)
        return written.failure();
    return placed;
}

namespace {

// The release record the updater would find in a product file's bytes: the
// first block from 0x120000 on that holds one.
bool find_release_record(const bytes& data, std::string& release) {
    for (std::size_t at = static_cast<std::size_t>(pkg::release_record_base); at < data.size();
         at += static_cast<std::size_t>(block_size)) {
        const std::size_t n = std::min(data.size() - at, static_cast<std::size_t>(block_size));
        if (pkg::parse_release_record(std::span(data).subspan(at, n), release)) return true;
    }
    return false;
}

}  // namespace

// The file is read once, and its record and time are taken from what was read.
base::result<release_file> read_release_file(const std::string& path) {
    release_file file;
    file.path = path;
    base::file_info info;
    base::result<std::vector<std::uint8_t>> read = base::read_whole_file(path, &info);
    if (!read) return read.failure();
    file.data = std::move(*read);
    if (file.data.size() > 0x7FFFFFFFu)
        return base::error{path + " is larger than the updater can take (2 GiB)"};
    if (!find_release_record(file.data, file.release))
        return base::error{path + " has no release record (stamp it with 'updpack stamp')"};
    if (const base::result<void> name = check_release_name(file.release); !name)
        return base::error{path + ": " + name.failure().message};
    file.modify_time = info.modify_time;
    return file;
}

}  // namespace updzolt::packer
