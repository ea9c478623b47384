// File-system operations of the update run whose safe form differs between
// systems: deleting a plain file, and putting a new executable in place of the
// old one while keeping the old one under another name.
#pragma once

namespace updzolt::platform {

// Deletes the file `name`; a directory of that name is left alone. Returns
// true when the file is gone afterwards (also when there was none).
bool delete_file(const char* name);

// Replaces `target` by `new_file` and keeps the old `target` as `backup`:
//  1. `new_file` is given the permission bits of `target` and synced to disk;
//  2. a stale `backup` is deleted, and `target` becomes `backup` by a hard
//     link (a synced copy where the file system has no hard links);
//  3. `new_file` is renamed over `target`, which exists at every instant;
//  4. the directory is synced.
// A `backup` of the same name as `target` is refused.
// Returns true only when `target` is the former `new_file` afterwards. On
// false, `target` is the file it was before the call.
[[nodiscard]] bool replace_keeping_backup(const char* target, const char* new_file,
                                          const char* backup);

}  // namespace updzolt::platform
