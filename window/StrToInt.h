// The whole-number rule of the value fields.
//
//   StrToInt(text)    signed 32-bit number in text, or EConvertError
//   FieldValue(text)  StrToInt, limited to what one frame carries (0..65535)
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Message keeps the field's whole text, NUL characters included; what() stops at the first.
// Text is that field's text, as Message quotes it.
class EConvertError : public std::runtime_error {
public:
    EConvertError(const std::string& message, std::string_view text)
        : std::runtime_error(message),
          Message(message),
          Text(text)
    {
    }
    std::string Message;
    std::string Text;
};

// Spaces (only spaces) first, an optional sign, then decimal digits or hexadecimal
// digits after "$", "x", "X", "0x" or "0X"; nothing after the last digit. Decimal must
// fit in int32; hexadecimal must fit in 32 bits and is read as the bit pattern.
std::int32_t StrToInt(std::string_view text);

// A frame carries 16 bits: anything else would put more than two digits in H.
std::uint16_t FieldValue(std::string_view text);
