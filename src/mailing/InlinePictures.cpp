#include "mailing/InlinePictures.h"

#include "common/Error.h"
#include "mailing/HtmlText.h"
#include "mailing/MimeEncoding.h"
#include "mailing/MimeHeaders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

namespace pelicast {

namespace {

// The src attribute of every img tag: the whole match, and the value in group 2 or 3 or 4.
const QRegularExpression &imageSource()
{
    static const QRegularExpression re(
        QStringLiteral("(<img\\b[^>]*?\\ssrc\\s*=\\s*)(?:\"([^\"]*)\"|'([^']*)'|([^\\s>\"']+))"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString sourceOf(const QRegularExpressionMatch &m)
{
    for (int group = 2; group <= 4; ++group) {
        if (m.capturedStart(group) >= 0)
            return m.captured(group);
    }
    return {};
}

bool isRemote(const QString &source)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    // "C:\..." names a file: a scheme has two letters at least. "//host/..." takes the
    // scheme of the page, which is remote.
    return source.isEmpty() || source.startsWith(QLatin1String("//"))
           || (scheme.match(source).hasMatch()
               && !source.startsWith(QLatin1String("file:"), Qt::CaseInsensitive));
}

QString localPath(const QString &source, const QString &folder)
{
    const QString decoded = HtmlText::decodeEntities(source);
    if (decoded.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QUrl(decoded).toLocalFile();
    return QDir(folder).absoluteFilePath(QDir::fromNativeSeparators(decoded));
}

} // namespace

QList<InlinePicture> InlinePictures::find(const QString &html, const QString &folder,
                                          const QByteArray &domain)
{
    QList<InlinePicture> pictures;
    const QByteArray run = QByteArray::number(QRandomGenerator::system()->generate64(), 36);
    for (auto it = imageSource().globalMatch(html); it.hasNext();) {
        const QString source = sourceOf(it.next());
        if (isRemote(source.trimmed()))
            continue;
        bool known = false;
        for (const InlinePicture &p : pictures)
            known = known || p.source == source;
        if (known)
            continue;
        const QString path = localPath(source.trimmed(), folder);
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("The picture \"%1\" of the message cannot be read: %2")
                            .arg(MimeHeaders::singleLine(source),
                                 QDir::toNativeSeparators(path)));
        const QByteArray id = "picture" + QByteArray::number(pictures.size() + 1) + '.' + run
                              + '@' + (domain.isEmpty() ? QByteArray("pelicast") : domain);
        pictures << InlinePicture{source, path, id};
    }
    return pictures;
}

QString InlinePictures::rewrite(const QString &html, const QList<InlinePicture> &pictures)
{
    if (pictures.isEmpty())
        return html;
    QString out;
    qsizetype done = 0;
    for (auto it = imageSource().globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString source = sourceOf(m);
        for (const InlinePicture &p : pictures) {
            if (p.source != source)
                continue;
            out += QStringView(html).sliced(done, m.capturedEnd(1) - done);
            out += QStringLiteral("\"cid:") + QString::fromLatin1(p.contentId) + u'"';
            done = m.capturedEnd(0);
            break;
        }
    }
    out += QStringView(html).sliced(done);
    return out;
}

QByteArray InlinePictures::part(const InlinePicture &picture)
{
    QFile file(picture.path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read picture: ") + picture.path);
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("cannot read picture: ") + picture.path);

    static const QMimeDatabase types;
    QByteArray type = types.mimeTypeForFile(picture.path, QMimeDatabase::MatchExtension)
                          .name().toLatin1();
    if (!type.startsWith("image/"))
        type = types.mimeTypeForData(data).name().toLatin1();
    const QString name = MimeHeaders::attachmentName(QFileInfo(picture.path).fileName());
    QList<QByteArray> disposition{"inline;"};
    disposition << MimeHeaders::fileNameParameter("filename", name);
    return MimeHeaders::field("Content-Type", {type})
           + MimeHeaders::field("Content-Transfer-Encoding", {"base64"})
           + MimeHeaders::field("Content-ID", {'<' + picture.contentId + '>'})
           + MimeHeaders::field("Content-Disposition", disposition) + "\r\n"
           + MimeEncoding::base64Lines(data);
}

} // namespace pelicast
