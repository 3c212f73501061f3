/*
 * Turns text into a form in which nothing stays hidden: characters that draw nothing, or that the
 * font lacks, become bracketed marks such as [ESC]. MarkedText walks the UTF-16 by code point,
 * asks NeedsMark and then the caller's drawable test, and has AppendMark write the mark.
 * DrawableIn makes such a test from font metrics; HoldsRightToLeft walks text the same way but
 * only looks for right-to-left characters.
 */
#include "link/MarkedText.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// The names people know these by; any other character that needs a mark shows its code point.
struct Name {
    char32_t c;
    const char* name;
};
const Name kNames[] = {
    {0x00, "NUL"},   {0x01, "SOH"},   {0x02, "STX"},    {0x03, "ETX"},     {0x04, "EOT"},    {0x05, "ENQ"},
    {0x06, "ACK"},   {0x07, "BEL"},   {0x08, "BS"},     {0x09, "TAB"},     {0x0A, "LF"},     {0x0B, "VT"},
    {0x0C, "FF"},    {0x0D, "CR"},    {0x0E, "SO"},     {0x0F, "SI"},      {0x10, "DLE"},    {0x11, "DC1"},
    {0x12, "DC2"},   {0x13, "DC3"},   {0x14, "DC4"},    {0x15, "NAK"},     {0x16, "SYN"},    {0x17, "ETB"},
    {0x18, "CAN"},   {0x19, "EM"},    {0x1A, "SUB"},    {0x1B, "ESC"},     {0x1C, "FS"},     {0x1D, "GS"},
    {0x1E, "RS"},    {0x1F, "US"},    {0x7F, "DEL"},    {0x85, "NEL"},     {0xA0, "NBSP"},   {0xAD, "SHY"},
    {0x034F, "CGJ"}, {0x061C, "ALM"}, {0x180E, "MVS"},  {0x200B, "ZWSP"},  {0x200C, "ZWNJ"}, {0x200D, "ZWJ"},
    {0x200E, "LRM"}, {0x200F, "RLM"}, {0x2028, "LSEP"}, {0x2029, "PSEP"},  {0x202A, "LRE"},  {0x202B, "RLE"},
    {0x202C, "PDF"}, {0x202D, "LRO"}, {0x202E, "RLO"},  {0x202F, "NNBSP"}, {0x205F, "MMSP"}, {0x2060, "WJ"},
    {0x2066, "LRI"}, {0x2067, "RLI"}, {0x2068, "FSI"},  {0x2069, "PDI"},   {0x3000, "IDSP"}, {0xFEFF, "BOM"},
};

// Characters that draw nothing without being control, format or space characters.
bool DrawsNothing(char32_t c)
{
    // Unicode classes these as letters or combining marks, so the category switch in NeedsMark
    // would let them through.
    return c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F) ||
        c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFFA0 || (c >= 0xE0100 && c <= 0xE01EF);
}

bool NeedsMark(char32_t c)
{
    // The plain space is a Separator_Space too; without this exit every gap between words would be
    // marked.
    if (c == ' ')
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    // Only an unpaired half arrives here, because MarkedText joins valid pairs first.
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Separator_Space:
        return true;
    default:
        return DrawsNothing(c);
    }
}

void AppendMark(QString& out, char32_t c)
{
    out += u'[';
    // Without a name, at least four hex digits are shown: 0x378 gives [U+0378].
    const auto named = std::find_if(std::begin(kNames), std::end(kNames), [c](const Name& n) { return n.c == c; });
    if (named != std::end(kNames))
        out += QLatin1StringView(named->name);
    else
        out += QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QChar('0')).toUpper();
    out += u']';
}

} // namespace

QString MarkedText(QStringView text, const Drawable& drawable)
{
    QString marked;
    marked.reserve(text.size());
    qsizetype plain = 0; // the start of the run of characters shown as they are
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // For a pair, i moves on to the low half, so the plain run must end at this earlier index.
        const qsizetype at = i;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (NeedsMark(c) || !drawable(c)) {
            // For "a", ESC, "b" this copies "a", adds [ESC] and sets plain to 2; the "b" follows
            // after the loop.
            marked += text.mid(plain, at - plain);
            AppendMark(marked, c);
            plain = i + 1;
        }
    }
    marked += text.mid(plain);
    return marked;
}

bool HoldsRightToLeft(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        const QChar::Direction d = QChar::direction(c);
        // Arabic digits (DirAN) count as well as right-to-left letters.
        if (d == QChar::DirR || d == QChar::DirAL || d == QChar::DirAN)
            return true;
    }
    return false;
}

Drawable DrawableIn(const QFontMetrics& metrics)
{
    // Every glyph of the first plane looked up once, whatever the text's length.
    auto known = std::make_shared<std::vector<signed char>>(0x10000, -1);
    // Copies of the returned function share one table through the shared_ptr, which also keeps it
    // alive after this call.
    return [metrics, known](char32_t c) {
        if (c >= known->size())
            return metrics.inFontUcs4(c);
        // -1 means not looked up yet, 0 missing, 1 present.
        signed char& k = (*known)[c];
        if (k < 0)
            k = metrics.inFontUcs4(c) ? 1 : 0;
        return k == 1;
    };
}
