/*
 * Writes each log line to a file opened by file descriptor and wrapped in m_file. startRun rotates
 * the older files and truncates the current one. add opens the file in append mode on demand when
 * nothing is open. A write, flush or open error goes through fail, which closes the file and stops
 * writing until the next startRun. takeError hands the reason out once.
 */
#include "shell/RunLogFile.h"

#include <QDir>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <utility>

namespace pelicast {

RunLogFile::RunLogFile(const QString &folder)
    : m_path(QDir(folder).filePath(fileName()))
{
}

RunLogFile::~RunLogFile()
{
    flush();
}

void RunLogFile::startRun()
{
    m_file.close();
    // Clearing the failure here lets each new run try the file again, even if the last run could
    // not write it.
    m_failed = false;
    // pelicast.log.4 goes, pelicast.log.3 becomes .4, ..., pelicast.log becomes .1.
    QFile::remove(m_path + u'.' + QString::number(Kept - 1));
    // With Kept = 5, .4 is removed first, then .3→.4, .2→.3, .1→.2 and the base file→.1;
    // descending order keeps any rename from landing on a file not yet moved.
    for (int n = Kept - 2; n >= 0; --n) {
        const QString from = n == 0 ? m_path : m_path + u'.' + QString::number(n);
        if (QFile::exists(from))
            QFile::rename(from, m_path + u'.' + QString::number(n + 1));
    }
    open(QIODevice::WriteOnly | QIODevice::Truncate);
}

void RunLogFile::add(const QString &line)
{
    // Once failed, lines are dropped until the next startRun; before any run, lines are appended
    // to whatever file is there.
    if (m_failed || (!m_file.isOpen() && !open(QIODevice::Append)))
        return;
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    if (m_file.write(bytes) != bytes.size())
        fail(m_file.errorString());
}

void RunLogFile::flush()
{
    if (m_file.isOpen() && !m_file.flush())
        fail(m_file.errorString());
}

QString RunLogFile::takeError()
{
    return std::exchange(m_error, {});
}

// A symbolic link under the file's name is not followed: the lines would go wherever it
// points.
bool RunLogFile::open(QIODevice::OpenMode mode)
{
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW
                      | (mode & QIODevice::Append ? O_APPEND : O_TRUNC);
    const int fd = ::open(QFile::encodeName(m_path).constData(), flags, 0666);
    if (fd < 0) {
        fail(qt_error_string(errno));
        return false;
    }
    // With AutoCloseHandle the descriptor is closed by m_file; if the wrap fails it is still ours,
    // hence the explicit close.
    if (m_file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    fail(m_file.errorString());
    return false;
}

void RunLogFile::fail(const QString &why)
{
    // Only the first reason is kept, so the error reports the cause rather than a later
    // consequence of it.
    if (m_failed)
        return;
    m_failed = true;
    m_file.close();
    m_error = QStringLiteral("The log file %1 cannot be written: %2").arg(m_path, why);
}

} // namespace pelicast
