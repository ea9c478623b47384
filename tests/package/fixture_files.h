// Small files on disk for the package tests: a temporary directory per test,
// byte buffers written and read back, and a recorder of progress calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace updzolt::package::testing {

using bytes = std::vector<std::uint8_t>;

class temp_dir_test : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("updz-package-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

inline void write_file(const std::string& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

inline bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Deterministic filler that contains neither the release marker nor marker words.
inline bytes pattern_bytes(std::size_t size, std::uint32_t seed = 1) {
    bytes data(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

// The first n bytes of data.
inline bytes prefix(const bytes& data, std::size_t n) {
    return bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
}

// One call of a progress display: percent and title ("" when none).
struct progress_call {
    int percent;
    std::string title;
    bool operator==(const progress_call&) const = default;
};

struct progress_recorder {
    std::vector<progress_call> calls;
    auto display() {
        return [this](int percent, const char* title) {
            calls.push_back({percent, title ? title : ""});
        };
    }
    // The percentages of the calls after the opening one.
    std::vector<int> bar() const {
        std::vector<int> values;
        for (std::size_t i = 1; i < calls.size(); ++i) values.push_back(calls[i].percent);
        return values;
    }
};

// What a run ending received; throws like the updater's finish_run does.
struct run_end {
    int code;
    std::string message;
};

inline auto throwing_finish_run() {
    return [](int code, const char* message) { throw run_end{code, message}; };
}

}  // namespace updzolt::package::testing
