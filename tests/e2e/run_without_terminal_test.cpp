// The real updater in a directory of its own, without a terminal: every exit
// code, and what is on disk afterwards.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/composed_lines.h"
#include "app/fixed_texts.h"
#include "app/update_run.h"
#include "base/byte_view.h"
#include "tests/support/update_fixture.h"
#include "tests/support/updater_process.h"

namespace updzolt {
namespace {

using package::lookup_result;
using testing::bytes;
using testing::read_file;
using testing::releases;
using testing::shared_releases;
using testing::temp_dir;
using testing::write_file;

// UPDZOLT.EXE as shipped: the updater binary with the package appended.
void write_updater(const temp_dir& dir, const bytes& package) {
    // A case may pass the bare image or a damaged package here. The mode is set after writing
    // because the tests execute this file directly as ./UPDZOLT.EXE, which a POSIX system refuses
    // without an execute bit.
    write_file(dir / "UPDZOLT.EXE", package);
    ::chmod((dir / "UPDZOLT.EXE").c_str(), 0755);
}

// The static local reads the binary from disk on the first call. Later calls return a copy of
// those bytes, so a caller may alter its result without affecting other cases.
bytes updater_image() {
    static const bytes image = read_file(testing::updater_binary());
    return image;
}

bytes shipped_package() {
    return shared_releases().package(updater_image());
}

// The release that the old file is expected to report. Failure lines are built from it, and the
// backup name ZOLT112b.EXE used below follows from it, so changing it means changing those
// literals too.
constexpr const char* installed = "ZOLT 1.12b";

// The directory as a user has it: the installed release and UPDZOLT.EXE as
// shipped.
void write_installed_and_shipped(const temp_dir& dir) {
    write_file(dir / "ZOLT.EXE", shared_releases().old_file);
    write_updater(dir, shipped_package());
}

// The same with the installed release one byte longer than the row expects.
void write_longer_product(const temp_dir& dir) {
    bytes longer = shared_releases().old_file;
    longer.push_back('!');
    write_file(dir / "ZOLT.EXE", longer);
    write_updater(dir, shipped_package());
}

// The same with the package's last 600 bytes, the end of the update's data, cut off.
void write_package_cut_short(const temp_dir& dir) {
    write_file(dir / "ZOLT.EXE", shared_releases().old_file);
    bytes package = shipped_package();
    package.resize(package.size() - 600);
    write_updater(dir, package);
}

// A row of the shipped pair stored with mix differences, its stored file
// changed by damage first.
testing::package_row mix_difference_row(const std::function<void(bytes&)>& damage = {}) {
    return shared_releases().mix_difference_row(damage);
}

// One situation of a run, shared by the update test and the check mode test. The setup fills the
// directory before the program starts. The code and message are what an update without a terminal
// must end with; the check mode test derives its own expectation from them.
struct e2e_case {
    const char* name;
    std::function<void(const temp_dir&)> setup;
    std::string program;  // "./NAME" in the directory, or "" for build/bin/updzolt
    std::vector<std::string> arguments;
    int code;
    // Compared with the last line of the output, not with the whole output.
    std::string message;
};

std::vector<e2e_case> e2e_cases() {
    const releases& r = shared_releases();
    const auto usual = write_installed_and_shipped;
    return {
        {"updated",
         usual,
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_success,
         app::success_line("ZOLT 1.13")},
        {"updated from a compressed row whose bitmap is longer than the row's stored bytes",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", r.old_file);
             encoder::encode_options one_byte_blocks;
             one_byte_blocks.block_size = 1;
             auto row = r.row();
             row.data = encoder::encode_difference(r.old_file, r.new_file, one_byte_blocks)->file;
             row.compressed = true;
             const patch::patch_header h = patch::parse_patch_header(row.data);
             ASSERT_GT(patch::bitmap_offset(h) + h.bitmap_length,
                       testing::zstd_frame(row.data).size());
             write_updater(dir, testing::package_file(updater_image(), {row}));
         },
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_success,
         app::success_line("ZOLT 1.13")},
        {"updated from a row stored with mix differences",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", r.old_file);
             write_updater(dir, testing::package_file(updater_image(), {mix_difference_row()}));
         },
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_success,
         app::success_line("ZOLT 1.13")},
        {"updated from a row compressed against OLD",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", r.old_file);
             write_updater(dir, testing::package_file(updater_image(), {r.against_old_row()}));
         },
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_success,
         app::success_line("ZOLT 1.13")},
        {"updated from a row of NEW alone against OLD",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", r.old_file);
             write_updater(dir, testing::package_file(updater_image(), {r.new_against_old_row()}));
         },
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_success,
         app::success_line("ZOLT 1.13")},
        {"a row stored with mix differences whose file has a password",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", r.old_file);
             const auto password = [](bytes& stored) { stored[61] = 0x5A; };
             write_updater(dir,
                           testing::package_file(updater_image(), {mix_difference_row(password)}));
         },
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_cannot_extract,
         app::cannot_read_package_text},
        {"updated when started under another name",
         [usual](const temp_dir& dir) {
             usual(dir);
             std::filesystem::copy_file(dir / "UPDZOLT.EXE", dir / "SETUP");
         },
         "./SETUP",
         {"Update"},
         package::exit_success,
         app::success_line("ZOLT 1.13")},
        {"no UPDZOLT.EXE where it runs",
         [&r](const temp_dir& dir) { write_file(dir / "ZOLT.EXE", r.old_file); },
         "",
         {"UPDATE"},
         package::exit_cannot_open_updater,
         app::lookup_failure_line(lookup_result::cannot_open, installed)},
        {"updater without a package",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", r.old_file);
             write_updater(dir, updater_image());
         },
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_cannot_extract,
         app::lookup_failure_line(lookup_result::no_marker_block, installed)},
        {"difference data cut off",
         write_package_cut_short,
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_cannot_extract,
         app::cannot_read_package_text},
        {"table cut short",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", r.old_file);
             bytes package = shipped_package();
             package.resize(package.size() - r.diff.size() - 600);
             write_updater(dir, package);
         },
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_invalid_difference,
         app::lookup_failure_line(lookup_result::short_table, installed)},
        {"difference data is no difference file",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", r.old_file);
             auto row = r.row();
             row.data = testing::pattern_bytes(2000, 4);
             write_updater(dir, testing::package_file(updater_image(), {row}));
         },
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_invalid_difference,
         app::invalid_package_text},
        {"product size differs",
         write_longer_product,
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_patch_failed,
         app::lookup_failure_line(lookup_result::size_mismatch, installed)},
        {"product altered",
         [](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", testing::release_file(installed, 12));
             write_updater(dir, shipped_package());
         },
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_patch_failed,
         app::old_release_failure_line(installed)},
        {"product altered, row compressed against OLD",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", testing::release_file(installed, 12));
             write_updater(dir, testing::package_file(updater_image(), {r.against_old_row()}));
         },
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_patch_failed,
         app::old_release_failure_line(installed)},
        {"product altered, row of NEW against OLD",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", testing::release_file(installed, 12));
             write_updater(dir, testing::package_file(updater_image(), {r.new_against_old_row()}));
         },
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_patch_failed,
         app::old_release_failure_line(installed)},
        {"release not listed",
         [](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", testing::release_file("ZOLT 1.0", 12));
             write_updater(dir, shipped_package());
         },
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_no_version_record,
         app::lookup_failure_line(lookup_result::release_not_listed, "ZOLT 1.0")},
        {"no release record",
         [](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", testing::release_file("", 12));
             write_updater(dir, shipped_package());
         },
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_no_version_record,
         app::no_version_record_text},
        {"already current",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", r.new_file);
             write_updater(dir, shipped_package());
         },
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_already_current,
         "ZOLT.EXE is already version 1.13 and cannot be updated"},
        {"no ZOLT.EXE",
         [](const temp_dir& dir) { write_updater(dir, shipped_package()); },
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_no_product_file,
         "No ZOLT.EXE file present in current directory"},
        {"directory with the backup name",
         [usual](const temp_dir& dir) {
             usual(dir);
             std::filesystem::create_directory(dir / "ZOLT112b.EXE");
         },
         "./UPDZOLT.EXE",
         {"UPDATE"},
         package::exit_cannot_replace,
         app::cannot_replace_text},
        {"no answer without a terminal",
         usual,
         "./UPDZOLT.EXE",
         {},
         package::exit_user_aborted,
         app::user_aborted_text},
    };
}

