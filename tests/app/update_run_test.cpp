// The update run in-process, on a scripted console, in a directory of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/composed_lines.h"
#include "app/fixed_texts.h"
#include "app/update_run.h"
#include "tests/support/scripted_console.h"
#include "tests/support/update_fixture.h"

namespace updzolt::app {
namespace {

using package::lookup_result;
using testing::bytes;
using testing::read_file;
using testing::releases;
using testing::shared_releases;
using testing::temp_dir;
using testing::write_file;

// Records, at every present, whether the run held the break keys and what
// the screen showed.
class recording_console : public scripted_console {
  public:
    using scripted_console::scripted_console;
    void present() override {
        scripted_console::present();
        struct sigaction current {};
        sigaction(SIGINT, nullptr, &current);
        struct sigaction quit {};
        sigaction(SIGQUIT, nullptr, &quit);
        breaks_held.push_back(current.sa_handler == ignore_break &&
                              quit.sa_handler == ignore_break);
        snapshots.push_back(screen().characters_to_string());
    }
    std::vector<bool> breaks_held;
    std::vector<std::string> snapshots;
};

int run(platform::text_console& console, std::vector<std::string_view> arguments) {
    try {
        run_update(arguments, console);
    } catch (const run_end& end) {
        return end.code;
    }
    ADD_FAILURE() << "run_update returned";
    return -1;
}

// The installed product and package as most cases want them.
void usual_files(const temp_dir& dir) {
    write_file(dir / "ZOLT.EXE", shared_releases().old_file);
    write_file(dir / "UPDZOLT.EXE", shared_releases().package());
}

struct run_case {
    const char* name;
    // Fills a new, empty directory before the run. What it leaves out is missing for the run as
    // well, which is how the cases without a product or package file work.
    std::function<void(const temp_dir&)> setup;
    std::vector<std::string_view> arguments;
    std::string keys;
    int code;
    // Compared with the last line the console recorded, so it is the outcome message and not one
    // of the progress or step lines before it.
    std::string message;
    bool updated;  // ZOLT.EXE is the new release, the old one under ZOLT112b.EXE
};

constexpr const char* release = "ZOLT 1.12b";

std::vector<run_case> run_cases() {
    const releases& r = shared_releases();
    return {
        {"update in lower case skips the question",
         usual_files,
         {"update"},
         "",
         package::exit_success,
         success_line("ZOLT 1.13"),
         true},
        {"yes after ignored keys",
         usual_files,
         {},
         "x\r\x1b"
         "5Y",
         package::exit_success,
         success_line("ZOLT 1.13"),
         true},
        {"another first argument asks",
         usual_files,
         {"UPDATE2", "UPDATE"},
         "y",
         package::exit_success,
         success_line("ZOLT 1.13"),
         true},
        {"no at the question",
         usual_files,
         {},
         "n",
         package::exit_user_aborted,
         user_aborted_text,
         false},
        {"end of input answers no",
         usual_files,
         {"/UPDATE"},
         "",
         package::exit_user_aborted,
         user_aborted_text,
         false},
        {"no product file",
         [&r](const temp_dir& dir) { write_file(dir / "UPDZOLT.EXE", r.package()); },
         {"UPDATE"},
         "",
         package::exit_no_product_file,
         "No ZOLT.EXE file present in current directory",
         false},
        {"no package file",
         [&r](const temp_dir& dir) { write_file(dir / "ZOLT.EXE", r.old_file); },
         {"UPDATE"},
         "",
         package::exit_cannot_open_updater,
         lookup_failure_line(lookup_result::cannot_open, release),
         false},
        {"no marker block",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", r.old_file);
             write_file(dir / "UPDZOLT.EXE", testing::pattern_bytes(5000, 3));
         },
         {"UPDATE"},
         "",
         package::exit_cannot_extract,
         lookup_failure_line(lookup_result::no_marker_block, release),
         false},
        {"table cut short",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", r.old_file);
             bytes package = r.package();
             package.resize(1024 + 512 + 1000);
             write_file(dir / "UPDZOLT.EXE", package);
         },
         {"UPDATE"},
         "",
         package::exit_invalid_difference,
         lookup_failure_line(lookup_result::short_table, release),
         false},
        {"product one byte longer than listed",
         [&r](const temp_dir& dir) {
             bytes longer = r.old_file;
             longer.push_back(0);
             write_file(dir / "ZOLT.EXE", longer);
             write_file(dir / "UPDZOLT.EXE", r.package());
         },
         {"UPDATE"},
         "",
         package::exit_patch_failed,
         lookup_failure_line(lookup_result::size_mismatch, release),
         false},
        {"release not listed",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", testing::release_file("ZOLT 1.05", 11));
             write_file(dir / "UPDZOLT.EXE", r.package());
         },
         {"UPDATE"},
         "",
         package::exit_no_version_record,
         lookup_failure_line(lookup_result::release_not_listed, "ZOLT 1.05"),
         false},
        {"no release record",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", testing::release_file("", 11));
             write_file(dir / "UPDZOLT.EXE", r.package());
         },
         {"UPDATE"},
         "",
         package::exit_no_version_record,
         no_version_record_text,
         false},
        {"already current",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", r.new_file);
             write_file(dir / "UPDZOLT.EXE", r.package());
         },
         {"UPDATE"},
         "",
         package::exit_already_current,
         "ZOLT.EXE is already version 1.13 and cannot be updated",
         false},
        {"no name read from a file steers the screen",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", testing::release_file("ZOLT 1.13\x1b[2J", 11));
             auto row = r.row();
             row.to_release = "ZOLT 1.13\x1b[2J";
             write_file(dir / "UPDZOLT.EXE", testing::package_file(bytes(700, 1), {row}));
         },
         {"UPDATE"},
         "",
         package::exit_already_current,
         "ZOLT.EXE is already version 1.13\\x1B[2J and cannot be updated",
         false},
        {"a release number of dots only leaves no backup name: nothing is done",
         [&r](const temp_dir& dir) {
             const bytes product = testing::release_file("ZOLT ..", 7);
             write_file(dir / "ZOLT.EXE", product);
             auto row = r.row();
             row.from_release = "ZOLT ..";
             row.old_size = static_cast<std::uint32_t>(product.size());
             write_file(dir / "UPDZOLT.EXE", testing::package_file(bytes(700, 1), {row}));
         },
         {"UPDATE"},
         "",
         8,
         cannot_replace_text,
         false},
        {"package ends inside the difference data",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", r.old_file);
             bytes package = r.package();
             package.resize(package.size() - r.diff.size() / 2);
             write_file(dir / "UPDZOLT.EXE", package);
         },
         {"UPDATE"},
         "",
         package::exit_cannot_extract,
         cannot_read_package_text,
         false},
        {"difference data is no difference file",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", r.old_file);
             auto row = r.row();
             row.data = testing::pattern_bytes(3000, 5);
             write_file(dir / "UPDZOLT.EXE", testing::package_file(bytes(700, 1), {row}));
         },
         {"UPDATE"},
         "",
         package::exit_invalid_difference,
         invalid_package_text,
         false},
        {"product altered but of the listed size",
         [&r](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", testing::release_file(release, 8));
             write_file(dir / "UPDZOLT.EXE", r.package());
         },
         {"UPDATE"},
         "",
         package::exit_patch_failed,
         old_release_failure_line(release),
         false},
        {"directory in the way of the backup",
         [&r](const temp_dir& dir) {
             usual_files(dir);
             std::filesystem::create_directory(dir / "ZOLT112b.EXE");
         },
         {"UPDATE"},
         "",
         package::exit_cannot_replace,
         cannot_replace_text,
         false},
        {"release whose backup name is ZOLT.EXE itself",
         [](const temp_dir& dir) {
             write_file(dir / "ZOLT.EXE", testing::release_file("ZOLT .", 7));
             const bytes new_file =
                 testing::next_release(testing::release_file("ZOLT .", 7), "ZOLT 1.13");
             const testing::package_row row{
                 "ZOLT .", "ZOLT 1.13", testing::release_size,
                 testing::difference(testing::release_file("ZOLT .", 7), new_file)};
             write_file(dir / "UPDZOLT.EXE", testing::package_file(bytes(700, 1), {row}));
         },
         {"UPDATE"},
         "",
         package::exit_cannot_replace,
         cannot_replace_text,
         false},
        {"stale backup and working files replaced",
         [&r](const temp_dir& dir) {
             usual_files(dir);
             for (const char* name : {"ZOLT112b.EXE", "ZOLT.$$1", "ZOLT.$$2", "ZOLT.$$3"})
                 write_file(dir / name, bytes(10, 'x'));
         },
         {},
         "y",
         package::exit_success,
         success_line("ZOLT 1.13"),
         true},
    };
}

