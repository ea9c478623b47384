// Small files on disk for the package tests: byte buffers written and read
// back, and a recorder of progress calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace updzolt::package::testing {

using updzolt::testing::bytes;
using updzolt::testing::temp_dir_test;

using updzolt::testing::pattern_bytes;
using updzolt::testing::read_file;
using updzolt::testing::write_file;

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
    exit_code code;
    std::string message;
};

inline auto throwing_finish_run() {
    return [](exit_code code, const char* message) { throw run_end{code, message}; };
}

}  // namespace updzolt::package::testing
