#include "shell/FolderLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <csignal>

namespace pelicast {

FolderLock::FolderLock(const QString &folder)
    : m_path(QDir(folder).filePath(QStringLiteral("Pelicast.lock"))),
      m_lock(std::make_unique<QLockFile>(m_path))
{
    // Only a lock whose program is gone is stale: a program that has been running for a
    // long time keeps its folder.
    m_lock->setStaleLockTime(0);
}

FolderLock::~FolderLock() = default;

FolderLock::Result FolderLock::tryLock()
{
    m_problem.clear();
    if (m_lock->isLocked() || m_lock->tryLock(0))
        return Result::Locked;
    if (m_lock->error() != QLockFile::LockFailedError)
        return Result::Unavailable;
    // The lock of a program of this computer that is gone is removed by tryLock() itself;
    // when it is still there, it could not be: the folder cannot be written to, and that is
    // the problem to name, not the program that is gone.
    if (const std::optional<Holder> h = holder(); h && !h->elsewhere && !h->running) {
        QFile stale(m_path);
        if (!stale.remove()) {
            m_problem = QStringLiteral("the lock file left by process %1, which no longer "
                                       "runs, cannot be removed: %2")
                            .arg(h->pid)
                            .arg(stale.errorString());
            return Result::Unavailable;
        }
        if (m_lock->tryLock(0))
            return Result::Locked;
    }
    // A program killed between creating its lock file and writing who it is leaves a file
    // that names nobody, and no running program can be behind it once a moment has passed
    // (the two steps follow each other at once). Such a file is taken over; otherwise every
    // later start would be refused.
    if (!holder()) {
        QThread::msleep(250);
        if (!holder()) {
            m_lock->removeStaleLockFile();
            if (m_lock->tryLock(0))
                return Result::Locked;
        }
    }
    return Result::HeldByOther;
}

QString FolderLock::unavailableText() const
{
    const QString text = QStringLiteral("Cannot lock the folder \"%1\"")
                             .arg(QDir::toNativeSeparators(QFileInfo(m_path).path()));
    return m_problem.isEmpty() ? text : text + QStringLiteral(": ") + m_problem;
}

std::optional<FolderLock::Holder> FolderLock::holder() const
{
    Holder h;
    if (!m_lock->getLockInfo(&h.pid, &h.host, &h.program))
        return std::nullopt;
    h.elsewhere = !h.host.isEmpty() && h.host != QSysInfo::machineHostName();
    if (!h.elsewhere && h.pid > 0)
        h.running = ::kill(pid_t(h.pid), 0) == 0 || errno == EPERM;
    return h;
}

bool FolderLock::mayBeLeftOver(const Holder &holder)
{
    return holder.elsewhere || !holder.running;
}

bool FolderLock::takeOver()
{
    m_lock->removeStaleLockFile();
    return tryLock() == Result::Locked;
}

namespace {

QString describe(const FolderLock::Holder &h)
{
    return QStringLiteral("process %1 on computer \"%2\"").arg(h.pid).arg(h.host);
}

} // namespace

QString FolderLock::heldByOtherText(const QString &folder, const std::optional<Holder> &holder)
{
    const QString dir = QDir::toNativeSeparators(folder);
    if (!holder)
        return QStringLiteral("Pelicast is already running with its files in \"%1\". "
                              "Close the other Pelicast window first.")
            .arg(dir);
    if (holder->program == QLatin1String("pelicast-cli"))
        return QStringLiteral("\"pelicast-cli send\" (%1) is using the files in \"%2\". "
                              "Wait for it to end.")
            .arg(describe(*holder), dir);
    return QStringLiteral("Pelicast is already running with its files in \"%1\" (%2). "
                          "Close the other Pelicast window first.")
        .arg(dir, describe(*holder));
}

QString FolderLock::takeOverText(const QString &folder, const Holder &holder)
{
    const QString why = holder.elsewhere
                            ? QStringLiteral("That computer may still be using them.")
                            : QStringLiteral("That process no longer exists.");
    return QStringLiteral("The files in \"%1\" are locked by %2. %3\n\n"
                          "Take the lock over? Only do so if no other Pelicast uses "
                          "these files.")
        .arg(QDir::toNativeSeparators(folder), describe(holder), why);
}

} // namespace pelicast
