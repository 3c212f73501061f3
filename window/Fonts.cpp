#include "window/Fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

#include <cstdlib>
#include <optional>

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

namespace {

// The face's glyphs narrowed as little as will do. A stretch is relative to a face of
// normal width and widths follow it: a narrow face is at its own stretch below 100 (75
// for Liberation Sans Narrow) until asked for another. Each stretch tried costs a font
// engine, so the first guess takes the substitute's 75; its measure tells the face's true
// own stretch, and only a guess off by more than rounding is made again. A step or two
// down then makes up for rounding. Empty when the face keeps its width whatever it is asked.
std::optional<QFont> Narrowed(QFont font, int room, int natural, const FiveMeasure& widestFive)
{
    constexpr int kNarrowFace = 75;
    int stretch = std::max(1, kNarrowFace * room / natural);
    font.setStretch(stretch);
    int widest = widestFive(font);
    if (widest >= natural) {
        // Not narrower: the guess may be the face's own stretch, or the face has one width
        // per size (a raster face). Half of it tells: any face that follows stretch narrows.
        QFont half = font;
        half.setStretch(std::max(1, stretch / 2));
        if (widestFive(half) >= natural)
            return std::nullopt;
    }
    const int own = stretch * natural / std::max(1, widest);
    if (const int better = std::max(1, own * room / natural); std::abs(better - stretch) > 2) {
        font.setStretch(stretch = better);
        widest = widestFive(font);
    }
    while (stretch > 1 && widest > room) {
        font.setStretch(--stretch);
        widest = widestFive(font);
    }
    return font;
}

} // namespace

QFont FittedFont(const QFont& font, int room, const FiveMeasure& widestFive)
{
    const int natural = widestFive(font);
    if (natural <= room)
        return font;
    if (std::optional<QFont> narrowed = Narrowed(font, room, natural, widestFive))
        return *narrowed;
    // Windows' "MS Sans Serif" is a raster face, drawn at a few sizes only; where it has
    // none, Windows itself draws the scalable "Microsoft Sans Serif" instead.
    QFont scalable = font;
    scalable.setFamily("Microsoft Sans Serif");
    const int scalableNatural = widestFive(scalable);
    if (scalableNatural <= room)
        return scalable;
    if (std::optional<QFont> narrowed = Narrowed(scalable, room, scalableNatural, widestFive))
        return *narrowed;
    // Neither narrows (no scalable face on this system): the narrower of the two as it is.
    return scalableNatural < natural ? scalable : font;
}

void FitFiveCharacters(QLineEdit* edit) { edit->setFont(FittedFont(edit->font(), TextRoom(edit), WidestFive)); }