TEST(update_run, EachOutcomeLeavesTheDirectoryAsPromised) {
    for (const run_case& c : run_cases()) {
        SCOPED_TRACE(c.name);
        temp_dir dir(true);
        c.setup(dir);
        const bool had_product = dir.exists("ZOLT.EXE");
        const bytes product_before = had_product ? read_file(dir / "ZOLT.EXE") : bytes();
        const bool had_backup = dir.exists("ZOLT112b.EXE");

        scripted_console console;
        console.add_keys(c.keys);
        EXPECT_EQ(run(console, c.arguments), c.code);
        ASSERT_FALSE(console.lines.empty());
        EXPECT_EQ(console.lines.back(), c.message);

        for (const char* name : {"ZOLT.$$1", "ZOLT.$$2", "ZOLT.$$3"})
            EXPECT_FALSE(dir.exists(name)) << name;
        if (c.updated) {
            EXPECT_EQ(read_file(dir / "ZOLT.EXE"), shared_releases().new_file);
            EXPECT_EQ(read_file(dir / "ZOLT112b.EXE"), shared_releases().old_file);
        } else {
            EXPECT_EQ(dir.exists("ZOLT.EXE"), had_product);
            if (had_product) {
                EXPECT_EQ(read_file(dir / "ZOLT.EXE"), product_before);
            }
            EXPECT_EQ(dir.exists("ZOLT112b.EXE"), had_backup);
        }
        // Two bells per outcome, two more for a leftover file named at the question.
        const bool leftover_named = c.keys == "y" && had_backup;
        EXPECT_EQ(console.standard_output, leftover_named ? "\a\a\a\a" : "\a\a");
    }
}

