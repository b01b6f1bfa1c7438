#include "recipients/AddressFileReader.h"

#include "recipients/IoError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pelicast {

namespace {

constexpr qsizetype ChunkSize = 256 * 1024;
constexpr char EndOfFileMark = 0x1A;

} // namespace

AddressFileReader::AddressFileReader(const QString &path, qsizetype keptBytes)
    : m_keptBytes(keptBytes)
{
    const QByteArray name = QFile::encodeName(path);
    do {
        m_fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0)
        throw ioError(errno, FileAction::Read);
    m_buffer.resize(ChunkSize);
}

// A byte-order mark of UTF-16 or UTF-32 makes the file text to be decoded; any other start
// stays in the buffer as the first bytes of the first line (true when there are any).
// Done at the first read, so that a file that opens but cannot be read fails as a read.
bool AddressFileReader::detectEncoding()
{
    qsizetype n = 0;
    while (n < 4) {
        const qsizetype got = readRaw(m_buffer.data() + n, 4 - n);
        if (got == 0)
            break;
        n += got;
    }
    const QByteArrayView head(m_buffer.constData(), n);
    std::optional<QStringConverter::Encoding> encoding;
    // Sized views: the marks hold zero bytes.
    if (head.startsWith(QByteArrayView("\xFF\xFE\0\0", 4)))
        encoding = QStringConverter::Utf32LE;
    else if (head.startsWith(QByteArrayView("\0\0\xFE\xFF", 4)))
        encoding = QStringConverter::Utf32BE;
    else if (head.startsWith(QByteArrayView("\xFF\xFE", 2)))
        encoding = QStringConverter::Utf16LE;
    else if (head.startsWith(QByteArrayView("\xFE\xFF", 2)))
        encoding = QStringConverter::Utf16BE;
    if (!encoding) {
        // A UTF-8 mark is no part of the first address: kept, that one could never be sent.
        m_begin = head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        m_end = n;
        if (const void *mark = std::memchr(m_buffer.constData() + m_begin, EndOfFileMark,
                                           size_t(n - m_begin))) {
            m_end = static_cast<const char *>(mark) - m_buffer.constData();
            m_eof = true;
        }
        return m_end > m_begin;
    }
    m_decoder.emplace(*encoding); // drops the mark itself
    m_unitSize = *encoding == QStringConverter::Utf16LE || *encoding == QStringConverter::Utf16BE ? 2 : 4;
    m_raw = head.toByteArray();
    return false;
}

AddressFileReader::~AddressFileReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool AddressFileReader::atEnd()
{
    return m_begin == m_end && !fill();
}

QByteArrayView AddressFileReader::readLine()
{
    // The usual line: whole in the buffer, short, nothing to drop, UTF-8.
    const char *start = m_buffer.constData() + m_begin;
    const char *lf = static_cast<const char *>(std::memchr(start, '\n', size_t(m_end - m_begin)));
    m_lineCut = false;
    if (lf && lf - start <= m_keptBytes) {
        const QByteArrayView line(start, lf - start);
        m_begin += line.size() + 1;
        if (!std::memchr(line.data(), '\r', size_t(line.size()))
            && !std::memchr(line.data(), '\0', size_t(line.size())) && line.isValidUtf8())
            return line;
        startLine();
        keep(line);
        return finishLine();
    }
    // A long line, or one that goes on behind what is buffered: its first m_keptBytes bytes
    // are kept, the rest is only looked at for whether the line is UTF-8.
    startLine();
    for (;;) {
        start = m_buffer.constData() + m_begin;
        lf = static_cast<const char *>(std::memchr(start, '\n', size_t(m_end - m_begin)));
        const QByteArrayView part(start, (lf ? lf : m_buffer.constData() + m_end) - start);
        keep(part);
        m_begin += part.size() + (lf ? 1 : 0);
        if (lf || !fill())
            break;
    }
    return finishLine();
}

void AddressFileReader::startLine()
{
    m_line.resize(0);
    m_tail.resize(0);
    m_tailChecked = false;
    m_tailValid = true;
}

// Adds a part of the current line without its CRs and zeros: to the kept bytes while there
// is room, else to the check of the rest.
void AddressFileReader::keep(QByteArrayView part)
{
    for (char c : part) {
        if (c == '\r' || c == '\0')
            continue;
        if (m_line.size() < m_keptBytes) {
            m_line.append(c);
        } else {
            m_tail.append(c);
            m_lineCut = true;
        }
    }
    if (m_tail.size() >= 4096)
        checkTail(false);
}

