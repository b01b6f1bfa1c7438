// One transaction as a pipelined group (RFC 2920): the same commands as one at a time,
// written together, with their replies read in the order of the commands.
#include "smtp/SmtpTransaction.h"

#include "common/LogCategories.h"
#include "smtp/SmtpSession.h"

#include <initializer_list>
#include <utility>

namespace pelicast {

// The login needs its own round trips, and a message the server cannot take fails where
// it would one command at a time: both keep to the plain conversation.
bool SmtpTransaction::mayPipeline(bool loginPending) const
{
    if (!m_session.hasExtension(QStringLiteral("PIPELINING")))
        return false;
    if (loginPending)
        return false;
    return !m_envelope.smtpUtf8 || m_session.hasExtension(QStringLiteral("SMTPUTF8"));
}

void SmtpTransaction::writeGroup()
{
    m_pipelined = true;
    QByteArray group;
    // One command line made of its parts, logged as it goes out.
    const auto add = [&group](std::initializer_list<QByteArrayView> parts) {
        const qsizetype start = group.size();
        for (QByteArrayView part : parts)
            group.append(part);
        qCDebug(lcSmtp).noquote() << "C:" << QByteArrayView(group).sliced(start);
        group.append("\r\n");
    };
    add({"RSET"});
    add({mailFromLine()});
    for (const QByteArray &to : std::as_const(m_envelope.recipients))
        add({"RCPT TO:<", to, ">"});
    add({"DATA"});
    m_session.put(group);
}

void SmtpTransaction::readGroupReplies()
{
    expect(&SmtpTransaction::onGroupRset, m_session.settings().timeouts.command);
}

// Every reply of the group is read, even after a refusal: the server answers each command,
// and the answer to DATA decides whether it now waits for a message.
void SmtpTransaction::noteGroupRefusal(bool accepted, const QString &step,
                                       const SmtpReply &reply)
{
    if (accepted || !m_groupRefusal.isEmpty())
        return;
    m_session.noteReply(reply);
    m_groupRefusal = step + reply.summary();
}

void SmtpTransaction::onGroupRset(const SmtpReply &reply)
{
    noteGroupRefusal(reply.is(250), QStringLiteral("RSET refused: "), reply);
    expect(&SmtpTransaction::onGroupMail, m_session.settings().timeouts.mail);
}

void SmtpTransaction::onGroupMail(const SmtpReply &reply)
{
    noteGroupRefusal(reply.is(250), QStringLiteral("sender refused: "), reply);
    expectNextGroupReply();
}

void SmtpTransaction::expectNextGroupReply()
{
    const SmtpTimeouts &timeouts = m_session.settings().timeouts;
    if (m_nextRecipient < m_envelope.recipients.size()) {
        ++m_nextRecipient;
        return expect(&SmtpTransaction::onGroupRcpt, timeouts.rcpt);
    }
    expect(&SmtpTransaction::onGroupData, timeouts.dataStart);
}

void SmtpTransaction::onGroupRcpt(const SmtpReply &reply)
{
    noteGroupRefusal(reply.is(250) || reply.is(251), QStringLiteral("recipient refused: "),
                     reply);
    expectNextGroupReply();
}

void SmtpTransaction::onGroupData(const SmtpReply &reply)
{
    if (m_groupRefusal.isEmpty())
        return onData(reply);
    // A server may open the message although it refused some of what came before: a
    // recipient of several, or RSET or MAIL. Whatever it is sent now becomes a message
    // to the recipients it accepted, even a lone "." (an empty one). The send has failed
    // already; the connection is closed without another byte, and the server drops the
    // unfinished transaction.
    if (reply.is(354)) {
        qCDebug(lcSmtp) << "the server opened the message after a refusal: leaving without it";
        m_session.setMessageOpen(true);
    }
    m_steps.failed(m_groupRefusal, false);
}

} // namespace pelicast
