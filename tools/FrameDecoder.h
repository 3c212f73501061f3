// Reads a received line as the controller would, from the frame's layout alone
// (it shares nothing with the sender's frame builder, so it can check it).
//
//   DecodeFrame(line)  index, value and whether the frame is sound, with the reason when not
#pragma once

#include <string>

struct DecodedFrame {
    bool ok = false;
    std::string problem; // empty when ok
    int index = -1;      // -1 when it could not be read
    long value = -1;
};

// `line` is one received line, CR LF included when it came with one.
DecodedFrame DecodeFrame(const std::string& line);
