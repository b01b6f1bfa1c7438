#pragma once

#include <QFileDevice>
#include <QString>

#include <memory>

namespace pelicast {

// Where a file the program writes in place of an old one goes, and how:
// - a plain file (or a new name) is written under a temporary name and renamed over the old
//   one at commit(), so a failure leaves the old file whole;
// - a symbolic link saves to the file it points to, by the same rules; a loop of symbolic
//   links is refused (ELOOP) and nothing is replaced;
// - something that is not a plain file (a device, a FIFO, a pipe named as /dev/stdout or
//   /proc/self/fd/N) is written into directly: it is never replaced by a plain file;
// - a plain file with more than one hard link is written in place, so that every name sees
//   the new content. Its old content is first copied to "<file>.pelicast-old" (written as
//   "<file>.pelicast-old.part", synced, renamed, the folder synced), and that copy goes
//   only once the new content is on the disk. A kill at any moment leaves the old file, the
//   new one, or the copy of the old one beside a cut file, which restoreUnfinished() puts
//   back. A write that fails puts the old content back itself; when even that fails, the
//   copy stays and keptCopy() names it.
// Write through device() between open() and commit(); cancel() gives the write up.
class SaveTarget
{
public:
    explicit SaveTarget(const QString &path);
    ~SaveTarget(); // an uncommitted write is cancelled
    SaveTarget(const SaveTarget &) = delete;
    SaveTarget &operator=(const SaveTarget &) = delete;

    // False with errorString() and errno (systemError()) telling why.
    bool open();
    QFileDevice &device() { return *m_file; }
    // False with errno (systemError()) telling why; the old content is back, or keptCopy().
    bool commit();
    void cancel();

    // Why open() or commit() failed, as the system words it; a full disk (or quota) is
    // named as such, also when it was the copy of the old content that did not fit.
    QString errorString() const;
    int systemError() const { return m_errno; }
    // The copy of the old content left beside the file after a failed write whose old
    // content could not be put back; empty otherwise.
    QString keptCopy() const { return m_keptCopy; }

    // The name of the copy kept while path (symbolic links followed) is written in place.
    static QString oldContentPath(const QString &path);
    // Puts back the old content of path when a write of it in place did not finish (a
    // copy of it is there): copied into the file, so that its hard links stay, then the
    // copy removed. True when it did; throws pelicast::Error naming the copy when the copy
    // is there but cannot be put back.
    static bool restoreUnfinished(const QString &path);

private:
    enum class Kind { Replace, Direct, InPlace, Loop };
    bool keepOldContent();
    void restoreOldContent();
    bool fail(int error, const QString &text = {});

    QString m_path; // with symbolic links resolved
    Kind m_kind = Kind::Replace;
    std::unique_ptr<QFileDevice> m_file;
    QString m_copy; // the copy of a hard-linked file's content before the write
    QString m_keptCopy;
    QString m_error;
    int m_errno = 0;
    bool m_open = false;
};

// The text for a system error number, with a full disk or an exhausted quota said as such.
QString systemErrorText(int error);
bool isOutOfRoom(int error);

} // namespace pelicast
