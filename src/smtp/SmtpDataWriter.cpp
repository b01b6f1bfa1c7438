#include "smtp/SmtpDataWriter.h"

#include <cstring>
#include <limits>

namespace pelicast {

SmtpDataWriter::SmtpDataWriter(MessageText message) : m_message(std::move(message)) {}

QByteArray SmtpDataWriter::next(qsizetype budget)
{
    QByteArray out;
    if (m_done)
        return out;
    const qsizetype left = m_message.size() - m_taken;
    // Room for the extra dots and CRs of typical text, and for the closing line.
    out.reserve(qMin(budget, left) + qMin(budget, left) / 64 + 8);

    const QList<QByteArray> &pieces = m_message.pieces();
    while (m_piece < pieces.size() && out.size() < budget) {
        const QByteArray &piece = pieces.at(m_piece);
        const char *const p = piece.constData();
        qsizetype at = m_offset;
        const qsizetype room = budget - out.size();
        const qsizetype stop = room < piece.size() - at ? at + room : piece.size();
        // Copied in runs: a run ends only where a dot or a CR goes in.
        qsizetype run = at;
        while (at < stop) {
            if (m_last == '\n' && p[at] == '.') {
                out.append(p + run, at - run).append('.');
                run = at;
            }
            const auto *lf = static_cast<const char *>(std::memchr(p + at, '\n', size_t(stop - at)));
            if (!lf) {
                m_last = p[stop - 1];
                at = stop;
                break;
            }
            const qsizetype i = lf - p;
            if ((i > at ? p[i - 1] : m_last) != '\r') { // a bare LF ends its line with CR LF
                out.append(p + run, i - run).append('\r');
                run = i;
            }
            m_last = '\n';
            at = i + 1;
        }
        out.append(p + run, at - run);
        m_taken += at - m_offset;
        m_offset = at;
        if (m_offset == piece.size()) {
            ++m_piece;
            m_offset = 0;
        }
    }
    if (m_piece == pieces.size()) {
        // The last line ends in CR LF like every other, then the closing line.
        if (m_last == '\r')
            out += '\n';
        else if (m_last != '\n')
            out += "\r\n";
        out += ".\r\n";
        m_done = true;
        m_message = {};
    }
    return out;
}

QByteArray SmtpDataWriter::dataBlock(const QByteArray &message)
{
    return SmtpDataWriter(MessageText(message)).next(std::numeric_limits<qsizetype>::max());
}

} // namespace pelicast
