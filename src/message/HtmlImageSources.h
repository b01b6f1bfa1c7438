#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace pelicast {

// The src attribute of one <img> start tag.
struct HtmlImageSource
{
    qsizetype start = 0; // where the value is written, its quotes included
    qsizetype end = 0;   // one past its last character (or closing quote)
    QString value;       // character references decoded
};

// The pictures an HTML body shows, found as a browser reads the body: markup is looked at
// only where a browser sees markup. Comments (<!-- -->, and the bogus ones <!...> and
// <?...>), the text of <script> and <style> (and of <textarea>, <title>, <xmp>, <iframe>,
// <noembed>, <noframes>, everything after <plaintext>) and the attribute values of every
// tag hold no tag. Only the src attribute of an <img> start tag (or of <image>, which a
// browser reads as <img>) names a picture; of repeated src attributes the first counts, as
// in a browser. Names are compared without regard to ASCII case; "data-src" or "xsrc" are
// other attributes. Where the reading is in doubt (a <![CDATA[ section, read to its "]]>";
// the text elements inside <svg> or <math>, where they hold markup) the scanner sees no
// picture: one it misses stays a link to a local file that shows nothing, while one it saw
// wrongly would travel unseen.
class HtmlImageSources
{
public:
    static QList<HtmlImageSource> scan(QStringView html);
};

} // namespace pelicast
