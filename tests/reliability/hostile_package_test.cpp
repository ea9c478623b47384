// UPDZOLT.EXE damaged: cut short at every block of its package, and with
// single bytes flipped in the marker block, the table and the data. Every
// run ends by itself with an exit code of the table; ZOLT.EXE stays the old
// release unless the run succeeded, and then it is the new one exactly.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>

#include "app/composed_lines.h"
#include "app/fixed_texts.h"
#include "app/update_run.h"
#include "patch/crc32.h"
#include "patch/format.h"
#include "tests/reliability/updater_runs.h"

namespace updzolt::testing {
namespace {

constexpr const char* installed = "ZOLT 1.12b";
constexpr std::size_t block = package::package_block_size;

// Where the parts of the fixture's package lie.
struct package_layout {
    std::size_t marker = 0;
    std::size_t base = 0;      // the first data byte, just past the table
    std::size_t data_end = 0;  // past row 0's difference file
    std::size_t file_end = 0;
};

package_layout layout_of(const release_set& set) {
    package_layout l;
    l.marker = (updater_program_image().size() + block - 1) / block * block;
    l.base = l.marker + block + package::update_table_size;
    l.data_end = l.base + set.files.diff.size();
    l.file_end = set.package.size();
    return l;
}

struct outcome {
    process_result result;
    bool product_kept = false;  // ZOLT.EXE old, or new with the old one kept, as the code says
    bool clean = false;         // no working file left
};

outcome run_with(const bytes& package) {
    const release_set& set = shared_release_set();
    const temp_dir dir(false);
    lay_out(dir.path(), set.files.old_file, package);
    outcome o;
    o.result = run_updater(dir.path());
    o.product_kept = product_as_exit_says(dir.path(), o.result.exit_code, set.files.old_file,
                                          set.files.new_file);
    o.clean = leftover_working_files(dir.path()).empty();
    return o;
}

bool table_code(int code) {
    static const std::set<int> codes = {
        package::exit_success,         package::exit_cannot_open_updater,
        package::exit_cannot_extract,  package::exit_invalid_difference,
        package::exit_patch_failed,    package::exit_no_version_record,
        package::exit_already_current, package::exit_no_product_file,
        package::exit_cannot_replace,  package::exit_user_aborted};
    return codes.count(code) != 0;
}

// The code and message a package cut to `length` bytes must give.
std::pair<int, std::string> expected_for_cut(const package_layout& l, std::size_t length) {
    if (length < l.marker + block)
        return {package::exit_cannot_extract,
                app::lookup_failure_line(package::lookup_result::no_marker_block, installed)};
    if (length < l.base)
        return {package::exit_invalid_difference,
                app::lookup_failure_line(package::lookup_result::short_table, installed)};
    if (length < l.data_end) return {package::exit_cannot_extract, app::cannot_read_package_text};
    return {package::exit_success, app::success_line("ZOLT 1.13")};
}

TEST(HostilePackage, CutAtEveryBlockAndOddLengths) {
    const release_set& set = shared_release_set();
    const package_layout l = layout_of(set);
    std::set<std::size_t> lengths;
    for (std::size_t at = l.marker; at <= l.file_end; at += block) lengths.insert(at);
    for (const std::size_t odd :
         {l.marker - 1000, l.marker - 1, l.marker + 1, l.marker + 511, l.marker + 513, l.base - 1,
          l.base + 1, l.base + 127, l.data_end - 1, l.data_end, l.data_end + 1, l.file_end - 1})
        lengths.insert(odd);
    int passed = 0;
    for (const std::size_t length : lengths) {
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes, package from " +
                     std::to_string(l.marker));
        const bytes cut(set.package.begin(),
                        set.package.begin() + static_cast<std::ptrdiff_t>(length));
        const outcome o = run_with(cut);
        const auto [code, message] = expected_for_cut(l, length);
        EXPECT_EQ(o.result.exit_code, code) << o.result.output;
        EXPECT_EQ(last_line(o.result.output), message);
        EXPECT_TRUE(o.product_kept);
        EXPECT_TRUE(o.clean);
        if (o.result.exit_code == code && last_line(o.result.output) == message && o.product_kept &&
            o.clean)
            ++passed;
    }
    std::cout << "[ cut packages ] passed " << passed << " of " << lengths.size() << "\n";
}

struct flip_area {
    const char* name;
    std::vector<std::size_t> offsets;  // in the package file
    int code;                          // -1: any code of the table
};

std::vector<flip_area> flip_areas(const package_layout& l) {
    const std::size_t row0 = l.marker + block;
    auto range = [](std::size_t from, std::size_t to, std::size_t step) {
        std::vector<std::size_t> out;
        for (std::size_t at = from; at < to; at += step) out.push_back(at);
        return out;
    };
    std::vector<std::size_t> data_rest =
        range(l.base + patch::header_size, l.data_end,
              std::max<std::size_t>(1, (l.data_end - l.base) / 64));
    return {
        {"marker block",
         {l.marker, l.marker + 1, l.marker + 100, l.marker + 255, l.marker + 256, l.marker + 510,
          l.marker + 511},
         2},
        {"from_release of the row", {row0, row0 + 5, row0 + 9, row0 + 10}, 5},
        {"old_size of the row", {row0 + 64, row0 + 65, row0 + 66, row0 + 67}, 4},
        {"to_release, offsets, length, reserved and empty rows",
         {row0 + 32, row0 + 37, row0 + 68, row0 + 69, row0 + 71, row0 + 72, row0 + 73, row0 + 75,
          row0 + 76, row0 + 127, row0 + 128, row0 + 128 + 64, row0 + 1023},
         -1},
        {"difference file header", range(l.base, l.base + patch::header_size, 1), -1},
        {"difference file texts, bitmap and literals", data_rest, -1},
        {"filler after the difference file", range(l.data_end, l.file_end, 97), 0},
    };
}

TEST(HostilePackage, SingleBytesFlipped) {
    const release_set& set = shared_release_set();
    const package_layout l = layout_of(set);
    int tried = 0;
    int passed = 0;
    std::map<int, int> codes;
    for (const flip_area& area : flip_areas(l)) {
        for (const std::size_t at : area.offsets) {
            SCOPED_TRACE(std::string(area.name) + ": byte " + std::to_string(at) + " flipped");
            bytes damaged = set.package;
            damaged[at] ^= 0xFF;
            const outcome o = run_with(damaged);
            ++tried;
            ++codes[o.result.exit_code];
            const bool code_ok =
                area.code < 0 ? table_code(o.result.exit_code) : o.result.exit_code == area.code;
            EXPECT_TRUE(code_ok) << "exit code " << o.result.exit_code << "\n" << o.result.output;
            EXPECT_FALSE(last_line(o.result.output).empty());
            EXPECT_TRUE(o.product_kept);
            EXPECT_TRUE(o.clean);
            if (code_ok && o.product_kept && o.clean) ++passed;
        }
    }
    std::cout << "[ flipped bytes ] passed " << passed << " of " << tried << "; exit codes:";
    for (const auto& [code, count] : codes) std::cout << " " << code << " x" << count;
    std::cout << "\n";
}

// The checksum that the endless difference file claims for NEW: not the
// checksum of an absent NEW (0).
constexpr std::uint32_t endless_new_crc = 1;

TEST(HostilePackage, BlocksWithoutControlBitsEndQuickly) {
    const release_set& set = shared_release_set();
    const bytes& old = set.files.old_file;
    const std::uint32_t old_crc = patch::crc32_update(0, old);

    // The updater: OLD runs out long before the blocks do; NEW is wrong.
    const temp_dir dir(false);
    const bytes package = package_file(
        updater_program_image(), {{installed, "ZOLT 1.13", static_cast<std::uint32_t>(old.size()),
                                   endless_difference(old_crc, endless_new_crc)}});
    lay_out(dir.path(), old, package);
    const process_result run = run_updater(dir.path());
    EXPECT_EQ(run.exit_code, package::exit_patch_failed) << run.output;
    EXPECT_EQ(last_line(run.output), app::engine_failure_text(9));
    EXPECT_TRUE(file_is(dir / product_name, old));
    EXPECT_TRUE(leftover_working_files(dir.path()).empty());

    // updpack list, which checks the file against an OLD of the row's size
    // (here 4 GB), calls it damaged instead of walking every block.
    const bytes listed = package_file(
        bytes(1000, 0x90),
        {{installed, "ZOLT 1.13", 0xFFFFFFFF, endless_difference(0, endless_new_crc)}});
    write_file(dir / "LISTED.EXE", listed);
    const process_result list = run_program(
        dir.path(), (updater_binary().parent_path() / "updpack").string(), {"list", "LISTED.EXE"});
    EXPECT_EQ(list.exit_code, 1) << list.output;
    EXPECT_NE(list.output.find("control bits end too early"), std::string::npos) << list.output;
}

// A compressed row of a few kilobytes that decodes to a difference file of a
// gigabyte, nearly all of it bitmap: updpack list reads it through in the
// memory it takes for any row, and finds what is wrong with it.
TEST(HostilePackage, CompressedRowOfAGigabyteIsListedInLittleMemory) {
    patch::patch_header h = patch::make_patch_header();
    h.block_size = 16;
    h.block_count = 16;
    h.new_size = 256;
    h.bitmap_length = std::uint32_t{1} << 30;
    h.literal_offset = static_cast<std::int32_t>(patch::header_size + h.bitmap_length);
    const auto header = patch::write_patch_header(h);
    const std::uint32_t decoded = static_cast<std::uint32_t>(patch::header_size) + h.bitmap_length;
    package_row row{installed, "ZOLT 1.13", 100,
                    zero_run_frame(bytes(header.begin(), header.end()), decoded)};
    row.frame_decodes_to = decoded;
    ASSERT_LT(row.data.size(), 40000u);
    const temp_dir dir(false);
    write_file(dir / "BOMB.EXE", package_file(bytes(1000, 0x90), {row}));

    const child_end list = run_child(
        dir.path(),
        command_line((updater_binary().parent_path() / "updpack").string(), {"list", "BOMB.EXE"}),
        std::chrono::seconds(60), [] { return 0; });
    EXPECT_EQ(list.result.exit_code, 1) << list.result.output;
    EXPECT_NE(list.result.output.find("blocks read past the end of the old file"),
              std::string::npos)
        << list.result.output;
    EXPECT_LT(list.peak_rss_kib, 200 * 1024) << "KiB at the peak";
}

}  // namespace
}  // namespace updzolt::testing
