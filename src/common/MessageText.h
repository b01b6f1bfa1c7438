#pragma once

#include <QByteArray>
#include <QList>

namespace pelicast {

// A message's bytes as a row of pieces, so that what every copy of a run has in common (an
// attachment's encoded part) is held once and shared by all of them, never joined into one
// block per copy. Copying a MessageText copies no bytes.
class MessageText
{
public:
    MessageText() = default;
    explicit MessageText(QByteArray bytes) { append(std::move(bytes)); }

    void append(QByteArray piece)
    {
        if (piece.isEmpty())
            return;
        m_size += piece.size();
        m_pieces.append(std::move(piece));
    }

    const QList<QByteArray> &pieces() const { return m_pieces; }
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    bool endsWith(QByteArrayView tail) const;

    // The pieces joined: for a message small enough to hold in one block.
    QByteArray toByteArray() const;

private:
    QList<QByteArray> m_pieces;
    qsizetype m_size = 0;
};

} // namespace pelicast
