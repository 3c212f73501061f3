// The fields' font as Windows gives it: "MS Sans Serif" itself where the system lists it,
// with no substitute put in front of it; bold at 19 pixels; five of the widest characters
// of a number in view.
// Run under Wine beside the installed program's DLLs; prints what it measured and exits
// with 1 when a check fails.
#include "tests/windows/end_whole.h"
#include "window/Fonts.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    TForm1 form; // never shown: no setup dialog, no port
    int failures = 0;
    const auto check = [&](bool ok, const char* what) {
        std::printf("  fields' font: %s: %s\n", what, ok ? "yes" : "NO");
        failures += ok ? 0 : 1;
    };
    const QFont font = form.S_1->font();
    const QFontInfo info(font);
    std::printf("  fields' font: %s, %d px%s, stretch %d\n", qPrintable(info.family()), info.pixelSize(),
                info.bold() ? " bold" : "", font.stretch());
    // Wine's own "MS Sans Serif" is bitmaps in a TrueType file, which Qt does not list:
    // there the substitute must stand in, as on Linux; where Windows lists it, never.
    const bool listed = QFontDatabase::families().contains("MS Sans Serif", Qt::CaseInsensitive);
    std::printf("  fields' font: MS Sans Serif listed by the system: %s\n", listed ? "yes" : "no");
    const bool substituted = !QFont::substitutes("MS Sans Serif").isEmpty();
    check(substituted != listed, listed ? "no substitute in front of it" : "a substitute in its place");
    if (listed)
        check(info.family() == "MS Sans Serif", "MS Sans Serif itself");
    check(info.bold() && info.pixelSize() == 19, "bold at 19 pixels");
    const QFontMetrics metrics(font);
    const int room = TextRoom(form.S_1);
    int widest = 0;
    QString widestText;
    for (const QChar c : QString("0123456789$xXABCDEF")) {
        const QString five(5, c);
        if (metrics.horizontalAdvance(five) > widest) {
            widest = metrics.horizontalAdvance(five);
            widestText = five;
        }
    }
    std::printf("  fields' font: widest five %s: %d px in a room of %d px\n", qPrintable(widestText), widest, room);
    check(widest <= room, "five characters fit");
    for (QLineEdit* field : form.Fields())
        failures += field->font() == font ? 0 : 1;
    return EndWhole(failures ? 1 : 0);
}
