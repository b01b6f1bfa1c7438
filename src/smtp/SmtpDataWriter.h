#pragma once

#include "common/MessageText.h"

#include <QByteArray>

namespace pelicast {

// The bytes that follow DATA: the message with every line that starts with "." given a
// second one, every line ending in CR LF, and the closing "." line.
//
// They are handed out in chunks, as the connection takes them, so that a large message is
// never copied whole for the wire: the pieces of the message are read where they are.
class SmtpDataWriter
{
public:
    SmtpDataWriter() = default;
    explicit SmtpDataWriter(MessageText message);

    // The next chunk: about `budget` bytes of the message (a few more where a line gets its
    // second dot or its CR), with the closing "." line after the last of them. Empty once
    // atEnd().
    QByteArray next(qsizetype budget);
    bool atEnd() const { return m_done; }

    // All of it at once.
    static QByteArray dataBlock(const QByteArray &message);

private:
    MessageText m_message;
    qsizetype m_piece = 0;  // where the next chunk starts
    qsizetype m_offset = 0;
    qsizetype m_taken = 0;  // bytes of the message handed out so far
    char m_last = '\n';     // the message's byte before the next one; a line starts after '\n'
    bool m_done = false;
};

} // namespace pelicast