// A set makes the comparison independent of the order in which the directory is listed, and lets a
// test add the one name it expects.
std::set<std::string> names_in(const temp_dir& dir) {
    const auto names = dir.names();
    return {names.begin(), names.end()};
}

TEST(UpdaterWithoutTerminal, EveryExitCodeLeavesTheDirectoryAsPromised) {
    for (const e2e_case& c : e2e_cases()) {
        SCOPED_TRACE(c.name);
        temp_dir dir(false);
        c.setup(dir);
        const std::set<std::string> before = names_in(dir);
        const bool had_product = dir.exists("ZOLT.EXE");
        const bytes product = had_product ? read_file(dir / "ZOLT.EXE") : bytes();

        const std::string program =
            c.program.empty() ? testing::updater_binary().string() : c.program;
        const testing::process_result result =
            testing::run_program(dir.path(), program, c.arguments);
        EXPECT_EQ(result.exit_code, c.code) << result.output;
        EXPECT_EQ(testing::last_line(result.output), c.message) << result.output;
        EXPECT_EQ(result.output.find('\x1b'), std::string::npos)
            << "escape sequences in plain output";
        // The first line says why the display is plain; a file gets no bells.
        EXPECT_EQ(result.output.substr(0, result.output.find('\n')),
                  "Plain display: the output is not a terminal.");
        EXPECT_EQ(result.output.find('\a'), std::string::npos) << "a bell in plain output";

        std::set<std::string> expected = before;
        if (c.code == package::exit_success) {
            expected.insert("ZOLT112b.EXE");
            EXPECT_EQ(read_file(dir / "ZOLT.EXE"), shared_releases().new_file);
            EXPECT_EQ(read_file(dir / "ZOLT112b.EXE"), product);
        } else if (had_product) {
            EXPECT_EQ(read_file(dir / "ZOLT.EXE"), product);
        }
        EXPECT_EQ(names_in(dir), expected);
    }
}