// The screen at every key read; the last is the outcome box.
class asking_console : public scripted_console {
  public:
    platform::key read_key() override {
        at_keys.push_back(screen());
        return scripted_console::read_key();
    }
    std::vector<platform::text_screen> at_keys;
};

// Release names from the package and ZOLT.EXE, drawn in the outcome box and
// the progress box: whatever their bytes, the screen at the outcome is the
// one a plain name gives except on the message's row, which holds printable
// cells only between the box's borders; the plain display gets no control
// character either.
TEST(update_run, HostileReleaseNamesStayInsideTheOutcomeBox) {
    const releases& r = shared_releases();
    struct name_case {
        const char* name;
        std::string plain, hostile;
        std::function<void(const temp_dir&, const std::string&)> setup;
        int code;
        screen::box_geometry box;
        int message_row;  // in the box's window
    };
    const name_case kCases[] = {
        {"already current, a long name of carriage returns", "ZOLT 1.13",
         "ZOLT " + std::string(26, '\r'),
         [](const temp_dir& dir, const std::string& name) {
             write_file(dir / "ZOLT.EXE", testing::release_file(name, 11));
             testing::package_row row = shared_releases().row();
             row.to_release = name;
             write_file(dir / "UPDZOLT.EXE", testing::package_file(bytes(700, 1), {row}));
         },
         package::exit_already_current, screen::error_box, 4},
        {"not listed, escape sequences and backspaces", "ZOLT 1.10",
         "ZOLT 1.1\x1b[2J\b\b\b\b\b\b\n\r",
         [&r](const temp_dir& dir, const std::string& name) {
             write_file(dir / "ZOLT.EXE", testing::release_file(name, 11));
             write_file(dir / "UPDZOLT.EXE", r.package());
         },
         5, screen::error_box, 4},
        {"success to a release of controls", "ZOLT 1.13", "ZOLT 1\x1b[H\x1b[2J\r\n\b\t\x9b",
         [&r](const temp_dir& dir, const std::string& name) {
             write_file(dir / "ZOLT.EXE", r.old_file);
             testing::package_row row = r.row();
             row.to_release = name;
             write_file(dir / "UPDZOLT.EXE", testing::package_file(bytes(700, 1), {row}));
         },
         package::exit_success, screen::success_box, 2},
    };
    const auto outcome = [](const name_case& c, const std::string& name, asking_console& console) {
        temp_dir dir(true);
        c.setup(dir, name);
        EXPECT_EQ(run(console, {"UPDATE"}), c.code);
    };
    for (const name_case& c : kCases) {
        SCOPED_TRACE(c.name);
        asking_console plain, hostile;
        outcome(c, c.plain, plain);
        outcome(c, c.hostile, hostile);
        ASSERT_FALSE(plain.at_keys.empty());
        ASSERT_FALSE(hostile.at_keys.empty());
        const platform::text_screen& want = plain.at_keys.back();
        const platform::text_screen& got = hostile.at_keys.back();
        const int message_row = c.box.top + c.message_row - 1;
        for (int row = 1; row <= platform::screen_rows; ++row)
            for (int column = 1; column <= platform::screen_columns; ++column) {
                if (row == message_row && column > c.box.left && column < c.box.right) {
                    const auto ch = got.at(column, row).character;
                    EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << column << "," << row;
                } else {
                    EXPECT_EQ(got.at(column, row), want.at(column, row)) << column << "," << row;
                }
            }
        for (const std::string& line : hostile.lines)
            for (const char ch : line)
                EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 &&
                            static_cast<unsigned char>(ch) < 0x7F)
                    << line;
    }
}

