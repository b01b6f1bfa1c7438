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

    // Character references decoded as a browser decodes them in text: every named one of
    // HTML ("&uuml;", and the legacy ones without ';' such as "&uuml"), and the numeric ones
    // ("&#233;", "&#xE9;"; U+FFFD for one that names no character). An unknown name stays
    // as written.
    static QString decodeEntities(QStringView text);
    // The same in an attribute's value, where a legacy name followed by a letter, a digit or
    // '=' is left alone: "?a=1&copy=2" is a link, not a copyright sign.
    static QString decodeAttribute(QStringView value);
};

} // namespace pelicast
