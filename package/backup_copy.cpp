#include "package/backup_copy.h"

#include <cstdint>
#include <cstdio>

#include "package/file_handle.h"
#include "package/settings.h"

namespace updzolt::package {

std::string copy_title(const char* source, const char* destination) {
    return std::string("Creating temporary file ") + destination + " from " + source;
}

namespace {

std::int64_t source_size(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    return end < 0 ? 0 : end;
}

}  // namespace

void copy_product_file(const char* source, const char* destination,
                       const progress_display& show_progress) {
    show_progress(0, copy_title(source, destination).c_str());
    remove_working_file(destination);
    file_handle in = open_file(source, "rb");
    if (!in) return;
    file_handle out = open_file(destination, "wb");
    if (!out) return;

    // At most one percent per block, so the bar keeps pace with the copy.
    const std::int64_t step = source_size(in.get()) / 100;
    std::int64_t threshold = step;
    int count = 0;
    std::int64_t position = 0;
    static_assert(copy_buffer_size == 4096);
    std::uint8_t buffer[copy_buffer_size];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, in.get());
        if (n == 0) break;
        if (std::fwrite(buffer, 1, n, out.get()) != n) break;  // a full disk: the copy stays short
        position += static_cast<std::int64_t>(n);
        if (position > threshold && count < 99) {
            threshold += step;
            ++count;
            show_progress(count, nullptr);
        }
    }
    show_progress(100, nullptr);
}

}  // namespace updzolt::package
