#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace pelicast {

// A picture of the HTML body that travels inside the message.
struct InlinePicture
{
    QString source;       // the src attribute, its character references decoded
    QString path;         // the file it names
    QByteArray contentId; // without the angle brackets
    QByteArray type;      // the MIME type its bytes show
    QByteArray data;      // the file as it was read and checked
};

// Pictures of an HTML body that point at local files: <img src="logo.png"> (relative to the
// body's folder), an absolute path or a file: URL. Each is sent as a part of a
// "multipart/related" message with a Content-ID, and the tag is rewritten to "cid:...".
// Remote sources (http:, https:, cid:, data:) stay as they are. Only an <img> that a
// browser would show counts (see HtmlImageSources): one in a comment, a script, a style or
// the attribute of another tag is text, and stays as it is.
class InlinePictures
{
public:
    // The most the pictures of a message may weigh, each and together: they go into every
    // copy, a third larger in base64, and 5 MB of them already make a message of about
    // 7 MB, near the 10 MB that many servers take at most. Also what find() holds in
    // memory at most, however many pictures a body names.
    static constexpr qint64 MaxBytes = 5 * 1024 * 1024;

    // The local pictures of the body, each file once, read whole. Only a plain file whose
    // bytes are a PNG, JPEG, GIF, WebP, BMP or ICO image is embedded (a symbolic link is
    // followed and its target judged): anything else throws pelicast::Error naming the
    // source, the file and why ("not a picture", "too large" with its size, alone or with
    // the pictures before it, "cannot be read"). A wrong picture in every message is worse than a run that does not start.
    static QList<InlinePicture> find(const QString &html, const QString &folder,
                                     const QByteArray &domain);

    // The body with the src of every listed picture pointing at its part.
    static QString rewrite(const QString &html, const QList<InlinePicture> &pictures);

    // The picture's part: headers, blank line and the bytes that find() read, in base64.
    static QByteArray part(const InlinePicture &picture);

    // "<path> (<type>, <n> bytes)": how the preview and the start of a run list a picture.
    static QString describe(const InlinePicture &picture);
};

} // namespace pelicast
