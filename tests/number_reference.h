// A second reading of the whole-number rule, for the tests and the fuzzer to hold the
// parser against: the form read as a grammar, then digit counting for the range.
//
//   form:  spaces* [+-]? ( decimal-digits+ | ("$" | "x" | "X" | "0x" | "0X") hex-digits+ )
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace number_reference {

inline bool AllOf(std::string_view s, std::string_view alphabet)
{
    return !s.empty() && s.find_first_not_of(alphabet) == std::string_view::npos;
}

} // namespace number_reference

inline std::optional<std::int32_t> Reference(const std::string& text)
{
    using number_reference::AllOf;
    constexpr std::string_view decimal = "0123456789";
    constexpr std::string_view hexadecimal = "0123456789ABCDEFabcdef";

    std::string_view rest(text);
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const bool negative = !rest.empty() && rest.front() == '-';
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-'))
        rest.remove_prefix(1);
    bool hex = false;
    if (!AllOf(rest, decimal)) {
        for (const std::string_view prefix : {"$", "x", "X", "0x", "0X"}) {
            if (rest.substr(0, prefix.size()) == prefix && AllOf(rest.substr(prefix.size()), hexadecimal)) {
                rest.remove_prefix(prefix.size());
                hex = true;
                break;
            }
        }
        if (!hex)
            return std::nullopt;
    }
    std::string digits(rest);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > (hex ? 8u : 10u))
        return std::nullopt;
    const unsigned long long magnitude = digits.empty() ? 0 : std::stoull(digits, nullptr, hex ? 16 : 10);
    if (hex)
        return static_cast<std::int32_t>(negative ? 0u - static_cast<std::uint32_t>(magnitude) : magnitude);
    if (magnitude > (negative ? 2147483648ull : 2147483647ull))
        return std::nullopt;
    return static_cast<std::int32_t>(negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude));
}
