#include "delivery/ProgressJournal.h"

#include "common/Error.h"
#include "common/SyncFolder.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelicast {

namespace {
// The room a journal reserves on the disk and maps at a time.
constexpr qint64 MapStep = 1 << 20;

// A record reaches the disk at most this long after it was written.
constexpr int SyncDelayMs = 250;

constexpr std::pair<JournalRecord::Kind, const char *> Tags[] = {
    {JournalRecord::Kind::Sending, "sending"},
    {JournalRecord::Kind::HandedOver, "handed"},
    {JournalRecord::Kind::Sent, "sent"},
    {JournalRecord::Kind::Failed, "failed"},
    {JournalRecord::Kind::Deferred, "deferred"},
    {JournalRecord::Kind::Lists, "lists"},
    {JournalRecord::Kind::Saving, "saving"},
};

bool hasLists(JournalRecord::Kind kind)
{
    return kind == JournalRecord::Kind::Lists || kind == JournalRecord::Kind::Saving;
}

// "<count>:<sum in hex>" for All, Success and Error.
QByteArray encodeLists(const ListsPrint &lists)
{
    QByteArrayList fields;
    for (const ListPrint &list : lists)
        fields << QByteArray::number(list.count) + ':' + QByteArray::number(list.sum, 16);
    return fields.join(' ');
}

std::optional<ListsPrint> decodeLists(QByteArrayView text)
{
    const QList<QByteArray> fields = text.toByteArray().split(' ');
    if (fields.size() != 3)
        return std::nullopt;
    ListsPrint lists{};
    for (int i = 0; i < 3; ++i) {
        const QList<QByteArray> parts = fields[i].split(':');
        bool countOk = false;
        bool sumOk = false;
        if (parts.size() != 2)
            return std::nullopt;
        lists[size_t(i)].count = parts[0].toLongLong(&countOk);
        lists[size_t(i)].sum = parts[1].toULongLong(&sumOk, 16);
        if (!countOk || !sumOk || lists[size_t(i)].count < 0)
            return std::nullopt;
    }
    return lists;
}

bool hasReason(JournalRecord::Kind kind)
{
    return kind == JournalRecord::Kind::Failed || kind == JournalRecord::Kind::Deferred;
}

// Tabs and line breaks would end a field or a record.
QByteArray escape(QByteArrayView utf8)
{
    QByteArray out;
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

QByteArray escape(const QString &text)
{
    return escape(QByteArrayView(text.toUtf8()));
}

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

QByteArray checkSum(QByteArrayView body)
{
    return QByteArray::number(qChecksum(body), 16).rightJustified(4, '0');
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Where the records of a file end: before the zeros of the room a journal reserved and
// did not use (the file of a program that died while it was open).
qint64 dataEnd(int fd)
{
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    qint64 end = info.st_size;
    char block[4096];
    while (end > 0) {
        const qint64 from = std::max<qint64>(0, end - qint64(sizeof block));
        const ssize_t got = ::pread(fd, block, size_t(end - from), from);
        if (got != end - from)
            return end; // unreadable: take the size as it is
        qint64 i = got;
        while (i > 0 && block[i - 1] == 0)
            --i;
        if (i > 0)
            return from + i;
        end = from;
    }
    return 0;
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
    const bool existed = exists(m_path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw Error(QStringLiteral("Cannot create file \"%1\". %2")
                        .arg(QDir::toNativeSeparators(m_path), systemText(errno)));
    }
    m_fd = fd;
    m_error.clear();
    m_mappable = true;
    m_end = dataEnd(fd);
    ::lseek(fd, m_end, SEEK_SET); // for write(2), where the file is not mapped
    mapRoomFor(0);
    // A line torn by an earlier death is ended here, so that it cannot swallow the first
    // record written now; its check sum keeps it from being read as one.
    char last = '\n';
    if (m_end > 0 && ::pread(fd, &last, 1, m_end - 1) == 1 && last != '\n')
        writeAll("\n");
    if (m_end == 0 && m_header) {
        writeAll(encode({JournalRecord::Kind::Lists, {}, {}, *m_header}));
        m_unsynced = true;
        sync();
    }
    // Its name is on the disk before the run puts anything in it.
    if (!existed)
        syncFolderOf(m_path);
}

// Room for `bytes` more from the end, mapped; false (and the file left unmapped) where it
// cannot be had, and then write(2) takes over.
bool ProgressJournal::mapRoomFor(qint64 bytes)
{
    if (m_map && m_end + bytes <= m_mapped)
        return true;
    const qint64 room = (m_end + bytes + MapStep) / MapStep * MapStep;
    unmap();
    void *map = MAP_FAILED;
    if (::posix_fallocate(m_fd, 0, room) == 0)
        map = ::mmap(nullptr, size_t(room), PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (map == MAP_FAILED) {
        m_mappable = false;
        return false;
    }
    m_map = static_cast<char *>(map);
    m_mapped = room;
    return true;
}

void ProgressJournal::unmap()
{
    if (!m_map)
        return;
    ::munmap(m_map, size_t(m_mapped));
    m_map = nullptr;
    m_mapped = 0;
    ::lseek(m_fd, m_end, SEEK_SET);
}

void ProgressJournal::close()
{
    if (m_fd < 0)
        return;
    sync();
    unmap();
    // The reserved room goes. A device has no size to cut, and were this to fail on a file,
    // a reader would skip the zeros anyway.
    struct stat info{};
    if (::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > m_end)
        (void)!::ftruncate(m_fd, m_end);
    ::close(m_fd);
    m_fd = -1;
    m_unsynced = false;
}

bool ProgressJournal::remove()
{
    close();
    m_removeError.clear();
    if (::unlink(QFile::encodeName(m_path).constData()) != 0 && errno != ENOENT) {
        m_removeError = systemText(errno);
        return false;
    }
    syncFolderOf(m_path);
    return true;
}

bool ProgressJournal::record(const JournalRecord &record)
{
    noteSyncError();
    if (m_fd < 0 || hasFailed())
        return false;
    if (!writeAll(encode(record)))
        return false;
    if (!m_unsynced) {
        m_unsynced = true;
        m_syncTimer.start();
    }
    return true;
}

bool ProgressJournal::writeAll(QByteArrayView bytes)
{
    if (m_mappable && mapRoomFor(bytes.size())) {
        std::memcpy(m_map + m_end, bytes.data(), size_t(bytes.size()));
        m_end += bytes.size();
        return true;
    }
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(QStringLiteral("Cannot write to file \"%1\". %2")
                     .arg(QDir::toNativeSeparators(m_path), systemText(n < 0 ? errno : ENOSPC)));
            return false;
        }
        data += n;
        left -= n;
        m_end += n;
    }
    return true;
}

void ProgressJournal::sync()
{
    m_syncTimer.stop();
    if (m_syncer.joinable())
        m_syncer.join();
    noteSyncError();
    if (m_fd < 0 || !m_unsynced)
        return;
    m_unsynced = false;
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
    if (m_syncer.joinable())
        m_syncer.join();
    noteSyncError();
    m_unsynced = false;
    m_syncing = true;
    m_syncer = std::thread([this, fd = m_fd] {
        m_syncErrno = ::fdatasync(fd) != 0 && errno != EINVAL ? errno : 0;
        m_syncing = false;
    });
}

void ProgressJournal::noteSyncError()
{
    if (const int error = m_syncErrno.exchange(0))
        fail(syncErrorText(error));
}

QString ProgressJournal::syncErrorText(int error) const
{
    return QStringLiteral("Cannot write to file \"%1\". %2")
        .arg(QDir::toNativeSeparators(m_path), systemText(error));
}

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
    if (hasLists(record.kind))
        body += ' ' + encodeLists(record.lists);
    else
        body += ' ' + escape(record.address);
    if (hasReason(record.kind))
        body += '\t' + escape(record.reason);
    switch (record.kind) {
    case JournalRecord::Kind::Failed:
        body += record.permanent ? "\tpermanent" : "\ttemporary";
        break;
    case JournalRecord::Kind::HandedOver:
        if (!record.messageId.isEmpty())
            body += '\t' + escape(QByteArrayView(record.messageId));
        break;
    case JournalRecord::Kind::Sent:
        if (record.sentAt != 0)
            body += '\t' + QByteArray::number(record.sentAt);
        break;
    default:
        break;
    }
    return checkSum(body) + ' ' + body + '\n';
}

namespace {

// How many tab-separated fields each kind has after its tag: at least (what every version
// wrote) and at most (with the fields added since).
std::pair<qsizetype, qsizetype> fieldCounts(JournalRecord::Kind kind)
{
    switch (kind) {
    case JournalRecord::Kind::Sending: return {1, 1};
    case JournalRecord::Kind::HandedOver: return {1, 2};
    case JournalRecord::Kind::Sent: return {1, 2};
    case JournalRecord::Kind::Failed: return {2, 3};
    case JournalRecord::Kind::Deferred: return {2, 2};
    default: return {0, 0};
    }
}

} // namespace

std::optional<JournalRecord> ProgressJournal::decode(QByteArrayView line)
{
    if (line.size() < 6 || line[4] != ' ')
        return std::nullopt;
    const QByteArrayView body = line.sliced(5);
    if (line.first(4) != checkSum(body))
        return std::nullopt;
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
    const QByteArrayView rest = body.sliced(space + 1);
    if (hasLists(record.kind)) {
        const std::optional<ListsPrint> lists = decodeLists(rest);
        if (!lists)
            return std::nullopt;
        record.lists = *lists;
        return record;
    }
    QList<QString> fields;
    for (qsizetype from = 0;;) {
        const qsizetype tab = rest.indexOf('\t', from);
        const std::optional<QString> field =
            unescape(rest.sliced(from, (tab < 0 ? rest.size() : tab) - from));
        if (!field)
            return std::nullopt;
        fields << *field;
        if (tab < 0)
            break;
        from = tab + 1;
    }
    const auto [least, most] = fieldCounts(record.kind);
    if (fields.size() < least || fields.size() > most || fields[0].isEmpty())
        return std::nullopt;
    record.address = fields[0];
    if (hasReason(record.kind))
        record.reason = fields[1];
    switch (record.kind) {
    case JournalRecord::Kind::Failed:
        if (fields.size() == 3) {
            if (fields[2] != u"permanent" && fields[2] != u"temporary")
                return std::nullopt;
            record.permanent = fields[2] == u"permanent";
        }
        break;
    case JournalRecord::Kind::HandedOver:
        if (fields.size() == 2)
            record.messageId = fields[1].toLatin1();
        break;
    case JournalRecord::Kind::Sent:
        if (fields.size() == 2) {
            bool ok = false;
            record.sentAt = fields[1].toLongLong(&ok);
            if (!ok || record.sentAt <= 0)
                return std::nullopt;
        }
        break;
    default:
        break;
    }
    return record;
}

bool ProgressJournal::exists(const QString &path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

namespace {

QString notPlainText(const QString &path, mode_t mode)
{
    const QString what = S_ISLNK(mode)    ? QStringLiteral("a symbolic link")
                         : S_ISDIR(mode)  ? QStringLiteral("a folder")
                         : S_ISFIFO(mode) ? QStringLiteral("a FIFO")
                         : S_ISSOCK(mode) ? QStringLiteral("a socket")
                                          : QStringLiteral("a device");
    return QStringLiteral("Cannot open file \"%1\". It is %2, not a plain file: it is not read. "
                          "Move it out of the folder.")
        .arg(QDir::toNativeSeparators(path), what);
}

} // namespace

QString ProgressJournal::notPlainFileText(const QString &path)
{
    struct stat info{};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return {};
    return notPlainText(path, info.st_mode);
}

QList<JournalRecord> ProgressJournal::read(const QString &path)
{
    QList<JournalRecord> records;
    read(path, [&records](const JournalRecord &record) { records << record; });
    return records;
}

void ProgressJournal::read(const QString &path, const std::function<void(const JournalRecord &)> &visit)
{
    // Neither a link followed nor a FIFO waited on: what is opened is checked before a
    // byte of it is read.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return;
        if (error == ELOOP)
            throw Error(notPlainText(path, S_IFLNK));
        throw Error(QStringLiteral("Cannot open file \"%1\". %2")
                        .arg(QDir::toNativeSeparators(path), systemText(error)));
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const mode_t mode = info.st_mode;
        ::close(fd);
        throw Error(notPlainText(path, mode));
    }
    // A block at a time, each whole line decoded as it comes: a million-address run's
    // journal is never in memory at once. A last line without its line break was torn by
    // the death of the process and is left out.
    QByteArray pending;
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throw Error(QStringLiteral("Cannot read file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(path), systemText(error)));
        }
        if (got == 0)
            break;
        pending.append(block, got);
        qsizetype start = 0;
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
            if (auto record = decode(QByteArrayView(pending).sliced(start, end - start)))
                visit(*record);
            start = end + 1;
        }
        pending.remove(0, start);
    }
    ::close(fd);
}

QByteArray escapeJournalField(const QString &text)
{
    return escape(text);
}

std::optional<QString> unescapeJournalField(QByteArrayView field)
{
    return unescape(field);
}

} // namespace pelicast
