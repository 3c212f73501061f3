// The whole-number rule under libFuzzer: the parser must agree with the second reading
// of the rule, and whatever it lets through must make a sound 23-byte frame.
#include "link/ValueFrame.h"
#include "tests/number_reference.h"
#include "tools/FrameDecoder.h"
#include "window/StrToInt.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64) // the reference's std::regex recurses per character
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto expected = Reference(text);
    std::optional<std::int32_t> got;
    try {
        got = StrToInt(text);
    } catch (const EConvertError&) {
    }
    if (got != expected)
        std::abort();
    try {
        const std::uint16_t v = FieldValue(text);
        const std::string frame = ValueFrame(static_cast<int>(size % 8), v);
        const DecodedFrame f = DecodeFrame(frame);
        if (frame.size() != 23 || !f.ok || f.index != static_cast<int>(size % 8) || f.value != v)
            std::abort();
    } catch (const EConvertError&) {
        if (expected && *expected >= 0 && *expected <= 0xFFFF)
            std::abort();
    }
    return 0;
}