// Every file of the directory with its bytes (a directory as a mark).
std::map<std::string, bytes> contents_of(const temp_dir& dir) {
    std::map<std::string, bytes> contents;
    for (const std::string& name : dir.names()) {
        // A directory has no bytes to read, so a single slash stands for it. This keeps the case
        // with a directory under the backup name comparable.
        contents[name] =
            std::filesystem::is_directory(dir / name) ? bytes{'/'} : read_file(dir / name);
    }
    return contents;
}

// The check mode's lines as text: a Windows program ends them with CR LF.
testing::process_result without_carriage_returns(testing::process_result result) {
    std::erase(result.output, '\r');
    return result;
}

// The check mode in every situation of the run: the exit code the update
// would end with (without a terminal the run itself ends with 10, the check
// knows nothing of answers) and its message last; the directory as it was,
// name for name and byte for byte.
TEST(UpdaterCheckMode, TellsTheExitCodeOfEveryCaseAndChangesNothing) {
    const std::vector<std::string> kSpellings[] = {{"CHECK"}, {"check", "extra"}, {"--check"}};
    std::size_t spelling = 0;
    for (const e2e_case& c : e2e_cases()) {
        SCOPED_TRACE(c.name);
        temp_dir dir(false);
        c.setup(dir);
        const auto before = contents_of(dir);
        const std::string program =
            c.program.empty() ? testing::updater_binary().string() : c.program;
        const std::vector<std::string>& arguments = kSpellings[spelling++ % 3];
        const testing::process_result result =
            without_carriage_returns(testing::run_program(dir.path(), program, arguments));

        const bool would_update =
            c.code == package::exit_success || c.code == package::exit_user_aborted;
        EXPECT_EQ(result.exit_code, would_update ? package::exit_success : c.code) << result.output;
        if (would_update) {
            EXPECT_EQ(testing::last_line(result.output),
                      "An update would succeed (exit code 0): ZOLT.EXE would become ZOLT 1.13");
            EXPECT_NE(result.output.find("The update: from ZOLT 1.12b to ZOLT 1.13\n"),
                      std::string::npos)
                << result.output;
            EXPECT_NE(result.output.find("kept as ZOLT112b.EXE\n"), std::string::npos);
        } else {
            EXPECT_EQ(testing::last_line(result.output), c.message) << result.output;
        }
        EXPECT_EQ(result.output.find_first_of("\x1b\a"), std::string::npos);
        EXPECT_EQ(contents_of(dir), before);
    }
}

