#include "common/SaveTarget.h"

#include "common/SyncFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <sys/stat.h>

namespace pelicast {

namespace {

// The file a path finally names: a chain of symbolic links is followed, also to a target
// that does not exist yet.
QString resolved(const QString &path)
{
    QString current = path;
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        current = info.symLinkTarget();
    }
    return current; // a loop: the open reports it
}

bool copyContent(QFile &from, QFile &to)
{
    if (!from.seek(0) || !to.seek(0) || !to.resize(0))
        return false;
    QByteArray chunk;
    while (!from.atEnd()) {
        chunk = from.read(256 * 1024);
        if (chunk.isEmpty() || to.write(chunk) != chunk.size())
            return false;
    }
    return to.flush();
}

} // namespace

SaveTarget::SaveTarget(const QString &path) : m_path(resolved(path))
{
    struct stat st;
    if (::stat(QFile::encodeName(m_path).constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            m_kind = Kind::Direct;
        else if (S_ISREG(st.st_mode) && st.st_nlink > 1)
            m_kind = Kind::InPlace;
    }
    if (m_kind == Kind::Replace)
        m_file = std::make_unique<QSaveFile>(m_path);
    else
        m_file = std::make_unique<QFile>(m_path);
}

SaveTarget::~SaveTarget()
{
    if (m_open)
        cancel();
}

bool SaveTarget::open()
{
    if (m_kind == Kind::InPlace && !keepOldContent())
        return false;
    const QIODevice::OpenMode mode = m_kind == Kind::InPlace
        ? QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered
        : QIODevice::WriteOnly | QIODevice::Unbuffered;
    m_open = m_file->open(mode);
    return m_open;
}

bool SaveTarget::commit()
{
    m_open = false;
    if (m_kind == Kind::Replace) {
        if (!static_cast<QSaveFile &>(*m_file).commit())
            return false;
        // The rename is on the disk only once the folder is.
        syncFolderOf(m_path);
        return true;
    }
    const bool written = m_file->flush() && m_file->error() == QFileDevice::NoError;
    const int error = errno;
    if (!written) {
        restoreOldContent();
        errno = error;
        return false;
    }
    m_file->close();
    m_old.reset();
    return m_file->error() == QFileDevice::NoError;
}

void SaveTarget::cancel()
{
    m_open = false;
    if (m_kind == Kind::Replace) {
        static_cast<QSaveFile &>(*m_file).cancelWriting();
        return;
    }
    restoreOldContent();
}

bool SaveTarget::keepOldContent()
{
    QFile current(m_path);
    m_old = std::make_unique<QTemporaryFile>(QFileInfo(m_path).absoluteDir().filePath(
        QStringLiteral(".%1.XXXXXX").arg(QFileInfo(m_path).fileName())));
    if (!current.open(QIODevice::ReadOnly) || !m_old->open() || !copyContent(current, *m_old)) {
        m_old.reset();
        // Without a copy the file is not touched; the write is refused as the copy was.
        return false;
    }
    return true;
}

void SaveTarget::restoreOldContent()
{
    if (m_kind != Kind::InPlace || !m_old)
        return;
    QFile &file = static_cast<QFile &>(*m_file);
    file.close();
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && copyContent(*m_old, file))
        m_old.reset();
    else
        m_old->setAutoRemove(false); // the old content stays beside the file
    file.close();
}

} // namespace pelicast
