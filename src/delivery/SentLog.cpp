/*
 * Turns the records of a send run's journal into sent-log lines and writes them to a file kept
 * under a size bound. Lines replays the records in order: a hand-over notes its Message-ID for the
 * address, a later Sending drops it, and a Sent record takes it and becomes a line. append and
 * appendFromJournal both feed every record through one Lines and then make a single write. read
 * parses the file back, skipping any line that does not parse.
 */
#include "delivery/SentLog.h"

#include "common/Error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSaveFile>

namespace pelicast {

namespace {

QString fileError(const char *what, const QString &path, const QString &why)
{
    return QStringLiteral("Cannot %1 file \"%2\". %3")
        .arg(QLatin1String(what), QDir::toNativeSeparators(path), why);
}

// The newest whole lines of `bytes` that fit in `room`.
QByteArray newestLines(const QByteArray &bytes, qint64 room)
{
    if (bytes.size() <= room)
        return bytes;
    // Searching from size - room - 1 finds the first line break whose following bytes fit. For
    // example, with 100 bytes, room 30 and a break at 75, the result is bytes 76 to 99 (24 bytes).
    // With no break there, the result is empty.
    const qsizetype cut = bytes.indexOf('\n', bytes.size() - room - 1);
    return cut < 0 ? QByteArray() : bytes.mid(cut + 1);
}

} // namespace

SentLog::SentLog(const QString &path, qint64 maxBytes) : m_path(path), m_maxBytes(maxBytes) {}

QByteArray SentLog::line(const Entry &entry)
{
    // The UTC ISO time is the text that read() parses back with Qt::ISODate.
    return QDateTime::fromSecsSinceEpoch(entry.sentAt, Qt::UTC)
               .toString(Qt::ISODate)
               .toLatin1()
           + '\t' + entry.messageId + '\t' + escapeJournalField(entry.address) + "\r\n";
}

// The lines of the Sent records, as the records come: each with the Message-ID of its
// address's last hand-over. No more than the file can keep is held: the file keeps the
// newest half of maxBytes when it overflows.
class SentLog::Lines
{
public:
    explicit Lines(qint64 maxBytes) : m_maxBytes(maxBytes) {}

    void add(const JournalRecord &record)
    {
        switch (record.kind) {
        case JournalRecord::Kind::Lists:
            // The lists were saved: what came before is in the file already.
            lines.clear();
            m_handedOver.clear();
            break;
        case JournalRecord::Kind::Sending:
            m_handedOver.remove(record.address);
            break;
        case JournalRecord::Kind::HandedOver:
            m_handedOver.insert(record.address, record.messageId);
            break;
        case JournalRecord::Kind::Sent:
            // take() both reads and removes the Message-ID, so a second Sent for the same address
            // adds no line. An address with no recorded hand-over (a dry run, or one cleared by
            // Sending) adds nothing.
            if (const QByteArray id = m_handedOver.take(record.address); !id.isEmpty()) {
                lines += line({record.sentAt, id, record.address});
                // Trimming as lines accumulate keeps the memory held for a long journal below
                // maxBytes.
                if (lines.size() > m_maxBytes)
                    lines = newestLines(lines, m_maxBytes / 2);
            }
            break;
        default:
            break;
        }
    }

    QByteArray lines;

private:
    qint64 m_maxBytes;
    QHash<QString, QByteArray> m_handedOver; // the Message-ID of each address's last hand-over
};

void SentLog::append(const QList<JournalRecord> &records)
{
    Lines lines(m_maxBytes);
    for (const JournalRecord &record : records)
        lines.add(record);
    write(lines.lines);
}

void SentLog::appendFromJournal(const QString &journalPath)
{
    Lines lines(m_maxBytes);
    ProgressJournal::read(journalPath, [&lines](const JournalRecord &record) { lines.add(record); });
    write(lines.lines);
}

void SentLog::write(const QByteArray &lines)
{
    // Nothing to add leaves the file untouched, even when it is absent.
    if (lines.isEmpty())
        return;
    QFile file(m_path);
    // When the new lines fit, they are appended as they stand.
    if (file.size() + lines.size() <= m_maxBytes) {
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)
            || file.write(lines) != lines.size() || !file.flush())
            throw Error(fileError("write to", m_path, file.errorString()));
        return;
    }
    // Otherwise the file is read, trimmed and replaced as a whole through QSaveFile, so a failed
    // write leaves the old file in place.
    QByteArray kept;
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw Error(fileError("read", m_path, file.errorString()));
        kept = file.readAll();
        file.close();
    }
    // For example, at the default of 8 MiB, the newest whole lines within 4 MiB are kept.
    kept = newestLines(kept + lines, m_maxBytes / 2);
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly) || out.write(kept) != kept.size() || !out.commit())
        throw Error(fileError("write to", m_path, out.errorString()));
}

QList<SentLog::Entry> SentLog::read(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw Error(fileError("read", path, file.errorString()));
    QList<Entry> entries;
    // Splitting on LF and chopping a trailing CR accepts both line endings. The empty piece after
    // the last break fails the field count.
    for (QByteArray text : file.readAll().split('\n')) {
        if (text.endsWith('\r'))
            text.chop(1);
        const QList<QByteArray> fields = text.split('\t');
        if (fields.size() != 3)
            continue;
        const QDateTime at = QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODate);
        const std::optional<QString> address = unescapeJournalField(fields[2]);
        if (!at.isValid() || fields[1].isEmpty() || !address)
            continue;
        entries.append({at.toSecsSinceEpoch(), fields[1], *address});
    }
    return entries;
}

} // namespace pelicast