// Where the screen's line is fixed, the plain lines and the check tell the
// cause in words: a line of its own just before the outcome's message, in
// the update's output and in the check's alike.
TEST(UpdaterWithoutTerminal, PlainLinesAndTheCheckTellTheCause) {
    const releases& r = shared_releases();
    const auto usual = write_installed_and_shipped;
    struct cause_case {
        const char* name;
        std::function<void(const temp_dir&)> setup;
        std::string program;  // "" for the updater outside the directory
        std::function<std::string(const temp_dir&)> cause;
        rlim_t file_size_limit = 0;
    };
    const cause_case kCases[] = {
        {"no UPDZOLT.EXE where it runs",
         [&r](const temp_dir& dir) { write_file(dir / "ZOLT.EXE", r.old_file); }, "",
         [](const temp_dir& dir) {
             return "UPDZOLT.EXE was not found in the current directory (" +
                    std::filesystem::canonical(dir.path()).string() +
                    "): the updater reads its update from UPDZOLT.EXE and must be run in the "
                    "directory that holds ZOLT.EXE and UPDZOLT.EXE";
         }},
        {"UPDZOLT.EXE a directory",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", r.old_file);
             std::filesystem::create_directory(dir / "UPDZOLT.EXE");
         },
         "", [](const temp_dir&) { return std::string("UPDZOLT.EXE is not a regular file"); }},
        {"no ZOLT.EXE where it runs",
         [](const temp_dir& dir) { write_updater(dir, shipped_package()); }, "./UPDZOLT.EXE",
         [](const temp_dir& dir) {
             return "ZOLT.EXE was not found in the current directory (" +
                    std::filesystem::canonical(dir.path()).string() + ")";
         }},
        {"the installed release not in the package",
         [](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", testing::release_file("ZOLT 1.0", 12));
             write_updater(dir, shipped_package());
         },
         "./UPDZOLT.EXE",
         [](const temp_dir&) {
             return std::string("The update package serves ZOLT 1.12b; ZOLT 1.0 is not among them");
         }},
        {"the product's size not the row's", write_longer_product, "./UPDZOLT.EXE",
         [&r](const temp_dir&) {
             return "ZOLT.EXE has " + std::to_string(r.old_file.size() + 1) +
                    " bytes; the update of ZOLT 1.12b expects " + std::to_string(r.old_file.size());
         }},
        {"ZOLT.$$2 a directory",
         [usual](const temp_dir& dir) {
             usual(dir);
             std::filesystem::create_directory(dir / "ZOLT.$$2");
         },
         "./UPDZOLT.EXE",
         [](const temp_dir&) {
             return std::string(
                 "ZOLT.$$2 cannot be created: File exists (what has that name "
                 "cannot be removed)");
         }},
        {"a file size limit below ZOLT.EXE's size", usual, "./UPDZOLT.EXE",
         [&r](const temp_dir&) {
             return "ZOLT.$$1 could not be written: File too large (the file size limit is " +
                    std::to_string(r.old_file.size() / 2) + " bytes, the file has " +
                    std::to_string(r.old_file.size()) + ")";
         },
         r.old_file.size() / 2},
        {"the update's data cut short", write_package_cut_short, "./UPDZOLT.EXE",
         [](const temp_dir&) {
             return std::string("The update's data in UPDZOLT.EXE is damaged or cut short");
         }},
    };
    for (const cause_case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.file_size_limit != 0 && testing::launcher() != nullptr) continue;  // POSIX limits
        for (const char* mode : {"UPDATE", "CHECK"}) {
            SCOPED_TRACE(mode);
            temp_dir dir(false);
            c.setup(dir);
            const std::string program =
                c.program.empty() ? testing::updater_binary().string() : c.program;
            const rlim_t limit = c.file_size_limit;
            const testing::process_result result = without_carriage_returns(
                testing::run_child(dir.path(), testing::command_line(program, {mode}),
                                   std::chrono::seconds(60),
                                   [limit] {
                                       if (limit == 0) return 0;
                                       const rlimit l{limit, limit};
                                       return ::setrlimit(RLIMIT_FSIZE, &l) == 0 ? 0 : 124;
                                   })
                    .result);
            EXPECT_NE(result.exit_code, package::exit_success) << result.output;
            // The cause, then (the update's outcome box and prompt between)
            // the message as the last line.
            const std::string cause = c.cause(dir) + "\n";
            EXPECT_NE(testing::last_line(result.output) + "\n", cause);
            // Another system spells the directory its own way: the words
            // around it must stand as they are.
            const std::size_t named = cause.find(" (/");
            if (testing::launcher() != nullptr && named != std::string::npos) {
                const std::string after = cause.substr(cause.find(')', named));
                EXPECT_NE(result.output.find(cause.substr(0, named + 2)), std::string::npos)
                    << cause << result.output;
                EXPECT_NE(result.output.find(after), std::string::npos) << cause << result.output;
                continue;
            }
            EXPECT_NE(result.output.find(cause), std::string::npos) << cause << result.output;
        }
    }
}

