#include "message/HtmlImageSources.h"

#include "message/HtmlText.h"

#include <optional>

namespace pelicast {

namespace {

bool isAsciiAlpha(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
}

QString asciiLower(QStringView text)
{
    QString out = text.toString();
    for (QChar &c : out) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return out;
}

// How a browser reads what follows a start tag of this name: as markup, as text up to
// the element's own end tag, as a script (which has escapes of its own), or as text to
// the end of the document.
enum class Content { Markup, Text, Script, RestIsText };

Content contentAfter(const QString &tag)
{
    if (tag == u"script")
        return Content::Script;
    if (tag == u"plaintext")
        return Content::RestIsText;
    for (const char16_t *name : {u"style", u"textarea", u"title", u"xmp", u"iframe",
                                 u"noembed", u"noframes"}) {
        if (tag == QStringView(name))
            return Content::Text;
    }
    return Content::Markup;
}

struct Tag
{
    QString name;
    std::optional<HtmlImageSource> source; // the first src attribute
};

class Scanner
{
public:
    explicit Scanner(QStringView html) : m_html(html) {}

    QList<HtmlImageSource> run()
    {
        while (m_pos < m_html.size()) {
            const qsizetype open = m_html.indexOf(u'<', m_pos);
            if (open < 0)
                break;
            m_pos = open;
            markup();
        }
        return m_found;
    }

private:
    QStringView m_html;
    qsizetype m_pos = 0;
    QList<HtmlImageSource> m_found;

    QChar charAt(qsizetype pos) const { return pos < m_html.size() ? m_html.at(pos) : QChar(); }

    bool startsWith(qsizetype pos, QLatin1StringView text) const
    {
        return m_html.size() - pos >= text.size()
               && m_html.sliced(pos, text.size()).compare(text, Qt::CaseInsensitive) == 0;
    }

    // "</name" followed by what ends a tag name: the element's own end tag.
    bool endTagAt(qsizetype pos, QStringView name) const
    {
        const qsizetype after = pos + 2 + name.size();
        return startsWith(pos, QLatin1StringView("</"))
               && m_html.size() > after
               && m_html.sliced(pos + 2, name.size()).compare(name, Qt::CaseInsensitive) == 0
               && (isSpace(m_html.at(after)) || m_html.at(after) == u'/'
                   || m_html.at(after) == u'>');
    }

    void skipPast(QChar c)
    {
        const qsizetype at = m_html.indexOf(c, m_pos);
        m_pos = at < 0 ? m_html.size() : at + 1;
    }

    // At a "<".
    void markup()
    {
        const QChar next = charAt(m_pos + 1);
        if (startsWith(m_pos, QLatin1StringView("<!--"))) {
            skipComment();
        } else if (startsWith(m_pos, QLatin1StringView("<![CDATA["))) {
            // Text up to "]]>" inside <svg> or <math>; elsewhere a bogus comment that the
            // first ">" ends. Read to "]]>" either way: what lies between is then never
            // taken for a picture, which at worst leaves a shown one unembedded.
            const qsizetype end = m_html.indexOf(QLatin1StringView("]]>"), m_pos + 9);
            m_pos = end < 0 ? m_html.size() : end + 3;
        } else if (next == u'!' || next == u'?') {
            skipPast(u'>'); // a bogus comment (a DOCTYPE too): up to the first ">"
        } else if (next == u'/') {
            m_pos += 2;
            if (isAsciiAlpha(charAt(m_pos)))
                readTag(); // an end tag: its attributes are read, but count for nothing
            else
                skipPast(u'>'); // "</>" or a bogus comment
        } else if (isAsciiAlpha(next)) {
            ++m_pos;
            startTag();
        } else {
            ++m_pos; // a "<" of the text
        }
    }

    // At "<!--". "<!-->" and "<!--->" are whole comments; "--!>" ends one as "-->" does,
    // but not as "<!--!>". One pass over the comment, however many there are.
    void skipComment()
    {
        const qsizetype open = m_pos;
        for (qsizetype at = m_html.indexOf(u"--", open + 2); at >= 0;
             at = m_html.indexOf(u"--", at + 1)) {
            if (charAt(at + 2) == u'>') {
                m_pos = at + 3;
                return;
            }
            if (at >= open + 4 && charAt(at + 2) == u'!' && charAt(at + 3) == u'>') {
                m_pos = at + 4;
                return;
            }
        }
        m_pos = m_html.size();
    }

    void startTag()
    {
        const std::optional<Tag> tag = readTag();
        if (!tag)
            return;
        if ((tag->name == u"img" || tag->name == u"image") && tag->source)
            m_found << *tag->source;
        switch (contentAfter(tag->name)) {
        case Content::Markup:
            break;
        case Content::Text:
            skipText(tag->name);
            break;
        case Content::Script:
            skipScript();
            break;
        case Content::RestIsText:
            m_pos = m_html.size();
            break;
        }
    }

