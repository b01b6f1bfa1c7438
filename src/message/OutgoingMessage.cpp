/*
 * Owns the message's charset encoder and replaces it only when the charset changes; an empty
 * charset declares none.
 */
#include "message/OutgoingMessage.h"

#include "message/CharsetEncoder.h"

namespace pelicast {

OutgoingMessage::OutgoingMessage() : m_encoder(std::make_unique<CharsetEncoder>(QString())) {}

OutgoingMessage::~OutgoingMessage() = default;

void OutgoingMessage::setCharSet(const QString &charset)
{
    // The same charset keeps the existing encoder.
    if (charset != m_encoder->charset())
        m_encoder = std::make_unique<CharsetEncoder>(charset);
}

QString OutgoingMessage::CharSet() const
{
    return m_encoder->charset();
}

} // namespace pelicast
