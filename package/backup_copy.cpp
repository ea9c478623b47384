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

void copy_product_file(const char* source, const char* destination,
                       const progress_display& show_progress, base::file_info* copied) {
    product_copy result;
    copy_product_file(source, destination, show_progress, result);
    if (result.source && copied != nullptr) *copied = result.source_info;
}

void copy_product_file(const char* source, const char* destination,
                       const progress_display& show_progress, product_copy& copied) {
    show_progress(0, copy_title(source, destination).c_str());
    // A stale copy goes first, even when there is nothing to copy.
    (void)base::remove_name(destination);
    auto opened = base::open_regular(source);
    const auto info = opened ? opened->info() : std::nullopt;
    if (!info) {
        const std::string reason = opened ? base::last_error_text() : opened.failure().reason();
        copied.failure = std::string(source) + " cannot be opened: " + reason;
        return;
    }
    base::file& in = *opened;
    // The copy is a new file of its own, owner-only: what is in its way (a
    // stale copy, a link planted by someone else) is removed as a name.
    base::file out = base::create_exclusive(destination);
    if (!out) {
        copied.failure =
            std::string(destination) + " cannot be created: " + base::last_error_text();
        copied.source = std::move(in);
        copied.source_info = *info;
        return;
    }

    // At most one percent per block, so the bar keeps pace with the copy.
    const std::int64_t step = source_size(in) / 100;
    std::int64_t threshold = step;
    int count = 0;
    std::uint64_t position = 0;
    bool written = true;
    static_assert(copy_buffer_size == 4096);
    std::uint8_t buffer[copy_buffer_size];
    for (;;) {
        const std::size_t n = in.read_at(position, buffer);
        if (n == 0) break;
        // A full disk, the file size limit: the copy stays short.
        if (!out.write_all({buffer, n})) {
            copied.failure =
                std::string(destination) + " could not be written: " + base::last_error_text();
            written = false;
            break;
        }
        position += n;
        if (static_cast<std::int64_t>(position) > threshold && count < 99) {
            threshold += step;
            ++count;
            show_progress(count, nullptr);
        }
    }
    copied.complete = written && position == info->size;
    if (written && !copied.complete)
        copied.failure = std::string(source) + " could not be read whole";
    copied.source = std::move(in);
    copied.source_info = *info;
    copied.copy = std::move(out);
    show_progress(100, nullptr);
}

}  // namespace updzolt::package
