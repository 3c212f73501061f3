#include "window/Fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

#include <cstdlib>

namespace {

// What a number may hold: "65535", "$FFFF", "0X3E8"...
const char kNumberCharacters[] = "0123456789$xXABCDEF";

// The widest text of five such characters, in this font.
int WidestFive(const QFont& font)
{
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const char* c = kNumberCharacters; *c; ++c)
        widest = std::max(widest, metrics.horizontalAdvance(QString(5, QChar(*c))));
    return widest;
}

} // namespace

QFont FormFont(int pixels, bool bold)
{
    // Linux desktops have no "MS Sans Serif"; fontconfig's own choice (DejaVu Sans) is
    // so wide that a field shows "5535" for "65535". Liberation Sans Narrow is close
    // to it in look and fits. Only where the family is missing: Windows keeps its own.
    static const bool substituted = [] {
#ifdef _WIN32
        if (QFontDatabase::families().contains("MS Sans Serif", Qt::CaseInsensitive))
            return false;
#endif
        QFont::insertSubstitution("MS Sans Serif", "Liberation Sans Narrow");
        return true;
    }();
    (void)substituted;
    QFont font("MS Sans Serif");
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

int TextRoom(const QLineEdit* edit)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    // QLineEdit keeps 2 pixels on each side, and the cursor after the last character
    // takes one more: a text that reaches it scrolls its first character out of view.
    return contents.width() - margins.left() - margins.right() - 4 - 1;
}

void FitFiveCharacters(QLineEdit* edit)
{
    const int room = TextRoom(edit);
    QFont font = edit->font();
    const int natural = WidestFive(font);
    if (natural <= room)
        return;
    // Narrow the glyphs (the font engine condenses them), as little as will do. A stretch
    // is relative to a face of normal width and widths follow it: a narrow face is at its
    // own stretch below 100 (75 for Liberation Sans Narrow) until asked for another. Each
    // stretch tried costs a font engine, so the first guess takes the substitute's 75;
    // its measure tells the face's true own stretch, and only a guess off by more than
    // rounding is made again. A step or two down then makes up for rounding.
    constexpr int kNarrowFace = 75;
    int stretch = std::max(1, kNarrowFace * room / natural);
    font.setStretch(stretch);
    int widest = WidestFive(font);
    const int own = stretch * natural / std::max(1, widest);
    if (const int better = std::max(1, own * room / natural); std::abs(better - stretch) > 2) {
        font.setStretch(stretch = better);
        widest = WidestFive(font);
    }
    while (stretch > 1 && widest > room) {
        font.setStretch(--stretch);
        widest = WidestFive(font);
    }
    edit->setFont(font);
}
