// The updater on a file system that fills up, and in directories whose files
// it may not write or whose names are taken: every case ends with its exit
// code and message, and ZOLT.EXE is never lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "app/composed_lines.h"
#include "app/fixed_texts.h"
#include "app/update_run.h"
#include "tests/reliability/updater_runs.h"

namespace updzolt::testing {
namespace {

namespace fs = std::filesystem;

// Releases whose working files differ in size, so that a file size limit
// can stop exactly one step: a difference file larger than the product (a
// new release that shares nothing with the old one) and a new file much
// larger than both (the old release twice over).
struct sized_releases {
    bytes old_file;
    bytes new_file;
    bytes package;
};

sized_releases make_sized(bytes new_file) {
    const release_set& base = shared_release_set();
    sized_releases out{base.files.old_file, std::move(new_file), {}};
    const bytes diff = difference(out.old_file, out.new_file);
    out.package = package_file(
        updater_program_image(),
        {{"ZOLT 1.12b", "ZOLT 1.13", static_cast<std::uint32_t>(out.old_file.size()), diff}});
    return out;
}

const sized_releases& large_difference() {
    static const sized_releases r = make_sized(release_file("ZOLT 1.13", 31, 3 * release_size));
    return r;
}

const sized_releases& large_new_file() {
    static const sized_releases r = [] {
        const bytes& old = shared_release_set().files.old_file;
        bytes twice = next_release(old, "ZOLT 1.13");
        twice.insert(twice.end(), old.begin(), old.end());
        return make_sized(std::move(twice));
    }();
    return r;
}

struct fault_case {
    const char* name;
    std::function<const sized_releases&()> files;
    std::function<void(const fs::path&)> setup;  // after the usual layout
    child_options options;
    int code;
    std::string message;
};

const sized_releases& usual() {
    static const sized_releases r = [] {
        const release_set& s = shared_release_set();
        return sized_releases{s.files.old_file, s.files.new_file, s.package};
    }();
    return r;
}

void nothing(const fs::path&) {}
child_options limited(rlim_t bytes_per_file) {
    child_options o;
    o.file_size = bytes_per_file;
    return o;
}
child_options as_nobody() {
    child_options o;
    o.as_user = nobody_id;
    return o;
}
void writable_by_all(const fs::path& dir) {
    ::chmod(dir.c_str(), 0777);
}

std::vector<fault_case> fault_cases() {
    const std::string installed = "ZOLT 1.12b";
    const rlim_t product = release_size;
    return {
        {"disk full in the backup copy", usual, nothing, limited(product / 2), exit_patch_failed,
         old_release_failure_line(installed)},
        {"disk full in the extraction", large_difference, nothing, limited(2 * product),
         exit_cannot_extract, cannot_read_package_text},
        {"disk full in the patch", large_new_file, nothing, limited(product + product / 2),
         exit_patch_failed, engine_failure_text(9)},
        {"directory where nothing can be written", usual,
         [](const fs::path& dir) { ::chmod(dir.c_str(), 0555); }, as_nobody(), exit_cannot_extract,
         cannot_read_package_text},
        {"directory with the backup name",
         usual,
         [](const fs::path& dir) { fs::create_directory(dir / backup_file_name); },
         {},
         exit_cannot_replace,
         cannot_replace_text},
        {"directory named ZOLT.$$1",
         usual,
         [](const fs::path& dir) { fs::create_directory(dir / "ZOLT.$$1"); },
         {},
         exit_patch_failed,
         old_release_failure_line(installed)},
        {"directory named ZOLT.$$2",
         usual,
         [](const fs::path& dir) { fs::create_directory(dir / "ZOLT.$$2"); },
         {},
         exit_cannot_extract,
         cannot_read_package_text},
        {"directory named ZOLT.$$3",
         usual,
         [](const fs::path& dir) { fs::create_directory(dir / "ZOLT.$$3"); },
         {},
         exit_patch_failed,
         engine_failure_text(8)},
        {"read-only ZOLT.EXE of another user", usual,
         [](const fs::path& dir) {
             writable_by_all(dir);
             ::chmod((dir / product_name).c_str(), 0444);
         },
         as_nobody(), exit_success, success_line("ZOLT 1.13")},
        {"read-only ZOLT.EXE in a directory that cannot be written", usual,
         [](const fs::path& dir) {
             ::chmod((dir / product_name).c_str(), 0444);
             ::chmod(dir.c_str(), 0555);
         },
         as_nobody(), exit_cannot_extract, cannot_read_package_text},
        {"unreadable ZOLT.EXE", usual,
         [](const fs::path& dir) {
             writable_by_all(dir);
             ::chmod((dir / product_name).c_str(), 0);
         },
         as_nobody(), exit_no_product_file, package::no_product_file_text},
        {"UPDZOLT.EXE that may be run but not read", usual,
         [](const fs::path& dir) {
             writable_by_all(dir);
             ::chmod((dir / updater_name).c_str(), 0711);
         },
         as_nobody(), 1, lookup_failure_line(1, installed)},
        {"backup name held by a file of another user in a sticky directory", usual,
         [](const fs::path& dir) {
             write_file(dir / backup_file_name, pattern_bytes(100, 2));
             ::chmod(dir.c_str(), 01777);
         },
         as_nobody(), exit_cannot_replace, cannot_replace_text},
    };
}

TEST(FullDiskAndRefusedFiles, EndWithTheirCodeAndKeepTheProduct) {
    int passed = 0;
    int run = 0;
    for (const fault_case& c : fault_cases()) {
        SCOPED_TRACE(c.name);
        // Root passes every permission check, so those cases run as an
        // unprivileged user; any other user is stopped by them already.
        child_options options = c.options;
        if (options.as_user && !running_as_root()) options.as_user.reset();
        const sized_releases& files = c.files();
        const temp_dir dir(false);
        lay_out(dir.path(), files.old_file, files.package);
        c.setup(dir.path());
        const process_result result = run_updater(dir.path(), options);
        ::chmod(dir.path().c_str(), 0755);  // so that the directory can be cleaned up
        ++run;

        const bool updated = result.exit_code == exit_success;
        const bool product_ok = updated ? file_is(dir / product_name, files.new_file) &&
                                              file_is(dir / backup_file_name, files.old_file)
                                        : file_is(dir / product_name, files.old_file);
        EXPECT_EQ(result.exit_code, c.code) << result.output;
        EXPECT_EQ(last_line(result.output), c.message);
        EXPECT_TRUE(product_ok) << "ZOLT.EXE lost or changed";
        std::vector<std::string> left;
        for (const std::string& name : leftover_working_files(dir.path()))
            if (!fs::is_directory(dir / name)) left.push_back(name);
        EXPECT_TRUE(left.empty()) << "working files left: " << left.size();
        if (result.exit_code == c.code && last_line(result.output) == c.message && product_ok &&
            left.empty())
            ++passed;
    }
    std::cout << "[ fault cases ] passed " << passed << " of " << run << "\n";
}

}  // namespace
}  // namespace updzolt::testing
