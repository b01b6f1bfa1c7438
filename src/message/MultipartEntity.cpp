/*
 * Builds a multipart body. newBoundary draws a random boundary, and build keeps drawing until no
 * part contains it. build then writes the folded Content-Type field and a blank line, each part
 * after its delimiter line, and the closing delimiter.
 */
#include "message/MultipartEntity.h"

#include "message/MimeHeaders.h"

#include <QRandomGenerator>

namespace pelicast {

QByteArray MultipartEntity::newBoundary()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray boundary = "=_Pelicast_";
    // The 11-character prefix plus 24 characters drawn from the 62 letters and digits makes every
    // boundary 35 characters long.
    for (int i = 0; i < 24; ++i)
        boundary += alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))];
    return boundary;
}

QByteArray MultipartEntity::build(const QByteArray &subtype, const QList<QByteArray> &parts,
                                  const QByteArray &parameter)
{
    QByteArray boundary;
    // A boundary found inside any part is drawn again; with no parts the loop runs once.
    for (bool clash = true; clash;) {
        boundary = newBoundary();
        clash = false;
        for (const QByteArray &part : parts)
            clash = clash || part.contains(boundary);
    }
    QList<QByteArray> type{"multipart/" + subtype + ';'};
    if (!parameter.isEmpty())
        type << parameter + ';';
    type << "boundary=\"" + boundary + '"';
    // Each part adds its own bytes, the boundary, and six bytes for "--" and two CR LF pairs; the
    // 256 covers the header and the closing line.
    qsizetype size = 256;
    for (const QByteArray &part : parts)
        size += part.size() + boundary.size() + 6;
    QByteArray out;
    out.reserve(size);
    out += MimeHeaders::field("Content-Type", type);
    out += "\r\n";
    for (const QByteArray &part : parts)
        out.append("--").append(boundary).append("\r\n").append(part).append("\r\n");
    out.append("--").append(boundary).append("--\r\n");
    return out;
}

} // namespace pelicast
