#pragma once

#include <QString>

namespace pelicast {

// The plain-text alternative of an HTML body, for readers that do not show HTML and for
// the spam filters that compare both: paragraphs and headings as blocks separated by an
// empty line, <br> as a line break, list items as "- " lines, a link as "text (url)",
// character references decoded, scripts, styles and comments dropped, and lines wrapped
// at 76 characters between words. Lines are joined with CR LF.
class HtmlText
{
public:
    static constexpr qsizetype WrapColumn = 76;

    static QString toPlainText(const QString &html);

    // "&amp;", "&#233;", "&#xE9;" and the common named references decoded; an unknown
    // reference stays as written.
    static QString decodeEntities(QStringView text);
};

} // namespace pelicast
