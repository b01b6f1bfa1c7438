/*
 * Turns received bytes into SMTP replies. append adds bytes to a buffer that is read from m_pos.
 * takeLine cuts one LF-ended line from it, and next builds a reply from such lines, keeping an
 * unfinished multi-line reply in m_partial between calls. Any protocol error goes through fail,
 * which drops the buffer and the partial reply; append then ignores all bytes until clear.
 */
#include "smtp/SmtpReply.h"

#include <cctype>

namespace pelicast {

QString SmtpReply::summary() const
{
    return QString::number(code) + u' ' + lines.value(0);
}

void SmtpReplyReader::append(const QByteArray &bytes)
{
    if (hasError())
        return;
    // Once every buffered byte has been read, the buffer restarts empty, so it does not keep
    // growing from one reply to the next.
    if (m_pos > 0 && m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
    }
    m_buffer += bytes;
}

void SmtpReplyReader::clear()
{
    m_buffer.clear();
    m_pos = 0;
    m_partial = {};
    m_error.clear();
}

void SmtpReplyReader::fail(const QString &why)
{
    m_error = why;
    m_buffer.clear();
    m_pos = 0;
    m_partial = {};
}

bool SmtpReplyReader::takeLine(QByteArray &line)
{
    const qsizetype end = m_buffer.indexOf('\n', m_pos);
    // No full line yet: the next call retries once more bytes have arrived.
    if (end < 0) {
        // An unfinished line may not grow without bound either (+1 for a CR still to come).
        if (m_buffer.size() - m_pos > MaxLineLength + 1)
            fail(QStringLiteral("reply line longer than %1 characters").arg(MaxLineLength));
        return false;
    }
    qsizetype length = end - m_pos;
    if (length > 0 && m_buffer.at(end - 1) == '\r')
        --length;
    line = m_buffer.mid(m_pos, length);
    m_pos = end + 1;
    // Cut the read part off only past 64 KiB, so most lines cost no memmove.
    if (m_pos > 65536) { // keep the buffer from holding every reply of the connection
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    return true;
}

std::optional<SmtpReply> SmtpReplyReader::next()
{
    QByteArray raw;
    while (!hasError() && takeLine(raw)) {
        const QString line = QString::fromUtf8(raw);
        if (line.size() > MaxLineLength) {
            fail(QStringLiteral("reply line longer than %1 characters").arg(MaxLineLength));
            break;
        }
        const bool digits = raw.size() >= 3 && std::isdigit(uchar(raw[0]))
                            && std::isdigit(uchar(raw[1])) && std::isdigit(uchar(raw[2]));
        // A bare "250" counts as a last line, as if a space followed. "250-SIZE" continues the
        // reply and "250 OK" ends it.
        const char separator = raw.size() > 3 ? raw[3] : ' ';
        if (!digits || (separator != ' ' && separator != '-')) {
            fail(QStringLiteral("malformed reply line: %1").arg(line.left(80)));
            break;
        }
        const int code = raw.left(3).toInt();
        if (!m_partial.lines.isEmpty() && code != m_partial.code) {
            fail(QStringLiteral("reply code changed within a multi-line reply"));
            break;
        }
        m_partial.code = code;
        // mid(4) skips the code and its separator, so "250 OK" keeps "OK" and a bare "250" keeps
        // an empty line.
        m_partial.lines << line.mid(4);
        if (separator == ' ') {
            SmtpReply done = std::move(m_partial);
            m_partial = {};
            return done;
        }
        // Checked only on continuation lines, so a reply may have at most MaxLines lines, counting
        // its last one.
        if (m_partial.lines.size() >= MaxLines) {
            fail(QStringLiteral("reply of more than %1 lines").arg(MaxLines));
            break;
        }
    }
    return std::nullopt;
}

} // namespace pelicast
