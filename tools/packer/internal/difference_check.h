// The check of a difference file read once, in order, from a stream: the
// same judgement as building NEW with the engine's block loop against an OLD
// of the row's size, in fixed memory whatever the header claims. A row of a
// few kilobytes of compressed data may decode to gigabytes of bitmap: the
// control bits are taken from a window of the stream as the blocks need
// them, and only the number of literal bytes the blocks take is kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "patch/format.h"

namespace updzolt::packer::internal {

// The difference file, read in order.
class byte_stream {
  public:
    virtual ~byte_stream() = default;
    // Up to n bytes; 0 only at the end or once the data cannot be read.
    virtual std::size_t read(std::uint8_t* out, std::size_t n) = 0;
};

// Success when the difference file of length bytes that in yields is sound
// for an OLD of old_size bytes; otherwise what is wrong with it. The header
// is put in header. Reads the stream to its end only when it is sound;
// otherwise as far as the block loop would have read it to find the fault.
base::result<void> check_stream(byte_stream& in, std::uint64_t length, std::uint32_t old_size,
                                patch::patch_header& header);

}  // namespace updzolt::packer::internal
