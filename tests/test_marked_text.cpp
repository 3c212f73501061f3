#include "link/MarkedText.h"
#include "window/Fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QSet>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// As the fonts would have it: everything drawn but a CJK ideograph, of the first plane
// or of the second.
bool AllButIdeographs(char32_t c) { return (c < 0x4E00 || c > 0x9FFF) && (c < 0x20000 || c > 0x2A6DF); }

TEST(MarkedText, WhatNobodyCouldSeeOrTellApartIsNamed)
{
    struct Case {
        const char* name;
        QString text;
        QString marked;
    };
    const Case cases[] = {
        {"three controls that draw as one empty box each", u"1\u0001\u001b\u007f2"_s, "1[SOH][ESC][DEL]2"},
        {"tab, vertical tab and next line, alike as spaces", u"\t\u000b\u0085"_s, "[TAB][VT][NEL]"},
        {"a NUL, CR and LF", QString("12") + QChar(0) + "\r\n", "12[NUL][CR][LF]"},
        {"a zero-width space after", u"1000\u200b"_s, "1000[ZWSP]"},
        {"a left-to-right mark before", u"\u200e1000"_s, "[LRM]1000"},
        {"a soft hyphen inside", u"1\u00ad000"_s, "1[SHY]000"},
        {"a no-break space, unlike the space the rule allows", u"\u00a01000 1"_s, "[NBSP]1000 1"},
        {"narrow, ideographic, figure and thin spaces", u"\u202f\u3000\u2007\u2009"_s, "[NNBSP][IDSP][U+2007][U+2009]"},
        {"embeddings and isolates", u"\u202b\u202e\u202c\u2066\u2067\u2068\u2069"_s,
         "[RLE][RLO][PDF][LRI][RLI][FSI][PDI]"},
        {"joiners and the byte order mark", u"\u200c\u200d\u2060\ufeff"_s, "[ZWNJ][ZWJ][WJ][BOM]"},
        {"line and paragraph separators", u"1\u20282\u20293"_s, "1[LSEP]2[PSEP]3"},
        {"other C1 controls by their code", u"\u0080\u009f"_s, "[U+0080][U+009F]"},
        {"a variation selector and a Hangul filler", u"1\ufe0f\u3164"_s, "1[U+FE0F][U+3164]"},
        {"a tag character beyond the first plane", QString::fromUcs4(U"1\U000E0041"), "1[U+E0041]"},
        {"a lone surrogate", QString(QChar(0xd800)) + "1", "[U+D800]1"},
        {"what no font draws", u"12\u5b57"_s, "12[U+5B57]"},
        {"what no font draws beyond the first plane", QString::fromUcs4(U"1\U00020BB7"), "1[U+20BB7]"},
        {"drawn beyond the first plane: as it is", QString::fromUcs4(U"1\U0001F600"), QString::fromUcs4(U"1\U0001F600")},
        {"plain text: as it is", u"'é€ $1F -0' n'est pas"_s, u"'é€ $1F -0' n'est pas"_s},
        {"a right-to-left letter drawn: as it is", u"1000\u05d0"_s, u"1000\u05d0"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MarkedText(c.text, AllButIdeographs).toStdString(), c.marked.toStdString()) << c.name;
}

TEST(MarkedText, EveryInvisibleCharacterGetsAMarkOfItsOwnInAscii)
{
    // Every code point: those of the classes nobody can see are marked, and no two marks alike.
    QSet<QString> marks;
    int marked = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (QChar::isSurrogate(c))
            continue;                          // no code point alone: a lone one is in the table above
        const auto units = QChar::fromUcs4(c); // not QString::fromUcs4, which drops a BOM
        const QString text = QStringView(units).toString();
        const QString shown = MarkedText(text, [](char32_t) { return true; });
        const auto category = QChar::category(c);
        const bool invisible = (c != ' ' && category == QChar::Separator_Space) || category == QChar::Other_Control ||
            category == QChar::Other_Format || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph;
        if (invisible) {
            EXPECT_NE(shown, text) << std::hex << static_cast<uint>(c);
        }
        if (shown == text)
            continue;
        ++marked;
        marks.insert(shown);
        ASSERT_TRUE(shown.startsWith('[') && shown.endsWith(']')) << qPrintable(shown);
        for (const QChar m : shown)
            ASSERT_TRUE(m.unicode() > 0x20 && m.unicode() < 0x7f) << qPrintable(shown);
    }
    EXPECT_EQ(marks.size(), marked);
}

// The fonts the box really has: the program's font and what it falls back on. The suite
// runs this with only the package's Depends (fonts-liberation), as an installed envoi may have.
TEST(DrawableIn, TheMarksAreDrawnWhereTheControlPicturesWereNot)
{
    if (qEnvironmentVariableIsSet("ENVOI_DEPENDS_FONTS")) {
        // Qt names its three generic families whatever fonts there are.
        const QStringList generic = {"Monospace", "Sans Serif", "Serif"};
        for (const QString& family : QFontDatabase::families())
            EXPECT_TRUE(family.startsWith("Liberation") || generic.contains(family))
                << qPrintable(family) << ": not only the Depends' fonts";
    }
    const QFont font = FormFont(11);
    const Drawable drawable = DrawableIn(QFontMetrics(font));
    // What the box once showed: with the Depends only, not one of them has a glyph.
    if (qEnvironmentVariableIsSet("ENVOI_DEPENDS_FONTS")) {
        for (const char32_t picture : {0x2400, 0x2401, 0x2409, 0x240A, 0x241B, 0x2421})
            EXPECT_FALSE(drawable(picture)) << std::hex << static_cast<uint>(picture);
        EXPECT_EQ(MarkedText(u"1\u2409"_s, drawable), "1[U+2409]") << "drawn as an empty box: marked";
        // Beyond the first plane, looked up as itself: none of them has an emoji, and the
        // letter whose code ends as that of "A" is not "A".
        EXPECT_EQ(MarkedText(QString::fromUcs4(U"1\U0001F600"), drawable).toStdString(), "1[U+1F600]");
        EXPECT_EQ(MarkedText(QString::fromUcs4(U"1\U00010041"), drawable).toStdString(), "1[U+10041]");
    }
    // Every mark, of every character that gets one, in letters the fonts have.
    QSet<char16_t> used;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (QChar::isSurrogate(c))
            continue;
        const auto units = QChar::fromUcs4(c);
        for (const QChar m : MarkedText(QStringView(units), [](char32_t) { return false; }))
            used.insert(m.unicode());
    }
    used.insert(QChar::Nbsp); // in the length of a cut text
    for (const char16_t m : used)
        EXPECT_TRUE(drawable(m)) << std::hex << static_cast<uint>(m);
    EXPECT_TRUE(drawable('0'));
}

} // namespace
