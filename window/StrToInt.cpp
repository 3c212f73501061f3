/*
 * Reads a field's text in two layers: a parser yields a 32-bit pattern or nothing, and its callers
 * turn nothing, or a number outside 0 to 65535 for a frame, into an EConvertError quoting the
 * whole text.
 */
#include "window/StrToInt.h"

#include <optional>

namespace {

std::optional<std::uint32_t> Parse(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';

    bool hex = false;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        i += 1;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Empty text, a lone sign or a bare "0x" ends here; the loop below would let them pass as 0.
    if (i == s.size())
        return std::nullopt;

    // A minus sign gives decimal one more, 2147483648, for the lowest int32.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t value = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return std::nullopt;
        value = value * (hex ? 16u : 10u) + digit;
        // Tested after each digit, so value fits 32 bits before the next multiplication and cannot
        // wrap, however long the text.
        if (value > limit)
            return std::nullopt;
    }
    const auto pattern = static_cast<std::uint32_t>(value);
    // Negating the 32-bit pattern: "-$FFFFFFFF" is 1, "-2147483648" stays in range.
    return negative ? 0u - pattern : pattern;
}

} // namespace

std::int32_t StrToInt(std::string_view text)
{
    if (const auto pattern = Parse(text))
        return static_cast<std::int32_t>(*pattern);
    throw EConvertError("'" + std::string(text) + "' n'est pas une valeur entière correcte", text);
}

std::uint16_t FieldValue(std::string_view text)
{
    const std::int32_t v = StrToInt(text);
    // The signed result counts: "$FFFFFFFF" is -1 and refused, "-$FFFFFFFF" is 1 and passes.
    if (v < 0 || v > 0xFFFF)
        throw EConvertError("'" + std::string(text) + "' n'est pas une valeur entre 0 et 65535", text);
    return static_cast<std::uint16_t>(v);
}
