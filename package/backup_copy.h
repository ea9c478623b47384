// The working copy of the product file.
#pragma once

#include <string>

#include "base/file.h"
#include "package/progress.h"

namespace updzolt::package {

// "Creating temporary file DESTINATION from SOURCE".
std::string copy_title(const char* source, const char* destination);

// Copies source to destination (deleted first) in 4096-byte blocks, with
// progress. True when every byte of the source was written to the copy;
// false when either file cannot be opened or created, or a write fails, and
// then reason (when given) receives why, in words. copied (when given)
// receives what the source file was, so that the file can be known again
// before it is replaced; it is left alone when the source cannot be opened.
[[nodiscard]] bool copy_product_file(const char* source, const char* destination,
                                     const progress_display& show_progress,
                                     base::file_info* copied = nullptr,
                                     std::string* reason = nullptr);

}  // namespace updzolt::package
