/*
 * Checks the exact text of the frames sent to the controller. A table gives known frames, a sweep
 * then adds up the bytes of many more from their hex digits, and FrameChecksum is tested by
 * itself, so a wrong checksum can be told from wrong formatting. Each frame is a colon, ten bytes
 * as hex pairs with the checksum last, then CR LF.
 */
#include "link/ValueFrame.h"

#include <gtest/gtest.h>

namespace {

struct FrameCase {
    const char* name;
    int k;
    std::int32_t v;
    const char* frame; // without CR LF
};

// For index 7 and 1000 (03E8) the bytes before the checksum add up to 0x204, and 1 - 0x04 is 0xFD.
const FrameCase kFrames[] = {
    {"zero at index 0", 0, 0, ":01100000FF00020000EF"},
    {"typical request", 7, 1000, ":01100000FF070203E8FD"},
    {"two bytes", 4, 12345, ":01100000FF0402303982"},
    {"largest value", 2, 65535, ":01100000FF0202FFFFEF"},
    {"sum low byte 0x00 gives 01", 0, 238, ":01100000FF000200EE01"},
    {"sum low byte 0x01 gives 00", 0, 239, ":01100000FF000200EF00"},
    {"zero: checksum falls with index", 1, 0, ":01100000FF01020000EE"},
    {"zero at index 7 is E8", 7, 0, ":01100000FF07020000E8"},
    {"255 is 00 FF", 3, 255, ":01100000FF030200FFED"},
    {"256 is 01 00", 3, 256, ":01100000FF03020100EB"},
};

TEST(ValueFrame, BuildsTheFramesTheControllerReads)
{
    for (const auto& c : kFrames) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ValueFrame(c.k, c.v), std::string(c.frame) + "\r\n");
    }
}

TEST(ValueFrame, EveryFrameForASixteenBitValueIsUppercaseHexWithAValidChecksum)
{
    for (int k = 0; k < 8; ++k) {
        // The step of 7 ends at 65534; 65535 itself is in the table.
        for (std::int32_t v = 0; v <= 0xFFFF; v += 7) {
            const std::string f = ValueFrame(k, v);
            ASSERT_EQ(f.size(), 23u) << f;
            ASSERT_EQ(f.substr(0, 15), ":01100000FF0" + std::to_string(k) + "02");
            ASSERT_EQ(f.substr(21), "\r\n");
            unsigned sum = 0;
            // Takes the hex pairs from after the colon through the checksum, stopping before CR
            // LF.
            for (std::size_t i = 1; i < 21; i += 2) {
                for (std::size_t j = i; j < i + 2; ++j)
                    ASSERT_TRUE((f[j] >= '0' && f[j] <= '9') || (f[j] >= 'A' && f[j] <= 'F')) << f;
                sum += std::stoul(f.substr(i, 2), nullptr, 16);
            }
            // The checksum makes the byte sum come to 1, not 0 (the controller's "+2").
            ASSERT_EQ(sum & 0xFF, 1u) << f;
        }
    }
}

TEST(FrameChecksum, IsOneMinusTheByteSum)
{
    EXPECT_EQ(FrameChecksum(0, 0, 0), 0xEF);
    EXPECT_EQ(FrameChecksum(7, 0x03, 0xE8), 0xFD);
    EXPECT_EQ(FrameChecksum(0, 0x00, 0xEE), 0x01);
    EXPECT_EQ(FrameChecksum(0, 0x00, 0xEF), 0x00);
}

} // namespace
