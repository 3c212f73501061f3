// The window's fonts: "MS Sans Serif", as the operator's screens were drawn, with a
// substitute on systems that lack it.
//
//   FormFont(pixels, bold)   "MS Sans Serif" at that character height, its substitute installed
//   FitFiveCharacters(edit)  narrows the field's font, only if needed, so that five of the
//                            widest characters a number may hold show whole in the field
//   FittedFont(font, room, widestFive)  the same decision from the measure alone: the font
//                            narrowed by stretch; for a face that ignores stretch (a raster
//                            face such as Windows' own MS Sans Serif) the scalable face
//                            Windows draws in its place, narrowed in turn
#pragma once

#include <QFont>

#include <functional>

class QLineEdit;

QFont FormFont(int pixels, bool bold = false);
void FitFiveCharacters(QLineEdit* edit);

// The width of the widest five characters of a number in a font.
using FiveMeasure = std::function<int(const QFont& font)>;
QFont FittedFont(const QFont& font, int room, const FiveMeasure& widestFive);

// The room a line edit gives its text, in pixels.
int TextRoom(const QLineEdit* edit);
