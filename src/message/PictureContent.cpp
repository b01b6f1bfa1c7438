/*
 * Tells a picture's format from its bytes. Each helper checks a magic prefix and, where cheap,
 * fields of the header; typeOf tries them in turn and returns the MIME type of the first match.
 * isSvg is a separate text check on the file's head.
 */
#include "message/PictureContent.h"

namespace pelicast {

namespace {

// Little-endian reads; every caller's size check leaves the 2 or 4 bytes they need.
quint32 le16(const QByteArray &data, qsizetype at)
{
    return quint32(quint8(data.at(at))) | quint32(quint8(data.at(at + 1))) << 8;
}

quint32 le32(const QByteArray &data, qsizetype at)
{
    return le16(data, at) | le16(data, at + 2) << 16;
}

bool isPng(const QByteArray &data)
{
    // The 33 bytes are the 8-byte signature, the chunk length, the "IHDR" tag, and its 13 data
    // bytes with their CRC.
    return data.size() >= 33 && data.startsWith("\x89PNG\r\n\x1a\n")
           && data.sliced(12, 4) == "IHDR";
}

// After its start-of-image marker a JPEG goes on with another marker (APPn, DQT, SOFn...).
bool isJpeg(const QByteArray &data)
{
    // The fourth byte must be a marker code from 0xC0 to 0xFE.
    return data.size() >= 4 && data.startsWith("\xff\xd8\xff") && quint8(data.at(3)) >= 0xc0
           && quint8(data.at(3)) != 0xff;
}

bool isGif(const QByteArray &data)
{
    return data.size() >= 13 && (data.startsWith("GIF87a") || data.startsWith("GIF89a"));
}

bool isWebp(const QByteArray &data)
{
    if (data.size() < 20 || !data.startsWith("RIFF") || data.sliced(8, 4) != "WEBP")
        return false;
    const QByteArray chunk = data.sliced(12, 4);
    // The RIFF size at offset 4 counts from byte 8, so the size plus 8 may not pass the data's
    // end; 64-bit sums cannot wrap. For example, 1000 bytes of data allow a RIFF size up to 992.
    return quint64(le32(data, 4)) + 8 <= quint64(data.size())
           && (chunk == "VP8 " || chunk == "VP8L" || chunk == "VP8X");
}

bool isBmp(const QByteArray &data)
{
    if (data.size() < 26 || !data.startsWith("BM"))
        return false;
    // The info header size is at offset 14 and the pixel offset at offset 10. The pixels must
    // start after the 14-byte file header and the info header, and within the file; an info size
    // of 40 needs an offset of at least 54.
    const quint32 infoSize = le32(data, 14);
    const quint32 pixels = le32(data, 10);
    const bool knownInfo = infoSize == 12 || infoSize == 40 || infoSize == 52 || infoSize == 56
                           || infoSize == 64 || infoSize == 108 || infoSize == 124;
    return knownInfo && pixels >= 14 + infoSize && pixels <= quint64(data.size());
}

// A directory of images, each entry pointing inside the file.
bool isIco(const QByteArray &data)
{
    if (data.size() < 22 || !data.startsWith(QByteArray("\0\0\1\0", 4)))
        return false;
    const quint32 count = le16(data, 4);
    // A 6-byte header plus 16 bytes per entry: two images end the directory at byte 38.
    const quint64 directoryEnd = 6 + 16 * quint64(count);
    if (count == 0 || directoryEnd > quint64(data.size()))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        const qsizetype entry = 6 + 16 * qsizetype(i);
        const quint64 size = le32(data, entry + 8);
        const quint64 offset = le32(data, entry + 12);
        // In each entry, byte 3 must be zero, and the image must be non-empty, start after the
        // directory and end within the file.
        if (data.at(entry + 3) != 0 || size == 0 || offset < directoryEnd
            || offset + size > quint64(data.size()))
            return false;
    }
    return true;
}

} // namespace

QByteArray PictureContent::typeOf(const QByteArray &data)
{
    if (isPng(data))
        return "image/png";
    if (isJpeg(data))
        return "image/jpeg";
    if (isGif(data))
        return "image/gif";
    if (isWebp(data))
        return "image/webp";
    if (isBmp(data))
        return "image/bmp";
    if (isIco(data))
        return "image/vnd.microsoft.icon";
    return {};
}

bool PictureContent::isSvg(const QByteArray &data)
{
    // Only the first 4096 bytes are read, in lower case. A UTF-8 byte order mark is dropped so the
    // markup still starts with "<". Any "<svg" in that head counts, even one after a declaration.
    QByteArray head = data.left(4096).toLower();
    if (head.startsWith("\xef\xbb\xbf"))
        head.remove(0, 3);
    return head.trimmed().startsWith('<') && head.contains("<svg");
}

} // namespace pelicast
