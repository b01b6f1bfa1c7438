#pragma once

#include <QString>

#include <memory>
#include <optional>

class QLockFile;

namespace pelicast {

// Keeps a second Pelicast away from the folder of this one's state files: two programs on
// one folder would overwrite each other's lists at close. The lock is a file in the folder
// ("Pelicast.lock") held for the program's lifetime; the lock of a program that ended
// without releasing it (a crash) is taken over.
class FolderLock
{
public:
    enum class Result { Locked, HeldByOther, Unavailable };

    // Who holds the lock, as its lock file says.
    struct Holder
    {
        qint64 pid = 0;
        QString host;     // the computer's name
        QString program;  // the program file's name: "pelicast", "pelicast-cli"
        bool elsewhere = false; // on another computer: whether it still runs is unknown
        bool running = true;    // on this computer: the process still exists
    };

    explicit FolderLock(const QString &folder);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Locked: this program holds the folder. HeldByOther: another running program does.
    // Unavailable: no lock file can be made there (the program goes on without one; writing
    // the state at close will report the folder's problem).
    Result tryLock();
    // Why the folder could not be locked after tryLock() answered Unavailable, when it is
    // known: "the lock file left by process 123, which no longer runs, cannot be removed:
    // Read-only file system". Empty otherwise.
    QString problem() const { return m_problem; }
    // The text of an Unavailable answer: the folder, and the problem when known.
    QString unavailableText() const;

    QString lockFilePath() const { return m_path; }

    // The holder of the lock after tryLock() answered HeldByOther; none when its lock file
    // cannot be read.
    std::optional<Holder> holder() const;
    // A lock that may be left over: held from another computer (a shared folder) or by a
    // process that no longer exists. Only the user can tell, so it is never taken silently.
    static bool mayBeLeftOver(const Holder &holder);
    // Removes the other program's lock file and locks the folder; true when locked.
    bool takeOver();

    // The text shown before a second program ends, naming the holder when known.
    static QString heldByOtherText(const QString &folder,
                                   const std::optional<Holder> &holder = std::nullopt);
    // The question before a lock that may be left over is taken over.
    static QString takeOverText(const QString &folder, const Holder &holder);

private:
    QString m_path;
    QString m_problem;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace pelicast
