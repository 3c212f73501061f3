/*
 * Turns received bytes back into frames and judges them. Feed strips the driver's marks and flags
 * damaged characters; the caller gathers these into a line and a list of damaged positions.
 * DecodeReceived then runs DecodeFrame on the text and overrides its verdict when that list is not
 * empty. DecodeFrame returns at its first failed check, so the order of the checks decides which
 * reason is reported.
 */
#include "tools/FrameDecoder.h"

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

DecodedFrame DecodeFrame(const std::string& line)
{
    DecodedFrame f;
    auto fail = [&](const std::string& why) {
        f.problem = why;
        return f;
    };
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)
        return fail("structure: no CR LF at the end");
    const std::string body = line.substr(0, line.size() - 2);
    if (body.empty() || body[0] != ':')
        return fail("structure: no leading colon");
    if (body.size() != 21)
        return fail("structure: " + std::to_string(body.size()) + " characters before CR LF, not 21");

    int bytes[10];
    for (int i = 0; i < 10; ++i) {
        const char hi = body[1 + 2 * i], lo = body[2 + 2 * i];
        const int h = HexDigit(hi), l = HexDigit(lo);
        if (h < 0 || l < 0) {
            const bool lower = (hi >= 'a' && hi <= 'f') || (lo >= 'a' && lo <= 'f');
            // Counted from 1, the colon being character 1. The number is that of the pair's high
            // digit even when the low one is bad: i = 3 gives 8.
            return fail(std::string(lower ? "lowercase hex" : "bad hex") + " at character " + std::to_string(2 + 2 * i));
        }
        bytes[i] = h * 16 + l;
    }
    static const int fixed[] = {0x01, 0x10, 0x00, 0x00, 0xFF};
    for (int i = 0; i < 5; ++i)
        if (bytes[i] != fixed[i])
            return fail("structure: header is not 01 10 00 00 FF");
    if (bytes[5] > 7)
        return fail("structure: index " + std::to_string(bytes[5]) + " outside 0..7");
    if (bytes[6] != 0x02)
        return fail("structure: byte count is not 02");
    // Set before the checksum test, so a frame that fails there still shows its index and value.
    f.index = bytes[5];
    f.value = bytes[7] * 256L + bytes[8];

    // The controller's check: all bytes after the colon, checksum included, sum to 1.
    int sum = 0;
    for (int b : bytes)
        sum += b;
    // With index 03 and value 01 2C (300), the first nine bytes sum to 0x142; checksum BF makes
    // 0x201, whose low byte is 1.
    if ((sum & 0xFF) != 1)
        return fail("checksum: bytes sum to " + std::to_string(sum & 0xFF) + " modulo 256, not 1");
    f.ok = true;
    return f;
}

DecodedFrame DecodeReceived(const std::string& line, const std::vector<std::size_t>& damaged)
{
    DecodedFrame f = DecodeFrame(line);
    if (damaged.empty())
        return f;
    // Index and value stay as decoded; the damage replaces whatever reason DecodeFrame gave.
    f.ok = false;
    f.problem = "parity or framing error at character " + std::to_string(damaged.front() + 1);
    if (damaged.size() > 1)
        f.problem += " and " + std::to_string(damaged.size() - 1) + " more";
    return f;
}

std::vector<MarkedInput::Char> MarkedInput::Feed(std::string_view bytes)
{
    constexpr char kMark = '\377';
    std::vector<Char> out;
    for (const char c : bytes) {
        if (marked_ == 0) {
            if (c == kMark)
                marked_ = 1;
            else
                out.push_back({c, false});
        } else if (marked_ == 1) {
            if (c == '\0') {
                marked_ = 2;
            } else {
                // 0377 0377 is a sound 0377; anything else after 0377 is no mark the driver makes.
                out.push_back({kMark, false});
                if (c != kMark)
                    out.push_back({c, false});
                marked_ = 0;
            }
        } else {
            // A break, 0377 0 0, comes out here as a damaged NUL.
            out.push_back({c, true});
            marked_ = 0;
        }
    }
    return out;
}