// A zstd frame whose header gives a content size one off what its data
// decodes to.
bytes with_content_size_off_by_one(bytes frame) {
    const std::uint8_t descriptor = frame[4];
    const int size_flag = descriptor >> 6;
    const bool single_segment = (descriptor & 0x20) != 0;
    constexpr int dictionary_sizes[] = {0, 1, 2, 4};
    const std::size_t at = 5 + (single_segment ? 0 : 1) + dictionary_sizes[descriptor & 3];
    EXPECT_TRUE(size_flag != 0 || single_segment) << "the frame names no content size";
    frame[at] = frame[at] == 0xFF ? 0xFE : static_cast<std::uint8_t>(frame[at] + 1);
    return frame;
}

// Damaged compressed rows: the check decodes the row whole, in pieces, as
// the extraction does, and ends with the run's exit code and message on
// every one.
TEST(UpdaterCheckMode, EndsAsTheUpdateDoesOnEveryDamagedRow) {
    const releases& r = shared_releases();
    const bytes frame = testing::zstd_frame(r.diff);
    const auto size = static_cast<std::uint32_t>(r.diff.size());
    const auto joined = [](bytes a, const bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A skippable frame (magic 0x184D2A50) of four bytes.
    const bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 4, 0, 0, 0, 1, 2, 3, 4};
    const bytes altered = with_content_size_off_by_one(frame);
    const bytes not_a_difference_file = testing::pattern_bytes(3000, 8);
    struct row_case {
        const char* name;
        bytes area;
        std::uint32_t decodes_to;
        int code;
        package::row_encoding encoding = package::row_encoding::zstd;
        std::uint32_t old_crc = 0;
        std::uint32_t new_crc = 0, new_time = 0, new_size = 0;
    };
    // Rows stored with mix differences, their stored file damaged first: the
    // rebuilding at extraction refuses a header it cannot walk.
    const auto mix = [](const char* name, const std::function<void(bytes&)>& damage, int code) {
        const testing::package_row row = mix_difference_row(damage);
        return row_case{name, row.data, row.frame_decodes_to, code, row.encoding};
    };
    const testing::package_row mixed = mix_difference_row();
    // Rows compressed against OLD: decoded with the working copy as the
    // frame's prefix, in a window of at most OLD and the decoded length.
    const testing::package_row against = r.against_old_row();
    const auto against_old = [&](const char* name, bytes area, int code, std::uint32_t old_crc) {
        return row_case{name, std::move(area),  against.frame_decodes_to,
                        code, against.encoding, old_crc};
    };
    bytes flipped = against.data;
    flipped[flipped.size() / 2] ^= 0x10;
    // Rows of NEW alone against OLD, their row changed first: the header
    // rebuilt from its fields, and NEW's frame.
    const testing::package_row alone = r.new_against_old_row();
    const auto new_alone = [&](const char* name, int code,
                               const std::function<void(testing::package_row&)>& change) {
        testing::package_row row = alone;
        change(row);
        return row_case{name,        row.data,    row.frame_decodes_to, code,        row.encoding,
                        row.old_crc, row.new_crc, row.new_time,         row.new_size};
    };
    // OLD one byte on: every match of a frame made against it reads the
    // installed OLD one byte off.
    bytes other_old = r.old_file;
    std::rotate(other_old.begin(), other_old.begin() + 1, other_old.end());
    // The difference file and zeros after it, in a frame that asks for a
    // window of 2 GiB.
    bytes huge_window = testing::zero_run_frame(r.diff, r.diff.size() + 4096);
    huge_window[5] = (31 - 10) << 3;
    const row_case kCases[] = {
        {"the frame as it should be", frame, size, package::exit_success},
        {"cut in half", bytes(frame.begin(), frame.begin() + frame.size() / 2), size,
         package::exit_cannot_extract},
        {"its last byte cut", bytes(frame.begin(), frame.end() - 1), size,
         package::exit_cannot_extract},
        {"two frames one after the other", joined(frame, frame), size,
         package::exit_cannot_extract},
        {"a skippable frame after it", joined(frame, skippable), size,
         package::exit_cannot_extract},
        {"a content size that disagrees with its data", altered,
         static_cast<std::uint32_t>(ZSTD_getFrameContentSize(altered.data(), altered.size())),
         package::exit_cannot_extract},
        {"a row length one more than the frame's", frame, size + 1, package::exit_cannot_extract},
        {"a row length of 4 GiB", frame, 0xFFFFFFFFu, package::exit_cannot_extract},
        {"data that is no difference file", testing::zstd_frame(not_a_difference_file),
         static_cast<std::uint32_t>(not_a_difference_file.size()),
         package::exit_invalid_difference},
        mix("mix differences as they should be", {}, package::exit_success),
        {"mix differences cut in half",
         bytes(mixed.data.begin(), mixed.data.begin() + mixed.data.size() / 2),
         mixed.frame_decodes_to, package::exit_cannot_extract, mixed.encoding},
        mix(
            "mix differences of a file with a password", [](bytes& f) { f[61] = 0x5A; },
            package::exit_cannot_extract),
        mix(
            "mix differences of a file shorter than its header", [](bytes& f) { f.resize(100); },
            package::exit_cannot_extract),
        mix(
            "mix differences whose literals start inside the bitmap",
            [](bytes& f) { base::byte_writer(f).u32(55, 129); }, package::exit_cannot_extract),
        mix(
            "mix differences of data that is no difference file",
            [&](bytes& f) { f = not_a_difference_file; }, package::exit_cannot_extract),
        against_old("against OLD as it should be", against.data, package::exit_success,
                    against.old_crc),
        against_old("against OLD cut short", bytes(against.data.begin(), against.data.end() - 9),
                    package::exit_cannot_extract, against.old_crc),
        against_old("against OLD with a byte flipped", flipped, package::exit_cannot_extract,
                    against.old_crc),
        // The row names the OLD it was made against: the installed file is
        // a modified product, as the patch step would find for any row.
        against_old("against another OLD of the same size",
                    testing::zstd_frame_against(r.literal_diff(), other_old),
                    package::exit_patch_failed, patch::crc32_update(0, other_old)),
        // The right OLD recorded, and a frame that still fails: damaged.
        against_old("against the recorded OLD, made against another",
                    testing::zstd_frame_against(r.literal_diff(), other_old),
                    package::exit_cannot_extract, against.old_crc),
        new_alone("NEW against OLD as it should be", package::exit_success,
                  [](testing::package_row&) {}),
        new_alone("NEW against OLD with a byte flipped", package::exit_cannot_extract,
                  [](testing::package_row& row) { row.data[row.data.size() / 2] ^= 0x10; }),
        new_alone("NEW against OLD cut short", package::exit_cannot_extract,
                  [](testing::package_row& row) { row.data.resize(row.data.size() - 9); }),
        // NEW's size and the decoded length must agree with the frame.
        new_alone("NEW against OLD, NEW's size one more", package::exit_cannot_extract,
                  [](testing::package_row& row) { ++row.new_size; }),
        new_alone("NEW against OLD, a decoded length one more", package::exit_cannot_extract,
                  [](testing::package_row& row) { ++row.frame_decodes_to; }),
        new_alone("NEW against OLD, NEW's size 0", package::exit_cannot_extract,
                  [](testing::package_row& row) { row.new_size = 0; }),
        {"against OLD, asking for a window of 2 GiB", huge_window,
         static_cast<std::uint32_t>(r.diff.size() + 4096), package::exit_cannot_extract,
         package::row_encoding::zstd_against_old, against.old_crc},
    };
    for (const row_case& c : kCases) {
        SCOPED_TRACE(c.name);
        temp_dir dir(false);
        write_file(dir / "ZOLT.EXE", r.old_file);
        testing::package_row row = r.row();
        row.data = c.area;
        row.frame_decodes_to = c.decodes_to;
        row.encoding = c.encoding;
        row.old_crc = c.old_crc;
        row.new_crc = c.new_crc;
        row.new_time = c.new_time;
        row.new_size = c.new_size;
        write_updater(dir, testing::package_file(updater_image(), {row}));
        const auto before = contents_of(dir);
        const testing::process_result check =
            without_carriage_returns(testing::run_program(dir.path(), "./UPDZOLT.EXE", {"CHECK"}));
        EXPECT_EQ(contents_of(dir), before);
        const testing::process_result update =
            testing::run_program(dir.path(), "./UPDZOLT.EXE", {"UPDATE"});
        EXPECT_EQ(update.exit_code, c.code) << update.output;
        EXPECT_EQ(check.exit_code, update.exit_code) << check.output;
        // Nothing is left behind by a row that cannot be extracted, nor by
        // one refused for the product it finds.
        if (c.code == package::exit_cannot_extract || c.code == package::exit_patch_failed) {
            EXPECT_EQ(contents_of(dir), before);
        }
        if (c.code != package::exit_success) {
            EXPECT_EQ(testing::last_line(check.output), testing::last_line(update.output))
                << check.output;
        }
    }
}

