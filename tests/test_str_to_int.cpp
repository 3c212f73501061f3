#include "window/StrToInt.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct NumberCase {
    const char* text;
    std::optional<std::int32_t> value; // nullopt: refused
};

const NumberCase kNumbers[] = {
    // decimal, signs, leading zeros
    {"0", 0}, {"12", 12}, {"+12", 12}, {"-12", -12}, {"-0", 0}, {"007", 7}, {"-007", -7},
    // spaces only before, and spaces only
    {" 12", 12}, {"   -5", -5}, {"12 ", {}}, {"1 2", {}}, {"- 1", {}}, {"\t12", {}}, {"\n12", {}},
    {"12\n", {}}, {"", {}}, {" ", {}}, {"+", {}}, {"-", {}}, {"+-1", {}}, {"--1", {}},
    // the five hexadecimal prefixes, both cases of digit
    {"$1F", 31}, {"x1f", 31}, {"X1F", 31}, {"0x1F", 31}, {"0X1f", 31}, {"-$10", -16}, {"+x10", 16},
    {" $FF", 255}, {"$", {}}, {"x", {}}, {"0x", {}}, {"0X", {}}, {"$G", {}}, {"$1F ", {}},
    // the prefix comes right after the sign
    {"00x1F", {}}, {"-0x1F", -31}, {"0$1F", {}}, {"$0x1F", {}}, {"1F", {}}, {"0x-1", {}},
    // 32-bit limits: decimal signed, hexadecimal as the bit pattern
    {"2147483647", 2147483647}, {"2147483648", {}}, {"-2147483648", INT32_MIN}, {"-2147483649", {}},
    {"99999999999999999999", {}}, {"00000000002147483647", 2147483647},
    {"$FFFFFFFF", -1}, {"$80000000", INT32_MIN}, {"$7FFFFFFF", 2147483647}, {"$100000000", {}},
    {"$000000000FFFFFFFF", -1}, {"-$FFFFFFFF", 1}, {"-$1", -1},
    // nothing but ASCII digits
    {"1.5", {}}, {"1e3", {}}, {"١٢", {}}, {"１２", {}}, {"12\xC2\xA0", {}},
};

TEST(StrToInt, AcceptsAndRefusesExactlyTheRulesForms)
{
    for (const auto& c : kNumbers) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        if (c.value) {
            EXPECT_EQ(StrToInt(c.text), *c.value);
        } else {
            try {
                StrToInt(c.text);
                ADD_FAILURE() << "accepted";
            } catch (const EConvertError& e) {
                EXPECT_EQ(std::string(e.what()), std::string("'") + c.text + "' n'est pas une valeur entière correcte");
            }
        }
    }
}

TEST(FieldValue, TakesOnlyWhatOneFrameCarries)
{
    struct Case {
        const char* text;
        std::optional<int> value;
        const char* error;
    };
    const Case cases[] = {
        {"0", 0, nullptr},
        {"65535", 65535, nullptr},
        {"$FFFF", 65535, nullptr},
        {"-0", 0, nullptr},
        {"65536", {}, "'65536' n'est pas une valeur entre 0 et 65535"},
        {"-1", {}, "'-1' n'est pas une valeur entre 0 et 65535"},
        {"$FFFFFFFF", {}, "'$FFFFFFFF' n'est pas une valeur entre 0 et 65535"},
        {" 70000", {}, "' 70000' n'est pas une valeur entre 0 et 65535"},
        {"abc", {}, "'abc' n'est pas une valeur entière correcte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.value) {
            EXPECT_EQ(FieldValue(c.text), *c.value);
            continue;
        }
        try {
            FieldValue(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

} // namespace
