#include "common/SaveTarget.h"

#include "common/Error.h"
#include "common/SyncFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelicast {

namespace {

const QString copySuffix = QStringLiteral(".pelicast-old");
const QString partSuffix = QStringLiteral(".part");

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
    return current; // a loop: the constructor has seen it
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// An open() that does not stop at a signal; -1 with errno.
int openFile(const QString &path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(native(path).constData(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes all of data; false with errno. A write that stores nothing without a reason is a
// full disk.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Copies the whole content of the file open as from into to (from its start), then syncs
// to. 0, or the errno of the call that failed.
int copyAndSync(int from, int to)
{
    if (::lseek(from, 0, SEEK_SET) < 0)
        return errno;
    static constexpr size_t ChunkSize = 256 * 1024;
    const std::unique_ptr<char[]> buffer(new char[ChunkSize]);
    for (;;) {
        const ssize_t n = ::read(from, buffer.get(), ChunkSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        if (!writeAll(to, buffer.get(), size_t(n)))
            return errno;
    }
    return ::fsync(to) == 0 ? 0 : errno;
}

class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // The errno of a failed close (a delayed write error), or 0.
    int close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int m_fd;
};

// Writes the content of copy into path in place (truncating it; a missing path gets the
// copy renamed to it). 0, or the errno that stopped it; the copy stays in every case.
int putBack(const QString &copy, const QString &path)
{
    Fd from(openFile(copy, O_RDONLY));
    if (!from.valid())
        return errno;
    Fd to(openFile(path, O_WRONLY | O_TRUNC));
    if (!to.valid())
        return errno;
    if (const int error = copyAndSync(from.get(), to.get()))
        return error;
    return to.close();
}

} // namespace

bool isOutOfRoom(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

QString systemErrorText(int error)
{
    const QString text = QString::fromLocal8Bit(std::strerror(error));
    return isOutOfRoom(error) ? QStringLiteral("Disk full (%1)").arg(text) : text;
}

SaveTarget::SaveTarget(const QString &path) : m_path(path)
{
    struct stat st;
    if (::stat(native(path).constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            // Opened by the name given: "/proc/self/fd/1" opens the pipe again, while the
            // name its link shows ("pipe:[…]") names nothing.
            m_kind = Kind::Direct;
        } else {
            m_path = resolved(path);
            if (S_ISREG(st.st_mode) && st.st_nlink > 1)
                m_kind = Kind::InPlace;
        }
    } else if (errno == ELOOP) {
        m_kind = Kind::Loop;
    } else {
        m_path = resolved(path);
    }
    if (m_kind == Kind::Replace || m_kind == Kind::Loop)
        m_file = std::make_unique<QSaveFile>(m_path);
    else
        m_file = std::make_unique<QFile>(m_path);
}

SaveTarget::~SaveTarget()
{
    if (m_open)
        cancel();
}

bool SaveTarget::fail(int error, const QString &text)
{
    m_errno = error;
    m_error = text.isEmpty() ? systemErrorText(error) : text;
    errno = error;
    return false;
}

QString SaveTarget::errorString() const
{
    return m_error.isEmpty() ? m_file->errorString() : m_error;
}

bool SaveTarget::open()
{
    if (m_kind == Kind::Loop)
        return fail(ELOOP);
    if (m_kind == Kind::InPlace && !keepOldContent())
        return false;
    const QIODevice::OpenMode mode =
        m_kind == Kind::InPlace ? QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered
                                : QIODevice::WriteOnly | QIODevice::Unbuffered;
    errno = 0;
    m_open = m_file->open(mode);
    if (!m_open) {
        // QSaveFile refuses a folder by itself, without a system call to tell why.
        const int error = errno != 0 ? errno : QFileInfo(m_path).isDir() ? EISDIR : EIO;
        if (m_kind == Kind::InPlace)
            restoreOldContent(); // nothing was written: the copy just goes
        return fail(error, isOutOfRoom(error) ? systemErrorText(error) : m_file->errorString());
    }
    return true;
}

bool SaveTarget::commit()
{
    m_open = false;
    errno = 0;
    if (m_kind == Kind::Replace) {
        if (static_cast<QSaveFile &>(*m_file).commit()) {
            // The rename is on the disk only once the folder is.
            syncFolderOf(m_path);
            return true;
        }
        const int error = errno != 0                                      ? errno
                          : m_file->error() == QFileDevice::ResourceError ? ENOSPC
                                                                          : EIO;
        return fail(error, isOutOfRoom(error) ? systemErrorText(error) : m_file->errorString());
    }
    bool written = m_file->flush() && m_file->error() == QFileDevice::NoError;
    int error = errno;
    if (written && m_kind == Kind::InPlace && ::fsync(m_file->handle()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        if (error == 0)
            error = m_file->error() == QFileDevice::ResourceError ? ENOSPC : EIO;
        restoreOldContent();
        return fail(error);
    }
    m_file->close();
    if (m_file->error() != QFileDevice::NoError)
        return fail(errno != 0 ? errno : EIO, m_file->errorString());
    if (!m_copy.isEmpty()) {
        // The new content is on the disk under every name: its old copy is not needed.
        ::unlink(native(m_copy).constData());
        syncFolderOf(m_copy);
        m_copy.clear();
    }
    return true;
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

QString SaveTarget::oldContentPath(const QString &path)
{
    return resolved(path) + copySuffix;
}

bool SaveTarget::keepOldContent()
{
    m_copy = m_path + copySuffix;
    // A copy already there is the content from before a write that did not finish (the
    // file itself may be cut since): it stays as it is.
    struct stat st;
    if (::lstat(native(m_copy).constData(), &st) == 0 && S_ISREG(st.st_mode))
        return true;

    const QString part = m_copy + partSuffix;
    Fd current(openFile(m_path, O_RDONLY));
    if (!current.valid()) {
        m_copy.clear();
        return fail(errno);
    }
    auto refuse = [&](int error) {
        ::unlink(native(part).constData());
        const QString copy = QDir::toNativeSeparators(m_copy);
        m_copy.clear();
        // Without a copy the file is not touched; the write is refused as the copy was.
        return fail(error, isOutOfRoom(error)
                               ? QStringLiteral("Disk full: no room for a copy of its old "
                                                "content (\"%1\")")
                                     .arg(copy)
                               : QStringLiteral("Cannot keep a copy of its old content "
                                                "(\"%1\"): %2")
                                     .arg(copy, systemErrorText(error)));
    };
    Fd copy(openFile(part, O_WRONLY | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR));
    if (!copy.valid())
        return refuse(errno);
    if (const int error = copyAndSync(current.get(), copy.get()))
        return refuse(error);
    if (const int error = copy.close())
        return refuse(error);
    if (::rename(native(part).constData(), native(m_copy).constData()) != 0)
        return refuse(errno);
    syncFolderOf(m_copy);
    return true;
}

void SaveTarget::restoreOldContent()
{
    if (m_kind != Kind::InPlace || m_copy.isEmpty())
        return;
    m_file->close();
    if (putBack(m_copy, m_path) == 0) {
        ::unlink(native(m_copy).constData());
        syncFolderOf(m_copy);
    } else {
        m_keptCopy = m_copy; // the old content stays beside the file
    }
    m_copy.clear();
}

bool SaveTarget::restoreUnfinished(const QString &path)
{
    const QString file = resolved(path);
    const QString copy = file + copySuffix;
    // What a kill left while the copy was being made: the file itself is whole.
    if (QFileInfo(copy + partSuffix).isFile())
        QFile::remove(copy + partSuffix);
    struct stat st;
    if (::lstat(native(copy).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    int error = 0;
    if (!QFileInfo::exists(file)) {
        if (::rename(native(copy).constData(), native(file).constData()) != 0)
            error = errno;
    } else {
        error = putBack(copy, file);
        if (error == 0)
            ::unlink(native(copy).constData());
    }
    if (error != 0) {
        throw Error(QStringLiteral("\"%1\" was not completely written; its old content is "
                                   "kept in \"%2\" and cannot be put back: %3")
                        .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(copy),
                             systemErrorText(error)));
    }
    syncFolderOf(file);
    return true;
}

} // namespace pelicast
