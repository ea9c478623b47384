// What file.cpp needs from the system's half of the file layer; used by the
// file layer alone.
#pragma once

#include <cstdint>
#include <string>

#include "base/file.h"

namespace updzolt::base::internal {

// The permission bits a new file gets by default: 0666 less the umask.
[[nodiscard]] uint32_t default_permissions();

// Whether a file this process holds open may be renamed (POSIX), or must be
// closed first (Windows, where the open handle refuses it).
[[nodiscard]] bool renames_open_files();

// Eight random bytes from the system, as 16 hexadecimal digits.
[[nodiscard]] std::string random_hex();

// Writes every byte of source, read from its start, to out at out's
// position; false where a write fails. A read that ends early ends the copy
// there, which the caller sees by comparing sizes.
[[nodiscard]] bool copy_contents(const file& source, file& out);

// The last error of a call as the system keeps it (errno, or the thread's
// last error on Windows), taken and put back: so that a name looked up after
// a failure does not change the reason that is told.
[[nodiscard]] long last_error();
void set_last_error(long value);

class kept_error {
  public:
    kept_error() : value_(last_error()) {}
    ~kept_error() { set_last_error(value_); }
    kept_error(const kept_error&) = delete;
    kept_error& operator=(const kept_error&) = delete;

  private:
    long value_;
};

}  // namespace updzolt::base::internal
