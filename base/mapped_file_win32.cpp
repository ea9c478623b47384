// The Windows half of the read-only mappings: none are made, and the
// callers read the files instead.
#include "base/mapped_file.h"

namespace updzolt::base {

mapped_file map_file(const file& source, uint64_t offset, std::size_t size) {
    (void)source;
    (void)offset;
    (void)size;
    return {};
}

bool mapped_file::damaged() const {
    return false;
}

void mapped_file::unmap() noexcept {}

}  // namespace updzolt::base
