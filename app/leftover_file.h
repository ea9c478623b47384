// The leftover working file that the confirmation screen names: looked up by
// the run, which hands the screen the name to show.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace updzolt::app {

// The first of the names that exists in the current directory as a file of
// any kind or a directory; none when none does. The run passes the three
// working files and the backup name, in that order.
[[nodiscard]] std::optional<std::string> leftover_file(
    std::span<const std::string_view> candidates);

}  // namespace updzolt::app
