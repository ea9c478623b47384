// A fresh directory of its own per test, made by mkdtemp so that tests run
// in parallel processes (ctest -j) never share one, removed at the end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/test_files.h"

#ifdef _WIN32
#include <random>
#else
#include <stdlib.h>
#endif

namespace updzolt::testing {

class temp_dir {
  public:
    // With enter = true the test runs inside the directory until the end.
    explicit temp_dir(bool enter = false) : enter_(enter) {
        path_ = make_unique_directory();
        if (path_.empty()) {
            ADD_FAILURE() << "no fresh directory in " << std::filesystem::temp_directory_path();
            return;
        }
        if (enter_) {
            previous_ = std::filesystem::current_path();
            std::filesystem::current_path(path_);
        }
    }
    ~temp_dir() {
        std::error_code ignored;
        if (enter_ && !previous_.empty()) std::filesystem::current_path(previous_, ignored);
        if (path_.empty()) return;
        // A file made read-only cannot be removed on every system.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (!it->is_symlink(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(path_, ignored);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Whether the name exists, a dangling link included.
    bool exists(const std::string& name) const {
        std::error_code ignored;
        return std::filesystem::exists(std::filesystem::symlink_status(path_ / name, ignored));
    }
    // The names in the directory, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    static std::filesystem::path make_unique_directory() {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
#ifdef _WIN32
        std::random_device seed;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto candidate = base / ("updz-" + std::to_string(seed()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) return candidate;
        }
        return {};
#else
        std::string pattern = (base / "updz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return {};
        // As a plain directory would be: tests that run programs as another
        // user reach files inside it.
        std::error_code ignored;
        std::filesystem::permissions(
            pattern,
            std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec,
            ignored);
        return pattern;
#endif
    }

    bool enter_;
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// The same directory as a fixture: dir_ is the test's directory.
class temp_dir_test : public ::testing::Test {
  public:
    std::string path(const std::string& name) const { return dir_.file(name); }
    std::string write(const std::string& name, const bytes& data) const {
        const std::string p = path(name);
        write_file(p, data);
        return p;
    }
    static bytes read(const std::string& p) { return read_file(p); }
    bool exists(const std::string& name) const { return dir_.exists(name); }

    temp_dir dir_;
};

}  // namespace updzolt::testing
