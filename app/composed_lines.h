// The run's messages that carry variable parts: the release names of the
// package and of ZOLT.EXE, and result codes. Each fits the 99 characters of a
// message and the row of the box that shows it; a release name too long for
// that is shortened with "...". A name read from a file is shown with its
// control characters as escapes (base::escaped), so no name can move the
// cursor or ring the bell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/fixed_texts.h"
#include "package/product_version.h"
#include "package/update_table.h"
#include "screen/boxes.h"
#include "screen/message_boxes.h"
#include "screen/progress_box.h"

namespace updzolt::app {

inline constexpr std::size_t message_limit = 99;
// The rows that show them: the error box's message row, the success box's
// first row after its heading, the progress box's title (progress_title_room).
inline constexpr std::size_t error_box_room = screen::error_message_room;
inline constexpr std::size_t success_box_room =
    screen::success_row_room - std::string_view(success_heading).size();

// A find_update_record failure for the installed release; the line names
// the exit code the run ends with.
[[nodiscard]] std::string lookup_failure_line(package::lookup_result result,
                                              std::string_view installed_release);

// Title of the patch's progress box, from the selected row's release names.
[[nodiscard]] std::string patch_progress_title(std::string_view from_release,
                                               std::string_view to_release);

// The patch found that the working copy is not the file of the installed release.
[[nodiscard]] std::string old_release_failure_line(std::string_view installed_release);

// The message of the success box.
[[nodiscard]] std::string success_line(std::string_view to_release);

// The updater's message for a failed apply_patch result other than 6: its
// entry of engine_result_texts, or a system error line naming the number.
[[nodiscard]] std::string engine_failure_text(int result);

// The disk cannot hold the working files: how much they need and how much is
// free, both in the unit that suits the need (bytes, KB, MB or GB of 1024),
// the need rounded up and the free room down, so that the two never read
// the same.
[[nodiscard]] std::string not_enough_space_line(std::uint64_t needed, std::uint64_t available);

// Causes: what the screens' fixed lines leave out, in words. They are written
// only where the run writes lines (the plain display and the check mode);
// the screens keep their texts. Names read from files come escaped.

// A file of the run that could not be opened: absent from the current
// directory (named in the line), not a regular file, or the system's reason.
// For UPDZOLT.EXE, an absent file also says where the updater must run.
[[nodiscard]] std::string open_failure_cause(const char* name, std::string_view reason);

// A file of the run that could not be created or written whole, with the
// system's reason.
[[nodiscard]] std::string write_failure_cause(const char* name, std::string_view reason);

// A working file that cannot be created because what has its name (a
// directory, another user's file in a sticky directory) cannot be removed.
[[nodiscard]] std::string in_the_way_cause(const char* name);
// The cause as it stands, or in_the_way_cause when it tells that name could
// not be created because the name was taken.
[[nodiscard]] std::string creation_cause(const char* name, std::string cause);

// A write failure's cause with the file size limit, when the limit is
// below the size of the file that was being written.
[[nodiscard]] std::string with_file_size_limit(std::string cause, std::uint64_t size);

// Why the lookup of the installed release in the update table failed, for
// every failure but cannot_open (see open_failure_cause): the package is
// missing or cut short, the size that the row expects, or the releases the
// package serves.
[[nodiscard]] std::string lookup_cause(package::lookup_result result,
                                       const package::product_facts& product,
                                       const package::package_facts& package);

}  // namespace updzolt::app
