#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <optional>
#include <thread>

namespace pelicast {

// One line of the progress journal.
struct JournalRecord
{
    enum class Kind {
        Sending,   // the run took the address from All and starts its send
        HandedOver, // the message with its final "." is about to go to the server
        Sent,      // the server accepted it
        Failed,    // the send failed; reason says why
        Deferred,  // a temporary failure: the address stays in All for a retry; reason says why
    };
    Kind kind = Kind::Sending;
    QString address;
    QString reason;

    bool operator==(const JournalRecord &) const = default;
};

// The send run's record of what it has done, kept beside the lists until they are saved:
// a program that is killed in the middle of a run loses none of it, and the next start
// puts every address where the run had put it (see JournalReplay).
//
// The file is only ever appended to, one record a line, each with its own check sum, by
// plain write(2) calls: what one call wrote survives the death of the process. It reaches
// the disk (fdatasync) in groups, at most 250 ms after it was written and when the
// journal is synced or closed, so that a power cut loses at most that much. The group
// syncs run on a thread of their own, so that the run never waits for the disk. A torn or
// damaged line is skipped when the file is read.
//
// A record that cannot be written puts the journal in a failed state: nothing more is
// written, and the run that asked ends with error().
class ProgressJournal : public QObject
{
    Q_OBJECT
public:
    // The journal's name beside the lists.
    static QString fileName() { return QStringLiteral("db.journal"); }

    explicit ProgressJournal(const QString &path, QObject *parent = nullptr);
    ~ProgressJournal() override; // closes

    QString path() const { return m_path; }

    // Opens the file for appending (creating it, readable by its owner only); nothing when
    // it is open already. Throws pelicast::Error when it cannot be opened.
    void open();
    bool isOpen() const { return m_fd >= 0; }
    // Syncs and closes; the file stays.
    void close();
    // Closes and deletes the file: once the lists it describes have been saved.
    void remove();

    // Each appends one record; false (and nothing written from then on) when it could not.
    bool record(const JournalRecord &record);
    // Which address is being sent changes nothing a replay does (the address stays in All
    // either way), so it reaches the file with the next record, or at the next sync, instead
    // of costing a write of its own. Every record that changes a replay's result is written
    // before the call returns.
    bool recordSending(const QString &address);
    bool recordHandedOver(const QString &address) { return record({JournalRecord::Kind::HandedOver, address, {}}); }
    bool recordSent(const QString &address) { return record({JournalRecord::Kind::Sent, address, {}}); }
    bool recordFailed(const QString &address, const QString &reason) { return record({JournalRecord::Kind::Failed, address, reason}); }
    bool recordDeferred(const QString &address, const QString &reason) { return record({JournalRecord::Kind::Deferred, address, reason}); }

    // Everything written so far to the disk now (the end of a run).
    void sync();
    bool hasFailed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }

    // The records of a journal file, in the order they were written; torn and damaged
    // lines are left out. An absent file has none. Throws pelicast::Error when the file is
    // there but cannot be read.
    static QList<JournalRecord> read(const QString &path);

    // One record as a line of the file, and back (nullopt for a line that is not one).
    static QByteArray encode(const JournalRecord &record);
    static std::optional<JournalRecord> decode(QByteArrayView line);

private:
    bool writeAll(QByteArrayView bytes);
    void syncInBackground();
    void noteSyncError();
    QString syncErrorText(int error) const;
    void fail(const QString &why);

    QString m_path;
    int m_fd = -1;
    bool m_unsynced = false;
    QByteArray m_pending; // a "sending" record not yet written
    QTimer m_syncTimer;
    std::thread m_syncer; // the group sync in flight
    std::atomic<bool> m_syncing = false;
    std::atomic<int> m_syncErrno = 0;
    QString m_error;
};

} // namespace pelicast
