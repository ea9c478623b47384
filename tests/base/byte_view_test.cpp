/*
 * Pins down the bounds rules of byte_view and byte_writer on six-byte arrays: reads past the end
 * give zeros, writes that do not fit are dropped whole, and both use little-endian order.
 */
#include "base/byte_view.h"

#include <gtest/gtest.h>

#include <array>

namespace updzolt {
namespace {

TEST(ByteView, FieldsPastTheEndReadAsZeros) {
    const std::array<uint8_t, 6> raw{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    const base::byte_view bytes(raw);
    EXPECT_EQ(bytes.u16(0), 0x0201u);
    EXPECT_EQ(bytes.u32(2), 0x06050403u);
    EXPECT_EQ(bytes.u32(4), 0x0605u) << "two bytes inside, two past the end";
    // SIZE_MAX - 1 plus four wraps to 2, so a check written as offset + size <= 6 would pass here.
    EXPECT_EQ(bytes.u32(SIZE_MAX - 1), 0u) << "no offset wraps around";
    EXPECT_TRUE(bytes.covers(2, 4));
    EXPECT_FALSE(bytes.covers(3, 4));
    EXPECT_FALSE(bytes.covers(1, SIZE_MAX));
    EXPECT_EQ(bytes.region(4, 2).size(), 2u);
    // A region that does not fit is empty, not cut to the one byte left.
    EXPECT_TRUE(bytes.region(5, 2).empty());
    EXPECT_EQ(bytes.s32(2), 0x06050403);
    EXPECT_EQ(bytes.u64(0), 0x060504030201u) << "six bytes inside, two past the end";
    EXPECT_EQ(bytes.u64(6), 0u);
}

TEST(ByteWriter, WritesLittleEndianAndNothingPastTheEnd) {
    std::array<uint8_t, 6> raw{};
    base::byte_writer out(raw);
    out.u32(0, 0x11223344u);
    out.u16(4, 0x5566u);
    out.u32(4, 0xFFFFFFFFu);  // would run past the end: not written
    EXPECT_EQ(raw, (std::array<uint8_t, 6>{0x44, 0x33, 0x22, 0x11, 0x66, 0x55}));
    const base::byte_view back(raw);
    EXPECT_EQ(back.u32(0), 0x11223344u);
}

}  // namespace
}  // namespace updzolt
