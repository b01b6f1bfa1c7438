/*
 * Converts file bytes to lines and back, and escapes stored text so it shows on one line. Reading
 * drops a leading BOM, splits on LF with an optional CR before it, and decodes each line on its
 * own. Writing joins the lines as UTF-8 with CR LF between them.
 */
#include "common/TextLines.h"

#include <QStringDecoder>

#include <algorithm>

namespace pelicast {

QString decodeTextLine(QByteArrayView bytes)
{
    // A stateless decoder per line keeps one bad line from spoiling the next; an initial
    // BOM inside the text is a character like any other here.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    // Any invalid sequence turns the whole line into Latin-1, where each byte is one character, so
    // no byte is lost.
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

QList<QByteArray> splitRawLines(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        // With no LF left, the rest is the last line. A trailing LF ends the loop with start equal
        // to size, so no empty line is added.
        if (end < 0) {
            lines << bytes.mid(start);
            break;
        }
        qsizetype lineEnd = end;
        // Only a CR right before the LF is dropped, so "a\r\r\n" gives the line "a\r".
        if (lineEnd > start && bytes.at(lineEnd - 1) == '\r')
            --lineEnd;
        lines << bytes.mid(start, lineEnd - start);
        start = end + 1;
    }
    return lines;
}

QStringList decodeTextLines(const QByteArray &bytes)
{
    static const QByteArray bom("\xEF\xBB\xBF");
    const QByteArray text = bytes.startsWith(bom) ? bytes.mid(bom.size()) : bytes;
    QStringList lines;
    for (const QByteArray &raw : splitRawLines(text))
        lines << decodeTextLine(raw);
    return lines;
}

QByteArray encodeTextLines(const QStringList &lines)
{
    QByteArray out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += "\r\n";
        out += lines.at(i).toUtf8();
    }
    return out;
}

namespace {

bool needsEscape(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

} // namespace

QString escapeControls(const QString &text)
{
    // Text with nothing to escape is returned unchanged, with no copy built.
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return needsEscape(c.unicode()); }))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!needsEscape(u)) {
            out += c;
            continue;
        }
        switch (u) {
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        case u'\0': out += QLatin1String("\\0"); break;
        default:
            out += u < 0x80 ? QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'))
                            : QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

void appendEscapedUtf8(QByteArray &out, QByteArrayView bytes, Backslash backslash)
{
    const bool escapeBackslash = backslash == Backslash::Escaped;
    // C1 controls are C2 80..9F in UTF-8 and the separators E2 80 A8/A9: a text without
    // those lead bytes and without ASCII controls goes out as it is.
    const bool clean = std::none_of(bytes.begin(), bytes.end(), [&](char b) {
        const auto c = uchar(b);
        // These bytes only might start an escape: 0xc2 and 0xe2 also lead many characters that
        // need none, and those then pass through unchanged.
        return c < 0x20 || c == 0x7f || c == 0xc2 || c == 0xe2 || (escapeBackslash && c == '\\');
    });
    if (clean) {
        out.append(bytes);
        return;
    }
    QString text = QString::fromUtf8(bytes);
    // The round trip matches only for valid UTF-8, because invalid bytes would come back as
    // U+FFFD.
    if (text.toUtf8() == bytes) {
        // Before the controls, whose escapes hold a backslash of their own.
        if (escapeBackslash)
            text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        out.append(escapeControls(text).toUtf8());
        return;
    }
    // For invalid UTF-8 the bytes go one by one: non-ASCII bytes stay raw, and only ASCII controls
    // (and backslashes when asked) are escaped.
    for (char b : bytes) {
        if (escapeBackslash && b == '\\')
            out.append("\\\\", 2);
        else if (uchar(b) < 0x80 && needsEscape(uchar(b)))
            out.append(escapeControls(QString(QChar(uchar(b)))).toLatin1());
        else
            out.append(b);
    }
}

} // namespace pelicast
