/*
 * Holds StrToInt and FieldValue to one rule for number texts, first through hand-written tables,
 * then through a large generated set. The generated texts are judged by Reference, and each
 * accepted one in range goes on through FieldValue, ValueFrame and DecodeFrame, so the number must
 * survive the way into a frame and back. A refusal is an EConvertError whose message quotes the
 * text, and the tables pin that wording too.
 */
#include "window/StrToInt.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct NumberCase {
    const char* text;
    std::optional<std::int32_t> value; // nullopt: refused
};

// The limit is on the value, not on the number of digits: $000000000FFFFFFFF passes while
// $100000000 does not. A minus before hexadecimal negates the value already read from the bit
// pattern, so -$FFFFFFFF is -(-1) = 1.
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
                // Reached only when nothing was thrown; it records the failure and lets the loop
                // go on to the remaining texts.
                ADD_FAILURE() << "accepted";
            } catch (const EConvertError& e) {
                EXPECT_EQ(std::string(e.what()), std::string("'") + c.text + "' n'est pas une valeur entière correcte");
            }
        }
    }
}

// Two refusals are told apart by their message: a text that is no number, and a number outside 0
// to 65535. $FFFFFFFF belongs to the second, since it reads as -1.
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

#include "link/ValueFrame.h"
#include "tools/FrameDecoder.h"

#include "tests/number_reference.h"

#include <random>

namespace {

// Gives random strings of up to 8 pieces, then the near-limit texts with their one-step changes.
// The empty string and repeats can occur and are kept.
std::vector<std::string> GeneratedTexts()
{
    std::mt19937 random(20261222); // fixed, so a failure can be replayed
    const std::vector<std::string> pieces = {" ", "+", "-", "$", "x", "X", "0x", "0X", "0", "1", "7", "9", "a", "F",
                                             "f", "G", "\t", ".", "e", "\xD9\xA3" /* ٣ */, "\xEF\xBC\x93" /* ３ */,
                                             "\xC2\xA0", "\n", "00"};
    const std::vector<std::string> near = {"2147483647", "2147483648", "-2147483648", "-2147483649", "$FFFFFFFF",
                                           "$100000000", "-$FFFFFFFF", "65535", "65536", "0", "-0", " 12", "$1F",
                                           "x1f", "0X1F", "0000000000000042", "$00000000FFFF"};
    std::vector<std::string> texts;
    for (int i = 0; i < 200000; ++i) {
        std::string t;
        // The plain remainder keeps the texts the same across standard libraries, where a
        // distribution could give different ones.
        const int n = static_cast<int>(random() % 9);
        for (int j = 0; j < n; ++j)
            t += pieces[random() % pieces.size()];
        texts.push_back(t);
    }
    // Boundaries, each nudged by one insertion, deletion or replacement.
    for (const std::string& base : near) {
        texts.push_back(base);
        for (std::size_t at = 0; at <= base.size(); ++at)
            for (const std::string& p : pieces) {
                texts.push_back(base.substr(0, at) + p + base.substr(at));
                // The end position takes an insertion but has no character to delete or replace.
                // For base 65536 at 4 with piece 9 the three texts are 655396, 6553 and 65539.
                if (at < base.size()) {
                    texts.push_back(base.substr(0, at) + base.substr(at + 1));
                    texts.push_back(base.substr(0, at) + p + base.substr(at + 1));
                }
            }
    }
    return texts;
}

TEST(StrToInt, GeneratedTextsFollowTheRuleAndEveryFrameTheyMakeIsSound)
{
    int accepted = 0, sent = 0;
    for (const std::string& text : GeneratedTexts()) {
        const auto expected = Reference(text);
        std::optional<std::int32_t> got;
        try {
            got = StrToInt(text);
        } catch (const EConvertError&) {
        }
        // An empty got stands for a refusal, so this one comparison covers both whether the text
        // is accepted and which number it gives.
        ASSERT_EQ(got, expected) << "text '" << text << "'";
        if (!got)
            continue;
        ++accepted;
        if (*got < 0 || *got > 0xFFFF) {
            ASSERT_THROW(FieldValue(text), EConvertError) << text;
            continue;
        }
        ++sent;
        // Derived from the text's length, so the index stays within 0 to 7 and a failing text
        // brings the same one back: 65535 has 5 characters and gives 5.
        const int k = static_cast<int>(text.size() % 8);
        const std::string frame = ValueFrame(k, FieldValue(text));
        const DecodedFrame f = DecodeFrame(frame);
        ASSERT_EQ(frame.size(), 23u) << text;
        ASSERT_TRUE(f.ok) << text << ": " << f.problem;
        ASSERT_EQ(f.index, k);
        ASSERT_EQ(f.value, *got);
    }
    // The generator must reach both sides of the rule, or it proves nothing.
    EXPECT_GT(accepted, 1000);
    EXPECT_GT(sent, 1000);
}

} // namespace