// Whether the line's bytes are UTF-8 so far. A character cut at the end of what has come
// is held back until the rest of it comes.
void AddressFileReader::checkTail(bool lineEnded)
{
    const QByteArrayView kept(m_line);
    if (!m_tailChecked) {
        // The kept bytes are the start of what is checked.
        m_tail.prepend(kept.constData(), kept.size());
        m_tailChecked = true;
    }
    qsizetype whole = m_tail.size();
    if (!lineEnded) {
        for (qsizetype back = 1; back <= 3 && back <= m_tail.size(); ++back) {
            const quint8 b = quint8(m_tail.at(m_tail.size() - back));
            if ((b & 0xC0) == 0x80)
                continue;
            if (b >= 0xC0 && (b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2) > back)
                whole = m_tail.size() - back;
            break;
        }
    }
    m_tailValid = m_tailValid && QByteArrayView(m_tail).first(whole).isValidUtf8();
    m_tail.remove(0, whole);
}

QByteArrayView AddressFileReader::finishLine()
{
    if (m_line.size() < m_keptBytes || (m_tail.isEmpty() && !m_tailChecked)) {
        if (m_line.isValidUtf8())
            return m_line;
        m_line = QString::fromLatin1(m_line).toUtf8(); // no byte is lost
        ++m_latin1Lines;
        return m_line;
    }
    checkTail(true);
    if (m_tailValid) {
        // Cut where a character starts.
        qsizetype end = m_line.size();
        while (end > 0 && (quint8(m_line.at(end - 1)) & 0xC0) == 0x80)
            --end;
        if (end > 0 && quint8(m_line.at(end - 1)) >= 0xC0)
            --end;
        m_line.truncate(end);
    } else {
        m_line = QString::fromLatin1(m_line).toUtf8();
        ++m_latin1Lines;
    }
    return m_line;
}

void AddressFileReader::close()
{
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        throw ioError(errno, FileAction::Read);
}

void AddressFileReader::compact()
{
    if (m_begin == 0)
        return;
    std::memmove(m_buffer.data(), m_buffer.constData() + m_begin, size_t(m_end - m_begin));
    m_end -= m_begin;
    m_begin = 0;
}

bool AddressFileReader::fill()
{
    if (m_eof || m_fd < 0)
        return false;
    if (!m_started) {
        m_started = true;
        if (detectEncoding())
            return true;
        if (m_eof)
            return false;
    }
    compact();
    const qsizetype n = m_decoder ? readDecoded()
                                  : readRaw(m_buffer.data() + m_end, m_buffer.size() - m_end);
    if (n == 0) {
        m_eof = true;
        return false;
    }
    const char *fresh = m_buffer.constData() + m_end;
    qsizetype kept = n;
    if (const void *mark = std::memchr(fresh, EndOfFileMark, size_t(n))) {
        kept = static_cast<const char *>(mark) - fresh;
        m_eof = true;
    }
    m_end += kept;
    return kept > 0;
}

qsizetype AddressFileReader::readRaw(char *into, qsizetype size)
{
    ssize_t n;
    do {
        n = ::read(m_fd, into, size_t(size));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        throw ioError(errno, FileAction::Read);
    return qsizetype(n);
}

// Decodes up to a third of the free buffer's worth of raw bytes: UTF-8 takes at most three
// bytes for each UTF-16 unit, and at most four for each four bytes of UTF-32. The decoder
// keeps a unit split between two reads until it is whole; a unit cut off by the end of the
// file comes out as a replacement character.
qsizetype AddressFileReader::readDecoded()
{
    for (;;) {
        const qsizetype room = std::max<qsizetype>((m_buffer.size() - m_end) / 3, 4);
        const qsizetype have = m_raw.size(); // the byte-order mark, before the first read
        m_raw.resize(have + room);
        const qsizetype got = readRaw(m_raw.data() + have, room);
        m_raw.resize(have + got);
        m_rawTotal += m_raw.size();
        QByteArray utf8 = QString(m_decoder->decode(QByteArrayView(m_raw))).toUtf8();
        m_raw.resize(0);
        if (got == 0 && m_rawTotal % m_unitSize != 0) {
            utf8.append("\xEF\xBF\xBD");
            m_rawTotal = 0;
        }
        if (utf8.isEmpty() && got > 0)
            continue; // only part of a character so far
        if (utf8.size() > m_buffer.size() - m_end)
            m_buffer.resize(m_end + utf8.size());
        std::memcpy(m_buffer.data() + m_end, utf8.constData(), size_t(utf8.size()));
        return utf8.size();
    }
}

} // namespace pelicast
