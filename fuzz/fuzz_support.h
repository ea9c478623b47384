// Shared pieces of the fuzz targets and their seed generator: a temporary
// directory per process for the APIs that take paths, and the fixed inputs
// (the OLD file of the seeds, the installed product) that the targets pair
// with the fuzzed bytes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace updzolt::fuzzing {

using testing::bytes;

// The OLD that the seeds' difference files are made against, and that the
// apply_patch seeds carry: deterministic, without 0xDEAD runs, small so that
// its checksum costs little per input.
inline constexpr std::size_t old_file_size = 8192;

using testing::pattern_bytes;

inline bytes old_file() {
    return pattern_bytes(old_file_size, 7);
}

// The product that the package targets look up: installed release and size.
inline constexpr const char* installed_release = "ZOLT 1.12b";
inline constexpr std::int32_t installed_size = static_cast<std::int32_t>(old_file_size);

// The release-record target places its input this many bytes before the
// first place a release record may start, minus a shift taken from the
// input's first two bytes, so records before, at and after that place and
// off the 512-byte grid can all be tried without writing a megabyte.
inline constexpr std::size_t version_shift_bytes = 2;
inline constexpr std::size_t max_version_shift = 1024;

// One directory per fuzzing process, removed at exit.
class scratch_dir {
  public:
    static scratch_dir& get() {
        static scratch_dir dir;
        return dir;
    }
    std::string path(const char* name) const { return (root_ / name).string(); }

    // Writes data as the file `name` (replacing it) and returns its path.
    std::string write(const char* name, const std::uint8_t* data, std::size_t size,
                      std::uint64_t at = 0) const {
        const std::string p = path(name);
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) std::abort();
        if (at != 0 && ::ftruncate(fd, static_cast<off_t>(at)) != 0) std::abort();
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(at + done));
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return p;
    }
    std::string write(const char* name, const bytes& data) const {
        return write(name, data.data(), data.size());
    }
    void remove(const char* name) const { (void)::unlink(path(name).c_str()); }

  private:
    scratch_dir() {
        const char* shm = "/dev/shm";
        std::filesystem::path base = ::access(shm, W_OK) == 0
                                         ? std::filesystem::path(shm)
                                         : std::filesystem::temp_directory_path();
        std::string pattern = (base / "updz-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
    }
    ~scratch_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::filesystem::path root_;
};

}  // namespace updzolt::fuzzing
