// The patch engine: applies an MDF difference file to an OLD file, writing
// NEW, with every check of the file, OLD and NEW before anything is built,
// and proves NEW by its checksum.
//
// The engine never prints, never ends the process and never deletes a file;
// it opens and closes every file it is given by path, and leaves open every
// file it is given open. One engine object
// holds the state that persists between applications: the last result, the
// progress callback and interval, and the password.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "base/file.h"
#include "patch/result.h"

namespace updzolt::patch {

using progress_callback = std::function<void()>;

class patch_engine {
  public:
    patch_engine() = default;
    patch_engine(const patch_engine&) = delete;
    patch_engine& operator=(const patch_engine&) = delete;
    ~patch_engine();

    // Builds NEW from OLD by the difference file. Checks, in this order: the
    // engine is not already applying (busy, from within the callback); the
    // difference file opens (2), has the magic (3), the format version (4),
    // a block size of at most 256 and a bitmap that fits in the file (3),
    // and the password (12, a file without one empties the password); NEW
    // does not already have the target checksum (11); OLD exists (7), has
    // the checksum of the header (6) and opens (7); NEW and OLD are not the
    // same file (10); NEW can be created (8), and is not the difference file
    // itself (8). Then the blocks are built (1 without a bitmap), NEW gets
    // the header's access and modification times, and its checksum must be
    // the header's (9). The result is also kept as the last result.
    [[nodiscard]] patch_result::code apply_patch(const char* diff_path, const char* old_path,
                                                 const char* new_path);

    // The same on files the caller holds open, so that the files checked
    // and built are the very ones the caller goes on with, whatever happens
    // to their names: the difference file and OLD are read from their
    // starts, NEW (a file the caller has just created, empty) is written
    // from its position. An invalid handle stands for a file that cannot be
    // opened (2, 7) or created (8); NEW the same file as OLD gives 10, as the
    // difference file 8. None of the handles is closed, and NEW is not synced.
    [[nodiscard]] patch_result::code apply_patch(const base::file& diff, const base::file& old_file,
                                                 const base::file& new_file);
    // Installs the callback that the block loop calls before every block
    // whose index is a multiple of interval (so first before block 0); an
    // empty callback or an interval of 0 means no calls. The interval is an
    // unsigned count of blocks: a signed 16-bit count converts to it with
    // its sign widened (-1 becomes 0xFFFFFFFF, one call before block 0).
    // The callback is looked up before each call; the interval is taken when
    // an application starts.
    void set_progress_callback(progress_callback callback, uint32_t interval);

    // Keeps the first 127 characters of the text as the password.
    void set_password(const char* text);

    [[nodiscard]] patch_result::code last_result() const { return last_result_; }
    [[nodiscard]] const char* last_patch_message() const {
        return patch_result_message(last_result_);
    }
    // The system's reason for the first write of NEW that failed in the last
    // application, or empty: the checksum that then fails cannot say why.
    [[nodiscard]] const std::string& last_write_failure() const { return last_write_failure_; }

  private:
    struct open_files;
    template <typename Apply>
    patch_result::code guarded(Apply apply);
    patch_result::code check_and_apply(const char* diff_path, const char* old_path,
                                       const char* new_path);
    patch_result::code check_and_apply(const base::file& diff, const base::file& old_file,
                                       const base::file& new_file);
    patch_result::code check_header(open_files& files);
    patch_result::code build_and_prove(open_files& files);
    patch_result::code build_new(open_files& files);
    patch_result::code finish(patch_result::code result) {
        last_result_ = result;
        return result;
    }

    patch_result::code last_result_ = patch_result::ok;
    std::string last_write_failure_;
    progress_callback callback_;
    uint32_t interval_ = 100;
    std::array<char, 128> password_{};
    bool busy_ = false;  // an application is under way
};

}  // namespace updzolt::patch
