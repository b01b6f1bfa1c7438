/*
 * Embeds the local pictures that an HTML body shows as inline MIME parts. find scans the <img>
 * sources, skips remote ones and repeats, and reads each local file within a size limit shared by
 * all of them. It gives each picture a Content-ID, and any refusal throws an Error, which ends the
 * whole search. rewrite must be given the same HTML: it scans it again and puts "cid:" references
 * in place of the embedded sources, and part builds each picture's MIME part.
 */
#include "message/InlinePictures.h"

#include "common/Error.h"
#include "message/HtmlImageSources.h"
#include "message/MimeEncoding.h"
#include "message/MimeHeaders.h"
#include "message/PictureContent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelicast {

namespace {

bool isRemote(const QString &source)
{
    // A scheme is a letter followed by at least one more letter, digit, '+', '.' or '-' before a
    // ':', so "http:" and "data:" are remote and "file:" is not. An empty source counts as remote.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    // "C:\..." names a file: a scheme has two letters at least. "//host/..." takes the
    // scheme of the page, which is remote.
    return source.isEmpty() || source.startsWith(QLatin1String("//"))
           || (scheme.match(source).hasMatch()
               && !source.startsWith(QLatin1String("file:"), Qt::CaseInsensitive));
}

QString localPath(const QString &source, const QString &folder)
{
    QString path = QDir::fromNativeSeparators(source);
    if (source.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        path = QUrl(source).toLocalFile();
    // Relative paths are resolved against the given folder and cleaned, so "img/../a.png" in
    // "/mail" gives "/mail/a.png".
    return QDir::cleanPath(QDir(folder).absoluteFilePath(path));
}

// Why the file behind a picture's source is not embedded, as the error of the run.
class Refusal
{
public:
    Refusal(const QString &source, const QString &path) : m_source(source), m_path(path) {}

    [[noreturn]] void cannotRead() const { fail(QStringLiteral("cannot be read")); }
    [[noreturn]] void notAPicture(const QString &why) const
    {
        fail(QStringLiteral("is not a picture (%1)").arg(why));
    }
    [[noreturn]] void tooLarge(qint64 size) const
    {
        fail(QStringLiteral("is too large (%1 bytes, more than %2 MB)")
                 .arg(size)
                 .arg(InlinePictures::MaxBytes / (1024 * 1024)));
    }
    [[noreturn]] void tooLargeTogether(qint64 size, qint64 together) const
    {
        fail(QStringLiteral("is too large with the pictures before it (%1 bytes, %2 together, "
                            "more than %3 MB)")
                 .arg(size)
                 .arg(together)
                 .arg(InlinePictures::MaxBytes / (1024 * 1024)));
    }

private:
    QString m_source;
    QString m_path;

    // Every refusal throws. The source is shown on one line and the path in native form.
    [[noreturn]] void fail(const QString &what) const
    {
        throw Error(QStringLiteral("The picture \"%1\" of the message %2: %3")
                        .arg(MimeHeaders::singleLine(m_source), what,
                             QDir::toNativeSeparators(m_path)));
    }
};

QString notPlain(const struct stat &st)
{
    return S_ISDIR(st.st_mode) ? QStringLiteral("a folder") : QStringLiteral("not a plain file");
}

// The whole file, if it is a plain one that fits beside the `earlier` bytes of pictures
// already read within MaxBytes. Neither a device nor a pipe is ever opened in a way that
// waits, and a file whose size says less than it holds (those of /proc say 0) is refused
// before more than one byte past its size is read.
QByteArray readPlainFile(const Refusal &refusal, const QString &path, qint64 earlier)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st = {};
    // stat refuses anything but a regular file before it is opened.
    if (::stat(name.constData(), &st) != 0)
        refusal.cannotRead();
    if (!S_ISREG(st.st_mode))
        refusal.notAPicture(notPlain(st));
    // O_NONBLOCK keeps open from waiting if a FIFO takes the file's place after the stat, and
    // fstat then checks what was really opened.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        refusal.cannotRead();
    // The guard closes the descriptor on every way out, the throws of Refusal included.
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    if (::fstat(fd, &st) != 0)
        refusal.cannotRead();
    if (!S_ISREG(st.st_mode)) // replaced since it was looked at
        refusal.notAPicture(notPlain(st));
    if (st.st_size > InlinePictures::MaxBytes)
        refusal.tooLarge(st.st_size);
    // Each file must fit alone, and the running sum with the earlier pictures must also stay
    // within MaxBytes.
    if (earlier + st.st_size > InlinePictures::MaxBytes)
        refusal.tooLargeTogether(st.st_size, earlier + st.st_size);

    // One byte more than the stated size is read for. Getting it means the file holds more than
    // stat said: a /proc file stating 0 yields one byte and is refused.
    QByteArray data(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            refusal.cannotRead();
        if (n == 0)
            break;
        got += n;
    }
    // A short read, from a file that shrank, is refused the same way.
    if (got != st.st_size)
        refusal.notAPicture(QStringLiteral("not a plain file"));
    data.truncate(got);
    return data;
}

} // namespace