    // At the first letter of a tag's name; ends past its ">". Nothing for a tag that the
    // end of the document cuts, which a browser drops.
    std::optional<Tag> readTag()
    {
        Tag tag;
        const qsizetype nameStart = m_pos;
        while (m_pos < m_html.size() && !isSpace(m_html.at(m_pos)) && m_html.at(m_pos) != u'/'
               && m_html.at(m_pos) != u'>')
            ++m_pos;
        tag.name = asciiLower(m_html.sliced(nameStart, m_pos - nameStart));
        for (;;) {
            while (m_pos < m_html.size() && (isSpace(m_html.at(m_pos)) || m_html.at(m_pos) == u'/'))
                ++m_pos;
            if (m_pos >= m_html.size())
                return std::nullopt;
            if (m_html.at(m_pos) == u'>') {
                ++m_pos;
                return tag;
            }
            if (!readAttribute(tag))
                return std::nullopt;
        }
    }

    // At the first character of an attribute's name (which may be a "=", as a browser
    // takes it). False when the document ends inside a quoted value.
    bool readAttribute(Tag &tag)
    {
        const qsizetype nameStart = m_pos++;
        while (m_pos < m_html.size() && !isSpace(m_html.at(m_pos)) && m_html.at(m_pos) != u'/'
               && m_html.at(m_pos) != u'>' && m_html.at(m_pos) != u'=')
            ++m_pos;
        const QString name = asciiLower(m_html.sliced(nameStart, m_pos - nameStart));
        skipSpaces();
        if (charAt(m_pos) != u'=')
            return true; // no value
        ++m_pos;
        skipSpaces();
        HtmlImageSource value;
        value.start = m_pos;
        const QChar quote = charAt(m_pos);
        qsizetype textStart = m_pos;
        qsizetype textEnd = 0;
        if (quote == u'"' || quote == u'\'') {
            textStart = m_pos + 1;
            textEnd = m_html.indexOf(quote, textStart);
            if (textEnd < 0)
                return false;
            m_pos = textEnd + 1;
        } else {
            while (m_pos < m_html.size() && !isSpace(m_html.at(m_pos)) && m_html.at(m_pos) != u'>')
                ++m_pos;
            textEnd = m_pos;
        }
        value.end = m_pos;
        if (name == u"src" && !tag.source) {
            value.value = HtmlText::decodeAttribute(m_html.sliced(textStart, textEnd - textStart));
            tag.source = std::move(value);
        }
        return true;
    }

    void skipSpaces()
    {
        while (m_pos < m_html.size() && isSpace(m_html.at(m_pos)))
            ++m_pos;
    }

    // Text up to the element's own end tag, which is read as a tag.
    void skipText(const QString &name)
    {
        for (qsizetype at = m_html.indexOf(QLatin1StringView("</"), m_pos); at >= 0;
             at = m_html.indexOf(QLatin1StringView("</"), at + 2)) {
            if (endTagAt(at, name)) {
                m_pos = at + 2;
                readTag();
                return;
            }
        }
        m_pos = m_html.size();
    }

    // A script ends at its "</script>", except inside "<!--" where a "<script" makes the
    // next "</script>" end only that inner one (a browser's escaped and double-escaped
    // script text), up to the "-->".
    void skipScript()
    {
        enum class State { Data, Escaped, DoubleEscaped } state = State::Data;
        static const QString script = QStringLiteral("script");
        while (m_pos < m_html.size()) {
            if (state != State::Data && startsWith(m_pos, QLatin1StringView("-->"))) {
                state = State::Data;
                m_pos += 3;
                continue;
            }
            if (m_html.at(m_pos) != u'<') {
                ++m_pos;
                continue;
            }
            if (state == State::Data && startsWith(m_pos, QLatin1StringView("<!--"))) {
                state = State::Escaped;
                m_pos += 2; // its "--" may already be the start of "-->"
            } else if (endTagAt(m_pos, script)) {
                if (state != State::DoubleEscaped) {
                    m_pos += 2;
                    readTag();
                    return;
                }
                state = State::Escaped;
                m_pos += 2 + script.size();
            } else if (state == State::Escaped && startsWith(m_pos + 1, QLatin1StringView("script"))
                       && (isSpace(charAt(m_pos + 7)) || charAt(m_pos + 7) == u'/'
                           || charAt(m_pos + 7) == u'>')) {
                state = State::DoubleEscaped;
                m_pos += 7;
            } else {
                ++m_pos;
            }
        }
    }
};

} // namespace

QList<HtmlImageSource> HtmlImageSources::scan(QStringView html)
{
    return Scanner(html).run();
}

} // namespace pelicast
