// How a text from outside (a paste, a device's name for itself) is shown to a person, so that
// what cannot be seen, or told apart, still can be:
//
//   MarkedText(text, drawable)  every such character as a short name in brackets
//                               ("[TAB]", "[ZWSP]", "[U+05D0]"), the rest as it is
//   DrawableIn(metrics)         whether a font, or one it falls back on, has a character's glyph
//   HoldsRightToLeft(text)      whether a text holds a character that reads right to left
#pragma once

#include <QFontMetrics>
#include <QString>
#include <QStringView>

#include <functional>

// Whether the fonts present (the font's own and its fallbacks) have a glyph for a character.
using Drawable = std::function<bool(char32_t)>;
// Control and format characters, line and paragraph separators, every space but U+0020,
// the other characters that draw nothing (variation selectors, Hangul fillers), lone
// surrogates, and whatever the fonts cannot draw (an empty box, alike for all of them),
// each as its own mark in ASCII, which every font has: the control pictures
// (U+2400-U+2421) are in none of Liberation, MS Sans Serif (Windows-1252 alone) or Tahoma.
QString MarkedText(QStringView text, const Drawable& drawable);
// Whether the text holds a character that reads right to left.
bool HoldsRightToLeft(QStringView text);
// Looked up through the font's fallbacks, as drawing it would, each character once.
Drawable DrawableIn(const QFontMetrics& metrics);
