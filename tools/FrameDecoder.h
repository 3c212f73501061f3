// Reads a received line as the controller would, from the frame's layout alone
// (it shares nothing with the sender's frame builder, so it can check it).
//
//   DecodeFrame(line)              index, value and whether the frame is sound, with the reason when not
//   DecodeReceived(line, damaged)  the same for a line in which the line driver marked damaged characters
//   MarkedInput::Feed(bytes)       the characters a PARMRK line driver delivered, each with its damage mark
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct DecodedFrame {
    bool ok = false;
    std::string problem; // empty when ok
    int index = -1;      // -1 when it could not be read
    long value = -1;
};

// `line` is one received line, CR LF included when it came with one.
DecodedFrame DecodeFrame(const std::string& line);

// `damaged` holds the positions (from 0) of characters that arrived with a parity or
// framing error: such a frame is never sound, whatever its characters read as.
DecodedFrame DecodeReceived(const std::string& line, const std::vector<std::size_t>& damaged);

// With INPCK and PARMRK (and neither IGNPAR nor ISTRIP), Linux hands over a character that
// arrived with a parity or framing error as 0377 0 c, a break as 0377 0 0, and a sound 0377
// as 0377 0377. A mark may be split across two reads, so this keeps what it has seen of one.
class MarkedInput {
public:
    struct Char {
        char c;
        bool damaged;
    };
    std::vector<Char> Feed(std::string_view bytes);

private:
    int marked_ = 0; // bytes of a mark seen so far: 0, 1 (0377) or 2 (0377 0)
};
