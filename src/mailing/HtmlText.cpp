#include "mailing/HtmlText.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

namespace pelicast {

namespace {

const QHash<QString, char32_t> &namedEntities()
{
    static const QHash<QString, char32_t> names{
        {QStringLiteral("amp"), U'&'},     {QStringLiteral("lt"), U'<'},
        {QStringLiteral("gt"), U'>'},      {QStringLiteral("quot"), U'"'},
        {QStringLiteral("apos"), U'\''},   {QStringLiteral("nbsp"), U'\u00a0'},
        {QStringLiteral("copy"), U'\u00a9'}, {QStringLiteral("reg"), U'\u00ae'},
        {QStringLiteral("trade"), U'\u2122'}, {QStringLiteral("euro"), U'\u20ac'},
        {QStringLiteral("pound"), U'\u00a3'}, {QStringLiteral("yen"), U'\u00a5'},
        {QStringLiteral("cent"), U'\u00a2'}, {QStringLiteral("sect"), U'\u00a7'},
        {QStringLiteral("deg"), U'\u00b0'},  {QStringLiteral("middot"), U'\u00b7'},
        {QStringLiteral("laquo"), U'\u00ab'}, {QStringLiteral("raquo"), U'\u00bb'},
        {QStringLiteral("ndash"), U'\u2013'}, {QStringLiteral("mdash"), U'\u2014'},
        {QStringLiteral("lsquo"), U'\u2018'}, {QStringLiteral("rsquo"), U'\u2019'},
        {QStringLiteral("ldquo"), U'\u201c'}, {QStringLiteral("rdquo"), U'\u201d'},
        {QStringLiteral("hellip"), U'\u2026'}, {QStringLiteral("bull"), U'\u2022'},
        {QStringLiteral("shy"), U'\u00ad'},
    };
    return names;
}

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
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype semicolon = text.at(i) == u'&' ? text.indexOf(u';', i) : -1;
        if (semicolon < 0 || semicolon - i > 10) {
            out += text.at(i);
            continue;
        }
        const QStringView name = text.sliced(i + 1, semicolon - i - 1);
        std::optional<char32_t> code;
        bool ok = false;
        if (name.startsWith(u"#x") || name.startsWith(u"#X")) {
            const uint n = name.mid(2).toUInt(&ok, 16);
            if (ok)
                code = n;
        } else if (name.startsWith(u'#')) {
            const uint n = name.mid(1).toUInt(&ok, 10);
            if (ok)
                code = n;
        } else if (const auto it = namedEntities().constFind(name.toString());
                   it != namedEntities().constEnd()) {
            code = *it;
        }
        if (!code || *code == 0 || *code > 0x10ffff || (*code >= 0xd800 && *code <= 0xdfff)) {
            out += text.at(i);
            continue;
        }
        const char32_t c = *code;
        out += QString::fromUcs4(&c, 1);
        i = semicolon;
    }
    return out;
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
        if (html.mid(open, 4) == QLatin1String("<!--")) {
            const qsizetype end = html.indexOf(QLatin1String("-->"), open + 4);
            i = end < 0 ? html.size() : end + 3;
            continue;
        }
        const qsizetype close = html.indexOf(u'>', open);
        if (close < 0)
            break;
        const QString tag = html.mid(open + 1, close - open - 1);
        i = close + 1;
        const bool closing = tag.startsWith(u'/');
        QString name = tag.mid(closing ? 1 : 0).section(QRegularExpression(QStringLiteral("[\\s/]")), 0, 0).toLower();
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
                links.append({decodeEntities(attribute(tag, QStringLiteral("href"))),
                              text.written().size()});
            } else if (!links.isEmpty()) {
                const auto [target, start] = links.takeLast();
                // A link that shows its own address is not written twice.
                const QString shown = text.written().mid(start).simplified();
                const bool same = shown == target
                                  || QStringLiteral("mailto:") + shown == target;
                if (!target.isEmpty() && !target.startsWith(u'#') && !same)
                    text.addText(QStringLiteral(" (") + target + u')');
            }
        } else if (name == u"img" && !closing) {
            text.addText(decodeEntities(attribute(tag, QStringLiteral("alt"))));
        } else if (name == u"td" || name == u"th") {
            if (closing)
                text.addText(QStringLiteral(" "));
        } else if (isBlockTag(name)) {
            text.blockBreak();
        }
    }

    QStringList out;
    for (const QString &line : text.lines()) {
        if (line.size() <= WrapColumn)
            out << line;
        else
            out << wrapped(line);
    }
    return out.join(QStringLiteral("\r\n"));
}

} // namespace pelicast
