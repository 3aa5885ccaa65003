/*
 * Checks that StoreLe32 writes the low byte first even at an unaligned address, that LoadLe32
 * reads it back, and that LoadLe32Signed reads 0xFFFFFFFE as -2.
 */
#include <gtest/gtest.h>

#include <array>

#include "common/ByteOrder.h"

namespace zk {
namespace {

TEST(ByteOrder, ReadsAndWritesLittleEndianWhateverTheHost) {
    std::array<std::uint8_t, 5> buf{};
    StoreLe32(buf.data() + 1, 0x12345678u);  // unaligned on purpose
    EXPECT_EQ((std::array<std::uint8_t, 5>{0, 0x78, 0x56, 0x34, 0x12}), buf);
    EXPECT_EQ(0x12345678u, LoadLe32(buf.data() + 1));
    StoreLe32(buf.data(), 0xFFFFFFFEu);
    EXPECT_EQ(-2, LoadLe32Signed(buf.data()));
}

}  // namespace
}  // namespace zk
