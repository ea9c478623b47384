// updpack run as a publisher runs it: mistakes refused without a file lost,
// the release record on real programs, and the conventions every command
// keeps (--version, -q/-v, help width, messages, --json, SHA-256).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "package/product_version.h"
#include "tests/support/update_fixture.h"
#include "tests/support/updater_process.h"
#include "tests/tools/file_snapshot.h"
#include "tools/packer/internal/sha256.h"

namespace updzolt {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::read_file;
using testing::write_file;

struct run_result {
    int exit_code = -1;
    std::string out, err;
    int signal = 0;  // that ended updpack, or 0
};

// In a child: writes past this many bytes fail as on a full disk.
int limit_file_size(rlim_t bytes) {
    const rlimit limit{bytes, bytes};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 125;
}

// The name's bytes in hexadecimal.
std::string hex_of(const std::string& name) {
    std::string hex;
    char digits[3];
    for (const char c : name) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        hex += digits;
    }
    return hex;
}

class Publisher : public ::testing::Test {
  protected:
    void SetUp() override {
        updpack_ = testing::program_path("updpack").string();
        updater_ = testing::updater_binary().string();
        // A skip in SetUp also keeps the test body from running, so a build without these two
        // programs reports skipped tests, not failures.
        if (!fs::exists(updpack_) || !fs::exists(updater_)) GTEST_SKIP() << "not built";
        fs::create_directories(root_ / "work");
        // The two products form one update step: OLD.EXE carries the record ZOLT 1.12, and NEW.EXE
        // is derived from the same bytes with ZOLT 1.13. The order matters to build, which refuses
        // an old release that is not older than the target.
        const bytes old_file = testing::release_file("ZOLT 1.12", 7);
        write_file(path("OLD.EXE"), old_file);
        write_file(path("NEW.EXE"), testing::next_release(old_file, "ZOLT 1.13"));
        // The updater is used as a copy inside work, because one case names it as the output of
        // build; if that refusal broke, the copy would be lost and not the built program.
        fs::copy_file(updater_, path("updzolt"));
    }

    // Full path for the test process itself. Arguments to updpack mostly use bare names instead,
    // which resolve because the tool runs with work as its current directory.
    std::string path(const std::string& name) const { return (root_ / "work" / name).string(); }

    // Runs updpack in the work directory; standard output and error apart.
    // more() runs in the child last before updpack starts (0 to go on).
    run_result updpack(
        const std::vector<std::string>& arguments,
        const std::function<int()>& more = [] { return 0; }) const {
        const std::string out_file = (root_ / "stdout").string();
        const testing::child_end end = testing::run_child(
            root_ / "work", testing::command_line(updpack_, arguments), std::chrono::seconds(60),
            [&] {
                const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd < 0 || ::dup2(fd, 1) != 1) return 125;
                return more();
            });
        const bytes out = read_file(out_file);
        return {end.result.exit_code, std::string(out.begin(), out.end()), end.result.output,
                end.signal};
    }

    // Passes no -f, so `out` must name a file that does not exist yet. Since -q is given, standard
    // output stays empty, while warnings still arrive in err. The exit code is left to the caller
    // to check.
    run_result build_package(const std::string& out) const {
        // One block size: the encoder's search for the best one is not tested here.
        return updpack({"build", "-q", "--block-size", "16", "--updater", "updzolt", "--target",
                        "NEW.EXE", "--from", "OLD.EXE", "-o", out});
    }

    std::string updpack_, updater_;
    // Must stay declared before root_: members are initialised in declaration order, and root_
    // takes its value from this one.
    testing::temp_dir root_dir_;
    fs::path root_ = root_dir_.path();
};

