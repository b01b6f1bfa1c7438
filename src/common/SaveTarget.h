#pragma once

#include <QFileDevice>
#include <QString>

#include <memory>

class QTemporaryFile;

namespace pelicast {

// Where a file the program writes in place of an old one goes, and how:
// - a plain file (or a new name) is written under a temporary name and renamed over the old
//   one at commit(), so a failure leaves the old file whole;
// - a symbolic link saves to the file it points to, by the same rules;
// - something that is not a plain file (a device, a FIFO) is written into directly: it is
//   never replaced by a plain file;
// - a plain file with more than one hard link is written in place, so that every name sees
//   the new content; its old content is copied aside first and written back if the write
//   fails before commit().
// Write through device() between open() and commit(); cancel() gives the write up.
class SaveTarget
{
public:
    explicit SaveTarget(const QString &path);
    ~SaveTarget(); // an uncommitted write is cancelled
    SaveTarget(const SaveTarget &) = delete;
    SaveTarget &operator=(const SaveTarget &) = delete;

    // False with device().error() and errno telling why.
    bool open();
    QFileDevice &device() { return *m_file; }
    bool commit();
    void cancel();

private:
    enum class Kind { Replace, Direct, InPlace };
    bool keepOldContent();
    void restoreOldContent();

    QString m_path; // with symbolic links resolved
    Kind m_kind = Kind::Replace;
    std::unique_ptr<QFileDevice> m_file;
    std::unique_ptr<QTemporaryFile> m_old; // a hard-linked file's content before the write
    bool m_open = false;
};

} // namespace pelicast
