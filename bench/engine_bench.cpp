// Speed and memory of the patch engine, as ratios measured in one run:
//   file_crc against one crc32_step per byte and against merely reading,
//   apply_patch on a 16 MiB pair against one file_crc of NEW,
//   the block loop alone in memory, for small and large blocks, against memcpy,
//   the peak memory of apply_patch for two sizes of pair.
// Each time is the best of several warm runs. Usage: engine_bench [DIR]
// (default: a new directory under /tmp, removed at the end).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "patch/block_loop.h"
#include "patch/crc32.h"
#include "patch/engine.h"
#include "patch/files.h"
#include "tests/support/diff_builder.h"

namespace {

using namespace updzolt;
using testing::bytes;
constexpr std::size_t mib = 1024 * 1024;
constexpr std::size_t read_buffer = 64 * 1024;
constexpr int runs = 7;

// Asks the kernel to drop the file's cached pages (only this file's), so
// that the next read comes from the disk.
void drop_cache(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

double best_ms(const std::function<void()>& work, const std::function<void()>& before = {}) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        if (before) before();
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void write_file(const std::string& path, const bytes& data) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
        std::fprintf(stderr, "engine_bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

// Reads the whole file through a buffer like file_crc's, calling use on each piece.
uint64_t read_file(const std::string& path,
                   const std::function<void(const uint8_t*, std::size_t)>& use) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return 0;
    std::setvbuf(f, nullptr, _IONBF, 0);
    auto buffer = std::make_unique<uint8_t[]>(read_buffer);
    uint64_t total = 0;
    std::size_t got;
    while ((got = std::fread(buffer.get(), 1, read_buffer, f)) > 0) {
        use(buffer.get(), got);
        total += got;
    }
    std::fclose(f);
    return total;
}

// An op_literal block of random bytes.
testing::block_spec random_literal_block(std::mt19937& rng, uint16_t block_size) {
    bytes literal(block_size);
    for (auto& b : literal) b = static_cast<uint8_t>(rng());
    return testing::literal_block(literal);
}

// An op_mix block that replaces about one byte in replaced_one_in by a
// random literal.
testing::block_spec random_mix_block(std::mt19937& rng, uint16_t block_size,
                                     unsigned replaced_one_in) {
    std::string mask;
    bytes literal;
    for (int i = 0; i < block_size; ++i) {
        const bool keep = rng() % replaced_one_in != 0;
        mask.push_back(keep ? '1' : '0');
        if (!keep) literal.push_back(static_cast<uint8_t>(rng()));
    }
    return testing::mix_block(mask, literal);
}

// A pair of OLD and NEW of new_size bytes and the difference file between
// them, with all four operations: mostly copies, some moved, inserted and
// changed blocks, as a real release gives.
struct pair_files {
    std::string diff, old_file, new_file;
    uint32_t bitmap_length = 0;
};

pair_files make_pair(const std::string& dir, const std::string& name, std::size_t size) {
    std::mt19937 rng(static_cast<uint32_t>(size));
    bytes old(size);
    for (std::size_t i = 0; i < size; i += 4) {
        uint32_t r = rng();
        for (std::size_t k = 0; k < 4 && i + k < size; ++k)
            old[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    const uint16_t block_size = 256;
    const uint32_t reach =
        static_cast<uint32_t>(std::min<std::size_t>(size, patch::max_seek_offset));
    std::vector<testing::block_spec> blocks;
    uint64_t old_position = 0;
    for (std::size_t made = 0; made < size; made += block_size) {
        unsigned pick = rng() % 100;
        if (pick < 90) {
            blocks.push_back(testing::copy_block());
            old_position += block_size;
        } else if (pick < 94) {
            // Most moves are short (an insertion or deletion nearby), some go
            // anywhere (a moved part).
            uint32_t target = rng() % reach;
            if (rng() % 4 != 0) {
                int64_t near =
                    static_cast<int64_t>(old_position) + static_cast<int64_t>(rng() % 8192) - 4096;
                target = static_cast<uint32_t>(std::clamp<int64_t>(near, 0, reach - 1));
            }
            blocks.push_back(testing::seek_block(target));
            old_position = target + block_size;
        } else if (pick < 97) {
            blocks.push_back(random_literal_block(rng, block_size));
        } else {
            blocks.push_back(random_mix_block(rng, block_size, 8));
            old_position += block_size;
        }
    }
    auto d = testing::make_diff(blocks, old, block_size, static_cast<uint32_t>(size));
    pair_files p{dir + "/" + name + ".mdf", dir + "/" + name + ".old", dir + "/" + name + ".new",
                 d.header.bitmap_length};
    write_file(p.diff, d.data());
    write_file(p.old_file, old);
    write_file(p.new_file,
               testing::model_new(blocks, old, block_size, static_cast<uint32_t>(size)));
    return p;
}

// The peak resident memory of this process image in KiB (VmHWM, which an
// exec starts afresh, unlike the rusage figure that keeps the parent's).
long own_peak_kib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    }
    std::fclose(status);
    return kib;
}

// Runs this program again as a fresh process that applies the pair (or,
// with --idle, does nothing) and reports its peak resident memory in KiB.
long child_peak_kib(const std::string& self, const pair_files& p, const char* mode) {
    std::string target = p.new_file + ".child";
    std::filesystem::remove(target);
    std::string command =
        "'" + self + "' " + mode + " '" + p.diff + "' '" + p.old_file + "' '" + target + "'";
    std::FILE* child = ::popen(command.c_str(), "r");
    long kib = -1;
    if (child == nullptr || std::fscanf(child, "%ld", &kib) != 1 || ::pclose(child) != 0) {
        std::fprintf(stderr, "engine_bench: child %s failed\n", mode);
        std::exit(1);
    }
    return kib;
}

int child_main(const std::string& mode, char** argv) {
    if (mode == "--apply") {
        patch::patch_engine engine;
        if (engine.apply_patch(argv[2], argv[3], argv[4]) != patch::patch_result::ok) return 1;
    }
    std::printf("%ld\n", own_peak_kib());
    return 0;
}

// The block loop alone, in memory, on 8 MiB of NEW in blocks of block_size
// bytes (70 % copies, the rest seeks, literals and mixes in equal shares),
// against copying the same bytes with memcpy: the small blocks take the
// loops of byte shuffles, the large ones the loop of whole blocks.
double block_loop_per_copy(uint16_t block_size) {
    const std::size_t size = 8 * mib;
    std::mt19937 rng(block_size);
    bytes old(size);
    for (auto& b : old) b = static_cast<uint8_t>(rng());
    std::vector<testing::block_spec> blocks;
    for (std::size_t made = 0; made < size; made += block_size) {
        const unsigned pick = rng() % 10;
        if (pick < 7) {
            blocks.push_back(testing::copy_block());
        } else if (pick == 7) {
            blocks.push_back(testing::seek_block(static_cast<uint32_t>(rng() % (size - 4096))));
        } else if (pick == 8) {
            blocks.push_back(random_literal_block(rng, block_size));
        } else {
            blocks.push_back(random_mix_block(rng, block_size, 4));
        }
    }
    const auto d = testing::make_diff(blocks, old, block_size, static_cast<uint32_t>(size));
    const bytes expected = testing::model_new(blocks, old, block_size, static_cast<uint32_t>(size));
    bytes out;
    out.reserve(size);
    const double loop_ms = best_ms([&] {
        out.clear();
        patch::span_old_source old_bytes(old);
        patch::span_literal_source literals(d.literals);
        patch::vector_new_sink sink(out);
        (void)patch::run_block_loop(d.header, d.bitmap, old_bytes, literals, sink);
    });
    if (out != expected) std::abort();
    bytes copy(size);
    const double copy_ms = best_ms([&] { std::memcpy(copy.data(), expected.data(), size); });
    if (copy != expected) std::abort();
    return loop_ms / copy_ms;
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5) return child_main(argv[1], argv);
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        // An option is not a directory to fill with 300 MB of pairs.
        const bool help =
            argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
        std::fprintf(help ? stdout : stderr,
                     "usage: engine_bench [DIR]\n"
                     "Measures the patch engine on generated pairs in DIR (default: a new\n"
                     "directory under /tmp, removed at the end).\n");
        return help ? 0 : 2;
    }
    std::string dir;
    bool own_dir = argc < 2;
    if (own_dir) {
        std::string pattern = "/tmp/engine_bench_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return 1;
        dir = pattern;
    } else {
        dir = argv[1];
        std::filesystem::create_directories(dir);
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    std::printf("engine_bench: building pairs of 16, 4 and 64 MiB in %s\n", dir.c_str());
    pair_files main_pair = make_pair(dir, "p16", 16 * mib);

    // Checksums over NEW, 16 MiB, warm in the page cache.
    uint32_t expected = patch::file_crc(main_pair.new_file.c_str());
    double crc_ms = best_ms([&] {
        if (patch::file_crc(main_pair.new_file.c_str()) != expected) std::abort();
    });
    double read_ms = best_ms([&] {
        uint64_t sink = 0;
        read_file(main_pair.new_file, [&](const uint8_t* p, std::size_t n) { sink += p[n - 1]; });
        if (sink == 1) std::puts("");
    });
    double step_ms = best_ms([&] {
        uint32_t value = 0;
        read_file(main_pair.new_file, [&](const uint8_t* p, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) value = patch::crc32_step(p[i], value);
        });
        if (value != expected) std::abort();
    });
    std::printf("\nfile_crc of 16 MiB:            %8.2f ms  (%.1f GB/s)\n", crc_ms,
                16 * mib / crc_ms / 1e6);
    std::printf(
        "one crc32_step per byte:       %8.2f ms  step / file_crc = %5.1f  (target >= 5: %s)\n",
        step_ms, step_ms / crc_ms, verdict(step_ms / crc_ms >= 5));
    std::printf(
        "plain read, same buffer:       %8.2f ms  file_crc / read = %5.2f  (target <= 1.5: %s)\n",
        read_ms, crc_ms / read_ms, verdict(crc_ms / read_ms <= 1.5));

