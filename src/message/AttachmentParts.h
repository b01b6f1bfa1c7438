#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace pelicast {

// The attachments of a run's messages: each file's MIME part (its headers and its base64
// text) is built once and shared by every copy, instead of a copy of the file, its base64
// and the part per message. A file is still looked at for every copy: one that cannot be
// read any more fails that copy, one that has changed since it was encoded is read again.
//
// Composers that attach the same file (one per connection) share its part while any of
// them holds it; they all live on one thread.
//
// A change is seen in the file's size, identity and times. A file's times move in ticks of
// the file system's clock, so a file changed less than a second before it was read is read
// again for the next copy too: a second change within the same tick would not show.
class AttachmentParts
{
public:
    // The files of the run, in order (the same file may come twice). Nothing is read yet.
    void setFiles(const QStringList &paths);
    bool isEmpty() const { return m_paths.isEmpty(); }

    // One part per file, in order, each ending in CR LF. Throws pelicast::Error
    // "cannot read attachment: <path>" for a file that cannot be opened or read.
    QList<QByteArray> parts();

    // A file as it was when its part was built: a part is built again when any of this
    // has changed (the change time moves on every write, whatever the modification time
    // is set back to).
    struct Stamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const Stamp &) const = default;
    };

    struct Part
    {
        Stamp stamp;
        qint64 readAtNs = 0; // when the file was read, on the clock of the file times
        QByteArray bytes;
    };

private:
    QByteArray part(const QString &path);

    QStringList m_paths;
    QHash<QString, std::shared_ptr<Part>> m_held;
};

} // namespace pelicast
