#include "displayname.h"

#include <QList>

namespace {
bool isEmojiLike(char32_t c)
{
    return c >= 0x1F000 || c == 0xFE0F || QChar::category(c) == QChar::Symbol_Other;
}

bool isHidden(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

void appendEscape(QString &out, char32_t c)
{
    if (c > 0xFFFF)
        out += QStringLiteral("\\U") + QString::number(uint(c), 16).toUpper().rightJustified(8, u'0');
    else
        out += QStringLiteral("\\u") + QString::number(uint(c), 16).toUpper().rightJustified(4, u'0');
}

QString escaped(QStringView text, bool keepLineBreaks)
{
    // Works on whole code points, so a character above 0xFFFF is tested and escaped once rather
    // than as two surrogate halves.
    const QList<uint> points = text.toUcs4();
    bool any = false;
    for (const uint c : points) {
        if (isHidden(c) && !(keepLineBreaks && c == u'\n')) {
            any = true;
            break;
        }
    }
    // Returns the text unchanged when nothing would be escaped. A joiner between emoji still leads
    // to the second pass, where it is kept.
    if (!any)
        return text.toString();
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points.at(i);
        // A U+200D between two emoji-like code points stays unescaped, so a joined emoji sequence
        // still draws as one picture.
        const bool joinsEmoji = c == 0x200D && i > 0 && i + 1 < points.size() && isEmojiLike(points.at(i - 1))
            && isEmojiLike(points.at(i + 1));
        if (!isHidden(c) || joinsEmoji || (keepLineBreaks && c == u'\n'))
            out.append(QStringView(QChar::fromUcs4(c)));
        else
            appendEscape(out, c);
    }
    return out;
}
} // namespace

QString displayName(QStringView name)
{
    return escaped(name, false);
}

QString displayText(QStringView text)
{
    return escaped(text, true);
}