    // The same from the disk, the file's pages dropped before each run.
    auto drop_new = [&] { drop_cache(main_pair.new_file); };
    double cold_crc_ms = best_ms(
        [&] {
            if (patch::file_crc(main_pair.new_file.c_str()) != expected) std::abort();
        },
        drop_new);
    double cold_read_ms = best_ms(
        [&] {
            uint64_t sink = 0;
            read_file(main_pair.new_file,
                      [&](const uint8_t* p, std::size_t n) { sink += p[n - 1]; });
            if (sink == 1) std::puts("");
        },
        drop_new);
    std::printf("from the disk: file_crc %.2f ms, plain read %.2f ms, file_crc / read = %4.2f\n",
                cold_crc_ms, cold_read_ms, cold_crc_ms / cold_read_ms);

    // apply_patch on the 16 MiB pair: checks NEW, OLD, builds, proves NEW.
    std::string target = dir + "/p16.target";
    double apply_ms = best_ms([&] {
        std::filesystem::remove(target);
        patch::patch_engine engine;
        if (engine.apply_patch(main_pair.diff.c_str(), main_pair.old_file.c_str(),
                               target.c_str()) != patch::patch_result::ok)
            std::abort();
    });
    // What any apply must do at least: read OLD twice and NEW once (for
    // the checks and the blocks) and write a new file of NEW's size.
    bytes new_data(16 * mib, 0x5A);
    std::string written = dir + "/p16.written";
    double write_ms = best_ms([&] {
        std::filesystem::remove(written);
        write_file(written, new_data);
    });
    std::printf("writing a new 16 MiB file:     %8.2f ms  = %4.2f file_crc\n", write_ms,
                write_ms / crc_ms);
    std::printf(
        "apply_patch, 16 MiB pair:      %8.2f ms  apply / file_crc(NEW) = %4.2f  (target <= 4: "
        "%s)\n",
        apply_ms, apply_ms / crc_ms, verdict(apply_ms / crc_ms <= 4));
    std::printf("  its floor, 3 reads + 1 new file: %6.2f ms  apply / floor = %4.2f\n",
                3 * crc_ms + write_ms, apply_ms / (3 * crc_ms + write_ms));
    for (uint16_t block_size : {16, 32, 256}) {
        std::printf("block loop in memory, %3u-byte blocks: %5.2f memcpy of NEW\n", block_size,
                    block_loop_per_copy(block_size));
    }

