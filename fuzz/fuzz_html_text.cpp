// Feeds arbitrary text to the readers of an HTML body: the picture scanner, the text version
// and the character references. A body comes from anywhere (a template downloaded from the
// web), so none of them may crash, hang or read past the text, and what the scanner finds
// must be places in the text that the rewrite of the pictures can rely on.

#include "FuzzCheck.h"
#include "message/HtmlImageSources.h"
#include "message/HtmlText.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace pelicast;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    // Each source is a place in the text, after the one before it.
    qsizetype previousEnd = 0;
    for (const HtmlImageSource &source : HtmlImageSources::scan(html)) {
        check(source.start >= previousEnd, "sources in order, apart");
        check(source.start <= source.end && source.end <= html.size(), "source inside the text");
        previousEnd = source.end;
    }

    // Decoding never makes the text longer: every reference is at least as long as the
    // characters it stands for ("&nGt;" is 5 units for 3), and plain text stays as it is.
    const QString text = HtmlText::decodeEntities(html);
    check(text.size() <= html.size(), "decoded text no longer than the reference");
    if (!html.contains(u'&'))
        check(text == html, "text without references unchanged");
    check(HtmlText::decodeAttribute(html).size() <= html.size(), "attribute no longer");

    const QString plain = HtmlText::toPlainText(html);
    for (const QString &line : plain.split(QStringLiteral("\r\n")))
        check(!line.contains(u'\r') && !line.contains(u'\n'), "lines end in CR LF only");
    return 0;
}