QList<InlinePicture> InlinePictures::find(const QString &html, const QString &folder,
                                          const QByteArray &domain)
{
    QList<InlinePicture> pictures;
    qint64 total = 0;
    // The token is drawn once per call, so Content-IDs differ between calls.
    const QByteArray run = QByteArray::number(QRandomGenerator::system()->generate64(), 36);
    for (const HtmlImageSource &found : HtmlImageSources::scan(html)) {
        const QString &source = found.value;
        // Sources are trimmed for these tests but compared and recorded untrimmed.
        if (isRemote(source.trimmed()))
            continue;
        bool known = false;
        for (const InlinePicture &p : pictures)
            known = known || p.source == source;
        // A repeated source is embedded once, and rewrite points every copy of it at the same
        // Content-ID.
        if (known)
            continue;
        const QString path = localPath(source.trimmed(), folder);
        const Refusal refusal(source, path);
        QByteArray data = readPlainFile(refusal, path, total);
        total += data.size();
        const QByteArray type = PictureContent::typeOf(data);
        if (type.isEmpty()) {
            refusal.notAPicture(PictureContent::isSvg(data)
                                    ? QStringLiteral("an SVG drawing, which may carry script")
                                    : QStringLiteral("it holds no PNG, JPEG, GIF, WebP, BMP "
                                                     "or ICO image"));
        }
        const QByteArray id = "picture" + QByteArray::number(pictures.size() + 1) + '.' + run
                              + '@' + (domain.isEmpty() ? QByteArray("pelicast") : domain);
        pictures << InlinePicture{source, path, id, type, std::move(data)};
    }
    return pictures;
}

QString InlinePictures::rewrite(const QString &html, const QList<InlinePicture> &pictures)
{
    if (pictures.isEmpty())
        return html;
    QString out;
    qsizetype done = 0;
    // Matches are taken in document order, and the HTML between them is copied. Each matching
    // value, quotes included, becomes a double-quoted "cid:" reference, so an unquoted value gains
    // quotes. Other values stay as written.
    for (const HtmlImageSource &found : HtmlImageSources::scan(html)) {
        for (const InlinePicture &p : pictures) {
            if (p.source != found.value)
                continue;
            out += QStringView(html).sliced(done, found.start - done);
            out += QStringLiteral("\"cid:") + QString::fromLatin1(p.contentId) + u'"';
            done = found.end;
            break;
        }
    }
    out += QStringView(html).sliced(done);
    return out;
}

QByteArray InlinePictures::part(const InlinePicture &picture)
{
    const QString name = MimeHeaders::attachmentName(QFileInfo(picture.path).fileName());
    QList<QByteArray> disposition{"inline;"};
    disposition << MimeHeaders::fileNameParameter("filename", name);
    // Header fields, then an empty line, then the data in base64 lines. The file name comes from
    // the path, not from the source.
    return MimeHeaders::field("Content-Type", {picture.type})
           + MimeHeaders::field("Content-Transfer-Encoding", {"base64"})
           + MimeHeaders::field("Content-ID", {'<' + picture.contentId + '>'})
           + MimeHeaders::field("Content-Disposition", disposition) + "\r\n"
           + MimeEncoding::base64Lines(picture.data);
}

QString InlinePictures::describe(const InlinePicture &picture)
{
    return QStringLiteral("%1 (%2, %3 bytes)")
        .arg(QDir::toNativeSeparators(picture.path), QString::fromLatin1(picture.type))
        .arg(picture.data.size());
}

} // namespace pelicast