    // Peak memory of a fresh process that applies a pair, for two sizes.
    pair_files small = make_pair(dir, "p4", 4 * mib);
    pair_files large = make_pair(dir, "p64", 64 * mib);
    long idle = child_peak_kib(self, small, "--idle");
    long small_kib = child_peak_kib(self, small, "--apply");
    long large_kib = child_peak_kib(self, large, "--apply");
    std::printf("\npeak memory (VmHWM) of a process that only starts: %ld KiB\n", idle);
    std::printf("apply_patch,  4 MiB pair: %6ld KiB  (bitmap %u KiB)\n", small_kib,
                small.bitmap_length / 1024);
    std::printf("apply_patch, 64 MiB pair: %6ld KiB  (bitmap %u KiB)\n", large_kib,
                large.bitmap_length / 1024);
    long growth = large_kib - small_kib;
    long bitmap_growth = static_cast<long>(large.bitmap_length - small.bitmap_length) / 1024;
    std::printf(
        "growth for 16 times the size: %ld KiB, of which the bitmap accounts for %ld KiB "
        "(target: bitmap + fixed amount: %s)\n",
        growth, bitmap_growth, verdict(growth <= bitmap_growth + 256));

    if (own_dir) std::filesystem::remove_all(dir);
    return 0;
}
