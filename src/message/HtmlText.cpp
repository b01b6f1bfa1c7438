/*
 * Turns an HTML body into wrapped plain text and decodes character references. toPlainText walks
 * the markup from one '<' to the next and passes the text between tags through decode. It drives a
 * TextBuilder with the line, block and list-item breaks that the tags call for, and keeps link
 * targets on a stack so that each is written after its link's words. The builder's lines are then
 * wrapped at WrapColumn and joined with CR LF. decode serves both text and attribute values, which
 * differ only for a legacy name without ';'.
 */
#include "message/HtmlText.h"

#include "message/HtmlEntities.h"

#include <QRegularExpression>
#include <QStringList>

namespace pelicast {

namespace {

bool isAsciiAlnum(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// What a numeric reference stands for, as a browser reads it: nothing, out of range and
// surrogates give U+FFFD; 0x80 to 0x9F are read as windows-1252, as old pages mean them.
char32_t numericReference(char32_t code)
{
    static constexpr char16_t windows1252[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
        0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0xFFFD;
    // The table is indexed from 0x80, so code 0x85 reads its entry 5.
    if (code >= 0x80 && code <= 0x9F)
        return windows1252[code - 0x80];
    return code;
}

// The reference at text[at] == '&': appends its text to out and returns where the text
// goes on, or returns at when there is none and out is left alone.
qsizetype decodeReference(QStringView text, qsizetype at, bool inAttribute, QString &out)
{
    // i starts past the '&'. A '#' selects the numeric form, and an 'x' or 'X' after it makes the
    // digits hexadecimal.
    qsizetype i = at + 1;
    if (i < text.size() && text.at(i) == u'#') {
        ++i;
        const bool hex = i < text.size() && (text.at(i) == u'x' || text.at(i) == u'X');
        if (hex)
            ++i;
        const qsizetype digits = i;
        char32_t code = 0;
        for (; i < text.size(); ++i) {
            const QChar c = text.at(i);
            // Only ASCII digits count, because QChar::isDigit also accepts the digits of other
            // scripts. The letters a to f, in either case, count only in hex.
            const int d = c.isDigit() && c.unicode() < 128 ? c.unicode() - u'0'
                          : hex && c.toLower() >= u'a' && c.toLower() <= u'f'
                              ? c.toLower().unicode() - u'a' + 10
                              : -1;
            if (d < 0)
                break;
            // Saturates: any number past the last character is out of range all the same.
            code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + char32_t(d);
        }
        // With no digit at all ("&#;", "&#x") there is no reference, and the caller writes the '&'
        // as it stands.
        if (i == digits)
            return at;
        // The ';' is optional: "&#65a" gives "A" and the text goes on at 'a', and "&#x41;" gives
        // "A" as well.
        if (i < text.size() && text.at(i) == u';')
            ++i;
        const char32_t c = numericReference(code);
        out += QString::fromUcs4(&c, 1);
        return i;
    }

    // Names are ASCII letters and digits; the longest is 32 characters with its ';'.
    char name[40];
    // Up to 38 characters are copied, which leaves room for the ';' written at name[length].
    qsizetype length = 0;
    while (at + 1 + length < text.size() && length < 38 && isAsciiAlnum(text.at(at + 1 + length)))
        name[length] = char(text.at(at + 1 + length).unicode()), ++length;
    if (length == 0)
        return at;
    // The whole run with its ';' is tried first. On a match the text goes on past the ';', that is
    // length + 2 characters after the '&'.
    if (at + 1 + length < text.size() && text.at(at + 1 + length) == u';') {
        name[length] = ';';
        if (const char16_t *value = htmlNamedReference(name, std::size_t(length + 1))) {
            out += QString::fromUtf16(value);
            return at + length + 2;
        }
    }
    // A legacy name without its ';' ("&uuml", "&copy 2025"): the longest one that starts the
    // run of letters. In an attribute a letter, digit or '=' after it means it is part of a
    // URL's query instead ("?a=1&copy=2").
    for (qsizetype n = length; n >= 2; --n) {
        const char16_t *value = htmlNamedReference(name, std::size_t(n));
        if (!value)
            continue;
        const qsizetype next = at + 1 + n;
        if (inAttribute && next < text.size()
            && (isAsciiAlnum(text.at(next)) || text.at(next) == u'='))
            return at;
        out += QString::fromUtf16(value);
        return next;
    }
    return at;
}

// Copies the text between '&'s in slices and hands each '&' to decodeReference. Where no reference
// is found, the '&' is copied and the scan resumes right after it: "&#;" stays "&#;".
QString decode(QStringView text, bool inAttribute)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype amp = text.indexOf(u'&', i);
        if (amp < 0) {
            out += text.sliced(i);
            break;
        }
        out += text.sliced(i, amp - i);
        const qsizetype next = decodeReference(text, amp, inAttribute, out);
        if (next == amp) {
            out += u'&';
            i = amp + 1;
        } else {
            i = next;
        }
    }
    return out;
}

// Both the start and the end tag of these call blockBreak, and blockBreak merges adjacent breaks
// into one empty line.
bool isBlockTag(const QString &name)
{
    static const QStringList blocks{
        "p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "table", "tr",
        "blockquote", "pre", "hr", "section", "article", "header", "footer", "address"};
    return blocks.contains(name);
}

// Collects words and line structure; blanks in the source collapse as a browser does.
class TextBuilder
{
public:
    // m_written keeps the text unchanged, so offsets into it stay valid. A blank only marks a
    // pending space, and only when the line already has text, so leading blanks vanish and runs of
    // blanks become one space. A no-break space counts as text but is written as a plain space, so
    // it is never collapsed.
    void addText(const QString &text)
    {
        m_written += text;
        for (QChar c : text) {
            if (c.isSpace() && c != QChar(0xa0)) {
                m_pendingBlank = !m_line.isEmpty();
            } else {
                if (m_pendingBlank)
                    m_line += u' ';
                m_pendingBlank = false;
                m_line += c == QChar(0xa0) ? QChar(u' ') : c;
            }
        }
    }
    // The line is pushed even when it is empty, so two <br> in a row leave an empty line.
    void lineBreak()
    {
        m_lines << m_line;
        m_line.clear();
        m_pendingBlank = false;
    }
    // An empty line before the next text, never two, none at the start.
    void blockBreak()
    {
        if (!m_line.isEmpty())
            lineBreak();
        if (!m_lines.isEmpty() && !m_lines.last().isEmpty())
            m_lines << QString();
    }
    void startItem(const QString &marker)
    {
        if (!m_line.isEmpty())
            lineBreak();
        m_line = marker;
    }
    // Everything added so far, as one text: a link's own words are read from here.
    const QString &written() const { return m_written; }