TEST(update_run, BreakKeysAreHeldUntilTheEndAndGivenBack) {
    temp_dir dir(true);
    usual_files(dir);
    struct sigaction mine {};
    mine.sa_handler = [](int) {};
    struct sigaction before_int {
    }, before_quit{};
    sigaction(SIGINT, &mine, &before_int);
    sigaction(SIGQUIT, &mine, &before_quit);

    recording_console console;
    console.add_keys("y");
    EXPECT_EQ(run(console, {}), 0);

    ASSERT_GE(console.breaks_held.size(), 2u);
    // Every present but the last (after the handlers were given back).
    for (std::size_t i = 0; i + 1 < console.breaks_held.size(); ++i)
        EXPECT_TRUE(console.breaks_held[i]) << "present " << i;
    EXPECT_FALSE(console.breaks_held.back());
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, mine.sa_handler);
    sigaction(SIGQUIT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, mine.sa_handler);
    sigaction(SIGINT, &before_int, nullptr);
    sigaction(SIGQUIT, &before_quit, nullptr);
}

TEST(update_run, StepsAreCheckedOffAndTheScreenIsGivenBack) {
    temp_dir dir(true);
    usual_files(dir);
    recording_console console(0x1E);  // yellow on blue, found at start
    EXPECT_EQ(run(console, {"UPDATE"}), 0);

    // Some screen before the outcome shows all five steps checked off.
    const std::string check = "\u221A ";  // code page 437 0xFB
    bool all_checked = false;
    for (const std::string& shot : console.snapshots)
        all_checked = all_checked || shot.find(check + step_texts[4]) != std::string::npos;
    EXPECT_TRUE(all_checked);

    // Afterwards: the message on row 1 in the colours found at start, the
    // rest blank, the cursor one row down in its normal shape.
    const platform::text_screen& screen = console.screen();
    const std::string message = success_line("ZOLT 1.13");
    for (int row = 1; row <= platform::screen_rows; ++row) {
        for (int column = 1; column <= platform::screen_columns; ++column) {
            const platform::cell& c = screen.at(column, row);
            const char expected = (row == 1 && column <= static_cast<int>(message.size()))
                                      ? message[static_cast<std::size_t>(column - 1)]
                                      : ' ';
            ASSERT_EQ(c.character, static_cast<std::uint8_t>(expected)) << column << "," << row;
            ASSERT_EQ(c.attribute, 0x1E) << column << "," << row;
        }
    }
    EXPECT_EQ(screen.cursor_row(), 2);
    EXPECT_EQ(screen.shape(), platform::cursor_shape::normal);
    EXPECT_EQ(screen.current_window(), platform::window_rect{});
}

TEST(update_run, PatchProgressStaysWithinTheBar) {
    temp_dir dir(true);
    usual_files(dir);
    scripted_console console;
    EXPECT_EQ(run(console, {"UPDATE"}), 0);

    // The bar moves one percent per call of the engine, from the patch's
    // title until step 4 is reported done.
    const std::string title = "progress 0 " + patch_progress_title("ZOLT 1.12b", "ZOLT 1.13");
    auto line = std::find(console.lines.begin(), console.lines.end(), title);
    ASSERT_NE(line, console.lines.end());
    int expected = 1;
    for (++line; line != console.lines.end(); ++line) {
        if (line->find(step_texts[3]) != std::string::npos) break;
        if (line->rfind("progress ", 0) == 0) {
            EXPECT_EQ(*line, "progress " + std::to_string(expected++));
        }
    }
    EXPECT_GT(expected, 50);
    EXPECT_LE(expected - 1, 100);
}

TEST(update_run, KeysTypedDuringTheRunDoNotEndTheOutcome) {
    temp_dir dir(true);
    usual_files(dir);
    scripted_console console;
    console.add_keys("yabc");
    console.add_pause();
    console.add_keys("q");
    EXPECT_EQ(run(console, {}), 0);
    EXPECT_EQ(console.keys_read, 5);
}

TEST(update_run, NewExecutableKeepsTheModeOfTheOld) {
    temp_dir dir(true);
    usual_files(dir);
    ::chmod("ZOLT.EXE", 0750);
    scripted_console console;
    EXPECT_EQ(run(console, {"UPDATE"}), 0);
    struct stat info {};
    ASSERT_EQ(::stat("ZOLT.EXE", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
}

}  // namespace
}  // namespace updzolt::app