// Each mistake is refused with its reason, on standard error after
// "updpack: ", and no file is changed, created or removed.
TEST_F(Publisher, MistakesAreRefusedAndNoFileIsLost) {
    // BUILT.EXE and D.MDF are valid inputs for later cases: the first is offered as an updater
    // that already holds a package, the second is what the apply cases read and try to write over.
    ASSERT_EQ(build_package("BUILT.EXE").exit_code, 0);
    ASSERT_EQ(updpack({"diff", "--block-size", "16", "OLD.EXE", "NEW.EXE", "D.MDF"}).exit_code, 0);
    // The link's target is relative and resolves against the link's own directory, so it reaches
    // work/OLD.EXE.
    fs::create_symlink("OLD.EXE", path("LINK.EXE"));
    // A hard link has no target to follow, so comparing resolved paths would miss it; the two
    // names can be matched only by the identity of the file behind them.
    fs::create_hard_link(path("NEW.EXE"), path("HARD.EXE"));
    fs::create_directory(path("FOLDER"));
    // A plain open of a FIFO for writing waits for a reader, and there is none here. The tool has
    // to look at the kind of file before opening it, or the run would hang.
    ASSERT_EQ(::mkfifo(path("FIFO").c_str(), 0600), 0);
    write_file(path("EXISTING"), {'k', 'e', 'e', 'p'});
    // Filled with a pattern and given no release record, so a stamp into its block 1 would destroy
    // content.
    write_file(path("PLAIN.EXE"), testing::pattern_bytes(testing::release_size, 3));
    // Ends with -o on purpose: the first word that `with` appends becomes the output file, and
    // further words are extra options. For example, with(build, {"U", "--threads", "-1"}) ends in
    // "-o U --threads -1".
    const std::vector<std::string> build = {"build",   "--updater", "updzolt", "--target",
                                            "NEW.EXE", "--from",    "OLD.EXE", "-o"};
    // Takes the words by value, so the shared `build` list stays unchanged from case to case.
    auto with = [](std::vector<std::string> words, const std::vector<std::string>& more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    // The message is a part of the expected text, not all of it. Bad command lines give 64 and
    // refused build, diff and stamp runs give 1, while apply has codes of its own: 10 when the
    // output is OLD, 8 for the other outputs tried here. Several cases add -f to show that force
    // does not lift the refusal of an input file, a directory or a FIFO.
    struct {
        const char* name;
        std::vector<std::string> arguments;
        int exit_code;
        const char* message;
    } const cases[] = {
        {"build over the target", with(build, {"NEW.EXE"}), 1, "same file as --target NEW.EXE"},
        {"build over an old release", with(build, {"OLD.EXE"}), 1, "same file as --from OLD.EXE"},
        {"build over the updater", with(build, {"updzolt"}), 1, "same file as --updater"},
        {"build over a link to an old release", with(build, {"LINK.EXE"}), 1,
         "same file as --from OLD.EXE"},
        {"build over a hard link to the target", with(build, {"HARD.EXE", "-f"}), 1,
         "same file as --target"},
        {"build over an existing file", with(build, {"EXISTING"}), 1,
         "EXISTING exists; give -f (--force) to replace it"},
        {"build into a directory", with(build, {"FOLDER", "-f"}), 1, "FOLDER is a directory"},
        {"build into a FIFO", with(build, {"FIFO", "-f"}), 1, "FIFO is a FIFO"},
        {"a product file as updater",
         {"build", "--updater", "OLD.EXE", "--target", "NEW.EXE", "--from", "OLD.EXE", "-o", "U"},
         1,
         "OLD.EXE is a product file (it has the release record \"ZOLT 1.12\")"},
        {"a built package as updater",
         {"build", "--updater", "BUILT.EXE", "--target", "NEW.EXE", "--from", "OLD.EXE", "-o", "U"},
         1,
         "BUILT.EXE already holds an update package"},
        {"updpack as updater",
         {"build", "--updater", updpack_, "--target", "NEW.EXE", "--from", "OLD.EXE", "-o", "U"},
         1,
         "is not an updater build"},
        {"target and old swapped",
         {"build", "--updater", "updzolt", "--target", "OLD.EXE", "--from", "NEW.EXE", "-o", "U"},
         1,
         "not older than the --target release ZOLT 1.12"},
        {"the same old release twice", with(build, {"U", "--from", "LINK.EXE"}), 1,
         "has a row already"},
        {"threads below one", with(build, {"U", "--threads", "-1"}), 64,
         "'-1' is not a whole number from 1 to 1024"},
        {"block size 0", with(build, {"U", "--block-size", "0"}), 64, "--block-size"},
        {"an unknown option", with(build, {"U", "--fast"}), 64, "--fast"},
        {"diff over OLD through a link",
         {"diff", "OLD.EXE", "NEW.EXE", "LINK.EXE"},
         1,
         "same file as OLD OLD.EXE"},
        {"diff over an existing file",
         {"diff", "OLD.EXE", "NEW.EXE", "EXISTING"},
         1,
         "EXISTING exists"},
        {"apply over OLD", {"apply", "-f", "D.MDF", "OLD.EXE", "LINK.EXE"}, 10, "same file as OLD"},
        {"apply over the difference file",
         {"apply", "-f", "D.MDF", "OLD.EXE", "D.MDF"},
         8,
         "same file as DIFF"},
        {"apply over an existing file",
         {"apply", "D.MDF", "OLD.EXE", "EXISTING"},
         8,
         "EXISTING exists"},
        {"apply into a directory",
         {"apply", "-f", "D.MDF", "OLD.EXE", "FOLDER"},
         8,
         "is a directory"},
        {"stamp over the program's data",
         {"stamp", "PLAIN.EXE", "ZOLT 1.12", "--block", "1"},
         1,
         "holds data of the program"},
        {"stamp past the end", {"stamp", "OLD.EXE", "ZOLT 1.12", "--block", "9"}, 1, "--append"},
        {"stamp with --append and --block",
         {"stamp", "OLD.EXE", "ZOLT 1.12", "--append", "--block", "1"},
         64,
         "excludes"},
        {"an unknown command", {"bulid"}, 64, "unknown command 'bulid'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, so a case that does change a file is blamed for it alone and
        // the cases after it are compared with what they really started from.
        const auto before = testing::files_under(root_ / "work");
        const run_result r = updpack(c.arguments);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(r.err.rfind("updpack: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Bounds the first line of the message to 400 characters. It also fails when there is no
        // line end at all, since npos is larger than any bound.
        EXPECT_LT(r.err.find('\n'), 400u) << r.err;
        EXPECT_EQ(testing::files_under(root_ / "work"), before);
    }
}

// A stamped copy of a real program runs as the program did: the appended
// block lies where the system's loader does not look.
TEST_F(Publisher, AppendedRecordLeavesRealProgramsWorking) {
    struct {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
    } const programs[] = {
        {"the system's echo", "/bin/echo", {"stamped", "and", "running"}},
        {"the system's env", "/usr/bin/env", {"-i", "A=1", "/usr/bin/env"}},
        {"updpack", updpack_, {"--version"}},
        {"the updater", updater_, {"--help"}},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        if (!fs::exists(p.program)) continue;
        const testing::process_result original =
            testing::run_program(root_, p.program, p.arguments);
        fs::copy_file(p.program, path("PROGRAM"), fs::copy_options::overwrite_existing);
        const auto size = fs::file_size(path("PROGRAM"));
        const run_result stamped = updpack({"stamp", "--append", "PROGRAM", "ZOLT 1.13"});
        ASSERT_EQ(stamped.exit_code, 0) << stamped.err;
        const auto grown = fs::file_size(path("PROGRAM"));
        EXPECT_EQ(grown, std::max<std::uintmax_t>(0x120000, (size + 511) / 512 * 512) + 512);
        package::product_facts product;
        ASSERT_EQ(package::read_product_version(path("PROGRAM").c_str(), product,
                                                [](package::exit_code, const char*) {}),
                  package::version_result::found);
        EXPECT_EQ(product.installed_release, "ZOLT 1.13");

        const testing::process_result copy =
            testing::run_program(root_, path("PROGRAM"), p.arguments);
        EXPECT_EQ(copy.exit_code, original.exit_code);
        EXPECT_EQ(copy.output, original.output);
    }
}

TEST_F(Publisher, EveryCommandHasVersionQuietVerboseAndNarrowHelp) {
    const run_result version = updpack({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // Only the start is compared, because the revision that follows differs between builds.
    EXPECT_EQ(version.out.rfind("updpack 1.13 (revision ", 0), 0u) << version.out;
    for (const char* command : {"diff", "apply", "info", "stamp", "build", "list"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(updpack({command, "--version"}).out, version.out);
        const run_result help = updpack({command, "--help"});
        EXPECT_EQ(help.exit_code, 0);
        std::istringstream lines(help.out);
        // getline removes the line end, so the limit is 80 visible characters for each help line.
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
        for (const char* option : {"-q,--quiet", "-v,--verbose", "--version"})
            EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }

    // -q leaves nothing but the result, -v adds details.
    ASSERT_EQ(updpack({"diff", "--block-size", "16", "OLD.EXE", "NEW.EXE", "D.MDF"}).exit_code, 0);
    const run_result normal = updpack({"info", "D.MDF"});
    const run_result quiet = updpack({"info", "-q", "D.MDF"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out, "");
    // D.MDF exists from the diff above, so this run and the next need -f to get as far as writing.
    EXPECT_EQ(updpack({"diff", "-q", "-f", "OLD.EXE", "NEW.EXE", "D.MDF"}).out, "");
    EXPECT_NE(updpack({"diff", "-v", "-f", "OLD.EXE", "NEW.EXE", "D.MDF"}).out.find("old_crc"),
              std::string::npos);
    // Serves two checks: build_package passes -q, so its output must be empty, and U.EXE is then
    // the package that list reads.
    EXPECT_EQ(build_package("U.EXE").out, "");
    const run_result listed = updpack({"list", "-v", "U.EXE"});
    EXPECT_NE(listed.out.find("new_crc"), std::string::npos) << listed.out;
    EXPECT_EQ(updpack({"list", "-q", "U.EXE"}).out, "");
}

// --version of the updater prints and exits, and reads no package: a run
// would have asked, ended with a code other than 0, and written lines.
TEST_F(Publisher, UpdaterVersionChangesNothing) {
    ASSERT_EQ(build_package("UPDZOLT.EXE").exit_code, 0);
    // Puts a product file beside the package, so that the unchanged snapshot below means
    // something: an update run would have had a program to work on.
    fs::copy_file(path("OLD.EXE"), path("ZOLT.EXE"));
    const auto before = testing::files_under(root_ / "work");
    // Started directly, not through updpack, which also requires that build wrote an executable
    // file.
    const testing::process_result r =
        testing::run_program(root_ / "work", "./UPDZOLT.EXE", {"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output.rfind("updzolt 1.13 (revision ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("updates to ZOLT 1.13"), std::string::npos) << r.output;
    EXPECT_EQ(testing::files_under(root_ / "work"), before);
}

// The digest build prints is the file's; list and list --json show it.
TEST_F(Publisher, BuildPrintsTheDigestAndListShowsItAsJson) {
    const run_result built = updpack({"build", "--updater", "updzolt", "--target", "NEW.EXE",
                                      "--from", "OLD.EXE", "-o", "UPDZOLT.EXE"});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const std::string digest = packer::internal::sha256_hex(read_file(path("UPDZOLT.EXE")));
    EXPECT_NE(built.out.find("SHA-256: " + digest + "\n"), std::string::npos) << built.out;
    EXPECT_EQ(built.err.find("warning"), std::string::npos) << built.err;
    EXPECT_NE(updpack({"list", "UPDZOLT.EXE"}).out.find("SHA-256: " + digest), std::string::npos);

    const run_result listed = updpack({"list", "--json", "UPDZOLT.EXE"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const auto json = nlohmann::json::parse(listed.out);
    EXPECT_EQ(json["updpack_json"], 1);
    EXPECT_EQ(json["ok"], true);
    EXPECT_EQ(json["sha256"], digest);
    EXPECT_EQ(json["size"], fs::file_size(path("UPDZOLT.EXE")));
    EXPECT_EQ(json["updater"]["identified"], true);
    EXPECT_EQ(json["updater"]["announces"], "ZOLT 1.13");
    ASSERT_EQ(json["rows"].size(), 8u);
    EXPECT_EQ(json["rows"][0]["from_release"], "ZOLT 1.12");
    EXPECT_EQ(json["rows"][0]["to_release"], "ZOLT 1.13");
    EXPECT_EQ(json["rows"][0]["old_size"], fs::file_size(path("OLD.EXE")));
    EXPECT_EQ(json["rows"][0]["ok"], true);
    const auto& row = json["rows"][0];
    EXPECT_NEAR(row["share_of_new"].get<double>(),
                100.0 * row["data_length"].get<double>() / row["new_size"].get<double>(), 0.005);
    EXPECT_EQ(json["rows"][1]["used"], false);

    // Without a package: exit code 2, and a JSON object that says why.
    const run_result none = updpack({"list", "--json", "OLD.EXE"});
    EXPECT_EQ(none.exit_code, 2);
    const auto failed = nlohmann::json::parse(none.out);
    EXPECT_EQ(failed["ok"], false);
    EXPECT_NE(failed["error"].get<std::string>().find("no marker block"), std::string::npos);
}

// A row compressed against OLD decodes only with OLD; list shows the CRC-32
// of the OLD it records, which the updater compares with its working copy,
// and for a row of NEW alone the NEW that its fields rebuild the file for.
TEST_F(Publisher, ListShowsTheOldCrcOfARowAgainstOld) {
    const auto& releases = testing::shared_releases();
    for (const testing::package_row& row :
         {releases.against_old_row(), releases.new_against_old_row()}) {
        SCOPED_TRACE(static_cast<int>(row.encoding));
        write_file(path("P.EXE"), testing::package_file(bytes(1000, 0x90), {row}));
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(row.old_crc));
        const run_result r = updpack({"list", "P.EXE"});
        EXPECT_NE(r.out.find(std::string("decodes only with OLD, CRC-32 ") + crc),
                  std::string::npos)
            << r.out;
        const auto json = nlohmann::json::parse(updpack({"list", "--json", "P.EXE"}).out);
        EXPECT_EQ(json["rows"][0]["old_crc"], crc);
        EXPECT_FALSE(json["rows"][1].contains("old_crc"));
        const bool alone = row.encoding == package::row_encoding::zstd_new_against_old;
        EXPECT_EQ(json["rows"][0].contains("new_size"), alone);
        if (alone) {
            EXPECT_EQ(json["rows"][0]["new_size"], releases.new_file.size());
            std::snprintf(crc, sizeof crc, "%08X",
                          static_cast<unsigned>(patch::crc32_update(0, releases.new_file)));
            EXPECT_EQ(json["rows"][0]["new_crc"], crc);
        }
    }
}

TEST_F(Publisher, ListTellsAnUpdaterPartThatIsNone) {
    ASSERT_EQ(build_package("UPDZOLT.EXE").exit_code, 0);
    bytes file = read_file(path("UPDZOLT.EXE"));
    const std::string tag = package::updater_tag();
    int changed = 0;
    // Spoils each occurrence of the tag by flipping one bit of its first byte. The next search
    // starts at the same place: it no longer matches there and moves on, whereas without the flip
    // the loop would find the same spot forever. No byte is added or removed, so the package keeps
    // its offsets.
    for (auto at = std::search(file.begin(), file.end(), tag.begin(), tag.end()); at != file.end();
         at = std::search(at, file.end(), tag.begin(), tag.end()), ++changed)
        *at ^= 0x20;
    // Without this, a package in which the tag was never found would go on unmodified and the
    // checks below would fail for a misleading reason.
    ASSERT_GT(changed, 0);
    write_file(path("UPDZOLT.EXE"), file);
    const run_result r = updpack({"list", "UPDZOLT.EXE"});
    // Code 1 means a package was found but has a problem; a file with no package at all gives 2.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("updater: NOT an updater build"), std::string::npos) << r.out;
    const auto json = nlohmann::json::parse(updpack({"list", "--json", "UPDZOLT.EXE"}).out);
    EXPECT_EQ(json["updater"]["identified"], false);
    EXPECT_EQ(json["ok"], false);
}

// A target release other than the one the updater's texts announce would
// have users told both: refused, and built only with --force, with a warning.
TEST_F(Publisher, BuildRefusesATargetTheUpdaterDoesNotAnnounce) {
    ASSERT_EQ(updpack({"stamp", "NEW.EXE", "ZOLT 1.14"}).exit_code, 0);
    const std::string mismatch =
        "the --target release is ZOLT 1.14, but the updater's texts announce ZOLT 1.13";
    struct {
        const char* name;
        std::vector<std::string> more;
        int exit_code;
        std::string message;
        bool written;
    } const cases[] = {
        {"without --force", {}, 1, "updpack: " + mismatch + ": users would be told both", false},
        {"with --force", {"-f"}, 0, "updpack: warning: " + mismatch, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> words = {"build",     "-q",      "--block-size", "16",
                                          "--updater", "updzolt", "--target",     "NEW.EXE",
                                          "--from",    "OLD.EXE", "-o",           "UPDZOLT.EXE"};
        words.insert(words.end(), c.more.begin(), c.more.end());
        const run_result r = updpack(words);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(path("UPDZOLT.EXE")), c.written);
    }
}

// info --json keeps every byte of the texts: byte b is the character U+00bb.
TEST_F(Publisher, InfoAsJsonKeepsTheTextsBytes) {
    // The byte E9 followed by a line end is not valid UTF-8, so it cannot stand in JSON as it is.
    // Mapped to U+00E9, it can be turned back into the one byte it came from.
    ASSERT_EQ(
        updpack({"diff", "--text1", "caf\xE9\n\x1b[2J", "OLD.EXE", "NEW.EXE", "D.MDF"}).exit_code,
        0);
    const run_result r = updpack({"info", "--json", "D.MDF"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["updpack_json"], 1);
    EXPECT_EQ(json["ok"], true);
    EXPECT_EQ(json["format_version"], "1.50");
    EXPECT_EQ(json["text1"], "caf\u00e9\n\u001b[2J");
    // A text that was not given appears as an empty string, so readers of the JSON need not handle
    // a missing key.
    EXPECT_EQ(json["text2"], "");
    EXPECT_EQ(json["has_password"], false);
    EXPECT_EQ(json["old_crc"].get<std::string>().size(), 8u);
    EXPECT_GT(json["block_count"].get<int>(), 0);
    // The share of NEW, a number in percent with two decimals.
    EXPECT_EQ(json["new_size"], fs::file_size(path("NEW.EXE")));
    // Here the whole difference file is measured, header and texts included, whereas the share in
    // a row of list is taken from the row's data_length.
    const double share = 100.0 * static_cast<double>(fs::file_size(path("D.MDF"))) /
                         static_cast<double>(fs::file_size(path("NEW.EXE")));
    EXPECT_NEAR(json["share_of_new"].get<double>(), share, 0.005);

    write_file(path("NOT.MDF"), {'x'});
    const run_result bad = updpack({"info", "--json", "NOT.MDF"});
    // info has its own code for a file it cannot read as a difference file, and still prints a
    // JSON object with ok set to false.
    EXPECT_EQ(bad.exit_code, 3);
    EXPECT_EQ(nlohmann::json::parse(bad.out)["ok"], false);
}

// A release name in a file may hold any bytes: printed raw, these would set
// the terminal's title, move the cursor and clear the screen.
constexpr const char* hostile_name =
    "ZOLT 1.1\x1b]0;owned\a\r\n\b\x9b"
    "2J";
// The expected form of hostile_name: line ends become \r and \n, and the other bytes outside
// printable ASCII become \x with two uppercase digits, so \a shows as \x07. The name's literal is
// split before 2J because a \x escape takes in all hex digits that follow, and the 2 would be one.
constexpr const char* hostile_shown = "ZOLT 1.1\\x1B]0;owned\\x07\\r\\n\\x08\\x9B2J";

// Only printable ASCII and line ends, whatever the files hold.
bool only_printable_lines(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Stricter than a check for escape sequences: tabs, carriage returns, DEL (0x7F) and all
        // bytes above it fail too, so even valid UTF-8 beyond ASCII is refused.
        if ((byte < 0x20 && c != '\n') || byte >= 0x7F) return false;
    }
    // Empty text passes as well; the caller's search for the expected name is what catches a
    // command that printed nothing.
    return true;
}

// Every name read from a file reaches the terminal escaped, in each command
// that prints one; --json keeps the bytes, escaped as JSON.
TEST_F(Publisher, NamesFromFilesArePrintedEscaped) {
    using testing::package_row;
    const bytes hostile_product = testing::release_file(hostile_name, 7);
    struct name_case {
        const char* name;
        std::function<void()> setup;
        std::vector<std::string> arguments;
        std::string shown;  // the escaped name in context
    };
    const name_case kCases[] = {
        {"list: release names of the rows and the updater's announcement",
         [&] {
             const bytes image = testing::fake_updater(70000, hostile_name);
             write_file(path("P.EXE"), testing::package_file(
                                           image, {{hostile_name, "ZOLT 1.13", 9, bytes(600, 1)},
                                                   {"ZOLT 1.10", hostile_name, 9, bytes(600, 2)}}));
         },
         {"list", "P.EXE"},
         "announces " + std::string(hostile_shown)},
        {"list: a row's problem naming row 0's release",
         [&] {
             write_file(path("P.EXE"),
                        testing::package_file(testing::fake_updater(70000),
                                              {{"ZOLT 1.10", hostile_name, 9, bytes(600, 1)},
                                               {"ZOLT 1.11", "ZOLT 1.13", 9, bytes(600, 2)}}));
         },
         {"list", "P.EXE"},
         "differs from row 0's " + std::string(hostile_shown)},
        {"build: an old release with a bad name",
         [&] { write_file(path("BAD.EXE"), hostile_product); },
         {"build", "-q", "--updater", "updzolt", "--target", "NEW.EXE", "--from", "BAD.EXE", "-o",
          "U.EXE"},
         "release name '" + std::string(hostile_shown) + "'"},
        {"build: a product file given as the updater",
         [&] { write_file(path("HOSTILE.EXE"), hostile_product); },
         {"build", "-q", "--updater", "HOSTILE.EXE", "--target", "NEW.EXE", "--from", "OLD.EXE",
          "-o", "U.EXE"},
         "release record \"" + std::string(hostile_shown) + "\""},
        {"build: the release the updater announces",
         [&] { write_file(path("FAKE"), testing::fake_updater(70000, hostile_name)); },
         {"build", "-f", "--block-size", "16", "--updater", "FAKE", "--target", "NEW.EXE", "--from",
          "OLD.EXE", "-o", "U.EXE"},
         "texts announce " + std::string(hostile_shown)},
        {"stamp: the record written over",
         [&] { write_file(path("S.EXE"), hostile_product); },
         {"stamp", "-v", "S.EXE", "ZOLT 1.14"},
         "replaces the record \"" + std::string(hostile_shown) + "\""},
        {"stamp: an earlier record",
         [&] { write_file(path("S.EXE"), hostile_product); },
         {"stamp", "--append", "S.EXE", "ZOLT 1.14"},
         "already has the release record \"" + std::string(hostile_shown) + "\""},
    };
    for (const name_case& c : kCases) {
        SCOPED_TRACE(c.name);
        c.setup();
        const run_result r = updpack(c.arguments);
        const std::string all = r.out + r.err;
        EXPECT_TRUE(only_printable_lines(all)) << all;
        EXPECT_NE(all.find(c.shown), std::string::npos) << all;
    }

    const run_result json = updpack({"list", "--json", "P.EXE"});
    EXPECT_TRUE(only_printable_lines(json.out)) << json.out;
    const auto rows = nlohmann::json::parse(json.out)["rows"];
    EXPECT_EQ(rows[0]["to_release"], "ZOLT 1.1\u001b]0;owned\u0007\r\n\b\u009b2J");
}
// stamp writes the file itself and nothing through it: a link is refused,
// a file of several names needs --force (and then only that name changes),
// a full disk leaves the file as it was, and the record that is there
// already is a success that writes nothing.
TEST_F(Publisher, StampWritesOnlyTheFileItselfAndWholeOrNotAtAll) {
    const std::string outside = (root_ / "OUTSIDE").string();
    const bytes product = read_file(path("OLD.EXE"));
    const bytes small = testing::pattern_bytes(4000, 5);
    struct {
        const char* name;
        std::function<void()> setup;
        std::vector<std::string> arguments;
        std::function<int()> limit;
        int exit_code;
        const char* message;
        // What each name holds afterwards: its release record, "" for none,
        // or "same" for the bytes it held before.
        std::map<std::string, std::string> after;
    } const cases[] = {
        {"a link planted to a file elsewhere",
         [&] {
             write_file(outside, small);
             fs::create_symlink(outside, path("LINK"));
         },
         {"stamp", "--append", "LINK", "ZOLT 1.13"},
         [] { return 0; },
         1,
         "LINK is a symbolic link",
         {{outside, "same"}}},
        {"a file of two names",
         [&] {
             write_file(path("A.EXE"), product);
             fs::create_hard_link(path("A.EXE"), path("B.EXE"));
         },
         {"stamp", "A.EXE", "ZOLT 1.14"},
         [] { return 0; },
         1,
         "A.EXE has 2 names (hard links)",
         {{path("A.EXE"), "same"}, {path("B.EXE"), "same"}}},
        {"a file of two names with --force",
         [&] {
             write_file(path("A.EXE"), product);
             fs::create_hard_link(path("A.EXE"), path("B.EXE"));
         },
         {"stamp", "--force", "A.EXE", "ZOLT 1.14"},
         [] { return 0; },
         0,
         "warning: A.EXE had 2 names (hard links): only A.EXE has the record",
         {{path("A.EXE"), "ZOLT 1.14"}, {path("B.EXE"), "same"}}},
        {"--append on a full disk",
         [&] { write_file(path("P.EXE"), small); },
         {"stamp", "--append", "P.EXE", "ZOLT 1.13"},
         [] { return limit_file_size(64 * 1024); },
         1,
         "cannot write P.EXE: File too large",
         {{path("P.EXE"), "same"}}},
        {"the record that is there already",
         [&] { write_file(path("A.EXE"), product); },
         {"stamp", "A.EXE", "ZOLT 1.12"},
         [] { return 0; },
         0,
         "",
         {{path("A.EXE"), "same"}}},
        {"--append with the record there already",
         [&] { write_file(path("A.EXE"), product); },
         {"stamp", "--append", "A.EXE", "ZOLT 1.12"},
         [] { return 0; },
         0,
         "",
         {{path("A.EXE"), "same"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"LINK", "A.EXE", "B.EXE", "P.EXE"}) fs::remove(path(name));
        c.setup();
        std::map<std::string, bytes> before;
        std::map<std::string, fs::file_time_type> written;
        for (const auto& [name, state] : c.after) {
            before[name] = read_file(name);
            written[name] = fs::last_write_time(name);
        }
        const auto names_before = testing::files_under(root_ / "work").size();
        const run_result r = updpack(c.arguments, c.limit);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.exit_code == 0 && c.after.begin()->second == "same") {
            EXPECT_NE(r.out.find("already has the release record \"ZOLT 1.12\""), std::string::npos)
                << r.out;
        }
        EXPECT_EQ(testing::files_under(root_ / "work").size(), names_before);  // no temporary left
        for (const auto& [name, state] : c.after) {
            SCOPED_TRACE(name);
            if (state == "same") {
                EXPECT_EQ(read_file(name), before[name]);
                EXPECT_EQ(fs::last_write_time(name), written[name]);
                continue;
            }
            package::product_facts facts;
            ASSERT_EQ(package::read_product_version(name.c_str(), facts,
                                                    [](package::exit_code, const char*) {}),
                      package::version_result::found);
            EXPECT_EQ(facts.installed_release, state);
        }
        EXPECT_EQ(fs::is_symlink(path("LINK")),
                  std::string(c.name).find("link") != std::string::npos);
    }
}

// The stamped file takes the place of the old one with its permissions.
TEST_F(Publisher, StampKeepsThePermissions) {
    write_file(path("A.EXE"), read_file(path("OLD.EXE")));
    fs::permissions(path("A.EXE"), fs::perms(0751));
    ASSERT_EQ(updpack({"stamp", "A.EXE", "ZOLT 1.14"}).exit_code, 0);
    EXPECT_EQ(fs::status(path("A.EXE")).permissions(), fs::perms(0751));
}

// build writes its package under any name the file system allows, and a
// directory that refuses the package is told with its own reason.
TEST_F(Publisher, BuildWritesUnderAnyNameAndTellsTheFirstReason) {
    fs::create_directory(path("RO"));
    fs::permissions(path("RO"), fs::perms(0555));
    // Root may write anywhere: the refusal is seen as another user.
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        fs::permissions(root_, fs::perms(0755));
        fs::permissions(root_ / "work", fs::perms(0777));
    }
    const auto as_user = [as_root] {
        return !as_root || (::setgid(65534) == 0 && ::setuid(65534) == 0) ? 0 : 125;
    };
    const std::string long_name(249, 'U');
    struct {
        const char* name;
        std::string out;
        int exit_code;
        const char* message;
    } const cases[] = {
        {"a name of 249 characters", long_name, 0, ""},
        {"a directory the user may not write", "RO/UPDZOLT.EXE", 1,
         "cannot create a temporary file beside RO/UPDZOLT.EXE: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r =
            updpack({"build", "-q", "-f", "--block-size", "16", "--updater", "updzolt", "--target",
                     "NEW.EXE", "--from", "OLD.EXE", "-o", c.out},
                    as_user);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(path(c.out)), c.exit_code == 0);
        if (c.exit_code == 0) {
            EXPECT_EQ(updpack({"list", "-q", c.out}).exit_code, 0);
        }
    }
    EXPECT_TRUE(fs::is_empty(path("RO")));
}

// A reader that has gone (updpack ... | true) ends no command: the work is
// done and its exit code kept, and the lost output is told once.
TEST_F(Publisher, AClosedStandardOutputEndsNoCommand) {
    ASSERT_EQ(build_package("BUILT.EXE").exit_code, 0);
    ASSERT_EQ(updpack({"diff", "-q", "OLD.EXE", "NEW.EXE", "D.MDF"}).exit_code, 0);
    const auto closed_pipe = [] {
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[1], 1) != 1) return 125;
        ::close(ends[0]);
        ::close(ends[1]);
        return 0;
    };
    struct {
        const char* name;
        std::vector<std::string> arguments;
        int exit_code;
        const char* written;  // a file the command writes, or nullptr
    } const cases[] = {
        {"build",
         {"build", "--block-size", "16", "--updater", "updzolt", "--target", "NEW.EXE", "--from",
          "OLD.EXE", "-o", "U.EXE"},
         0,
         "U.EXE"},
        {"list", {"list", "BUILT.EXE"}, 0, nullptr},
        {"info", {"info", "D.MDF"}, 0, nullptr},
        {"info --json of a file that is none", {"info", "--json", "OLD.EXE"}, 3, nullptr},
    };
    const std::string warning = "updpack: warning: standard output was closed";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = updpack(c.arguments, closed_pipe);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        const auto first = r.err.find(warning);
        EXPECT_NE(first, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << r.err;
        if (c.written) {
            EXPECT_EQ(updpack({"list", "-q", c.written}).exit_code, 0);
        }
    }
}

// --json gives a file name that is not UTF-8 also as its bytes.
TEST_F(Publisher, JsonKeepsFileNamesThatAreNotUtf8) {
    ASSERT_EQ(build_package("BUILT.EXE").exit_code, 0);
    ASSERT_EQ(updpack({"diff", "-q", "OLD.EXE", "NEW.EXE", "D.MDF"}).exit_code, 0);
    struct {
        const char* name;
        std::string command, file, source;
        bool has_bytes;
    } const cases[] = {
        {"info, a Latin-1 name", "info", "D\xE9.MDF", "D.MDF", true},
        {"list, a stray byte", "list", "P\xFF\xFE.EXE", "BUILT.EXE", true},
        {"info, a UTF-8 name", "info", "D\xC3\xA9.MDF", "D.MDF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy_file(path(c.source), path(c.file), fs::copy_options::overwrite_existing);
        const run_result r = updpack({c.command, "--json", c.file});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto json = nlohmann::json::parse(r.out);
        EXPECT_EQ(json.contains("file_bytes"), c.has_bytes) << r.out;
        if (c.has_bytes) {
            EXPECT_EQ(json["file_bytes"], hex_of(c.file));
        } else {
            EXPECT_EQ(json["file"], c.file);
        }
    }
}

// A file that cannot be opened is told with the system's reason.
TEST_F(Publisher, FilesThatCannotBeOpenedAreToldWithTheReason) {
    struct {
        const char* name;
        std::vector<std::string> arguments;
        int exit_code;
    } const cases[] = {
        {"list", {"list", "NOTHERE"}, 2},
        {"build's target",
         {"build", "--updater", "updzolt", "--target", "NOTHERE", "--from", "OLD.EXE", "-o", "U"},
         1},
        {"build's old release",
         {"build", "--updater", "updzolt", "--target", "NEW.EXE", "--from", "NOTHERE", "-o", "U"},
         1},
        {"stamp", {"stamp", "NOTHERE", "ZOLT 1.13"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = updpack(c.arguments);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, "updpack: cannot open NOTHERE: No such file or directory\n");
    }
}

}  // namespace
}  // namespace updzolt
