// The window's fonts: "MS Sans Serif", as the operator's screens were drawn, with a
// substitute on systems that lack it.
//
//   FormFont(pixels, bold)   "MS Sans Serif" at that character height, its substitute installed
//   FitFiveCharacters(edit)  narrows the field's font, only if needed, so that five of the
//                            widest characters a number may hold show whole in the field
#pragma once

#include <QFont>

class QLineEdit;

QFont FormFont(int pixels, bool bold = false);
void FitFiveCharacters(QLineEdit* edit);

// The room a line edit gives its text, in pixels.
int TextRoom(const QLineEdit* edit);
