#pragma once

#include <QByteArray>

namespace pelicast {

// What a picture file holds, judged by its bytes alone, never by its name: a file named
// "logo.png" that holds text is text.
class PictureContent
{
public:
    // The MIME type of a picture in a format every mail reader shows: PNG, JPEG, GIF, WebP,
    // BMP or ICO. Empty for anything else. Beyond the first bytes, the parts of the format's
    // header that are cheap to check must agree (PNG's IHDR, WebP's RIFF size and first
    // chunk, the header sizes and offsets of BMP and ICO).
    static QByteArray typeOf(const QByteArray &data);

    // An SVG drawing: it is refused, for it may carry script, event handlers and links to
    // other files, and few mail readers show it anyway. Only for the reason of the refusal.
    static bool isSvg(const QByteArray &data);
};

} // namespace pelicast
