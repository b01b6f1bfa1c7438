#pragma once

#include "delivery/ProgressJournal.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace pelicast {

// What was sent, for a bounce to be matched back to its address: "sent.log" beside the
// lists, one line per message a server took,
//   <time, UTC, ISO 8601> TAB <Message-ID> TAB <address> CR LF
// (a tab, a line break or a backslash in the address escaped as the journal does).
//
// It is filled from the run's journal when the lists are saved, after a run or after the
// replay of a killed one, so the run itself pays nothing for it and a kill loses none of it:
// each Sent record with the Message-ID of the address's last hand-over before it. A save cut short between the two may add a message a second time; a
// matcher takes the line it finds.
//
// It is bounded by size: an append that would take the file past maxBytes first rewrites
// it (whole or not at all) with only the newest lines that fill half of maxBytes. The file
// never grows past maxBytes, and the rewrite comes at most once per maxBytes / 2 appended.
// At the default a line of about 80 bytes leaves room for the last 50,000 to 100,000
// messages.
class SentLog
{
public:
    static QString fileName() { return QStringLiteral("sent.log"); }
    static constexpr qint64 DefaultMaxBytes = 8 << 20;

    struct Entry
    {
        qint64 sentAt = 0; // seconds since the epoch
        QByteArray messageId;
        QString address;

        bool operator==(const Entry &) const = default;
    };

    explicit SentLog(const QString &path, qint64 maxBytes = DefaultMaxBytes);

    QString path() const { return m_path; }

    // Appends a line for each Sent record whose message was handed over with a Message-ID
    // (a dry run's has none: it was not sent); nothing for any other record. Throws pelicast::Error when
    // the file cannot be written, and leaves it as it was.
    void append(const QList<JournalRecord> &records);
    // The same for the records of a journal file since its last Lists record (those of the
    // run the lists were not saved after), read as they come, so that a million-address
    // run's journal is never in memory. Throws pelicast::Error when the journal cannot be
    // read or the file written, and leaves the file as it was.
    void appendFromJournal(const QString &journalPath);

    // The entries of a sent log, oldest first; lines that are not one are left out. None for
    // an absent file. Throws pelicast::Error when it is there and cannot be read.
    static QList<Entry> read(const QString &path);

    static QByteArray line(const Entry &entry);

private:
    class Lines;
    void write(const QByteArray &lines);

    QString m_path;
    qint64 m_maxBytes;
};

} // namespace pelicast
