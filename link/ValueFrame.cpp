#include "link/ValueFrame.h"

#include <cstdio>

std::uint8_t FrameChecksum(int k, std::uint32_t H, std::uint8_t L)
{
    // 0x01 + 0x10 + 0x00 + 0x00 + 0xFF + 0x02 = 0x112 for the fixed bytes.
    const std::uint32_t sum = 0x112u + static_cast<std::uint32_t>(k) + H + L;
    // The controller expects "+2", one more than the usual two's complement.
    return static_cast<std::uint8_t>(((sum & 0xFFu) ^ 0xFFu) + 2u);
}

std::string ValueFrame(int k, std::int32_t v)
{
    const auto pattern = static_cast<std::uint32_t>(v);
    const std::uint32_t H = pattern >> 8;
    const auto L = static_cast<std::uint8_t>(pattern & 0xFFu);
    // H takes two digits for 0..65535; wider values get the digits they need.
    char text[40];
    const int n = std::snprintf(text, sizeof text, ":01100000FF0%u02%02X%02X%02X\r\n",
                                static_cast<unsigned>(k), static_cast<unsigned>(H),
                                static_cast<unsigned>(L),
                                static_cast<unsigned>(FrameChecksum(k, H, L)));
    return std::string(text, static_cast<std::size_t>(n));
}
