#include "message/AttachmentParts.h"

#include "common/Error.h"
#include "message/MimeHeaders.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

#include <sys/stat.h>
#include <time.h>

namespace pelicast {

namespace {

// Base64 lines of 76 characters hold 57 bytes: blocks of whole lines encode alone.
constexpr qint64 lineBytes = 57;
constexpr qint64 blockBytes = lineBytes * 1024;
constexpr qsizetype lineChars = 76;

// A part is trusted only for a file whose last change came this long before it was read.
constexpr qint64 settledNs = 1000000000;

qint64 nsOf(const timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

qint64 nowNs()
{
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return nsOf(now);
}

[[noreturn]] void unreadable(const QString &path)
{
    throw Error(QStringLiteral("cannot read attachment: ") + path);
}

// Nothing for a file that is not a plain one (a pipe, a device): what it gives may differ
// at every read, so its part is never kept.
std::optional<AttachmentParts::Stamp> stampOf(QFile &file)
{
    struct stat st = {};
    if (::fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return AttachmentParts::Stamp{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                                  nsOf(st.st_mtim), nsOf(st.st_ctim)};
}

QByteArray headers(const QString &path)
{
    const QString name = MimeHeaders::attachmentName(QFileInfo(path).fileName());
    QList<QByteArray> type{"application/octet-stream;"};
    type << MimeHeaders::fileNameParameter("name", MimeHeaders::asciiFallback(name));
    QList<QByteArray> disposition{"attachment;"};
    disposition << MimeHeaders::fileNameParameter("filename", name);
    return MimeHeaders::field("Content-Type", type)
           + MimeHeaders::field("Content-Transfer-Encoding", {"base64"})
           + MimeHeaders::field("Content-Disposition", disposition) + "\r\n";
}

// Reads up to `size` bytes, fewer only at the end of the file.
qint64 readBlock(QFile &file, char *data, qint64 size)
{
    qint64 got = 0;
    while (got < size) {
        const qint64 n = file.read(data + got, size - got);
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

// The part of an open file, read and encoded a block at a time, so that neither the whole
// file nor its whole base64 text is ever held beside the part.
QByteArray encode(QFile &file, const QString &path, qint64 size)
{
    QByteArray part = headers(path);
    const qint64 lines = (size + lineBytes - 1) / lineBytes;
    part.reserve(part.size() + qsizetype(lines) * (lineChars + 2));
    QByteArray block(blockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = readBlock(file, block.data(), blockBytes);
        if (file.error() != QFileDevice::NoError)
            unreadable(path);
        if (got <= 0)
            break;
        const QByteArray text = QByteArray::fromRawData(block.constData(), got).toBase64();
        for (qsizetype at = 0; at < text.size(); at += lineChars)
            part.append(text.constData() + at, qMin(lineChars, text.size() - at)).append("\r\n");
        if (got < blockBytes)
            break;
    }
    return part;
}

// The parts some AttachmentParts holds, by path: a part goes with its last holder.
QHash<QString, std::weak_ptr<AttachmentParts::Part>> &sharedParts()
{
    static QHash<QString, std::weak_ptr<AttachmentParts::Part>> parts;
    return parts;
}

std::shared_ptr<AttachmentParts::Part> sharedPart(const QString &path)
{
    auto &parts = sharedParts();
    if (std::shared_ptr<AttachmentParts::Part> part = parts.value(path).lock())
        return part;
    parts.removeIf([](const auto &entry) { return entry.value().expired(); });
    auto part = std::make_shared<AttachmentParts::Part>();
    parts.insert(path, part);
    return part;
}

} // namespace

void AttachmentParts::setFiles(const QStringList &paths)
{
    m_paths = paths;
    // Parts of files the run no longer attaches go; the others are checked when used.
    m_held.removeIf([&paths](const auto &entry) { return !paths.contains(entry.key()); });
}

QList<QByteArray> AttachmentParts::parts()
{
    QList<QByteArray> out;
    out.reserve(m_paths.size());
    for (const QString &path : m_paths)
        out << part(path);
    return out;
}

QByteArray AttachmentParts::part(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        unreadable(path);
    const std::optional<Stamp> stamp = stampOf(file);
    if (!stamp)
        return encode(file, path, 0);
    std::shared_ptr<Part> &held = m_held[path];
    if (!held)
        held = sharedPart(path);
    Part &built = *held;
    if (built.stamp == *stamp && built.readAtNs - stamp->changedNs >= settledNs)
        return built.bytes;
    // The old part goes before the new one is built: never both at once.
    built = {};
    const qint64 readAt = nowNs();
    built.bytes = encode(file, path, stamp->size);
    built.stamp = *stamp;
    built.readAtNs = readAt;
    return built.bytes;
}

} // namespace pelicast
