#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace pelicast {

// What a list holds, in short: how many addresses, and the wrapping sum of a 64-bit hash of
// each (see listPrint in JournalReplay.h). The sum does not depend on the order, so a list
// sorted under another locale is still the same list.
struct ListPrint
{
    qint64 count = 0;
    quint64 sum = 0;

    bool operator==(const ListPrint &) const = default;
};

// The three lists, All, Success and Error, in that order.
using ListsPrint = std::array<ListPrint, 3>;

// One line of the progress journal. After its check sum and a space a line holds the kind's
// tag, a space and its fields: those of an address separated by tabs (a tab, a line break or
// a backslash inside a field is escaped), the three lists' prints by spaces:
//   sending <address>
//   handed <address> [<message-id>]
//   sent <address> [<time>]
//   failed <address> <reason> [permanent|temporary]
//   deferred <address> <reason>
//   lists|saving <count>:<sum> <count>:<sum> <count>:<sum>
// The fields in brackets came later: a line of an earlier journal without them still reads.
// What the journal costs a run grows with the bytes of its records (bench_progress_journal),
// so the Message-ID is written once, when the message is handed over, and the time in
// seconds.
struct JournalRecord
{
    enum class Kind {
        Sending,   // the run took the address from All and starts its send
        HandedOver, // the message with its final "." is about to go to the server
        Sent,      // the server accepted it
        Failed,    // the send failed; reason says why
        Deferred,  // a temporary failure: the address stays in All for a retry; reason says why
        Lists,     // the lists as saved: what the records after it are to be replayed onto
        Saving,    // the lists about to be saved: a save cut short leaves some files like this
    };
    Kind kind = Kind::Sending;
    QString address;
    QString reason;
    ListsPrint lists{}; // of Lists and Saving
    bool permanent = false; // of Failed: no retry can mend it (false in a journal of an
                            // earlier version, which did not say)
    QByteArray messageId{}; // of HandedOver: the message's Message-ID, "<...>" (empty when
                            // the transport made none, or in an earlier journal)
    qint64 sentAt = 0;      // of Sent: when, in seconds since the epoch (0: not known)

    bool operator==(const JournalRecord &) const = default;
};

// The send run's record of what it has done, kept beside the lists until they are saved:
// a program that is killed in the middle of a run loses none of it, and the next start
// puts every address where the run had put it (see JournalReplay).
//
// The file is only ever appended to, one record a line, each with its own check sum. The
// records are stored into a shared mapping of the file, whose room is reserved on the disk
// ahead (posix_fallocate, a megabyte at a time): a store is in the system's page cache at
// once, so it survives the death of the process like a write(2) would, without costing a
// system call per record. Where the file cannot be mapped (a device, a file system that
// cannot reserve room) plain write(2) calls do the same. While open, the file ends in the
// zeros of the room not used yet; closing cuts them off, and a reader skips them. It reaches
// the disk (fdatasync) in groups, at most 250 ms after it was written and when the
// journal is synced or closed, so that a power cut loses at most that much. The group
// syncs run on a thread of their own, so that the run never waits for the disk. A torn or
// damaged line is skipped when the file is read.
//
// The first record of a new file names the lists it belongs to (setHeader): a start replays
// the journal only onto those (see JournalReplay).
//
// A record that cannot be written puts the journal in a failed state: nothing more is
// written, and the run that asked ends with error().
// A text as one field of a journal line (and of sent.log): UTF-8 with '\\', tab, LF and CR
// escaped, so that neither a field nor a line ends inside it.
QByteArray escapeJournalField(const QString &text);
// The text of such a field; none when it holds an escape the journal never writes.
std::optional<QString> unescapeJournalField(QByteArrayView field);

class ProgressJournal : public QObject
{
    Q_OBJECT
public:
    // The journal's name beside the lists.
    static QString fileName() { return QStringLiteral("db.journal"); }

    explicit ProgressJournal(const QString &path, QObject *parent = nullptr);
    ~ProgressJournal() override; // closes

    QString path() const { return m_path; }

    // The lists as they are saved beside the journal: the first record of a file that open()
    // creates or finds empty.
    void setHeader(const ListsPrint &lists) { m_header = lists; }

    // Opens the file for appending (creating it, readable by its owner only, and syncing
    // the folder so that the new name is on the disk); nothing when it is open already.
    // Throws pelicast::Error when it cannot be opened.
    void open();
    bool isOpen() const { return m_fd >= 0; }
    // Syncs and closes; the file stays.
    void close();
    // Closes and deletes the file: once the lists it describes have been saved. False, with
    // removeError() saying why, when the file is there and stays.
    bool remove();
    QString removeError() const { return m_removeError; }

    // Each appends one record; false (and nothing written from then on) when it could not.
    bool record(const JournalRecord &record);
    bool recordSending(const QString &address) { return record({JournalRecord::Kind::Sending, address, {}}); }
    bool recordHandedOver(const QString &address, const QByteArray &messageId = {})
    {
        JournalRecord handed{JournalRecord::Kind::HandedOver, address, {}};
        handed.messageId = messageId;
        return record(handed);
    }
    bool recordSent(const QString &address, qint64 sentAt = 0)
    {
        JournalRecord sent{JournalRecord::Kind::Sent, address, {}};
        sent.sentAt = sentAt;
        return record(sent);
    }
    bool recordFailed(const QString &address, const QString &reason, bool permanent = false)
    {
        JournalRecord failed{JournalRecord::Kind::Failed, address, reason};
        failed.permanent = permanent;
        return record(failed);
    }
    bool recordDeferred(const QString &address, const QString &reason) { return record({JournalRecord::Kind::Deferred, address, reason}); }

    // Everything written so far to the disk now (the end of a run).
    void sync();
    bool hasFailed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }

    // The records of a journal file, in the order they were written; torn and damaged
    // lines are left out. An absent file has none. Throws pelicast::Error when the file is
    // there but cannot be read, or is not a plain file (a FIFO, a device, a folder, a
    // symbolic link), which is never opened for reading.
    static QList<JournalRecord> read(const QString &path);
    // The same records, each handed to visit as it is read, none kept.
    static void read(const QString &path, const std::function<void(const JournalRecord &)> &visit);
    // Whether something, even a dangling symbolic link, has the name.
    static bool exists(const QString &path);
    // Why the name cannot be a journal (not a plain file); empty for a plain file or none.
    static QString notPlainFileText(const QString &path);

    // One record as a line of the file, and back (nullopt for a line that is not one).
    static QByteArray encode(const JournalRecord &record);
    static std::optional<JournalRecord> decode(QByteArrayView line);

private:
    bool writeAll(QByteArrayView bytes);
    bool mapRoomFor(qint64 bytes);
    void unmap();
    void syncInBackground();
    void noteSyncError();
    QString syncErrorText(int error) const;
    void fail(const QString &why);

    QString m_path;
    int m_fd = -1;
    qint64 m_end = 0;         // where the next record goes
    char *m_map = nullptr;    // the file's mapping, when it is mapped
    bool m_mappable = true;   // false once mapping has failed: write(2) from then on
    qint64 m_mapped = 0;      // the bytes mapped (and reserved on the disk)
    bool m_unsynced = false;
    QTimer m_syncTimer;
    std::thread m_syncer; // the group sync in flight
    std::atomic<bool> m_syncing = false;
    std::atomic<int> m_syncErrno = 0;
    QString m_error;
    QString m_removeError;
    std::optional<ListsPrint> m_header;
};

} // namespace pelicast
