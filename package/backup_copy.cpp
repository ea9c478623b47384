#include "package/backup_copy.h"

#include <cstdint>

#include "base/file.h"
#include "package/settings.h"

namespace updzolt::package {

std::string copy_title(const char* source, const char* destination) {
    return std::string("Creating temporary file ") + destination + " from " + source;
}

namespace {

std::int64_t source_size(const base::file& file) {
    const std::uint64_t size = file.size();
    return size > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                        : static_cast<std::int64_t>(size);
}

}  // namespace

bool copy_product_file(const char* source, const char* destination,
                       const progress_display& show_progress, base::file_info* copied,
                       std::string* reason) {
    const auto failed = [reason](std::string why) {
        if (reason != nullptr) *reason = std::move(why);
        return false;
    };
    show_progress(0, copy_title(source, destination).c_str());
    // A stale copy goes first, even when there is nothing to copy.
    (void)base::remove_name(destination);
    base::file in = base::open_regular(source);
    if (!in) return failed(std::string(source) + " cannot be opened: " + base::last_error_text());
    if (const auto info = in.info(); info && copied != nullptr) *copied = *info;
    // The copy is a new file of its own, owner-only: what is in its way (a
    // stale copy, a link planted by someone else) is removed as a name.
    base::file out = base::create_exclusive(destination);
    if (!out)
        return failed(std::string(destination) + " cannot be created: " + base::last_error_text());

    // At most one percent per block, so the bar keeps pace with the copy.
    const std::int64_t step = source_size(in) / 100;
    std::int64_t threshold = step;
    int count = 0;
    std::int64_t position = 0;
    static_assert(copy_buffer_size == 4096);
    std::uint8_t buffer[copy_buffer_size];
    std::string why;
    for (;;) {
        const std::size_t n = in.read(buffer, sizeof buffer);
        if (n == 0) break;
        if (!out.write_all(buffer, n)) {  // a full disk, the file size limit
            why = std::string(destination) + " could not be written: " + base::last_error_text();
            break;
        }
        position += static_cast<std::int64_t>(n);
        if (position > threshold && count < 99) {
            threshold += step;
            ++count;
            show_progress(count, nullptr);
        }
    }
    if (why.empty() && position != source_size(in))
        why = std::string(source) + " could not be read whole";
    if (why.empty() && !out.close())
        why = std::string(destination) + " could not be written: " + base::last_error_text();
    show_progress(100, nullptr);
    return why.empty() || failed(why);
}

}  // namespace updzolt::package
