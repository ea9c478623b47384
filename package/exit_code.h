// The updater's exit codes, as a batch file or script sees them. The run
// ends with them, and so do the package operations that end it themselves
// (ZOLT.EXE missing, ZOLT.EXE already current). Plain enumerators with
// pinned values: they are the process's exit status, and tests compare them
// with the status they read.
#pragma once

namespace updzolt::package {

enum exit_code : int {
    exit_success = 0,
    exit_cannot_open_updater = 1,  // UPDZOLT.EXE cannot be opened
    exit_cannot_extract = 2,       // no package, or its difference data cannot be read
    exit_invalid_difference = 3,   // the table is cut short, or the difference file is not valid
    exit_patch_failed = 4,         // ZOLT.EXE is not the expected file, or the patch failed
    exit_no_version_record = 5,    // the installed release is not listed, or has no record
    exit_already_current = 6,
    exit_no_product_file = 7,
    exit_cannot_replace = 8,
    exit_user_aborted = 10,
    exit_another_update = 11,  // another update runs in this directory
    exit_no_disk_space = 12,   // the working files do not fit the file system
};

}  // namespace updzolt::package
