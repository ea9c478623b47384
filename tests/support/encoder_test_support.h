// Helpers of the encoder tests: pairs of files built from seeded edits, and
// the application of a difference file by the patch engine on real files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/byte_view.h"
#include "patch/engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace updzolt::encoder::testing {

using bytes = std::vector<uint8_t>;

inline bytes random_bytes(std::mt19937& rng, std::size_t n) {
    bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Bytes that look a little like machine code: short repeated patterns with
// 4-byte little-endian "addresses" in between, so that matches are partial.
inline bytes code_like_bytes(std::mt19937& rng, std::size_t n) {
    static const uint8_t patterns[][4] = {
        {0x48, 0x89, 0xe5, 0x90}, {0x48, 0x8b, 0x05, 0x00}, {0xe8, 0x00, 0x00, 0x00}};
    bytes out;
    while (out.size() < n) {
        const auto& p = patterns[rng() % 3];
        out.insert(out.end(), p, p + 4);
        const uint32_t address = 0x400000 + (rng() % 0x10000) * 4;
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(address >> (8 * k)));
        if (rng() % 4 == 0) {
            const bytes noise = random_bytes(rng, rng() % 12);
            out.insert(out.end(), noise.begin(), noise.end());
        }
    }
    out.resize(n);
    return out;
}

// NEW made from OLD by a seeded series of edits: bytes changed, runs
// inserted, deleted, moved and duplicated, and addresses shifted (every
// 4-byte word at a fixed stride in a region gets the same small delta).
inline bytes edited_copy(const bytes& old_data, std::mt19937& rng, int edits) {
    bytes out = old_data;
    auto pick = [&](std::size_t limit) {
        return limit == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % limit);
    };
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = pick(out.size() + 1);
        const std::size_t run = 1 + pick(std::min<std::size_t>(400, out.size() - at + 1));
        switch (rng() % 6) {
            case 0:  // bytes changed
                for (std::size_t k = at; k < std::min(out.size(), at + 1 + pick(4)); ++k)
                    out[k] = static_cast<uint8_t>(rng());
                break;
            case 1: {  // run inserted
                const bytes fresh = random_bytes(rng, 1 + pick(300));
                out.insert(out.begin() + at, fresh.begin(), fresh.end());
                break;
            }
            case 2:  // run deleted
                out.erase(out.begin() + at, out.begin() + std::min(out.size(), at + run));
                break;
            case 3: {  // run moved
                const std::size_t end = std::min(out.size(), at + run);
                const bytes piece(out.begin() + at, out.begin() + end);
                out.erase(out.begin() + at, out.begin() + end);
                const std::size_t to = pick(out.size() + 1);
                out.insert(out.begin() + to, piece.begin(), piece.end());
                break;
            }
            case 4: {  // run duplicated
                const bytes piece(out.begin() + at, out.begin() + std::min(out.size(), at + run));
                const std::size_t to = pick(out.size() + 1);
                out.insert(out.begin() + to, piece.begin(), piece.end());
                break;
            }
            case 5: {  // addresses shifted
                const std::size_t stride = 5 + pick(12);
                const uint32_t delta = 1 + static_cast<uint32_t>(pick(64));
                const std::size_t end = std::min(out.size(), at + 40 * run);
                for (std::size_t k = at; k + 4 <= end; k += stride) {
                    base::byte_writer(out).u32(k, base::byte_view(out).u32(k) + delta);
                }
                break;
            }
        }
    }
    return out;
}

using updzolt::testing::temp_dir;

using updzolt::testing::read_file;
using updzolt::testing::write_file;

struct applied {
    patch::patch_result::code result;
    bytes rebuilt;  // the NEW file the engine left, when it left one
};

// Applies the difference file to OLD with the patch engine, on files.
inline applied apply_with_engine(const temp_dir& dir, const bytes& diff, const bytes& old_data,
                                 const std::string& password = {}) {
    const std::string diff_path = dir.file("diff.mdf"), old_path = dir.file("old.bin"),
                      new_path = dir.file("new.bin");
    write_file(diff_path, diff);
    write_file(old_path, old_data);
    std::remove(new_path.c_str());
    patch::patch_engine engine;
    engine.set_password(password.c_str());
    const patch::patch_result::code r =
        engine.apply_patch(diff_path.c_str(), old_path.c_str(), new_path.c_str());
    return {r, std::filesystem::exists(new_path) ? read_file(new_path) : bytes{}};
}

}  // namespace updzolt::encoder::testing