    // Flushes the unfinished line and drops trailing empty lines. It changes the builder, so it is
    // read once, at the end.
    QStringList lines()
    {
        if (!m_line.isEmpty())
            lineBreak();
        while (!m_lines.isEmpty() && m_lines.last().isEmpty())
            m_lines.removeLast();
        return m_lines;
    }

private:
    QStringList m_lines;
    QString m_line;
    QString m_written;
    bool m_pendingBlank = false;
};

// The name must follow a blank, so "data-href" is passed over, and a match without '=' is skipped.
// A quoted value with no closing quote runs to the end of the tag. The value is returned raw, for
// the caller to decode.
QString attribute(const QString &tag, const QString &name)
{
    // name="value", name='value' or name=value, after a blank.
    for (qsizetype at = tag.indexOf(name, 0, Qt::CaseInsensitive); at >= 0;
         at = tag.indexOf(name, at + 1, Qt::CaseInsensitive)) {
        if (at == 0 || !tag.at(at - 1).isSpace())
            continue;
        qsizetype i = at + name.size();
        while (i < tag.size() && tag.at(i).isSpace())
            ++i;
        if (i >= tag.size() || tag.at(i) != u'=')
            continue;
        ++i;
        while (i < tag.size() && tag.at(i).isSpace())
            ++i;
        if (i < tag.size() && (tag.at(i) == u'"' || tag.at(i) == u'\'')) {
            const qsizetype close = tag.indexOf(tag.at(i), i + 1);
            return tag.mid(i + 1, close < 0 ? -1 : close - i - 1);
        }
        qsizetype end = i;
        while (end < tag.size() && !tag.at(end).isSpace() && tag.at(end) != u'>')
            ++end;
        return tag.mid(i, end - i);
    }
    return {};
}

// Greedy wrapping at single spaces. A line of 70 characters plus a space and a 6-letter word would
// make 77, so the word starts the next line. A word longer than the column stays whole on a line
// of its own.
QStringList wrapped(const QString &line)
{
    QStringList out;
    QString current;
    for (const QString &word : line.split(u' ')) {
        if (!current.isEmpty() && current.size() + 1 + word.size() > HtmlText::WrapColumn) {
            out << current;
            current.clear();
        }
        current += (current.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    out << current;
    return out;
}

} // namespace

QString HtmlText::decodeEntities(QStringView text)
{
    return decode(text, false);
}

QString HtmlText::decodeAttribute(QStringView value)
{
    return decode(value, true);
}

QString HtmlText::toPlainText(const QString &html)
{
    TextBuilder text;
    QStringList listMarkers; // "- " or the next number, per open list
    QList<std::pair<QString, qsizetype>> links; // target, where its text starts
    qsizetype i = 0;
    while (i < html.size()) {
        const qsizetype open = html.indexOf(u'<', i);
        text.addText(decodeEntities(QStringView(html).sliced(i, (open < 0 ? html.size() : open) - i)));
        if (open < 0)
            break;
        // Without a "-->" the rest of the document is dropped.
        if (html.mid(open, 4) == QLatin1String("<!--")) {
            const qsizetype end = html.indexOf(QLatin1String("-->"), open + 4);
            i = end < 0 ? html.size() : end + 3;
            continue;
        }
        const qsizetype close = html.indexOf(u'>', open);
        // A '<' with no '>' after it ends the conversion, and the text after it is lost.
        if (close < 0)
            break;
        const QString tag = html.mid(open + 1, close - open - 1);
        i = close + 1;
        const bool closing = tag.startsWith(u'/');
        // The name runs up to the first blank or '/' and is lower-cased, so "<BR/>" gives "br".
        QString name = tag.mid(closing ? 1 : 0).section(QRegularExpression(QStringLiteral("[\\s/]")), 0, 0).toLower();
        // Everything up to "</name" (in any case) and its '>' is skipped, so "<head>" drops all of
        // the head.
        if (!closing && (name == u"script" || name == u"style" || name == u"head" || name == u"title")) {
            const qsizetype end = html.indexOf(QStringLiteral("</") + name, i, Qt::CaseInsensitive);
            const qsizetype endClose = end < 0 ? -1 : html.indexOf(u'>', end);
            i = endClose < 0 ? html.size() : endClose + 1;
            continue;
        }
        if (name == u"br") {
            text.lineBreak();
        } else if (name == u"li" && !closing) {
            QString marker = QStringLiteral("- ");
            // Inside an <ol> the top of the stack holds the next number: "1" gives "1. " and
            // becomes "2". An <li> in a <ul> or outside any list gets "- ".
            if (!listMarkers.isEmpty() && listMarkers.last() != QLatin1String("- ")) {
                const int n = listMarkers.last().toInt();
                marker = QString::number(n) + QStringLiteral(". ");
                listMarkers.last() = QString::number(n + 1);
            }
            text.startItem(marker);
        } else if ((name == u"ul" || name == u"ol") && !closing) {
            text.blockBreak();
            listMarkers << (name == u"ul" ? QStringLiteral("- ") : QStringLiteral("1"));
        } else if ((name == u"ul" || name == u"ol") && closing) {
            if (!listMarkers.isEmpty())
                listMarkers.removeLast();
            text.blockBreak();
        } else if (name == u"a") {
            if (!closing) {
                // The start is an offset into the written text, so the link's words are whatever
                // is added before its end tag. Links nest on the stack.
                links.append({decodeAttribute(attribute(tag, QStringLiteral("href"))),
                              text.written().size()});
            } else if (!links.isEmpty()) {
                const auto [target, start] = links.takeLast();
                // A link that shows its own address is not written twice.
                const QString shown = text.written().mid(start).simplified();
                // <a href="mailto:a@b">a@b</a> shows "a@b", which with "mailto:" added is the
                // target, so nothing is appended. Empty targets and "#" links are never written.
                const bool same = shown == target
                                  || QStringLiteral("mailto:") + shown == target;
                if (!target.isEmpty() && !target.startsWith(u'#') && !same)
                    text.addText(QStringLiteral(" (") + target + u')');
            }
        } else if (name == u"img" && !closing) {
            text.addText(decodeAttribute(attribute(tag, QStringLiteral("alt"))));
        } else if (name == u"td" || name == u"th") {
            // A closing cell adds a blank so that the words of neighbouring cells do not run
            // together.
            if (closing)
                text.addText(QStringLiteral(" "));
        } else if (isBlockTag(name)) {
            text.blockBreak();
        }
    }

    QStringList out;
    // Only lines longer than WrapColumn are split.
    for (const QString &line : text.lines()) {
        if (line.size() <= WrapColumn)
            out << line;
        else
            out << wrapped(line);
    }
    return out.join(QStringLiteral("\r\n"));
}

} // namespace pelicast