TEST(UpdaterCheckMode, NamesTheBackupAndTheLeftoversItWouldReplace) {
    temp_dir dir(false);
    write_file(dir / "ZOLT.EXE", shared_releases().old_file);
    write_updater(dir, shipped_package());
    write_file(dir / "ZOLT.$$2", bytes(10, 'x'));
    write_file(dir / "ZOLT.$$3", bytes(10, 'y'));
    write_file(dir / "ZOLT112b.EXE", bytes(10, 'b'));
    const auto before = contents_of(dir);
    const testing::process_result result =
        without_carriage_returns(testing::run_program(dir.path(), "./UPDZOLT.EXE", {"Check"}));
    EXPECT_EQ(result.exit_code, package::exit_success) << result.output;
    for (const char* line : {"The old program would be kept as ZOLT112b.EXE, replacing the earlier "
                             "ZOLT112b.EXE there\n",
                             "Left over from an earlier run, deleted: ZOLT.$$2\n",
                             "Left over from an earlier run, deleted: ZOLT.$$3\n"}) {
        EXPECT_NE(result.output.find(line), std::string::npos) << line << result.output;
    }
    EXPECT_EQ(result.output.find("ZOLT.$$1"), std::string::npos);
    EXPECT_EQ(contents_of(dir), before);
}

