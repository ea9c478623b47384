#include "patch/file_streams.h"

#include <algorithm>
#include <cstring>

#include "patch/file_system.h"

namespace updzolt::patch_files {

file_handle::file_handle(const char* path, const char* mode) : file_(std::fopen(path, mode)) {
    // The streams below bring their own large buffers.
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
}

file_handle& file_handle::operator=(file_handle&& other) noexcept {
    if (this != &other) {
        close();
        file_ = other.release();
    }
    return *this;
}

bool file_handle::close() {
    if (file_ == nullptr) return true;
    bool ok = std::fflush(file_) == 0;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}

buffered_input::buffered_input(std::FILE* file, std::size_t buffer_size)
    : file_(file),
      capacity_(buffer_size),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(buffer_size)) {}

bool buffered_input::refill() {
    // Reading on where the buffer ends doubles the next read, up to the
    // buffer; a jump elsewhere starts again small, since after a seek only a
    // few blocks may be wanted from there.
    bool sequential = buffer_length_ != 0 && position_ == buffer_start_ + buffer_length_;
    fill_size_ =
        sequential ? std::min(capacity_, fill_size_ * 2) : std::min(capacity_, min_fill_size);
    ++file_reads_;
    buffer_start_ = position_;
    buffer_length_ = read_at(file_, position_, buffer_.get(), fill_size_);
    return buffer_length_ > 0;
}

std::size_t buffered_input::read(uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        bool inside = position_ >= buffer_start_ && position_ < buffer_start_ + buffer_length_;
        if (!inside && !refill()) break;
        std::size_t at = static_cast<std::size_t>(position_ - buffer_start_);
        std::size_t count = std::min(n - done, buffer_length_ - at);
        std::memcpy(out + done, buffer_.get() + at, count);
        done += count;
        position_ += count;
    }
    return done;
}

file_literal_source::file_literal_source(std::FILE* file, int64_t offset)
    : input_(file), empty_(offset < 0) {
    if (!empty_) input_.seek(static_cast<uint64_t>(offset));
}

std::size_t file_literal_source::read(uint8_t* out, std::size_t n) {
    return empty_ ? 0 : input_.read(out, n);
}

file_new_sink::file_new_sink(std::FILE* file)
    : file_(file), buffer_(std::make_unique_for_overwrite<uint8_t[]>(stream_buffer_size)) {}

void file_new_sink::write(const uint8_t* data, std::size_t n) {
    while (n > 0) {
        std::size_t count = std::min(n, stream_buffer_size - length_);
        std::memcpy(buffer_.get() + length_, data, count);
        length_ += count;
        data += count;
        n -= count;
        if (length_ == stream_buffer_size) flush();
    }
}

bool file_new_sink::flush() {
    if (length_ > 0 && std::fwrite(buffer_.get(), 1, length_, file_) != length_) failed_ = true;
    length_ = 0;
    return !failed_;
}

}  // namespace updzolt::patch_files
