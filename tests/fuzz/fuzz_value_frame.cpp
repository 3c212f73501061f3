// Frame building under libFuzzer: any index and value give ASCII uppercase hex with CR LF,
// and every value a field can send gives the controller's 23-byte frame, read back intact.
#include "link/ValueFrame.h"
#include "tools/FrameDecoder.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    const int k = data[0] % 8;
    std::int32_t v;
    std::memcpy(&v, data + 1, sizeof v);
    const std::string frame = ValueFrame(k, v);
    if (frame.size() < 23 || frame.size() > 27 || frame[0] != ':' || frame.compare(frame.size() - 2, 2, "\r\n") != 0)
        std::abort();
    for (std::size_t i = 1; i + 2 < frame.size(); ++i) {
        const char c = frame[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            std::abort();
    }
    if (v >= 0 && v <= 0xFFFF) {
        const DecodedFrame f = DecodeFrame(frame);
        if (frame.size() != 23 || !f.ok || f.index != k || f.value != v)
            std::abort();
    }
    return 0;
}
