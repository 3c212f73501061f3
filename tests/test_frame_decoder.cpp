/*
 * Checks the frame decoder in two ways: against a fixed table of sound and damaged text frames,
 * then by decoding what the builder produces and comparing index and value with what went in.
 */
#include "link/ValueFrame.h"
#include "tools/FrameDecoder.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameDecoder, TellsSoundFramesFromMalformedOnes)
{
    struct Case {
        const char* line;
        bool ok;
        // Stays -1, like value, when the text cannot be parsed; a frame wrong only in its checksum
        // still reports both.
        int index;
        long value;
        const char* problemStart;
    };
    // The first row's bytes before the checksum sum to 0x204; the low byte 04 inverted is FB, plus
    // 2 gives FD.
    const Case cases[] = {
        {":01100000FF070203E8FD\r\n", true, 7, 1000, ""},
        {":01100000FF000200EF00\r\n", true, 0, 239, ""},
        {":01100000FF0202FFFFEF\r\n", true, 2, 65535, ""},
        {":01100000FF070203E8FE\r\n", false, 7, 1000, "checksum"},
        {":01100000FF070203E8FC\r\n", false, 7, 1000, "checksum"}, // the usual LRC, without the "+2"
        {":01100000FF070203e8FD\r\n", false, -1, -1, "lowercase hex"},
        {":01100000FF0702G3E8FD\r\n", false, -1, -1, "bad hex"},
        {":01100000FF070203E8FD\n", false, -1, -1, "structure"},
        {":01100000FF070203E8FD", false, -1, -1, "structure"},
        {"01100000FF070203E8FD0\r\n", false, -1, -1, "structure"},
        {":01100000FF07020103E8FD\r\n", false, -1, -1, "structure"},
        {":01100000FF080203E8FD\r\n", false, -1, -1, "structure"},
        {":02100000FF070203E8FD\r\n", false, -1, -1, "structure"},
        {":01100000FF070303E8FD\r\n", false, -1, -1, "structure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const DecodedFrame f = DecodeFrame(c.line);
        EXPECT_EQ(f.ok, c.ok) << f.problem;
        EXPECT_EQ(f.index, c.index);
        EXPECT_EQ(f.value, c.value);
        // Searching back from position 0 can match only at the start, so this tests a prefix.
        EXPECT_EQ(f.problem.rfind(c.problemStart, 0), 0u) << f.problem;
    }
}

// The sender's builder, checked by a reader written apart from it.
TEST(FrameDecoder, ReadsBackEveryFrameTheBuilderMakes)
{
    for (int k = 0; k < 8; ++k)
        for (long v = 0; v <= 0xFFFF; ++v) {
            const DecodedFrame f = DecodeFrame(ValueFrame(k, static_cast<std::int32_t>(v)));
            // Asserts stop at the first bad frame instead of reporting up to 524288.
            ASSERT_TRUE(f.ok) << k << " " << v << ": " << f.problem;
            ASSERT_EQ(f.index, k);
            ASSERT_EQ(f.value, v);
        }
}

} // namespace