// A file system that counts no blocks (ramfs) sets no limit: the update
// runs there, and the check says it would.
TEST(UpdaterWithoutTerminal, UpdatesOnAFileSystemThatCountsNoBlocks) {
    if (testing::launcher() != nullptr) GTEST_SKIP() << "a POSIX file system";
    temp_dir dir(false);
    if (::geteuid() != 0 || ::mount("ramfs", dir.path().c_str(), "ramfs", 0, nullptr) != 0)
        GTEST_SKIP() << "needs root to mount a ramfs";
    struct unmount_at_end {
        const temp_dir& dir;
        ~unmount_at_end() { ::umount2(dir.path().c_str(), MNT_DETACH); }
    } const unmount{dir};
    write_file(dir / "ZOLT.EXE", shared_releases().old_file);
    write_updater(dir, shipped_package());
    const auto check = testing::run_program(dir.path(), "./UPDZOLT.EXE", {"CHECK"});
    EXPECT_EQ(check.exit_code, package::exit_success) << check.output;
    const auto result = testing::run_program(dir.path(), "./UPDZOLT.EXE", {"UPDATE"});
    EXPECT_EQ(result.exit_code, package::exit_success) << result.output;
    EXPECT_EQ(read_file(dir / "ZOLT.EXE"), shared_releases().new_file);
}

// The publisher's way: releases stamped and packed by updpack, the package
// applied by the updater it was built from.
TEST(UpdaterWithoutTerminal, UpdatesWithAPackageBuiltByUpdpack) {
    const std::filesystem::path updpack = testing::program_path("updpack");
    if (!std::filesystem::exists(updpack)) GTEST_SKIP() << "updpack is not built";
    temp_dir dir(false);
    write_file(dir / "OLD", testing::pattern_bytes(testing::release_size, 21));
    write_file(dir / "NEW", testing::next_release(read_file(dir / "OLD"), ""));
    const auto run = [&](const std::vector<std::string>& arguments) {
        const auto result = testing::run_program(dir.path(), updpack.string(), arguments);
        EXPECT_EQ(result.exit_code, package::exit_success) << result.output;
    };
    // OLD keeps no block free for the record, which is appended; NEW's
    // block holds an earlier record, which is replaced.
    run({"stamp", "--append", "OLD", "ZOLT 1.12"});
    run({"stamp", "NEW", "ZOLT 1.13"});
    run({"build", "--updater", testing::updater_binary().string(), "--target", "NEW", "--from",
         "OLD", "-o", "UPDZOLT.EXE"});
    std::filesystem::copy_file(dir / "OLD", dir / "ZOLT.EXE");
    const bytes old_file = read_file(dir / "OLD");
    const bytes new_file = read_file(dir / "NEW");

    const auto result = testing::run_program(dir.path(), "./UPDZOLT.EXE", {"UPDATE"});
    EXPECT_EQ(result.exit_code, package::exit_success) << result.output;
    EXPECT_EQ(testing::last_line(result.output), app::success_line("ZOLT 1.13"));
    EXPECT_EQ(read_file(dir / "ZOLT.EXE"), new_file);
    EXPECT_EQ(read_file(dir / "ZOLT112.EXE"), old_file);
}

