// The password of a difference file, as updpack takes it and lets it go.
//
// The format's password is a gate, not a protection: the header's check
// value and the 8-bit bitmap key can be found without it in moments. It
// keeps a user from applying a file meant for someone else by mistake. What
// updpack does owe the publisher is to hold no copy of it longer than needed.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "base/result.h"

namespace updzolt::updpack::internal {

// What a password of the format is, in `info` and once on standard error
// when `diff` uses one; and the same as a sentence of the help.
inline constexpr const char* password_gate_note =
    "password gate of the format: keeps honest users from applying the file by mistake, not "
    "a secret";
inline constexpr const char* password_gate_help =
    "Passwords: password gate of the format: keeps honest users from applying the file by "
    "mistake, not a secret.";

// The first line of a password file, without its line end, into password;
// the reason when the file cannot be read or the line is longer than a
// password may be. No copy of the line is left but `password`, which is why
// it is filled in place rather than returned.
base::result<void> read_password_file(const std::string& path, std::string& password);

// Wipes the copies of the password that the command line holds: the values
// the parser kept for `option` and every word of argv that carries it (so
// that the process list no longer shows it either).
void forget_password_arguments(const CLI::Option* option, int argc, char** argv,
                               const std::string& password);

}  // namespace updzolt::updpack::internal
