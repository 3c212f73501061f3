#include "app/ErrorBox.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ErrorBox, AddsAFinalDotOnlyAfterACharacterSortingAboveIt)
{
    struct Case {
        const char* message;
        const char* shown;
    };
    const Case cases[] = {
        {"'a' n'est pas une valeur entière correcte", "'a' n'est pas une valeur entière correcte."},
        {"Unable to open com port (Error: 2)", "Unable to open com port (Error: 2)"},
        {"Port Not Open", "Port Not Open."},
        {"ends in a dot.", "ends in a dot."},
        {"ends in a comma,", "ends in a comma,"},
        {"ends in a slash/", "ends in a slash/."},
        {"ends in a digit 7", "ends in a digit 7."},
        {"ends in é", "ends in é."},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
}

TEST(ErrorBox, AHandlerThatRaisesIsAbandonedAndShownUnderTheProgramsName)
{
    QString title, text;
    SetErrorBoxDisplay([&](const QString& t, const QString& m) {
        title = t;
        text = m;
    });
    bool after = false;
    EXPECT_FALSE(RunHandler([&] {
        throw std::runtime_error("Port Not Open");
        after = true;
    }));
    EXPECT_FALSE(after);
    EXPECT_EQ(title, "test_error_box");
    EXPECT_EQ(text, "Port Not Open.");
    EXPECT_TRUE(RunHandler([] {}));
    SetErrorBoxDisplay({});
}

} // namespace
