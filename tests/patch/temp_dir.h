// Test fixture: a fresh directory per test, and whole-file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace updzolt::testing {

class TempDirTest : public ::testing::Test {
  public:
    void SetUp() override {
        std::random_device seed;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            const auto candidate = base / ("updz_patch_" + std::to_string(seed()));
            // create_directory returns false for a directory that already exists, so one left by
            // another run is not taken over. dir_ is set only on success, which also ends the
            // loop.
            if (std::filesystem::create_directory(candidate)) dir_ = candidate;
        }
        ASSERT_FALSE(dir_.empty()) << "no fresh directory in " << base;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Replaces a file of that name and returns its full path, so the call can be nested in an
    // open. A failed open is recorded as a test failure, but the path is still returned.
    std::string write(const std::string& name, const std::vector<uint8_t>& data) const {
        std::string p = path(name);
        std::FILE* f = std::fopen(p.c_str(), "wb");
        if (f == nullptr) ADD_FAILURE() << "cannot write " << p;
        if (f != nullptr && !data.empty()) std::fwrite(data.data(), 1, data.size(), f);
        if (f != nullptr) std::fclose(f);
        return p;
    }

    // Takes a full path, unlike write() and exists(). A file that cannot be opened gives the same
    // empty result as an empty one.
    static std::vector<uint8_t> read(const std::string& p) {
        std::vector<uint8_t> out;
        std::FILE* f = std::fopen(p.c_str(), "rb");
        if (f == nullptr) return out;
        // An int keeps the byte 0xFF, read as 255, apart from the negative EOF.
        int c;
        while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
        return out;
    }

    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

    std::filesystem::path dir_;
};

}  // namespace updzolt::testing
