/*
 * Runs one mail transaction one command at a time on the session, each reply handler choosing the
 * next command: RSET, the login step, MAIL, each RCPT, DATA, then the message and its final reply.
 * Commands go out through the session with a member-function handler, so every step continues from
 * the reply to the one before. A refusal first notes its reply on the session and then reports
 * failure once, and the message text is moved out of the envelope when it is handed to the
 * session.
 */
#include "smtp/SmtpTransaction.h"

#include "common/LogCategories.h"
#include "smtp/SmtpSession.h"

#include <utility>

namespace pelicast {

SmtpTransaction::SmtpTransaction(SmtpSession &session, Steps steps)
    : m_session(session), m_steps(std::move(steps))
{
}

void SmtpTransaction::command(const QByteArray &line, Handler handler,
                              std::chrono::milliseconds timeout)
{
    // The lambda captures this, so the transaction has to outlive the session's wait for this
    // reply.
    m_session.command(
        line, [this, handler](const SmtpReply &reply) { (this->*handler)(reply); }, timeout);
}

void SmtpTransaction::expect(Handler handler, std::chrono::milliseconds timeout)
{
    m_session.expect([this, handler](const SmtpReply &reply) { (this->*handler)(reply); },
                     timeout);
}

void SmtpTransaction::reset(const SmtpEnvelope &envelope)
{
    m_envelope = envelope;
    m_nextRecipient = 0;
    m_awaitingFinalReply = false;
    m_pipelined = false;
    // Clearing the refusal matters because noteGroupRefusal keeps only the first one it sees.
    m_groupRefusal.clear();
}

void SmtpTransaction::start(const SmtpEnvelope &envelope, bool loginPending)
{
    reset(envelope);
    // The size check comes first, so an oversized message fails before any command is written.
    if (tooLargeForServer())
        return;
    if (mayPipeline(loginPending)) {
        writeGroup();
        // writeGroup has put RSET, MAIL, every RCPT and DATA out at once; readGroupReplies then
        // waits for the first reply, to RSET.
        return readGroupReplies();
    }
    command("RSET", &SmtpTransaction::onRset, m_session.settings().timeouts.command);
}

bool SmtpTransaction::writeAhead(const SmtpEnvelope &envelope)
{
    reset(envelope);
    const qint64 maxSize = m_session.maxSize();
    // No failure is reported here, only false: the transaction waits for start(), whose size check
    // fails it.
    if (!mayPipeline(false) || (maxSize > 0 && messageSize() > maxSize))
        return false;
    writeGroup();
    return true;
}

// A message the server has said it will not take is failed before any of it is sent.
bool SmtpTransaction::tooLargeForServer()
{
    const qint64 maxSize = m_session.maxSize();
    // A maxSize of 0 means the server named no SIZE limit; with 1000 named, a message counted at
    // 1200 fails as permanent.
    if (maxSize <= 0 || messageSize() <= maxSize)
        return false;
    m_steps.failed(QStringLiteral("message too large: %1 octets, the server takes at most %2")
                       .arg(messageSize())
                       .arg(maxSize),
                   true);
    return true;
}

void SmtpTransaction::refusedAt(const QString &step, const SmtpReply &reply)
{
    m_session.noteReply(reply);
    m_steps.failed(step + reply.summary(), false);
}

void SmtpTransaction::onRset(const SmtpReply &reply)
{
    if (!reply.is(250))
        return refusedAt(QStringLiteral("RSET refused: "), reply);
    // The login step runs between RSET and MAIL and resumes the transaction through
    // continueAfterLogin().
    m_steps.login();
}

void SmtpTransaction::continueAfterLogin()
{
    if (m_envelope.smtpUtf8 && !m_session.hasExtension(QStringLiteral("SMTPUTF8")))
        return m_steps.failed(QStringLiteral("the server does not offer SMTPUTF8"), true);
    command(mailFromLine(), &SmtpTransaction::onMailFrom, m_session.settings().timeouts.mail);
}

QByteArray SmtpTransaction::mailFromLine() const
{
    QByteArray line = "MAIL FROM:<" + m_envelope.sender + ">";
    if (m_envelope.smtpUtf8)
        line += " SMTPUTF8";
    if (m_session.hasExtension(QStringLiteral("SIZE")))
        line += " SIZE=" + QByteArray::number(messageSize());
    return line;
}

// The size as RFC 1870 counts it: the message as it goes out, with the CR LF that ends its
// last line (SmtpDataWriter adds one where the text has none), before the dot-stuffing and
// without the closing ".".
qint64 SmtpTransaction::messageSize() const
{
    const MessageText &message = m_envelope.message;
    qint64 size = message.size();
    // For example, "abc" counts 5, "abc\r" counts 4, and an empty message stays 0.
    if (size > 0 && !message.endsWith("\r\n"))
        size += message.endsWith("\r") ? 1 : 2;
    return size;
}

void SmtpTransaction::onMailFrom(const SmtpReply &reply)
{
    if (!reply.is(250))
        return refusedAt(QStringLiteral("sender refused: "), reply);
    sendNextRecipient();
}

void SmtpTransaction::sendNextRecipient()
{
    const SmtpTimeouts &timeouts = m_session.settings().timeouts;
    if (m_nextRecipient < m_envelope.recipients.size()) {
        // The index moves before the command goes out; after the last recipient's reply, the next
        // call sends DATA.
        const QByteArray &to = m_envelope.recipients.at(m_nextRecipient++);
        return command("RCPT TO:<" + to + ">", &SmtpTransaction::onRcptTo, timeouts.rcpt);
    }
    command("DATA", &SmtpTransaction::onData, timeouts.dataStart);
}

void SmtpTransaction::onRcptTo(const SmtpReply &reply)
{
    if (!reply.is(250) && !reply.is(251))
        return refusedAt(QStringLiteral("recipient refused: "), reply);
    sendNextRecipient();
}

void SmtpTransaction::onData(const SmtpReply &reply)
{
    if (!reply.is(354))
        return refusedAt(QStringLiteral("DATA refused: "), reply);
    // The message is marked open before mayHandOver is asked, so a held-back message leaves the
    // connection closed without QUIT.
    m_session.setMessageOpen(true);
    if (m_steps.mayHandOver && !m_steps.mayHandOver(m_envelope.messageId))
        return m_steps.failed(QStringLiteral("the message was held back"), false);
    qCDebug(lcSmtp) << "C: <message of" << m_envelope.message.size() << "bytes>";
    // The final reply's handler is set before any of the message is written, so a reply can never
    // arrive unhandled.
    expect(&SmtpTransaction::onDataEnd, m_session.settings().timeouts.dataBlock);
    m_awaitingFinalReply = true;
    // The text is moved out, leaving the envelope empty; a pipelined transaction starts writing
    // later, once the next message can be handed over.
    m_session.writeMessage(std::exchange(m_envelope.message, {}), m_pipelined);
}

void SmtpTransaction::onDataEnd(const SmtpReply &reply)
{
    m_awaitingFinalReply = false;
    // Both are reset before the reply is judged, so a refusal also leaves the session out of
    // message mode.
    m_session.stopMessage();
    m_session.setMessageOpen(false);
    if (!reply.is(250))
        return refusedAt(QStringLiteral("message refused: "), reply);
    m_steps.delivered();
}

} // namespace pelicast
