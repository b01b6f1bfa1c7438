/*
 * Tests how a piece list ends and joins its pieces without ever merging the stored pieces
 * themselves.
 */
#include "common/MessageText.h"

namespace pelicast {

bool MessageText::endsWith(QByteArrayView tail) const
{
    if (tail.size() > m_size)
        return false;
    // The tail may straddle pieces: compared from the back, piece by piece.
    qsizetype left = tail.size();
    for (qsizetype p = m_pieces.size() - 1; p >= 0 && left > 0; --p) {
        const QByteArray &piece = m_pieces.at(p);
        const qsizetype n = qMin(left, piece.size());
        // Pieces "ab" and "cd" with tail "bcd": the last 2 bytes "cd" match, then the last 1 byte
        // "b" of "ab" matches.
        if (QByteArrayView(piece).last(n) != tail.sliced(left - n, n))
            return false;
        left -= n;
    }
    return true;
}

QByteArray MessageText::toByteArray() const
{
    // A single piece is returned as it is, so no joined copy is built.
    if (m_pieces.size() == 1)
        return m_pieces.first();
    QByteArray out;
    out.reserve(m_size);
    for (const QByteArray &piece : m_pieces)
        out += piece;
    return out;
}

} // namespace pelicast
