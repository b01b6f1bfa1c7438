/*
 * Writes and reads the send run's append-only journal. Each record is one line: a four-digit hex
 * check sum, a space, a tag, a space and the escaped address, plus a tab and the escaped reason
 * for Failed and Deferred. A "sending" record waits in m_pending and goes out in the same write as
 * the next record, or at sync. After a write, a single-shot timer schedules fdatasync on a worker
 * thread. The worker's errno returns through m_syncErrno, and noteSyncError turns it into m_error
 * at the next call; once m_error is set, nothing more is written.
 */
#include "mailing/ProgressJournal.h"

#include "common/Error.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace pelicast {

namespace {

// A record reaches the disk at most this long after it was written.
constexpr int SyncDelayMs = 250;

// decode accepts only the tags listed here; encode writes the tag matching the record's kind.
constexpr std::pair<JournalRecord::Kind, const char *> Tags[] = {
    {JournalRecord::Kind::Sending, "sending"},
    {JournalRecord::Kind::HandedOver, "handed"},
    {JournalRecord::Kind::Sent, "sent"},
    {JournalRecord::Kind::Failed, "failed"},
    {JournalRecord::Kind::Deferred, "deferred"},
};

bool hasReason(JournalRecord::Kind kind)
{
    return kind == JournalRecord::Kind::Failed || kind == JournalRecord::Kind::Deferred;
}

// Tabs and line breaks would end a field or a record.
QByteArray escape(const QString &text)
{
    // Works on UTF-8 bytes: the escaped ASCII characters never occur inside a multi-byte sequence,
    // so those bytes pass through untouched.
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// The inverse of escape; a backslash at the end, or before any other character, makes the field
// invalid.
std::optional<QString> unescape(QByteArrayView field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == field.size())
            return std::nullopt;
        switch (field[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return std::nullopt;
        }
    }
    return QString::fromUtf8(out);
}

// Qt's 16-bit CRC in lowercase hex padded to four digits, e.g. 0x1a gives "001a"; decode compares
// against the same form.
QByteArray checkSum(QByteArrayView body)
{
    return QByteArray::number(qChecksum(body), 16).rightJustified(4, '0');
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

ProgressJournal::ProgressJournal(const QString &path, QObject *parent)
    : QObject(parent), m_path(path)
{
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(SyncDelayMs);
    connect(&m_syncTimer, &QTimer::timeout, this, &ProgressJournal::syncInBackground);
}

ProgressJournal::~ProgressJournal()
{
    close();
}

void ProgressJournal::open()
{
    if (m_fd >= 0)
        return;
    const QByteArray name = QFile::encodeName(m_path);
    // O_APPEND puts every write at the end; the mode makes a new file readable and writable by its
    // owner only.
    const int fd = ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw Error(QStringLiteral("Cannot create file \"%1\". %2")
                        .arg(QDir::toNativeSeparators(m_path), systemText(errno)));
    }
    m_fd = fd;
    // Reopening clears an earlier failure.
    m_error.clear();
    // A line torn by an earlier death is ended here, so that it cannot swallow the first
    // record written now; its check sum keeps it from being read as one.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    char last = '\n';
    // pread leaves the file offset alone; an empty file or a last byte of '\n' needs nothing.
    if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n')
        writeAll("\n");
}

void ProgressJournal::close()
{
    if (m_fd < 0)
        return;
    // sync writes any pending sending record and waits for the worker thread before the descriptor
    // is closed.
    sync();
    ::close(m_fd);
    m_fd = -1;
    m_unsynced = false;
}

void ProgressJournal::remove()
{
    close();
    QFile::remove(m_path);
}

bool ProgressJournal::recordSending(const QString &address)
{
    // Picks up a background sync error before deciding whether writing may go on.
    noteSyncError();
    if (m_fd < 0 || hasFailed())
        return false;
    // Only buffered here; it reaches the file with the next record or at sync.
    m_pending += encode({JournalRecord::Kind::Sending, address, {}});
    return true;
}

bool ProgressJournal::record(const JournalRecord &record)
{
    noteSyncError();
    if (m_fd < 0 || hasFailed())
        return false;
    // The pending sending record and this one go out in a single write, in that order.
    if (!writeAll(std::exchange(m_pending, {}) + encode(record)))
        return false;
    // Only the first write since the last sync starts the timer, so later records do not push it
    // back.
    if (!m_unsynced) {
        m_unsynced = true;
        m_syncTimer.start();
    }
    return true;
}

bool ProgressJournal::writeAll(QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(left));
        // An interrupted write is retried, and a short write continues with the rest.
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno, so it is reported as ENOSPC.
        if (n <= 0) {
            fail(QStringLiteral("Cannot write to file \"%1\". %2")
                     .arg(QDir::toNativeSeparators(m_path), systemText(n < 0 ? errno : ENOSPC)));
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

void ProgressJournal::sync()
{
    // Flushes the pending record even when nothing else was written.
    if (!m_pending.isEmpty() && m_fd >= 0 && !hasFailed() && writeAll(m_pending))
        m_unsynced = true;
    m_pending.clear();
    m_syncTimer.stop();
    // Waits for any background sync, so its error is known and the foreground fdatasync does not
    // run beside it.
    if (m_syncer.joinable())
        m_syncer.join();
    noteSyncError();
    if (m_fd < 0 || !m_unsynced)
        return;
    m_unsynced = false;
    // EINVAL, from a file that does not support syncing, is not treated as a failure.
    if (::fdatasync(m_fd) != 0 && errno != EINVAL)
        fail(syncErrorText(errno));
}

// fdatasync takes milliseconds on a real disk; the run does not wait for it.
void ProgressJournal::syncInBackground()
{
    if (m_fd < 0 || !m_unsynced)
        return;
    if (m_syncing) {
        m_syncTimer.start(); // the last one is still at it: once more later
        return;
    }
    // A finished thread must be joined before a new one is assigned; assigning over a joinable
    // std::thread calls std::terminate.
    if (m_syncer.joinable())
        m_syncer.join();
    noteSyncError();
    // Cleared before the thread starts, so a record written while it runs sets m_unsynced again
    // and restarts the timer.
    m_unsynced = false;
    m_syncing = true;
    // The descriptor is captured by value; close joins this thread through sync before closing it.
    m_syncer = std::thread([this, fd = m_fd] {
        m_syncErrno = ::fdatasync(fd) != 0 && errno != EINVAL ? errno : 0;
        m_syncing = false;
    });
}

void ProgressJournal::noteSyncError()
{
    // exchange(0) consumes the error, so each worker error reaches m_error once.
    if (const int error = m_syncErrno.exchange(0))
        fail(syncErrorText(error));
}

QString ProgressJournal::syncErrorText(int error) const
{
    return QStringLiteral("Cannot write to file \"%1\". %2")
        .arg(QDir::toNativeSeparators(m_path), systemText(error));
}

// Only the first error is kept.
void ProgressJournal::fail(const QString &why)
{
    if (m_error.isEmpty())
        m_error = why;
}

QByteArray ProgressJournal::encode(const JournalRecord &record)
{
    QByteArray body;
    for (const auto &[kind, tag] : Tags)
        if (kind == record.kind)
            body = tag;
    body += ' ' + escape(record.address);
    if (hasReason(record.kind))
        body += '\t' + escape(record.reason);
    return checkSum(body) + ' ' + body + '\n';
}

std::optional<JournalRecord> ProgressJournal::decode(QByteArrayView line)
{
    // Needs four check-sum digits, a space and at least one byte of body.
    if (line.size() < 6 || line[4] != ' ')
        return std::nullopt;
    const QByteArrayView body = line.sliced(5);
    if (line.first(4) != checkSum(body))
        return std::nullopt;
    // The tag ends at the first space; escape leaves spaces in addresses alone, so only the first
    // space counts.
    const qsizetype space = body.indexOf(' ');
    if (space < 0)
        return std::nullopt;
    JournalRecord record;
    const QByteArrayView tag = body.first(space);
    bool known = false;
    for (const auto &[kind, name] : Tags) {
        if (tag == QByteArrayView(name)) {
            record.kind = kind;
            known = true;
        }
    }
    if (!known)
        return std::nullopt;
    QByteArrayView fields = body.sliced(space + 1);
    QByteArrayView reason;
    // For kinds without a reason the whole rest is the address, and reason stays empty, which
    // unescape accepts.
    if (hasReason(record.kind)) {
        const qsizetype tab = fields.indexOf('\t');
        if (tab < 0)
            return std::nullopt;
        reason = fields.sliced(tab + 1);
        fields = fields.first(tab);
    }
    const std::optional<QString> address = unescape(fields);
    const std::optional<QString> why = unescape(reason);
    // A record with an empty address is rejected.
    if (!address || address->isEmpty() || !why)
        return std::nullopt;
    record.address = *address;
    record.reason = *why;
    return record;
}

QList<JournalRecord> ProgressJournal::read(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("Cannot open file \"%1\". %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    QList<JournalRecord> records;
    qsizetype start = 0;
    // A last line without its line break was torn by the death of the process.
    for (qsizetype end = bytes.indexOf('\n'); end >= 0; end = bytes.indexOf('\n', start)) {
        // Lines failing the check sum or the format are dropped without stopping the read.
        if (auto record = decode(QByteArrayView(bytes).sliced(start, end - start)))
            records << *record;
        start = end + 1;
    }
    return records;
}

} // namespace pelicast
