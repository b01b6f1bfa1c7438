#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace pelicast {

// A picture of the HTML body that travels inside the message.
struct InlinePicture
{
    QString source;       // the src attribute as written in the HTML
    QString path;         // the file it names
    QByteArray contentId; // without the angle brackets
};

// Pictures of an HTML body that point at local files: <img src="logo.png"> (relative to the
// body's folder), an absolute path or a file: URL. Each is sent as a part of a
// "multipart/related" message with a Content-ID, and the tag is rewritten to "cid:...".
// Remote sources (http:, https:, cid:, data:) stay as they are.
class InlinePictures
{
public:
    // The local pictures of the body, each file once. Throws pelicast::Error naming the
    // first file that does not exist or cannot be read: a broken picture in every message
    // is worse than a run that does not start.
    static QList<InlinePicture> find(const QString &html, const QString &folder,
                                     const QByteArray &domain);

    // The body with the src of every listed picture pointing at its part.
    static QString rewrite(const QString &html, const QList<InlinePicture> &pictures);

    // The picture's part: headers, blank line and the file in base64. Throws
    // pelicast::Error when the file cannot be read.
    static QByteArray part(const InlinePicture &picture);
};

} // namespace pelicast
