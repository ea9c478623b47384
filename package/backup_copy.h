// The working copy of the product file.
#pragma once

#include <string>

#include "base/file.h"
#include "package/progress.h"

namespace updzolt::package {

// "Creating temporary file DESTINATION from SOURCE".
std::string copy_title(const char* source, const char* destination);

// Copies source to destination (deleted first) in 4096-byte blocks, with
// progress. Reports nothing: a missing or short copy shows when it is patched.
// copied (when given) receives what the source file was, so that the file
// can be known again before it is replaced; it is left alone when the source
// cannot be opened.
void copy_product_file(const char* source, const char* destination,
                       const progress_display& show_progress, base::file_info* copied = nullptr);

// The product file as the copy read it, and the copy, both held open so that
// what follows reaches these very files and not whatever their names lead to
// later.
struct product_copy {
    base::file source;  // the product file; invalid when it could not be opened
    base::file_info source_info;
    base::file copy;        // the working copy; invalid when it could not be created
    bool complete = false;  // every byte the source had was written to the copy
    std::string failure;    // when not complete: why, in words, with the system's reason
};

// The same copy, keeping both files open in copied.
void copy_product_file(const char* source, const char* destination,
                       const progress_display& show_progress, product_copy& copied);

}  // namespace updzolt::package
