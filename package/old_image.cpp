#include "package/old_image.h"

namespace updzolt::package {

// Memory of malloc's, which tells a failure by a null pointer: OLD may be
// larger than the memory there is, which is the data's fault, not a crash.
bool old_image::load(base::file& old) {
    if (!old) return false;
    const std::uint64_t size = old.size();
    if (size > SIZE_MAX) return false;
    size_ = static_cast<std::size_t>(size);
    if (size_ == 0) return true;
    mapped_ = base::map_file(old, 0, size_);
    if (mapped_) return true;
    read_.reset(static_cast<std::uint8_t*>(std::malloc(size_)));
    return read_ && old.read_at(0, {read_.get(), size_}) == size_;
}

}  // namespace updzolt::package
