#include "package/old_image.h"

#include <new>

namespace updzolt::package {

std::optional<old_image> old_image::load(base::file& old) {
    if (!old) return std::nullopt;
    const std::uint64_t size = old.size();
    if (size > SIZE_MAX) return std::nullopt;
    old_image image;
    image.size_ = static_cast<std::size_t>(size);
    if (size == 0) return image;
    image.mapped_ = base::map_file(old, 0, image.size_);
    if (image.mapped_) return image;
    image.read_.reset(new (std::nothrow) std::uint8_t[image.size_]);
    if (!image.read_ || old.read_at(0, {image.read_.get(), image.size_}) != image.size_)
        return std::nullopt;
    return image;
}

}  // namespace updzolt::package