// Windows keeps the file of a running program: a ZOLT.EXE that runs while
// the update runs cannot be replaced, and the run says so with exit code 8.
TEST(UpdaterWithoutTerminal, ARunningZoltExeStaysAsItWas) {
    if (testing::launcher() == nullptr) GTEST_SKIP() << "POSIX replaces a running program's file";
    const std::filesystem::path stand_in = testing::program_path("updz_running_product");
    if (!std::filesystem::exists(stand_in)) GTEST_SKIP() << "no " << stand_in;
    temp_dir dir(false);
    bytes product = read_file(stand_in);
    ASSERT_LT(product.size(), testing::release_size);
    product.resize(testing::release_size, 0);
    testing::put_release_record(product, installed, package::release_record_base);
    const bytes new_file = testing::next_release(product, "ZOLT 1.13");
    write_file(dir / "ZOLT.EXE", product);
    write_updater(dir, testing::package_file(
                           updater_image(),
                           {{installed, "ZOLT 1.13", static_cast<std::uint32_t>(product.size()),
                             testing::difference(product, new_file)}}));

    const pid_t running = ::fork();
    if (running == 0) {
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        const std::vector<std::string> words = testing::command_line("./ZOLT.EXE", {});
        std::vector<char*> argv;
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ASSERT_GT(running, 0);
    for (int i = 0; i < 300 && !dir.exists("RUNNING"); ++i) ::usleep(100000);
    EXPECT_TRUE(dir.exists("RUNNING")) << "ZOLT.EXE did not start";

    const auto result = testing::run_program(dir.path(), "./UPDZOLT.EXE", {"UPDATE"});
    write_file(dir / "STOP", {});
    int status = 0;
    ::waitpid(running, &status, 0);
    EXPECT_EQ(result.exit_code, package::exit_cannot_replace) << result.output;
    EXPECT_EQ(testing::last_line(result.output), app::cannot_replace_text);
    EXPECT_EQ(read_file(dir / "ZOLT.EXE"), product);
    EXPECT_FALSE(dir.exists("ZOLT.$$3"));
}

// The updater runs on a machine with nothing installed: no program
// interpreter, so no shared library is loaded.
TEST(UpdaterBinary, IsStaticallyLinked) {
#ifndef UPDZ_STATIC_UPDATER
    GTEST_SKIP() << "sanitized builds link dynamically";
#else
    if (testing::launcher() != nullptr) GTEST_SKIP() << "a program of another system";
    const bytes image = read_file(testing::updater_binary());
    // The size is checked before the header is copied out, so a truncated file fails here instead
    // of being read past its end.
    ASSERT_GE(image.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    std::memcpy(&header, image.data(), sizeof header);
    ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
    // The structures used here are the 64-bit ones; a 32-bit file has other field sizes and would
    // be misread.
    ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
    for (int i = 0; i < header.e_phnum; ++i) {
        // The step is the entry size given in the file. With a table at offset 64 and entries of
        // 56 bytes, the entry with index 2 starts at 64 + 2 * 56 = 176.
        const std::size_t at = header.e_phoff + static_cast<std::size_t>(i) * header.e_phentsize;
        ASSERT_LE(at + sizeof(Elf64_Phdr), image.size());
        Elf64_Phdr segment;
        std::memcpy(&segment, image.data() + at, sizeof segment);
        // A dynamically linked program names its loader in a segment of this type, so finding none
        // in the table shows that the kernel starts the updater without one.
        EXPECT_NE(segment.p_type, static_cast<Elf64_Word>(PT_INTERP));
    }
#endif
}

}  // namespace
}  // namespace updzolt
