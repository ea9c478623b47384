// An output that is written whole or not at all: the bytes go into a new
// file of a short random name beside the output, created exclusively and
// owner-only, and the output's name is replaced by that file only once it
// is complete and on the disk. An existing output stays as it was on any
// failure, and a temporary name short and apart from the output's lets
// every name the file system allows be an output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/file.h"

namespace updzolt::base {

class output_file {
  public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    // A temporary file not committed is removed (as a name).
    ~output_file();

    // Creates the temporary file beside path. The failure says why, with
    // the system's reason for the first call that failed.
    [[nodiscard]] result<void> create(const std::string& path);
    // Takes over a temporary file that another part created at temporary
    // (exclusively, owner-only) and that is open here as opened.
    void adopt(const std::string& path, const std::string& temporary, file opened);

    file& handle() { return file_; }
    const std::string& temporary_name() const { return temporary_; }

    // Writes all of data at the file's position; the failure names the output.
    [[nodiscard]] result<void> write(std::span<const uint8_t> data);

    // The new file takes the owner and group of original where the process
    // may give them; where it may not, setuid and setgid are dropped from
    // the permissions that commit gives.
    void take_owner_of(const file_info& original);

    struct commit_options {
        // The permission bits; none: those a new file gets by default.
        std::optional<uint32_t> permissions;
        // When given, the output's name must still be this file (the one
        // that was read) just before it is replaced.
        const file_info* expected_output = nullptr;
        // The output as the caller holds it open, if it does: kept open up
        // to the rename where the system allows that (so that no other file
        // can take its index meanwhile), closed just before it elsewhere.
        file* held_output = nullptr;
    };
    // Syncs the file, gives it its permissions, renames it over the output
    // and syncs the directory; succeeds only when the output's name leads to
    // this file afterwards. On failure the output is what it was, the
    // temporary is gone and the failure says why.
    [[nodiscard]] result<void> commit(const commit_options& options);

  private:
    error give_up(const std::string& why);

    std::string path_, temporary_;
    file file_;
    uint32_t dropped_bits_ = 0;
};

// Writes data to path through an output_file, with those permissions; the
// failure says why, naming the output.
[[nodiscard]] result<void> write_output(const std::string& path, std::span<const uint8_t> data,
                                        std::optional<uint32_t> permissions);

// Opens a regular file for reading (and with for_update for writing in
// place) where the name itself is that file: a symbolic link in its place is
// refused with open_error::link, not followed. Opening does not block.
[[nodiscard]] result<file, open_error> open_regular_no_follow(const char* path, bool for_update);

// True when the file belongs to the user this process runs as (on systems
// without owners of that kind, always).
[[nodiscard]] bool owned_by_this_process(const file_info& info);

// A closed reading end of a pipe on standard output makes writes fail with
// an error instead of ending the process; the caller reports it.
void ignore_broken_pipe();

// Reports whether everything written to standard output reached it: on a
// failure the system's reason (empty when it is no longer known).
[[nodiscard]] result<void> flush_standard_output();

// Standard output and input as byte streams (no newline translation): the
// output written whole and flushed, the input read to its end. The failure
// is the system's reason.
[[nodiscard]] result<void> write_standard_output(std::span<const uint8_t> data);
[[nodiscard]] result<std::vector<uint8_t>> read_standard_input();

}  // namespace updzolt::base
