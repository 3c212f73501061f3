// The value frame: the one line of text the controller reads.
//
//   FrameChecksum(k, H, L)  checksum byte of the frame for index k, high part H, low byte L
//   ValueFrame(k, v)        whole frame for index k (0..7) and value v, CR LF included
#pragma once

#include <cstdint>
#include <string>

std::uint8_t FrameChecksum(int k, std::uint32_t H, std::uint8_t L);
std::string ValueFrame(int k, std::int32_t v);
