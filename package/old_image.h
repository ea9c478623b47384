// OLD's bytes in memory, for a row compressed against OLD: zstd's decoder
// refers to them as the prefix of the frame it decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "base/file.h"
#include "base/mapped_file.h"

namespace updzolt::package {

class old_image {
  public:
    // The open file mapped read-only or, where it cannot be mapped, read
    // whole through its descriptor (its position does not move). False
    // when there is no memory for it or the file cannot be read to its size.
    [[nodiscard]] bool load(base::file& old);

    std::span<const std::uint8_t> bytes() const {
        return mapped_ ? mapped_.bytes() : std::span<const std::uint8_t>(read_.get(), size_);
    }
    // True when a page of the mapping could not be had and read as zeros.
    [[nodiscard]] bool damaged() const { return mapped_ && mapped_.damaged(); }

  private:
    struct free_memory {
        void operator()(std::uint8_t* data) const { std::free(data); }
    };
    base::mapped_file mapped_;
    std::unique_ptr<std::uint8_t[], free_memory> read_;
    std::size_t size_ = 0;
};

}  // namespace updzolt::package
