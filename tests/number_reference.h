// A second reading of the whole-number rule, for the tests and the fuzzer to hold the
// parser against: a pattern for the form, digit counting for the range.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>

inline std::optional<std::int32_t> Reference(const std::string& text)
{
    static const std::regex form("^ *([+-]?)(?:([0-9]+)|(?:\\$|x|X|0x|0X)([0-9A-Fa-f]+))$");
    std::smatch m;
    if (!std::regex_match(text, m, form))
        return std::nullopt;
    const bool negative = m[1] == "-";
    const bool hex = m[3].matched;
    std::string digits = hex ? m[3].str() : m[2].str();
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
